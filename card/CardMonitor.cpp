#include "card/CardMonitor.h"

#include "card/WinSCard.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace TachoCard {
namespace {

using namespace std::chrono_literals;

// pcsc-lite wants one context per thread, so each monitor waits on a context of its own, on a
// thread of its own. A monitor belongs to the card worker's thread that started it: each worker
// watches its reader, and only SCardCancel reaches a monitor's wait from the worker.
struct Monitor
{
    std::atomic<SCARDCONTEXT> context{0};
    std::atomic<bool> running{false};
    std::atomic<CardStateReceiver *> receiver{nullptr};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable signal;
    bool ended = false;

    ~Monitor() { stop(); }
    void cancelWait();
    void stop();
};

thread_local Monitor ownMonitor;

// A wait that fails at once (the resource manager gone or restarting) would otherwise spin a core
// and flood the receiver with notices.
constexpr auto RetryPause = 1s;

// pcsc-lite can let a wait sleep through a change that came while its reader's state was being
// updated (a card pulled and put back during a run, on a busy machine): the wait is renewed this
// often, and a renewed wait reports at once a state that differs from the one last reported.
constexpr DWORD RenewWaitMs = 1000;

void pauseBeforeRetry(Monitor &monitor)
{
    std::unique_lock lock(monitor.mutex);
    monitor.signal.wait_for(lock, RetryPause, [&monitor] { return !monitor.running.load(); });
}

void releaseMonitorContext(Monitor &monitor, SCARDCONTEXT &context)
{
    if (context == 0)
        return;
    monitor.context = 0;
    SCardReleaseContext(context);
    context = 0;
}

// pcsc-lite's pseudo reader that changes when readers come or go: its event state carries the
// number of readers in the high 16 bits. A wait on it besides the watched reader tells both, and
// the monitor still sleeps in the resource manager between events.
constexpr const char *ReaderListNotification = "\\\\?PnP?\\Notification";

void CardMonitorThread(Monitor *own, std::string readerName, std::uint32_t monitorTag)
{
    Monitor &monitor = *own;
    // The reader list's notification first; the watched reader after it, when there is one.
    std::array<SCARD_READERSTATE, 2> records{};
    SCARD_READERSTATE &readerList = records[0];
    SCARD_READERSTATE &reader = records[1];
    readerList.szReader = ReaderListNotification;
    reader.szReader = readerName.c_str();
    // pcsc-lite refuses the whole wait (SCARD_E_UNKNOWN_READER) while the watched reader is not
    // there: then only the list is watched, until it changes.
    bool readerListed = !readerName.empty();

    SCARDCONTEXT context = 0;
    bool establishFailureReported = false;
    while (monitor.running) {
        if (context == 0) {
            const LONG established = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
            if (established != SCARD_S_SUCCESS) {
                context = 0;
                // The service went away before the monitor could wait on it: the receiver is told
                // once, as it is told of a wait that failed for that reason.
                if (!establishFailureReported && isServiceLost(resultCode(established))) {
                    establishFailureReported = true;
                    if (CardStateReceiver *receiver = monitor.receiver.load())
                        receiver->PostCardState({resultCode(established), SCARD_STATE_UNAWARE, monitorTag});
                }
                pauseBeforeRetry(monitor);
                continue;
            }
            establishFailureReported = false;
            monitor.context = context;
            // A wait tells only the readers that come or go while it waits: those a service
            // started (or came back) with are there before, so the list is read afresh now.
            CardNotice fresh{resultCode(SCARD_S_SUCCESS), 0, monitorTag};
            fresh.readersChanged = true;
            if (!readerName.empty())
                fresh.eventState =
                        static_cast<std::uint32_t>(reader.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED));
            if (CardStateReceiver *receiver = monitor.receiver.load())
                receiver->PostCardState(fresh);
        }
        reader.dwCurrentState = reader.dwEventState;
        const DWORD recordCount = readerListed ? 2 : 1;
        const LONG result = SCardGetStatusChange(context, RenewWaitMs, records.data(), recordCount);
        if (result == SCARD_E_TIMEOUT) {
            // Nothing to report: the next wait compares with the state last reported.
            reader.dwEventState = reader.dwCurrentState;
            readerList.dwEventState = readerList.dwCurrentState;
            continue;
        }
        CardNotice notice{resultCode(result), 0, monitorTag};
        // The list's record is left blank when another record ended the wait: only a change
        // carries the new count, which the next wait compares with.
        if (result == SCARD_S_SUCCESS && (readerList.dwEventState & SCARD_STATE_CHANGED) != 0) {
            readerList.dwCurrentState = readerList.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
            notice.readersChanged = true;
            readerListed = !readerName.empty();
        }
        if (result == SCARD_E_UNKNOWN_READER && readerListed) {
            // The watched reader went between the listing and this wait: its card with it.
            readerListed = false;
            reader.dwEventState = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED;
            notice.result = resultCode(SCARD_S_SUCCESS);
            notice.readersChanged = true;
        }
        if (!readerName.empty()) {
            notice.eventState = static_cast<std::uint32_t>(reader.dwEventState);
        }
        if (CardStateReceiver *receiver = monitor.receiver.load())
            receiver->PostCardState(notice);

        if (result == SCARD_S_SUCCESS || result == SCARD_E_CANCELLED || result == SCARD_E_TIMEOUT
            || notice.result == resultCode(SCARD_S_SUCCESS))
            continue;
        if (isServiceLost(resultCode(result)) || result == SCARD_E_INVALID_HANDLE) {
            // A context of a resource manager that went away stays dead even after the service
            // is back; only a new one works. Start it unaware, so the first wait reports the
            // reader's state and the reader list as the new service sees them.
            releaseMonitorContext(monitor, context);
            reader.dwEventState = SCARD_STATE_UNAWARE;
            readerList.dwCurrentState = SCARD_STATE_UNAWARE;
            readerListed = !readerName.empty();
        }
        pauseBeforeRetry(monitor);
    }
    releaseMonitorContext(monitor, context);

    std::lock_guard lock(monitor.mutex);
    monitor.ended = true;
    monitor.signal.notify_all();
}

} // namespace

void startCardMonitor(const std::string &readerName, CardStateReceiver *receiver, std::uint32_t monitorTag)
{
    Monitor &monitor = ownMonitor;
    monitor.receiver = receiver;
    monitor.running = true;
    {
        std::lock_guard lock(monitor.mutex);
        monitor.ended = false;
    }
    monitor.thread = std::thread(CardMonitorThread, &monitor, readerName, monitorTag);
}

void Monitor::cancelWait()
{
    if (const SCARDCONTEXT waiting = context.load())
        SCardCancel(waiting);
}

// Also run when a worker's thread ends without having stopped its monitor (a test's, at its exit),
// so that no thread is left behind to end the process.
void Monitor::stop()
{
    running = false;
    if (!thread.joinable())
        return;
    // SCardCancel does nothing when no wait is in progress at that instant, so one cancel can fall
    // between two waits and be lost: repeat it until the thread has left its loop.
    std::unique_lock lock(mutex);
    while (!ended) {
        lock.unlock();
        cancelWait();
        lock.lock();
        signal.notify_all();
        signal.wait_for(lock, 20ms, [this] { return ended; });
    }
    lock.unlock();
    thread.join();
    receiver = nullptr;
}

void cancelMonitorWait()
{
    ownMonitor.cancelWait();
}

void stopCardMonitor()
{
    ownMonitor.stop();
}

bool isCardMonitorRunning()
{
    return ownMonitor.thread.joinable();
}

} // namespace TachoCard
