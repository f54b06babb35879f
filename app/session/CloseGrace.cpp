/*
 * A single-shot timer ends the close grace once, setting over and emitting ended; begin starts it.
 */
#include "app/session/CloseGrace.h"

CloseGrace::CloseGrace(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_over = true;
        emit ended();
    });
}

void CloseGrace::begin(bool letRunEnd)
{
    // A running or finished grace is never restarted, so repeated closes keep the first deadline.
    if (letRunEnd || m_timer.isActive() || m_over)
        return;
    m_timer.start(Grace);
}
