/*
 * Puts a local journal in front of a shared history store. Once a call to the shared store fails,
 * the desk is marked away and its connection is dropped. After that, reads fail with the away text
 * and new downloads and identifications go to the journal. A local store is used directly, without
 * a journal.
 */
#include "history/DeskHistory.h"

namespace {

template<typename T>
StoreResult<T> failure(const QString &text)
{
    // Holds only the error text; the value keeps its default.
    StoreResult<T> result;
    result.error = text;
    return result;
}

} // namespace

DeskHistory::DeskHistory(const HistoryLocation &location, const QString &journalPath)
    : m_store(location)
{
    // Only a shared store gets a journal; with a local store, every failure is returned as it is.
    if (m_store.isShared())
        m_journal = std::make_unique<HistoryStore>(journalPath);
}

StoreStatus DeskHistory::open()
{
    StoreStatus opened = m_store.open();
    if (!opened.ok())
        failed(opened.error);
    return opened;
}

QString DeskHistory::failed(const QString &error)
{
    // A local store is never marked away, so the next call tries it again.
    if (m_store.isShared()) {
        m_away = true;
        // A connection that failed may be dead: the next try connects afresh.
        m_store.disconnect();
    }
    return error;
}

QString DeskHistory::awayText() const
{
    return QStringLiteral("history %1: the shared history is not reachable; this desk keeps its rows until it is")
            .arg(m_store.path());
}

DeskHistory::Recorded DeskHistory::recordDownload(const DownloadRecord &record)
{
    Recorded recorded;
    if (!m_away) {
        const StoreResult<qint64> written = m_store.recordDownload(record);
        if (written.ok()) {
            recorded.id = written.value;
            return recorded;
        }
        // The shared store's error stays in the result even when the journal then keeps the row.
        recorded.error = failed(written.error);
    }
    if (!m_journal)
        return recorded;
    DownloadRecord mine = record;
    // The journal row is stamped with the shared store's desk.
    mine.desk = m_store.desk();
    if (const StoreResult<qint64> kept = m_journal->recordDownload(mine); !kept.ok()) {
        recorded.error = kept.error;
        return recorded;
    }
    recorded.journalled = true;
    return recorded;
}

StoreStatus DeskHistory::noteIdentified(const CardIdentity &card, const QDateTime &time)
{
    if (!m_away) {
        const StoreStatus noted = m_store.noteIdentified(card, time);
        // Without a journal, the failure is returned and the desk is not marked away.
        if (noted.ok() || !m_journal)
            return noted;
        failed(noted.error);
    }
    return m_journal ? m_journal->noteIdentified(card, time) : StoreStatus{awayText()};
}

StoreResult<std::optional<QDateTime>> DeskHistory::lastCompleteDownload(int issuingState, const QString &cardNumber)
{
    // Reads are not journalled, so once the desk is away they fail at once without trying the
    // store.
    if (m_away)
        return failure<std::optional<QDateTime>>(awayText());
    StoreResult<std::optional<QDateTime>> last = m_store.lastCompleteDownload(issuingState, cardNumber);
    if (!last.ok())
        failed(last.error);
    return last;
}

StoreResult<std::vector<DriverRow>> DeskHistory::drivers(const QDateTime &now)
{
    if (m_away)
        return failure<std::vector<DriverRow>>(awayText());
    StoreResult<std::vector<DriverRow>> rows = m_store.drivers(now);
    if (!rows.ok())
        failed(rows.error);
    return rows;
}

StoreResult<std::vector<DownloadRecord>> DeskHistory::downloads()
{
    if (m_away)
        return failure<std::vector<DownloadRecord>>(awayText());
    StoreResult<std::vector<DownloadRecord>> rows = m_store.downloads();
    if (!rows.ok())
        failed(rows.error);
    return rows;
}
