#pragma once

// The history as a desk's card work uses it: the store the settings name and, for a shared
// history, this desk's own SQLite file as the journal of what the server did not take. Once the
// server has failed, the desk writes to the journal without trying the server again, so that no
// card waits for a server that is away, until whoever moves the journal (HistoryJournal) has
// reached the server and says it is back.

#include "history/HistoryStore.h"

#include <memory>
#include <optional>

class DeskHistory
{
public:
    DeskHistory(const HistoryLocation &location, const QString &journalPath);

    // Opens the history; a shared one that cannot be reached is away from the start.
    StoreStatus open();
    bool isShared() const { return m_store.isShared(); }
    bool isAway() const { return m_away; }
    // The server was reached again: the next operation goes to it.
    void serverBack() { m_away = false; }

    struct Recorded
    {
        qint64 id = 0; // the row's id in the history; 0 when it went to the journal or nowhere
        bool journalled = false;
        QString error; // why it was recorded nowhere, or why the server did not take it
    };
    Recorded recordDownload(const DownloadRecord &record);
    StoreStatus noteIdentified(const CardIdentity &card, const QDateTime &time);
    StoreResult<std::optional<QDateTime>> lastCompleteDownload(int issuingState, const QString &cardNumber);
    StoreResult<std::vector<DriverRow>> drivers(const QDateTime &now);
    StoreResult<std::vector<DownloadRecord>> downloads();

private:
    // What the store failed with, and the server taken to be away when the store is shared.
    QString failed(const QString &error);
    QString awayText() const;

    HistoryStore m_store;
    std::unique_ptr<HistoryStore> m_journal;
    bool m_away = false;
};
