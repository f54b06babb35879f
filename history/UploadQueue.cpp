/*
 * Retries, on a timer, the uploads the history store holds as queued, and sends a file the user
 * chooses at once. process picks the rows due for this desk and hands each to attempt, which takes
 * the file's byte lock, opens the attempt in the store, checks the file on the disk against its
 * recorded size and SHA-256, sends it, and records the state UploadPolicy gives the answer. The
 * answers set state that later passes read: m_paused and m_proxyPaused stop passes and the timer,
 * m_noServerUntil delays them, and m_busy delays locked files. Each unheld pass and each chosen
 * send then calls refreshWaitingCount and schedule.
 */
#include "history/UploadQueue.h"

#include "history/FileFingerprint.h"
#include "history/UploadPolicy.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Caps retryDelay: with 2^(n-1) minutes after the n-th failure, the seventh failure gives 64
// minutes, which is cut to 60.
constexpr std::chrono::minutes LongestDelay{60};
// How soon a file that another instance was sending is looked at again.
constexpr std::chrono::minutes BusyRecheck{1};

// All three fields must be non-empty; until they are, queueUnasked queues nothing.
bool complete(const UploadCredentials &credentials)
{
    return !credentials.company.isEmpty() && !credentials.user.isEmpty() && !credentials.password.isEmpty();
}

// Two programs of one desk never send one file at once. A shared history's URI is no file name:
// the desk keeps its lock for that history beside where its own history would be.
QString lockPath(const HistoryStore &store)
{
    // A history of its own: the lock sits beside its database file.
    if (!store.isShared())
        return store.path() + QStringLiteral(".upload-lock");
    // Path and desk are hashed together, so two programs of one desk on one shared history meet at
    // the same lock; only the first 16 hex digits of the SHA-256 are kept.
    const QByteArray name =
            QCryptographicHash::hash((store.path() + u'\n' + store.desk()).toUtf8(), QCryptographicHash::Sha256)
                    .toHex()
                    .left(16);
    // The folder of the default history holds the lock, named shared-<16 hex digits>.upload-lock.
    return QFileInfo(HistoryStore::defaultPath()).path()
            + QStringLiteral("/shared-%1.upload-lock").arg(QLatin1String(name));
}

} // namespace

// The clock defaults to the system's UTC time; setClock replaces it.
UploadQueue::UploadQueue(HistoryStore &store, UploadSender sender, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_sender(std::move(sender))
    , m_lock(lockPath(store))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // Single shot: schedule restarts it after each pass with the delay to the earliest due row, so
    // a stopped timer means nothing waits, the queue is paused or the store could not be read.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &UploadQueue::processDue);
}

void UploadQueue::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

void UploadQueue::setYieldCheck(std::function<bool()> yield)
{
    // Unset, a pass runs through all of its due files.
    m_yield = std::move(yield);
}

// Doubles per failure: 0 or 1 failures give 1 minute, 2 give 2, 3 give 4, 6 give 32, and 7 gives
// min(60, 64) = 60.
std::chrono::minutes UploadQueue::retryDelay(int failedAttempts)
{
    if (failedAttempts <= 1)
        return std::chrono::minutes{1};
    // Past seven failures no shift is made, so a large count cannot overflow the shift; the cap
    // holds.
    if (failedAttempts > 7)
        return LongestDelay;
    return std::min(LongestDelay, std::chrono::minutes{1 << (failedAttempts - 1)});
}

QDateTime UploadQueue::nextWakeUp() const
{
    // m_wakeUp keeps its last value after the timer fires, so it counts only while the timer runs.
    return m_timer.isActive() ? m_wakeUp : QDateTime();
}

void UploadQueue::log(const QString &fileName, const QString &text)
{
    emit logLine(QStringLiteral("Upload queue: %1: %2").arg(fileName, text));
}

UploadOutcome UploadQueue::sendChosen(qint64 downloadId, const QByteArray &data, const QString &fileName)
{
    UploadOutcome outcome;
    // A non-positive id has no row in the history. Otherwise attempt fills outcome itself, either
    // from the exchange or with the reason the file was not sent.
    const Attempt result = downloadId > 0 ? attempt(downloadId, true, &outcome) : Attempt::StoreFailed;
    if (result == Attempt::StoreFailed) {
        // Without its row the file cannot be queued, but the user asked for it to be sent.
        emit logLine(QStringLiteral("Upload queue: %1 is sent without the history; it is not retried").arg(fileName));
        // Sent with no lock and no row: nothing is recorded, so a failure here leaves nothing
        // queued.
        outcome = m_sender(data, fileName, m_credentials);
    } else if (result == Attempt::Busy) {
        // attempt leaves outcome untouched when the file is locked, claimed or settled, so the
        // reason is set here.
        outcome.failureReason = "the file is being sent by another instance of the program";
    } else if (result == Attempt::NotAllowed) {
        // Sent, declined or given up already: a second answer never sends a file twice.
        outcome.failureReason = "the file's upload has already been settled";
    }
    // Run even when nothing was sent, since attempt may have queued the file or set a hold or a
    // no-server time.
    refreshWaitingCount();
    schedule();
    return outcome;
}

UploadQueue::Attempt UploadQueue::attempt(qint64 id, bool chosenNow, UploadOutcome *chosenOutcome)
{
    QString lockError;
    // A lock error whose text starts with "being sent" is taken as another instance holding the
    // file; any other lock error is treated as the history being unusable.
    if (!m_lock.tryLock(id, lockError)) {
        if (lockError.startsWith(QStringLiteral("being sent"))) {
            // Marked so that schedule looks at the file again no sooner than BusyRecheck from now.
            m_busy.insert(id);
            return Attempt::Busy;
        }
        emit logLine(QStringLiteral("Upload queue: %1").arg(lockError));
        return Attempt::StoreFailed;
    }
    // Held by this instance now, so the busy recheck no longer applies.
    m_busy.erase(id);
    // Whatever happens below, the byte goes back; a crash gives it back through the kernel.
    struct Unlock
    {
        UploadLock &lock;
        qint64 id;
        // Runs at each return below, so the byte is given back only after finish has written the
        // outcome.
        ~Unlock() { lock.unlock(id); }
    } unlock{m_lock, id};

    const QDateTime now = m_clock();
    // A database failure here leaves sendChosen to send the data directly, and a timed pass to
    // leave the file for later.
    const StoreResult<AttemptStart> begun = m_store.beginAttempt(id, chosenNow, now);
    if (!begun.ok()) {
        emit logLine(QStringLiteral("Upload queue: %1").arg(begun.error));
        return Attempt::StoreFailed;
    }
    // Another instance claimed the row in the database although the byte lock was free.
    if (begun.value.claimedElsewhere) {
        m_busy.insert(id);
        return Attempt::Busy;
    }
    // No row came back: the store refused this attempt, which sendChosen reports as already
    // settled.
    if (!begun.value.record)
        return Attempt::NotAllowed;
    const DownloadRecord &record = *begun.value.record;

    using UploadPolicy::Answer;
    // The count comes from the row the store returned: 3 failures give 4 minutes, so retryAt is
    // now plus 240 seconds.
    const std::chrono::minutes delay = retryDelay(record.uploadAttempts);
    const QDateTime retryAt = now.addSecs(std::chrono::seconds(delay).count());
    const auto finish = [&](Answer answer, int statusCode, const QDateTime &next, const QString &error,
                            const QDateTime &missingSince = {}) {
        // The next state is UploadPolicy's, computed from the state the row had when the attempt
        // began and the answer.
        const StoreStatus recorded = m_store.finishAttempt(id, UploadPolicy::next(record.uploadState, answer),
                                                           statusCode, next, error, missingSince);
        if (!recorded.ok())
            log(record.fileName,
                QStringLiteral("the outcome could not be recorded (%1); the file may be sent once more")
                        .arg(recorded.error));
    };
    const auto failed = [&](const QString &reason) {
        // Only a chosen send has a caller to tell; the reason reaches the user through
        // sendChosen's outcome.
        if (chosenOutcome)
            chosenOutcome->failureReason = reason.toStdString();
    };

    const QString path = record.filePath();
    const FileContent content = readFileContent(path, record.size);
    switch (content.status) {
    case FileContent::Status::Missing: {
        // A share or a disk that is not mounted yet looks the same as a file deleted: only a long
        // absence gives the file up.
        const QDateTime since = record.fileMissingSinceUtc.isValid() ? record.fileMissingSinceUtc : now;
        if (since.addDays(UploadPolicy::MissingFileKept.count()) < now) {
            // No next time, and the status code the server gave before stays.
            finish(Answer::FileMissingTooLong, record.uploadStatus, {}, QString(), since);
            log(record.fileName,
                QStringLiteral("the file has not been at %1 since %2; it is not sent")
                        .arg(path, since.toString(Qt::ISODate)));
            failed(QStringLiteral("the file is not at %1").arg(path));
            return Attempt::Ended;
        }
        const QString reason = QStringLiteral("the file is not at %1").arg(path);
        finish(Answer::FileMissing, record.uploadStatus, retryAt, reason, since);
        log(record.fileName, QStringLiteral("%1; next attempt in %2 min").arg(reason).arg(delay.count()));
        failed(reason);
        return Attempt::Queued;
    }
    case FileContent::Status::TooLarge:
    case FileContent::Status::Read:
        // The file counts as changed when it is too large, when no hash was recorded, or when its
        // size and SHA-256 differ: a different file is never sent in place of the download.
        if (content.status == FileContent::Status::TooLarge || record.sha256.isEmpty()
            || fingerprintOf(content.bytes) != FileFingerprint{record.size, record.sha256}) {
            finish(Answer::FileChanged, record.uploadStatus, {}, QString());
            log(record.fileName, QStringLiteral("the file on the disk is not the one downloaded; it is not sent"));
            failed(QStringLiteral("the file on the disk is not the one downloaded"));
            return Attempt::Ended;
        }
        break;
    case FileContent::Status::Unreadable:
        // Retried after the usual delay, with the read's error as the row's error.
        finish(Answer::FileUnreadable, record.uploadStatus, retryAt, content.error);
        log(record.fileName,
            QStringLiteral("cannot read the file (%1); next attempt in %2 min").arg(content.error).arg(delay.count()));
        failed(content.error);
        return Attempt::Queued;
    }

    const UploadOutcome outcome = m_sender(content.bytes, record.fileName, m_credentials);
    // The chosen caller gets the whole exchange's outcome, whether the server answered or not.
    if (chosenOutcome)
        *chosenOutcome = outcome;
    // Any answer from the server lifts the no-server wait that process and schedule obey.
    if (outcome.completed)
        m_noServerUntil = QDateTime();
    const int code = outcome.statusCode;
    const Answer answer = UploadPolicy::answerOf(outcome);
    switch (answer) {
    case Answer::Cancelled:
        // It says nothing of the server. The file keeps waiting (the next start tries it first),
        // after the usual pause.
        finish(answer, record.uploadStatus, retryAt, record.uploadError);
        log(record.fileName, QStringLiteral("the exchange was cancelled; next attempt in %1 min").arg(delay.count()));
        return Attempt::Cancelled;
    case Answer::Ok:
    case Answer::AlreadyThere:
        // No next time and an empty error: this answer settles the file.
        finish(answer, code, {}, QString());
        log(record.fileName,
            answer == Answer::Ok ? QStringLiteral("sent, the server answered 200")
                                 : QStringLiteral("the server already has it (409)"));
        return Attempt::Ended;
    case Answer::Unauthorized:
        // Due as soon as the credentials change.
        finish(answer, code, now, QString());
        m_paused = true;
        log(record.fileName, QStringLiteral("the server refused the credentials (401); the queue waits for new ones"));
        return Attempt::Paused;
    case Answer::ProxyUnauthorized:
        // The server was never reached: its file keeps its last answer, and is due as soon as the
        // proxy setting changes. The pass ends, since every other file would meet the same proxy.
        finish(answer, record.uploadStatus, now, QString::fromStdString(outcome.failureReason));
        m_proxyPaused = true;
        log(record.fileName,
            QStringLiteral("the proxy refused its credentials (%1); the queue waits for a new proxy setting")
                    .arg(outcome.proxyStatusCode));
        return Attempt::Paused;
    case Answer::OtherSuccess:
    case Answer::Redirect:
    case Answer::Refused: {
        // The user saw the answer of the user's own attempt as it came.
        if (chosenNow) {
            finish(answer, code, {}, QString());
            return Attempt::Ended;
        }
        const QString reason = answer == Answer::OtherSuccess
                ? QStringLiteral("the server answered %1, not 200").arg(code)
                : QStringLiteral("the server refused the file (%1)").arg(code);
        finish(answer, code, {}, reason);
        log(record.fileName, QStringLiteral("%1; it is not sent again").arg(reason));
        return Attempt::Ended;
    }
    // A 5xx or no answer; the file's answers were given above.
    case Answer::ServerError:
    case Answer::NoAnswer:
    case Answer::FileMissing:
    case Answer::FileMissingTooLong:
    case Answer::FileChanged:
    case Answer::FileUnreadable:
        break;
    }
    // No exchange completed: no timed pass runs before retryAt, for example 4 minutes after a
    // third failure, though start ignores this wait.
    if (!outcome.completed)
        m_noServerUntil = retryAt;
    const QString reason = outcome.completed ? QStringLiteral("the server answered %1").arg(code)
                                             : QString::fromStdString(outcome.failureReason);
    // Without an answer the row keeps the status code it had; a 5xx replaces it.
    finish(answer, outcome.completed ? code : record.uploadStatus, retryAt, reason);
    log(record.fileName, QStringLiteral("%1; next attempt in %2 min").arg(reason).arg(delay.count()));
    // NoServer ends process's pass, while a 5xx lets it go on to the next file.
    return outcome.completed ? Attempt::Queued : Attempt::NoServer;
}

bool UploadQueue::isForThisDesk(const DownloadRecord &record) const
{
    // A row with no desk, or of this desk, belongs to this desk; another desk's row counts only
    // while its file is visible here.
    return record.desk.isEmpty() || record.desk == m_store.desk() || QFileInfo::exists(record.filePath());
}

void UploadQueue::start()
{
    process(true);
}

void UploadQueue::processDue()
{
    process(false);
}

void UploadQueue::process(bool everyWaiting)
{
    // A held pass sends nothing. A start is remembered, so that setHeld(false) runs it as one;
    // otherwise a due pass runs then.
    if (m_held) {
        m_startPending = m_startPending || everyWaiting;
        return;
    }
    if (!isPaused()) {
        // Never-offered downloads join the queue first, so this pass can send them.
        queueUnasked();
        const StoreResult<std::vector<DownloadRecord>> queued = m_store.queuedUploads();
        if (!queued.ok())
            emit logLine(QStringLiteral("Upload queue: %1").arg(queued.error));
        const QDateTime now = m_clock();
        std::vector<qint64> due;
        // A start takes every waiting row of this desk whatever its time; a timed pass takes rows
        // due by now, rows with no time, and rows left Sending.
        for (const DownloadRecord &record : queued.value) {
            if (!isForThisDesk(record))
                continue;
            // A row in flight is either another instance's send (its lock or its claim says so) or
            // a crash's.
            if (everyWaiting || record.uploadState == UploadState::Sending || !record.nextAttemptUtc.isValid()
                || record.nextAttemptUtc <= now)
                due.push_back(record.id);
        }
        // Until the time the last unanswered exchange set, the server is taken to be away still.
        if (!everyWaiting && m_noServerUntil.isValid() && now < m_noServerUntil)
            due.clear();
        // Rows go in the store's order. A start ignores the no-server wait, and a timed pass
        // within that wait takes nothing.
        for (std::size_t i = 0; i < due.size(); ++i) {
            // Asked before each file, so a file already being sent is always finished; the rest
            // keep their times.
            if (m_yield && m_yield()) {
                const std::size_t left = due.size() - i;
                emit logLine(QStringLiteral("Upload queue: the pass stops here; %1 %2 for the next attempt")
                                     .arg(left)
                                     .arg(left == 1 ? QStringLiteral("file waits") : QStringLiteral("files wait")));
                break;
            }
            const Attempt result = attempt(due[i], false, nullptr);
            // A hold or a cancelled exchange ends the pass; the other files keep their times for
            // schedule.
            if (result == Attempt::Paused || result == Attempt::Cancelled)
                break;
            if (result == Attempt::NoServer) {
                // Each of the others would only wait for the same missing server in turn.
                if (const std::size_t others = due.size() - i - 1; others > 0)
                    emit logLine(
                            QStringLiteral("Upload queue: the server was not reached; %1 other %2 for the next "
                                           "attempt")
                                    .arg(others)
                                    .arg(others == 1 ? QStringLiteral("file waits") : QStringLiteral("files wait")));
                break;
            }
        }
    }
    // Also run after a paused pass, so the count is current and schedule stops the timer.
    refreshWaitingCount();
    schedule();
}

void UploadQueue::queueUnasked()
{
    // Without credentials the exchange could only be refused: such a download waits for them.
    if (!m_autoUpload || !complete(m_credentials))
        return;
    // The store queues the never-offered downloads it finds and returns those rows, which are only
    // logged here.
    const StoreResult<std::vector<DownloadRecord>> queued = m_store.queueUnasked(m_clock());
    if (!queued.ok())
        emit logLine(QStringLiteral("Upload queue: %1").arg(queued.error));
    for (const DownloadRecord &record : queued.value)
        log(record.fileName, QStringLiteral("never offered; queued to be sent without asking"));
}

void UploadQueue::setAutoUpload(bool on)
{
    // Turning it on looks at once; turning it off only stops new rows from being queued unasked.
    if (on == m_autoUpload)
        return;
    m_autoUpload = on;
    if (m_autoUpload)
        processDue();
}

bool UploadQueue::fileIsBack(const DownloadRecord &record)
{
    const QString path = record.filePath();
    const FileContent content = readFileContent(path, record.size);
    switch (content.status) {
    case FileContent::Status::Read:
        // Only the file as downloaded, with the same size and SHA-256, counts as back; a row with
        // no recorded hash never does.
        if (!record.sha256.isEmpty() && fingerprintOf(content.bytes) == FileFingerprint{record.size, record.sha256})
            return true;
        // A different file falls through to be recorded as changed, keeping its last status and
        // error.
        [[fallthrough]];
    case FileContent::Status::TooLarge:
        if (const StoreStatus recorded =
                    m_store.finishAttempt(record.id, UploadState::Changed, record.uploadStatus, {}, record.uploadError);
            !recorded.ok())
            emit logLine(QStringLiteral("Upload queue: %1").arg(recorded.error));
        log(record.fileName, QStringLiteral("the file at %1 is not the one downloaded; it is not queued").arg(path));
        return false;
    // Missing or unreadable leaves the row as it was, so the user may ask again later.
    case FileContent::Status::Missing:
        log(record.fileName, QStringLiteral("the file is still not at %1; it is not queued").arg(path));
        return false;
    case FileContent::Status::Unreadable:
        log(record.fileName, QStringLiteral("cannot read the file (%1); it is not queued").arg(content.error));
        return false;
    }
    return false;
}

void UploadQueue::sendFromHistory(qint64 downloadId)
{
    // A file given up as missing goes again only as it was downloaded: looked at before it is queued.
    const StoreResult<std::optional<DownloadRecord>> before = m_store.download(downloadId);
    // Only a row in a state that needs the file back is checked; if the row cannot be read, the
    // call goes on to queueFromHistory.
    if (before.value && UploadPolicy::needsFileBack(before.value->uploadState) && !fileIsBack(*before.value))
        return;
    // A false value means another instance settled the upload after the history was shown.
    const StoreResult<bool> queued = m_store.queueFromHistory(downloadId, m_clock());
    if (!queued.ok()) {
        emit logLine(QStringLiteral("Upload queue: %1").arg(queued.error));
        return;
    }
    const StoreResult<std::optional<DownloadRecord>> row = m_store.download(downloadId);
    // The row's name if it can be read, otherwise the id as text.
    const QString fileName = row.value ? row.value->fileName : QString::number(downloadId);
    // What the history showed the user may have changed meanwhile: another instance sent it.
    log(fileName,
        queued.value ? QStringLiteral("queued again by the user")
                     : QStringLiteral("its upload was settled meanwhile; it is not queued again"));
    if (!queued.value)
        return;
    processDue();
    // A held queue sends nothing yet, but the file is counted as waiting at once.
    refreshWaitingCount();
}

void UploadQueue::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    // Letting go runs one pass: an every-file pass if a start came while held, otherwise a due
    // pass. The flag is cleared for the next hold.
    if (!m_held)
        process(std::exchange(m_startPending, false));
}

void UploadQueue::setCredentials(const UploadCredentials &credentials)
{
    // An unchanged commit does nothing, so committing the same refused credentials does not lift a
    // 401 hold.
    if (credentials == m_credentials)
        return;
    m_credentials = credentials;
    // Not held by a 401: new credentials may let queueUnasked queue the downloads that waited for
    // them.
    if (!m_paused) {
        // Downloads that waited for credentials to be sent without asking go now.
        if (m_autoUpload)
            processDue();
        return;
    }
    m_paused = false;
    emit logLine(QStringLiteral("Upload queue: the credentials changed; the queue goes on"));
    // The row the 401 left is due now; while the proxy hold is still on, this pass sends nothing.
    processDue();
}

void UploadQueue::setProxy(const QString &proxy)
{
    if (proxy == m_proxy)
        return;
    // In this file the value is only compared, to notice a change.
    m_proxy = proxy;
    if (!m_proxyPaused)
        return;
    m_proxyPaused = false;
    emit logLine(QStringLiteral("Upload queue: the proxy setting changed; the queue goes on"));
    processDue();
}

void UploadQueue::schedule()
{
    // Stopped and cleared first, so a pause or a failed read leaves no timer and makes nextWakeUp
    // invalid.
    m_timer.stop();
    m_wakeUp = QDateTime();
    if (isPaused())
        return;
    const StoreResult<std::vector<DownloadRecord>> queued = m_store.queuedUploads();
    if (!queued.ok())
        return;
    const QDateTime now = m_clock();
    QDateTime next;
    for (const DownloadRecord &record : queued.value) {
        if (!isForThisDesk(record))
            continue;
        // A row with no time counts as due now, and no row is woken before the no-server time.
        QDateTime when = record.nextAttemptUtc.isValid() ? record.nextAttemptUtc : now;
        if (m_noServerUntil.isValid())
            when = std::max(when, m_noServerUntil);
        // Locked or in-flight rows are looked at no sooner than BusyRecheck from now.
        if (m_busy.count(record.id) != 0 || record.uploadState == UploadState::Sending)
            when = std::max(when, now.addSecs(std::chrono::seconds(BusyRecheck).count()));
        if (!next.isValid() || when < next)
            next = when;
    }
    if (!next.isValid())
        return;
    // Clamped to QTimer's int range: an overdue row gives 0 and fires at once, and m_noServerUntil
    // 4 minutes away gives 240000 ms. Anything beyond about 24.8 days waits that long, and the
    // pass that fires then reschedules.
    const qint64 ms = std::clamp<qint64>(now.msecsTo(next), 0, std::numeric_limits<int>::max());
    m_wakeUp = next;
    m_timer.start(static_cast<int>(ms));
}

void UploadQueue::refreshWaitingCount()
{
    const StoreResult<int> count = m_store.waitingCount();
    // A failed read keeps the last count; the signal goes only on a change.
    if (!count.ok() || count.value == m_waitingCount)
        return;
    m_waitingCount = count.value;
    emit waitingCountChanged(m_waitingCount);
}
