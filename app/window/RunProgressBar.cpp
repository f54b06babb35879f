/*
 * A progress bar that paints itself: setRange and setValue store their numbers and ask for a
 * repaint, and paintEvent draws the frame and the filled share from them. The maximum stays at
 * least 1, and setValue clamps the value to between 0 and it.
 */
#include "app/window/RunProgressBar.h"

#include <QPainter>

#include <algorithm>

RunProgressBar::RunProgressBar(QWidget *parent)
    : QWidget(parent)
{
    // It paints every pixel: nothing below it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RunProgressBar::setRange(int maximum)
{
    if (maximum == m_maximum)
        return;
    // A maximum of 0 or below becomes 1, so the division in paintEvent never divides by zero.
    m_maximum = std::max(maximum, 1);
    update();
}

void RunProgressBar::setValue(int value)
{
    value = std::clamp(value, 0, m_maximum);
    if (value == m_value)
        return;
    m_value = value;
    update();
    emit valueChanged(value);
}

void RunProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    const QRect inside = frame.adjusted(2, 2, -1, -1);
    // Worked in 64 bits so that value times width cannot overflow an int: a value of 3 of 4 on an
    // inside 200 wide fills 150.
    const auto done = static_cast<long long>(m_value) * inside.width() / m_maximum;
    painter.fillRect(QRect(inside.left(), inside.top(), static_cast<int>(done), inside.height()),
                     palette().color(QPalette::Highlight));
}
