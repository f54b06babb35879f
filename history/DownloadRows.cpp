/*
 * Converts between DownloadRecord or CardIdentity and the rows of the downloads and cards tables.
 * readDownload and readCard take values by column position, while bindDownload and bindCard add
 * positional bind values for the InsertDownload and UpsertCard statements. Each read or bind
 * depends on the column order in its matching string, so a column added to one must go in at the
 * same place in the other. Optional values travel as typed NULLs and text as empty strings, in
 * line with the schema's NOT NULL columns.
 */
#include "history/DownloadRows.h"

#include <QMetaType>
#include <QSqlQuery>
#include <QVariant>

namespace DownloadRows {

qint64 toMs(const QDateTime &time)
{
    return time.toMSecsSinceEpoch();
}

QDateTime fromMs(const QVariant &value)
{
    if (value.isNull())
        return {};
    // Stored milliseconds are read back as UTC, so a row's time does not depend on the desk's time
    // zone.
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

QVariant optionalMs(const QDateTime &time)
{
    // The NULL carries the LongLong type, so the driver binds it as an integer NULL.
    return time.isValid() ? QVariant(toMs(time)) : QVariant(QMetaType(QMetaType::LongLong));
}

QString notNull(const QString &text)
{
    // Only a null string is replaced; an empty non-null one passes as it is, so both reach the
    // column as ''.
    return text.isNull() ? QStringLiteral("") : text;
}

QVariant optionalDate(const QDate &date)
{
    // The ISO text written here is what readDownload and readCard parse back with the same format.
    return date.isValid() ? QVariant(date.toString(Qt::ISODate)) : QVariant(QMetaType(QMetaType::QString));
}

// Twenty-five columns: position N here is query.value(N) in readDownload, so reordering the list
// breaks every read.
const char DownloadColumns[] =
        "id, time_utc_ms, issuing_state, card_number, surname, first_names, generation, "
        "version, file_name, folder, size, sha256, outcome, verdict, upload_state, "
        "upload_status, upload_attempts, next_attempt_utc_ms, upload_error, certificate_expired_on, "
        "file_missing_since_utc_ms, desk, reader, claimed_by, claimed_until_utc_ms";

DownloadRecord readDownload(const QSqlQuery &query)
{
    DownloadRecord record;
    record.id = query.value(0).toLongLong();
    record.timeUtc = fromMs(query.value(1));
    record.card.issuingState = query.value(2).toInt();
    record.card.cardNumber = query.value(3).toString();
    record.card.surname = query.value(4).toString();
    record.card.firstNames = query.value(5).toString();
    record.generation = query.value(6).toInt();
    record.version = query.value(7).toInt();
    record.fileName = query.value(8).toString();
    record.folder = query.value(9).toString();
    record.size = query.value(10).toLongLong();
    record.sha256 = query.value(11).toByteArray();
    // An unknown outcome key reads as NotWritten rather than failing the row.
    record.outcome = outcomeFromKey(query.value(12).toString()).value_or(DownloadOutcome::NotWritten);
    // Only a non-NULL verdict is parsed, and an unknown verdict key also leaves the record
    // unverified.
    if (!query.value(13).isNull())
        record.verdict = verdictFromKey(query.value(13).toString());
    // A state this version does not know is kept out of the queue.
    record.uploadState = uploadStateFromKey(query.value(14).toString()).value_or(UploadState::Failed);
    record.uploadStatus = query.value(15).toInt();
    record.uploadAttempts = query.value(16).toInt();
    record.nextAttemptUtc = fromMs(query.value(17));
    record.uploadError = query.value(18).toString();
    // A NULL column gives an empty string and so an invalid date, the record's value for a
    // certificate that had not expired.
    record.certificateExpiredOn = QDate::fromString(query.value(19).toString(), Qt::ISODate);
    record.fileMissingSinceUtc = fromMs(query.value(20));
    record.desk = query.value(21).toString();
    record.reader = query.value(22).toString();
    record.claimedBy = query.value(23).toString();
    record.claimedUntilUtc = fromMs(query.value(24));
    return record;
}

// Twenty-two columns and placeholders. The database assigns the id, and claimed_by and
// claimed_until_utc_ms take their schema defaults, '' and NULL, so a new row is claimed by no
// desk.
const char InsertDownload[] =
        "INSERT INTO downloads (time_utc_ms, issuing_state, card_number, surname, first_names, generation, version, "
        "file_name, folder, size, sha256, outcome, verdict, upload_state, upload_status, upload_attempts, "
        "next_attempt_utc_ms, upload_error, certificate_expired_on, file_missing_since_utc_ms, desk, reader) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Binds in exactly InsertDownload's column order, so the query must already be prepared with that
// statement.
void bindDownload(QSqlQuery &query, const DownloadRecord &record)
{
    // The time is bound directly, not through optionalMs, because time_utc_ms is NOT NULL.
    query.addBindValue(toMs(record.timeUtc));
    query.addBindValue(record.card.issuingState);
    query.addBindValue(notNull(record.card.cardNumber));
    query.addBindValue(notNull(record.card.surname));
    query.addBindValue(notNull(record.card.firstNames));
    query.addBindValue(record.generation);
    query.addBindValue(record.version);
    query.addBindValue(notNull(record.fileName));
    query.addBindValue(notNull(record.folder));
    query.addBindValue(record.size);
    // An empty hash means nothing was written, and it is stored as NULL rather than as an empty
    // blob.
    query.addBindValue(record.sha256.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(record.sha256));
    query.addBindValue(outcomeKey(record.outcome));
    query.addBindValue(record.verdict ? QVariant(verdictKey(*record.verdict))
                                      : QVariant(QMetaType(QMetaType::QString)));
    query.addBindValue(uploadStateKey(record.uploadState));
    query.addBindValue(record.uploadStatus);
    query.addBindValue(record.uploadAttempts);
    query.addBindValue(optionalMs(record.nextAttemptUtc));
    query.addBindValue(notNull(record.uploadError));
    query.addBindValue(optionalDate(record.certificateExpiredOn));
    query.addBindValue(optionalMs(record.fileMissingSinceUtc));
    query.addBindValue(notNull(record.desk));
    query.addBindValue(notNull(record.reader));
}

// Positions 0 to 4 must match the SELECT that feeds it, and a NULL expiry_date gives an invalid
// expiry.
CardIdentity readCard(const QSqlQuery &query)
{
    CardIdentity card;
    card.issuingState = query.value(0).toInt();
    card.cardNumber = query.value(1).toString();
    card.surname = query.value(2).toString();
    card.firstNames = query.value(3).toString();
    card.expiry = QDate::fromString(query.value(4).toString(), Qt::ISODate);
    return card;
}

// A read that ended before the expiry leaves the date known from before.
const char UpsertCard[] =
        "INSERT INTO cards (issuing_state, card_number, surname, first_names, last_seen_utc_ms, expiry_date) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (issuing_state, card_number) DO UPDATE SET "
        "surname = excluded.surname, first_names = excluded.first_names, "
        "last_seen_utc_ms = max(last_seen_utc_ms, excluded.last_seen_utc_ms), "
        "expiry_date = coalesce(excluded.expiry_date, expiry_date)";

// Binds UpsertCard's six placeholders in order. An invalid expiry binds NULL, which the upsert's
// coalesce turns into keeping the stored date. The time goes through max, so a card seen at a time
// earlier than its stored last_seen leaves that value unchanged.
void bindCard(QSqlQuery &query, const CardIdentity &card, const QDateTime &time)
{
    query.addBindValue(card.issuingState);
    query.addBindValue(notNull(card.cardNumber));
    query.addBindValue(notNull(card.surname));
    query.addBindValue(notNull(card.firstNames));
    query.addBindValue(toMs(time));
    query.addBindValue(optionalDate(card.expiry));
}

} // namespace DownloadRows
