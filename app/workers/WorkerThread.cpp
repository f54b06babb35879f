#include "app/workers/WorkerThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Shared with the worker's last call, which may outlive the stop that gave up waiting for it.
struct Handover
{
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
};

} // namespace

WorkerThread::WorkerThread(const QString &name)
    : m_thread(new QThread)
{
    m_thread->setObjectName(name);
}

WorkerThread::~WorkerThread()
{
    stop({});
    // A thread left behind (null here) is still running: destroying its QThread would end the
    // process.
    delete m_thread;
}

void WorkerThread::start(QObject *worker)
{
    m_worker = worker;
    worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_thread->start();
}

bool WorkerThread::stop(const std::function<void()> &last, std::chrono::steady_clock::time_point deadline)
{
    if (m_thread == nullptr || !m_thread->isRunning())
        return true;
    // Handed over through a standard mutex rather than a blocking queued call: the card layer's
    // own threads end inside the last call, and what they touched is freed here after it.
    auto handover = std::make_shared<Handover>();
    QThread *thread = m_thread;
    QMetaObject::invokeMethod(
            m_worker,
            [handover, last, thread] {
                if (last)
                    last();
                thread->quit();
                std::lock_guard lock(handover->mutex);
                handover->done = true;
                handover->signal.notify_all();
            },
            Qt::QueuedConnection);
    bool ended = false;
    {
        std::unique_lock lock(handover->mutex);
        ended = handover->signal.wait_until(lock, deadline, [&] { return handover->done; });
    }
    m_worker = nullptr;
    if (!ended) {
        qWarning("korvan: the %s did not end in time; the program ends without it", qPrintable(m_thread->objectName()));
        // Not deleted: the thread still runs on it, and the process ends around it. Kept where a
        // leak check sees it.
        static auto *leftBehind = new std::vector<QThread *>;
        leftBehind->push_back(std::exchange(m_thread, nullptr));
        return false;
    }
    m_thread->wait();
    return true;
}
