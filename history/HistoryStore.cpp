/*
 * Reads and writes the history's downloads and cards through one HistoryDatabase connection. It
 * works the same way on the desk's SQLite file and on a shared server, differing only where the
 * engines differ: how an inserted id comes back and whether a read row is locked. Every method
 * first calls ensureOpen, so a connection that failed earlier is tried again, and it reports
 * failures as StoreStatus or StoreResult texts instead of throwing. Uploads move through states
 * guarded by conditions in the UPDATE statements themselves, so that several instances or desks
 * sharing one history do not queue or send the same file twice. The desk name set at construction
 * marks which rows this desk wrote and which upload claims are its own.
 */
#include "history/HistoryStore.h"

#include "history/DownloadRows.h"
#include "history/DueRule.h"
#include "history/UploadPolicy.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimeZone>
#include <QVariant>

#include <algorithm>

using namespace DownloadRows;

QString HistoryStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Merkalo/Korvan/history.sqlite");
}

HistoryStore::HistoryStore(QString path)
    : HistoryStore(std::move(path), Options{})
{ }

HistoryStore::HistoryStore(QString path, Options options)
    : HistoryStore(HistoryLocation::sqlite(std::move(path)), std::move(options))
{ }

// The desk name comes from an environment variable when one is set, and otherwise from the
// machine's host name.
HistoryStore::HistoryStore(HistoryLocation location, Options options)
    : m_database(std::move(location), std::move(options))
    , m_desk(qEnvironmentVariable("KORVAN_DESK", QSysInfo::machineHostName()))
{ }

// A record that names its desk keeps that name, as journal rows moved from another store do; only
// a blank desk becomes this desk's.
DownloadRecord HistoryStore::withDesk(const DownloadRecord &record) const
{
    DownloadRecord mine = record;
    if (mine.desk.isEmpty())
        mine.desk = m_desk;
    return mine;
}

// Rewrites a shared statement constant into the dialect of the engine this store is connected to.
QString HistoryStore::statement(const char *sql) const
{
    return HistoryDatabase::forEngine(QLatin1String(sql), m_database.location().engine);
}

// Upserts the card, when it is known, and inserts the download in one write transaction, so
// neither can be stored without the other. The new row's id is the value; 0 means failure.
StoreResult<qint64> HistoryStore::recordDownload(const DownloadRecord &record)
{
    StoreResult<qint64> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    if (!query.exec(m_database.beginWrite())) {
        result.error =
                m_database.failure(QStringLiteral("cannot record the download"), sqlText(query.lastError())).error;
        return result;
    }
    // done carries the first failure through the remaining steps, so everything after it is
    // skipped and ends in the single rollback below.
    bool done = true;
    if (record.card.known()) {
        query.prepare(statement(UpsertCard));
        bindCard(query, record.card, record.timeUtc);
        done = query.exec();
    }
    if (done) {
        // A server has no last insert id of its own: the row gives it back.
        query.prepare(m_database.isShared() ? QLatin1String(InsertDownload) + QStringLiteral(" RETURNING id")
                                            : QLatin1String(InsertDownload));
        bindDownload(query, withDesk(record));
        done = query.exec();
    }
    if (done) {
        if (m_database.isShared())
            done = query.next();
        result.value = m_database.isShared() ? query.value(0).toLongLong() : query.lastInsertId().toLongLong();
        // The result set is released before COMMIT, so no statement is still active when the
        // transaction ends.
        query.finish();
        done = done && query.exec(QStringLiteral("COMMIT"));
    }
    // The value is reset to 0 so that a caller cannot mistake an id read before a failed commit
    // for a stored row.
    if (!done) {
        result.error =
                m_database.failure(QStringLiteral("cannot record the download"), sqlText(query.lastError())).error;
        result.value = 0;
        query.exec(QStringLiteral("ROLLBACK"));
    }
    return result;
}

// Writes all the records or none of them: any failed statement rolls back the whole batch. The two
// statements are prepared once and bound again for each record.
StoreStatus HistoryStore::recordDownloads(const std::vector<DownloadRecord> &records)
{
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok())
        return opened;
    QSqlQuery query(m_database.connection());
    if (!query.exec(m_database.beginWrite()))
        return m_database.failure(QStringLiteral("cannot record the downloads"), sqlText(query.lastError()));
    QSqlQuery card(m_database.connection());
    card.prepare(statement(UpsertCard));
    QSqlQuery download(m_database.connection());
    // No id is read back here, so the plain insert serves both engines.
    download.prepare(QLatin1String(InsertDownload));
    for (const DownloadRecord &record : records) {
        if (record.card.known()) {
            bindCard(card, record.card, record.timeUtc);
            if (!card.exec()) {
                const QString detail = sqlText(card.lastError());
                query.exec(QStringLiteral("ROLLBACK"));
                return m_database.failure(QStringLiteral("cannot record the downloads"), detail);
            }
        }
        bindDownload(download, withDesk(record));
        if (!download.exec()) {
            const QString detail = sqlText(download.lastError());
            query.exec(QStringLiteral("ROLLBACK"));
            return m_database.failure(QStringLiteral("cannot record the downloads"), detail);
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        // The detail is taken before ROLLBACK runs on this same query, because that statement
        // would replace its lastError.
        const QString detail = sqlText(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return m_database.failure(QStringLiteral("cannot record the downloads"), detail);
    }
    return {};
}

StoreStatus HistoryStore::noteIdentified(const CardIdentity &card, const QDateTime &time)
{
    // A card that cannot be identified is not stored, and this counts as success.
    if (!card.known())
        return {};
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok())
        return opened;
    QSqlQuery query(m_database.connection());
    query.prepare(statement(UpsertCard));
    bindCard(query, card, time);
    if (!query.exec())
        return m_database.failure(QStringLiteral("cannot record the card"), sqlText(query.lastError()));
    return {};
}

// max() always returns one row, NULL when the card has no complete download, so an empty optional
// means "never" rather than an error.
StoreResult<std::optional<QDateTime>> HistoryStore::lastCompleteDownload(int issuingState, const QString &cardNumber)
{
    StoreResult<std::optional<QDateTime>> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT max(time_utc_ms) FROM downloads WHERE issuing_state = ? AND card_number = ? "
                                 "AND outcome = 'complete'"));
    query.addBindValue(issuingState);
    query.addBindValue(cardNumber);
    if (!query.exec() || !query.next()) {
        result.error = m_database.failure(QStringLiteral("cannot read"), sqlText(query.lastError())).error;
        return result;
    }
    if (!query.value(0).isNull())
        result.value = fromMs(query.value(0));
    return result;
}

// Builds one row per card with its last complete download and how due the card is. It still
// returns whatever rows were read when lastDownloads reports an error, and passes that error on.
// Cards never downloaded come first, then the oldest download first.
StoreResult<std::vector<DriverRow>> HistoryStore::drivers(const QDateTime &now)
{
    StoreResult<std::vector<CardLastDownload>> cards = lastDownloads();
    StoreResult<std::vector<DriverRow>> result;
    result.error = std::move(cards.error);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (CardLastDownload &card : cards.value) {
        DriverRow row;
        row.card = std::move(card.card);
        row.lastComplete = card.timeUtc;
        row.daysSince = daysSinceDownload(row.lastComplete, now, zone);
        row.due = isDownloadDue(row.lastComplete, now, zone);
        result.value.push_back(std::move(row));
    }
    // A card without a date sorts before every dated one. Two undated cards compare as equal, and
    // the stable sort keeps them in the order they were read.
    std::stable_sort(result.value.begin(), result.value.end(), [](const DriverRow &a, const DriverRow &b) {
        if (a.lastComplete.has_value() != b.lastComplete.has_value())
            return !a.lastComplete.has_value();
        return a.lastComplete && *a.lastComplete < *b.lastComplete;
    });
    return result;
}

// condition is pasted after FROM downloads as written, and values are bound to its placeholders in
// order, so it must hold exactly as many ? marks as values.
StoreResult<std::vector<DownloadRecord>> HistoryStore::selectDownloads(const QString &condition,
                                                                       const QVariantList &values)
{
    StoreResult<std::vector<DownloadRecord>> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM downloads %2").arg(QLatin1String(DownloadColumns), condition));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        result.error = m_database.failure(QStringLiteral("cannot read"), sqlText(query.lastError())).error;
        return result;
    }
    while (query.next())
        result.value.push_back(readDownload(query));
    return result;
}

StoreResult<std::vector<DownloadRecord>> HistoryStore::downloads()
{
    return selectDownloads(QStringLiteral("ORDER BY time_utc_ms DESC, id DESC"));
}

// An id that matches no row gives an empty optional with no error.
StoreResult<std::optional<DownloadRecord>> HistoryStore::download(qint64 id)
{
    StoreResult<std::vector<DownloadRecord>> found = selectDownloads(QStringLiteral("WHERE id = ?"), {id});
    StoreResult<std::optional<DownloadRecord>> result;
    result.error = std::move(found.error);
    if (!found.value.empty())
        result.value = std::move(found.value.front());
    return result;
}

StoreStatus HistoryStore::setUploadDeclined(qint64 id)
{
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok())
        return opened;
    // With the state in the WHERE clause, a row in any other state is left unchanged, and that is
    // not reported as an error.
    QSqlQuery query(m_database.connection());
    // Only a file not yet offered: an answer that comes late never undoes a send.
    query.prepare(QStringLiteral(
            "UPDATE downloads SET upload_state = 'declined' WHERE id = ? AND upload_state = 'not_offered'"));
    query.addBindValue(id);
    if (!query.exec())
        return m_database.failure(QStringLiteral("cannot record the answer"), sqlText(query.lastError()));
    return {};
}

bool HistoryStore::canSendFromHistory(const DownloadRecord &record)
{
    return record.outcome == DownloadOutcome::Complete && UploadPolicy::canQueueFromHistory(record.uploadState);
}

// The value is true only when exactly one row matched; an unknown id or a state the policy does
// not allow gives false without an error.
StoreResult<bool> HistoryStore::queueFromHistory(qint64 id, const QDateTime &now)
{
    StoreResult<bool> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    // The attempts start again at none, so the pauses between retries start at the shortest, as
    // for a file the user has just chosen to send; the server's last answer stays. A file given up
    // as missing is back: its absence is counted afresh should it go again.
    query.prepare(QStringLiteral("UPDATE downloads SET upload_state = 'waiting', next_attempt_utc_ms = ?, "
                                 "upload_attempts = 0, upload_error = '', file_missing_since_utc_ms = NULL "
                                 "WHERE id = ? AND %1")
                          .arg(UploadPolicy::fromHistoryCondition()));
    query.addBindValue(toMs(now));
    query.addBindValue(id);
    if (!query.exec()) {
        result.error = m_database.failure(QStringLiteral("cannot queue the upload"), sqlText(query.lastError())).error;
        return result;
    }
    result.value = query.numRowsAffected() == 1;
    return result;
}

// Rows with a blank desk count as this desk's, the same rule withDesk applies when writing.
StoreResult<std::vector<DownloadRecord>> HistoryStore::queueUnasked(const QDateTime &now)
{
    // This desk's downloads only: another desk's may be the one its user is being asked about.
    StoreResult<std::vector<DownloadRecord>> result = selectDownloads(
            QStringLiteral("WHERE %1 AND (desk = ? OR desk = '') ORDER BY id").arg(UploadPolicy::unaskedCondition()),
            {m_desk});
    if (!result.ok())
        return result;
    std::vector<DownloadRecord> queued;
    QSqlQuery query(m_database.connection());
    // The UPDATE repeats the selection's condition, so a row that changed since the SELECT is
    // skipped instead of being queued again.
    query.prepare(QStringLiteral("UPDATE downloads SET upload_state = 'waiting', next_attempt_utc_ms = ?, "
                                 "upload_attempts = 0, upload_error = '' WHERE id = ? AND %1")
                          .arg(UploadPolicy::unaskedCondition()));
    // On the first failed update the loop stops and returns the rows queued so far together with
    // the error.
    for (DownloadRecord &record : result.value) {
        query.addBindValue(toMs(now));
        query.addBindValue(record.id);
        if (!query.exec()) {
            result.error =
                    m_database.failure(QStringLiteral("cannot queue the upload"), sqlText(query.lastError())).error;
            break;
        }
        // Another instance may have sent or queued it since the SELECT.
        if (query.numRowsAffected() == 1)
            queued.push_back(std::move(record));
    }
    result.value = std::move(queued);
    return result;
}

// Unlike waitingCount, this has no desk filter: it lists the waiting rows of every desk.
StoreResult<std::vector<DownloadRecord>> HistoryStore::queuedUploads()
{
    return selectDownloads(QStringLiteral("WHERE %1 ORDER BY id").arg(UploadPolicy::waitingCondition()));
}

StoreResult<int> HistoryStore::waitingCount()
{
    StoreResult<int> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    // This desk's files: the others wait on their own desks' status bars.
    query.prepare(QStringLiteral("SELECT count(*) FROM downloads WHERE %1 AND (desk = ? OR desk = '')")
                          .arg(UploadPolicy::waitingCondition()));
    query.addBindValue(m_desk);
    if (!query.exec() || !query.next()) {
        result.error = m_database.failure(QStringLiteral("cannot read"), sqlText(query.lastError())).error;
        return result;
    }
    result.value = query.value(0).toInt();
    return result;
}

// Claims one download for sending. Inside one write transaction it reads the row, checks the
// upload policy and any live claim, then marks the row sending under this desk for ClaimLengthMs.
// A row that is missing, not due for an attempt or claimed elsewhere is left untouched and returns
// no record.
StoreResult<AttemptStart> HistoryStore::beginAttempt(qint64 id, bool chosenNow, const QDateTime &now)
{
    StoreResult<AttemptStart> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    // The state read and the state written belong to one writer, whatever another instance or
    // desk does meanwhile: SQLite's write lock, a server's row lock.
    if (!query.exec(m_database.beginWrite())) {
        result.error = m_database.failure(QStringLiteral("cannot start an upload"), sqlText(query.lastError())).error;
        return result;
    }
    // Rollback runs on a fresh query, because failed still holds the error that was just copied.
    const auto fail = [&](const QSqlQuery &failed) {
        result.error = m_database.failure(QStringLiteral("cannot start an upload"), sqlText(failed.lastError())).error;
        result.value = {};
        QSqlQuery rollback(m_database.connection());
        rollback.exec(QStringLiteral("ROLLBACK"));
        return result;
    };
    // Not an error: the transaction is rolled back and the value is returned as it stands,
    // claimedElsewhere included.
    const auto leave = [&] {
        query.finish();
        query.exec(QStringLiteral("ROLLBACK"));
        return result;
    };
    query.prepare(QStringLiteral("SELECT %1 FROM downloads WHERE id = ?%2")
                          .arg(QLatin1String(DownloadColumns),
                               m_database.isShared() ? QStringLiteral(" FOR UPDATE") : QString()));
    query.addBindValue(id);
    if (!query.exec())
        return fail(query);
    if (!query.next())
        return leave();
    DownloadRecord record = readDownload(query);
    query.finish();
    if (!UploadPolicy::isAttempted(record.uploadState, chosenNow))
        return leave();
    // Only another desk's claim that has not yet run out blocks the attempt. This desk's own
    // claim, or one whose end time has passed, is taken over, so a sender that stopped mid-upload
    // does not hold the file forever.
    if (record.uploadState == UploadState::Sending && !record.claimedBy.isEmpty() && record.claimedBy != m_desk
        && record.claimedUntilUtc.isValid() && now < record.claimedUntilUtc) {
        result.value.claimedElsewhere = true;
        return leave();
    }
    const QDateTime claimedUntil = now.addMSecs(ClaimLengthMs);
    query.prepare(
            QStringLiteral("UPDATE downloads SET upload_state = 'sending', upload_attempts = upload_attempts + 1, "
                           "claimed_by = ?, claimed_until_utc_ms = ? WHERE id = ?"));
    query.addBindValue(m_desk);
    query.addBindValue(toMs(claimedUntil));
    query.addBindValue(id);
    if (!query.exec())
        return fail(query);
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail(query);
    // The returned record is updated to match what was just written, so the caller need not read
    // the row again.
    record.uploadState = UploadState::Sending;
    ++record.uploadAttempts;
    record.claimedBy = m_desk;
    record.claimedUntilUtc = claimedUntil;
    result.value.record = std::move(record);
    return result;
}

// Records how an attempt ended and always releases the claim, whatever the outcome.
StoreStatus HistoryStore::finishAttempt(qint64 id, UploadState state, int statusCode, const QDateTime &nextAttempt,
                                        const QString &error, const QDateTime &fileMissingSince)
{
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok())
        return opened;
    QSqlQuery query(m_database.connection());
    query.prepare(QStringLiteral("UPDATE downloads SET upload_state = ?, upload_status = ?, next_attempt_utc_ms = ?, "
                                 "upload_error = ?, file_missing_since_utc_ms = ?, claimed_by = '', "
                                 "claimed_until_utc_ms = NULL WHERE id = ?"));
    query.addBindValue(uploadStateKey(state));
    query.addBindValue(statusCode);
    query.addBindValue(optionalMs(nextAttempt));
    query.addBindValue(notNull(error));
    query.addBindValue(optionalMs(fileMissingSince));
    query.addBindValue(id);
    if (!query.exec())
        return m_database.failure(QStringLiteral("cannot record the upload"), sqlText(query.lastError()));
    return {};
}

StoreStatus HistoryStore::setUploadKept(qint64 id, const QString &reason)
{
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok())
        return opened;
    QSqlQuery query(m_database.connection());
    // Only a file not offered yet: one another instance has queued or sent meanwhile keeps its state.
    query.prepare(
            QStringLiteral("UPDATE downloads SET upload_error = ? WHERE id = ? AND upload_state = 'not_offered'"));
    query.addBindValue(reason);
    query.addBindValue(id);
    if (!query.exec())
        return m_database.failure(QStringLiteral("cannot record why the file was kept"), sqlText(query.lastError()));
    return {};
}
