#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>

// A worker object on a thread of its own, only ever called by queued calls: the card's now, and
// the network's beside it. Until a worker is started, calls to it go nowhere.
class WorkerThread
{
public:
    explicit WorkerThread(const QString &name);
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Moves worker (without a parent) to the thread and starts it; the worker is deleted when the
    // thread has ended.
    void start(QObject *worker);
    // Runs call on the worker's thread, after the calls queued before it.
    template<typename Call>
    void post(Call call)
    {
        if (m_worker != nullptr)
            QMetaObject::invokeMethod(m_worker, std::move(call), Qt::QueuedConnection);
    }
    // Runs last on the worker's thread, after the call in progress, and ends the thread; returns
    // when it has, or at deadline. A worker still held then (a file read on a share that stopped
    // answering) is left behind: it runs last and ends whenever its call returns, or with the
    // process; nothing waits for it. True when the thread ended in time.
    bool stop(const std::function<void()> &last,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

private:
    QThread *m_thread;
    QObject *m_worker = nullptr;
};
