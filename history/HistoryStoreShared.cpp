// The store's part for a history of several desks: what HistoryJournal reads from the desk's own
// file, checks on the server and removes once moved, and each card's last download wherever it was
// made (the drivers' list and --due).
#include "history/DownloadRows.h"
#include "history/HistoryStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

using namespace DownloadRows;

// Each read here opens the database on demand through ensureOpen; when that fails the result
// carries its error and no value. A count with no WHERE always yields one row, so a failing next()
// means the read itself failed, and an empty table gives 0.
StoreResult<int> HistoryStore::downloadCount()
{
    StoreResult<int> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM downloads")) || !query.next()) {
        result.error = m_database.failure(QStringLiteral("cannot read"), sqlText(query.lastError())).error;
        return result;
    }
    result.value = query.value(0).toInt();
    return result;
}

// The columns must keep this order: the card's five fields come first, where readCard takes them,
// and the time sits at index 5. With no ORDER BY, the cards come in whatever order the engine
// returns them.
StoreResult<std::vector<CardSeen>> HistoryStore::cardsSeen()
{
    StoreResult<std::vector<CardSeen>> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    // The rows are walked once, front to back, so the driver need not keep the rows it has passed.
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
                "SELECT issuing_state, card_number, surname, first_names, expiry_date, last_seen_utc_ms FROM cards"))) {
        result.error = m_database.failure(QStringLiteral("cannot read"), sqlText(query.lastError())).error;
        return result;
    }
    while (query.next()) {
        CardSeen seen;
        seen.card = readCard(query);
        seen.lastSeenUtc = fromMs(query.value(5));
        result.value.push_back(std::move(seen));
    }
    return result;
}

StoreResult<bool> HistoryStore::hasDownload(const DownloadRecord &record)
{
    StoreResult<bool> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    query.prepare(QStringLiteral("SELECT count(*) FROM downloads WHERE desk = ? AND time_utc_ms = ? AND "
                                 "issuing_state = ? AND card_number = ? AND file_name = ?"));
    // The desk bound is the record's own or, when it names none, this store's desk, so a row moved
    // in from another desk is matched under the desk that made it.
    query.addBindValue(notNull(withDesk(record).desk));
    query.addBindValue(toMs(record.timeUtc));
    query.addBindValue(record.card.issuingState);
    query.addBindValue(notNull(record.card.cardNumber));
    query.addBindValue(notNull(record.fileName));
    if (!query.exec() || !query.next()) {
        result.error = m_database.failure(QStringLiteral("cannot read"), sqlText(query.lastError())).error;
        return result;
    }
    // Any count above zero is true, so a download stored twice still answers as present.
    result.value = query.value(0).toInt() > 0;
    return result;
}

// An id with no row is no error: the DELETE succeeds and removes nothing.
StoreStatus HistoryStore::removeDownload(qint64 id)
{
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok())
        return opened;
    QSqlQuery query(m_database.connection());
    query.prepare(QStringLiteral("DELETE FROM downloads WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec())
        return m_database.failure(QStringLiteral("cannot remove a moved download"), sqlText(query.lastError()));
    return {};
}

// The card is matched on issuing state and number only; its names and expiry play no part.
StoreStatus HistoryStore::removeCard(const CardIdentity &card)
{
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok())
        return opened;
    QSqlQuery query(m_database.connection());
    query.prepare(QStringLiteral("DELETE FROM cards WHERE issuing_state = ? AND card_number = ?"));
    query.addBindValue(card.issuingState);
    query.addBindValue(notNull(card.cardNumber));
    if (!query.exec())
        return m_database.failure(QStringLiteral("cannot remove a moved card"), sqlText(query.lastError()));
    return {};
}

// The LEFT JOIN keeps every card, so a card never downloaded completely still gives a row, with a
// null time and desk. Among downloads at the same millisecond, the higher id counts as the newest.
StoreResult<std::vector<CardLastDownload>> HistoryStore::lastDownloads()
{
    StoreResult<std::vector<CardLastDownload>> result;
    if (StoreStatus opened = m_database.ensureOpen(); !opened.ok()) {
        result.error = opened.error;
        return result;
    }
    QSqlQuery query(m_database.connection());
    query.setForwardOnly(true);
    // One step down the card's index to its newest complete download; a server takes the row
    // itself in that step (LATERAL), where SQLite needs a second one by its id.
    const QString newest = QStringLiteral(
            "SELECT x.%1 FROM downloads x WHERE x.issuing_state = c.issuing_state AND x.card_number = c.card_number "
            "AND x.outcome = 'complete' ORDER BY x.time_utc_ms DESC, x.id DESC LIMIT 1");
    const QString columns = QStringLiteral(
            "SELECT c.issuing_state, c.card_number, c.surname, c.first_names, c.expiry_date, d.time_utc_ms, d.desk "
            "FROM cards c ");
    // newest's %1 is filled in differently on each side. On the server it becomes "SELECT
    // x.time_utc_ms, x.desk …", joined laterally, so each card's row comes straight from the
    // subquery. In SQLite it becomes "SELECT x.id …", and the download is joined back by that id.
    const QString sql = m_database.isShared()
            ? columns
                    + QStringLiteral("LEFT JOIN LATERAL (%1) d ON true")
                              .arg(newest.arg(QStringLiteral("time_utc_ms, x.desk")))
            : columns + QStringLiteral("LEFT JOIN downloads d ON d.id = (%1)").arg(newest.arg(QStringLiteral("id")));
    if (!query.exec(sql)) {
        result.error = m_database.failure(QStringLiteral("cannot read"), sqlText(query.lastError())).error;
        return result;
    }
    while (query.next()) {
        CardLastDownload row;
        row.card = readCard(query);
        // A null time means the card has no complete download; the desk then reads as an empty
        // string.
        if (!query.value(5).isNull())
            row.timeUtc = fromMs(query.value(5));
        row.desk = query.value(6).toString();
        result.value.push_back(std::move(row));
    }
    return result;
}
