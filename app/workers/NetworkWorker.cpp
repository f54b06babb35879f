/*
 * Runs uploads on a thread of its own: the user's chosen file and the queue's retries both reach
 * sendToServer through the sender that openHistory gives the queue, which reports to the window
 * for the user's upload and to the log alone for a retry. One HttpCancel serves every exchange;
 * m_cancelMutex keeps its reset from crossing cancel() and cancelRetry(), and m_ending,
 * m_yieldAsked and m_retryInFlight decide when it may be reset. A shared history also has a local
 * journal, moved to the shared store at once and then by a timer until nothing waits; release() is
 * the last call.
 */
#include "app/workers/NetworkWorker.h"

#include "history/HistoryJournal.h"

#include <utility>

namespace {

// A retry's exchange is told in the log only: the status bar belongs to what the user is doing.
class LogOnlyUploadReporter final : public UploadReporter
{
public:
    explicit LogOnlyUploadReporter(std::function<void(const QString &)> log)
        : m_log(std::move(log))
    { }
    void AddLog(const QString &text) override { m_log(text); }
    void SetStatus(const QString &) override { }

private:
    std::function<void(const QString &)> m_log;
};

} // namespace

NetworkWorker::NetworkWorker() = default;

NetworkWorker::~NetworkWorker() = default;

void NetworkWorker::AddLog(const QString &text)
{
    emit logged(text);
}

void NetworkWorker::SetStatus(const QString &text)
{
    emit statusReported(text);
}

void NetworkWorker::openHistory(const HistoryLocation &location, const UploadCredentials &credentials,
                                const HttpLimits &limits)
{
    // Stored before the queue exists: sendToServer reads m_uploadLimits at each exchange, so a
    // later change takes effect with the next one.
    m_uploadLimits = limits;
    m_history = std::make_unique<HistoryStore>(location);
    if (const StoreStatus opened = m_history->open(); !opened.ok())
        AddLog(opened.error);
    m_queue = std::make_unique<UploadQueue>(
            *m_history, [this](const QByteArray &data, const QString &fileName, const UploadCredentials &with) {
                // Set by uploadFile only around sendChosen: the user's exchange reports through
                // this worker, so its status reaches the window.
                if (m_userUpload)
                    return sendToServer(*this, data, fileName, with);
                LogOnlyUploadReporter logOnly([this](const QString &line) { AddLog(line); });
                {
                    std::lock_guard lock(m_cancelMutex);
                    if (!m_ending && !m_yieldAsked)
                        m_cancel.reset();
                    // Marks the exchange so that cancelRetry() cancels it rather than only asking
                    // the pass to yield.
                    m_retryInFlight = true;
                }
                // A yield or an end asked for since the pass looked leaves the cancellation set:
                // the exchange ends before it begins and its file keeps waiting.
                UploadOutcome outcome = sendToServer(logOnly, data, fileName, with);
                std::lock_guard lock(m_cancelMutex);
                // Cleared under the lock: a cancelRetry() after this point only sets m_yieldAsked,
                // which the yield check below reads before the next file.
                m_retryInFlight = false;
                return outcome;
            });
    m_queue->setYieldCheck([this] {
        std::lock_guard lock(m_cancelMutex);
        return m_yieldAsked || m_ending;
    });
    m_queue->setClock([this] { return nowUtc(); });
    m_queue->setCredentials(credentials);
    m_queue->setProxy(m_proxy);
    m_queue->setAutoUpload(m_autoUpload);
    connect(m_queue.get(), &UploadQueue::logLine, this, [this](const QString &line) {
        AddLog(line);
        emit historyChanged();
    });
    connect(m_queue.get(), &UploadQueue::waitingCountChanged, this, &NetworkWorker::uploadsWaiting);
    m_queue->refreshWaitingCount();
    if (location.isShared()) {
        // The journal is this desk's own file at the default path; only a shared history has one,
        // and so only then the timer.
        m_journal = std::make_unique<HistoryStore>(HistoryStore::defaultPath());
        m_journalTimer = new QTimer(this);
        m_journalTimer->setInterval(JournalInterval);
        connect(m_journalTimer, &QTimer::timeout, this, &NetworkWorker::moveJournalNow);
        // The desk's history from before it was shared moves in first, then what waits.
        QMetaObject::invokeMethod(this, &NetworkWorker::moveJournalNow, Qt::QueuedConnection);
    }
    // Queued: a hold asked for meanwhile (a run already started) comes first.
    QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_queue)
                    m_queue->start();
            },
            Qt::QueuedConnection);
}

void NetworkWorker::setUploadSettings(const UploadCredentials &credentials, const HttpLimits &limits)
{
    m_uploadLimits = limits;
    if (m_queue)
        m_queue->setCredentials(credentials);
}

void NetworkWorker::setProxy(const QString &proxy)
{
    m_proxy = proxy;
    if (m_queue)
        m_queue->setProxy(proxy);
}

void NetworkWorker::setHeld(bool held)
{
    if (m_queue)
        m_queue->setHeld(held);
}

void NetworkWorker::setAutoUpload(bool on)
{
    m_autoUpload = on;
    if (m_queue)
        m_queue->setAutoUpload(on);
}

void NetworkWorker::uploadFile(const UploadRequest &request)
{
    {
        std::lock_guard lock(m_cancelMutex);
        // The user's upload begins: a yield kept since cancelRetry() ends here, so later passes
        // may send again.
        m_yieldAsked = false;
    }
    prepareExchange();
    m_uploadLimits = request.limits;
    const UploadCredentials credentials{request.company, request.user, request.password};
    UploadOutcome outcome;
    if (m_queue) {
        m_queue->setCredentials(credentials);
        // Tells whether the queue reached sendToServer, since sendChosen may refuse a file without
        // sending anything.
        m_senderCalled = false;
        m_userUpload = true;
        outcome = m_queue->sendChosen(request.downloadId, request.data, request.fileName);
        m_userUpload = false;
        if (!m_senderCalled) {
            // The queue found the file gone or changed on the disk: nothing went out.
            AddLog(QStringLiteral("HTTP Upload failed: ") + QString::fromStdString(outcome.failureReason));
            SetStatus(QStringLiteral("Odeslání souboru na server selhalo"));
        }
    } else {
        // No queue (openHistory not called yet): the bytes go straight out, reported to the
        // window.
        outcome = sendToServer(*this, request.data, request.fileName, credentials);
    }
    // The outcome first; what fell due meanwhile goes when the window lets the queue go.
    emit uploadFinished(outcome);
    emit historyChanged();
}

UploadOutcome NetworkWorker::sendToServer(UploadReporter &reporter, const QByteArray &data, const QString &fileName,
                                          const UploadCredentials &credentials)
{
    m_senderCalled = true;
    UploadInput input;
    input.company = credentials.company;
    input.user = credentials.user;
    input.password = credentials.password;
    input.fileName = fileName;
    input.data = data;
    input.limits = m_uploadLimits;
    // The same HttpCancel for every exchange, so cancel() on any thread ends whichever one is in
    // flight.
    input.cancel = &m_cancel;
    input.proxy = m_proxy;
    return UploadFile(reporter, input);
}

void NetworkWorker::uploadNotSent(qint64 downloadId, bool declined, const QString &reason)
{
    // The two cases are independent: a call that is declined and has a reason records both, each
    // with its own historyChanged.
    if (declined && downloadId != 0 && m_history) {
        if (const StoreStatus recorded = m_history->setUploadDeclined(downloadId); !recorded.ok())
            AddLog(recorded.error);
        emit historyChanged();
    }
    if (!reason.isEmpty() && downloadId != 0 && m_history) {
        if (const StoreStatus recorded = m_history->setUploadKept(downloadId, reason); !recorded.ok())
            AddLog(recorded.error);
        emit historyChanged();
    }
}

void NetworkWorker::sendFromHistory(qint64 downloadId)
{
    if (m_queue)
        m_queue->sendFromHistory(downloadId);
}

void NetworkWorker::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

QDateTime NetworkWorker::nowUtc() const
{
    return m_clock().toUTC();
}

void NetworkWorker::moveJournalNow()
{
    // Nothing to move without a journal, which only a shared history opens.
    if (!m_journal || !m_history)
        return;
    const JournalMove move = moveJournal(*m_journal, *m_history);
    if (move.moved > 0) {
        AddLog(QStringLiteral("Shared history: %1 %2 of this desk moved to %3")
                       .arg(move.moved)
                       .arg(move.moved == 1 ? QStringLiteral("download") : QStringLiteral("downloads"),
                            m_history->path()));
        emit historyChanged();
        // What waited to be sent waits in the shared queue now.
        if (m_queue)
            m_queue->processDue();
    }
    // An empty error means the shared history was reached.
    const bool reachable = move.error.isEmpty();
    if (!reachable) {
        // Each distinct error is logged once; a repeat of the last one is not, and a success in
        // between clears it so the error is told again.
        if (move.error != m_lastJournalError) {
            AddLog(move.error);
            if (m_history->foundNewerSchema())
                SetStatus(QStringLiteral("Sdílená historie je z novější verze programu, nezapisuje se do ní"));
        }
        // A connection that failed may be dead: the next look connects afresh.
        m_history->disconnect();
    }
    m_lastJournalError = move.error;
    emit sharedHistoryState(reachable, move.waiting);
    // The timer runs while the server is away or rows wait: reachable with 3 waiting, or
    // unreachable with 0, both keep the 10-second looks going.
    if (reachable && move.waiting == 0)
        m_journalTimer->stop();
    else if (!m_journalTimer->isActive())
        m_journalTimer->start();
}

void NetworkWorker::journalChanged()
{
    if (m_journalTimer != nullptr && !m_journalTimer->isActive())
        m_journalTimer->start();
}

void NetworkWorker::release()
{
    // The database connection belongs to this thread: it is closed here, not where the worker is
    // deleted.
    m_queue.reset();
    // The queue, built on *m_history, was reset just above, before either store.
    m_journal.reset();
    m_history.reset();
}

void NetworkWorker::prepareExchange()
{
    std::lock_guard lock(m_cancelMutex);
    // Once ending, the cancellation is never reset, so every later exchange ends before it starts.
    if (!m_ending)
        m_cancel.reset();
}

void NetworkWorker::cancel()
{
    std::lock_guard lock(m_cancelMutex);
    m_ending = true;
    m_cancel.cancel();
}

void NetworkWorker::cancelRetry()
{
    std::lock_guard lock(m_cancelMutex);
    // Kept until uploadFile clears it, even when no retry is in flight, so the yield check stops
    // the pass between files.
    m_yieldAsked = true;
    if (m_retryInFlight)
        m_cancel.cancel();
}
