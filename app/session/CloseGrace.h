#pragma once

// How long a close waits for the work it found going. The close button lets a run end (an
// operator who closes mid-run usually wants the download); anything else, and everything after a
// termination request, gets a short grace to end by itself: work still held after it (a file read
// on a share that stopped answering) is left to the workers' own end, so the window closes.

#include <QObject>
#include <QTimer>

#include <chrono>

class CloseGrace : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds Grace{700};

    explicit CloseGrace(QObject *parent = nullptr);

    // A close found work going; a run with letRunEnd is waited for to its end. A later call
    // without it (a termination during such a wait) starts the grace.
    void begin(bool letRunEnd);
    // Whether the close goes on while work is still going.
    bool over() const { return m_over; }

signals:
    // The grace is over: the window closes now.
    void ended();

private:
    QTimer m_timer;
    bool m_over = false;
};
