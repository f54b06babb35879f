#pragma once

// The office's download history, in this desk's SQLite file or on the company's PostgreSQL
// server: one row per download run, the cards that were identified, and the upload state of each
// file.
//
// One store is one database connection, and Qt's SQL connections belong to the thread that made
// them: create and use a store on one thread only. The card worker keeps the program's store; the
// window never opens one and shows the snapshots the worker sends it by value. The database runs
// in WAL mode, so a store opened ReadOnly beside a writer never waits for it.
//
// Every failure (no driver, a damaged or read-only file, a database locked by another program, a
// full disk, a newer schema) is a result with a text for the log. A store that could not open
// tries again at its next operation.

#include "history/DownloadRecord.h"
#include "history/HistoryDatabase.h"
#include "history/StoreResult.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

// One card of the drivers list.
struct DriverRow
{
    CardIdentity card;
    std::optional<QDateTime> lastComplete; // UTC
    std::optional<int> daysSince; // local calendar days; none when never downloaded completely
    bool due = true;
};

// What beginAttempt found: the row, moved to Sending, when the attempt began.
struct AttemptStart
{
    std::optional<DownloadRecord> record;
    // Another desk is sending the file now; the row is as it was.
    bool claimedElsewhere = false;
};

// A card and the last complete download of it, wherever it was made.
struct CardLastDownload
{
    CardIdentity card;
    std::optional<QDateTime> timeUtc;
    QString desk;
};

// A card of the drivers list and when it was last seen.
struct CardSeen
{
    CardIdentity card;
    QDateTime lastSeenUtc;
};

class HistoryStore
{
public:
    using Access = HistoryDatabase::Access;
    using Migration = HistoryDatabase::Migration;
    using Options = HistoryDatabase::Options;

    static std::vector<Migration> schemaMigrations() { return HistoryDatabase::schemaMigrations(); }
    static int currentSchemaVersion() { return HistoryDatabase::currentSchemaVersion(); }
    // $XDG_DATA_HOME/Merkalo/Korvan/history.sqlite (normally ~/.local/share/...).
    static QString defaultPath();

    explicit HistoryStore(QString path);
    HistoryStore(QString path, Options options);
    HistoryStore(HistoryLocation location, Options options = {});

    // Opens the database, creating it (owner-only) and bringing its schema up to date.
    StoreStatus open() { return m_database.open(); }
    bool isOpen() const { return m_database.isOpen(); }
    // The SQLite file's path, or the server's URI without its password.
    const QString &path() const { return m_database.path(); }
    bool isShared() const { return m_database.isShared(); }
    // This desk: its host name (or $KORVAN_DESK, for several desks on one host, such as the
    // sessions of a terminal server), recorded with each download and each claim to send one.
    const QString &desk() const { return m_desk; }
    void setDesk(const QString &desk) { m_desk = desk; }
    // The schema version found at the last open; 0 before one succeeded.
    int schemaVersion() const { return m_database.schemaVersion(); }
    bool foundNewerSchema() const { return m_database.foundNewerSchema(); }

    // The id of the new row.
    StoreResult<qint64> recordDownload(const DownloadRecord &record);
    // Many rows in one transaction (imports, benchmarks).
    StoreStatus recordDownloads(const std::vector<DownloadRecord> &records);
    // A card that was identified joins the drivers list, due until downloaded completely.
    StoreStatus noteIdentified(const CardIdentity &card, const QDateTime &time);
    // The time (UTC) of the card's last complete download; none when there was none.
    StoreResult<std::optional<QDateTime>> lastCompleteDownload(int issuingState, const QString &cardNumber);

    // One row per card, most overdue first (never downloaded, then the oldest download).
    StoreResult<std::vector<DriverRow>> drivers(const QDateTime &now);
    // Every card with its last complete download's time and desk (none when never downloaded).
    StoreResult<std::vector<CardLastDownload>> lastDownloads();
    // Every download, newest first.
    StoreResult<std::vector<DownloadRecord>> downloads();
    StoreResult<std::optional<DownloadRecord>> download(qint64 id);

    // --- What a desk keeps for a shared history (HistoryJournal) ---

    StoreResult<int> downloadCount();
    StoreResult<std::vector<CardSeen>> cardsSeen();
    // Whether a download of the same desk, time, card and file is here already.
    StoreResult<bool> hasDownload(const DownloadRecord &record);
    StoreStatus removeDownload(qint64 id);
    StoreStatus removeCard(const CardIdentity &card);
    // Closes the connection: the next operation connects afresh (a server that went away and may
    // be back).
    void disconnect() { m_database.close(); }

    // The user answered No: the file is never sent.
    StoreStatus setUploadDeclined(qint64 id);

    // A complete download whose file was never sent: not offered (or the question went
    // unanswered), declined, refused by the server, or given up while its file was missing. The
    // user can send it from the history (a missing file's only once the file is back, which the
    // queue checks).
    static bool canSendFromHistory(const DownloadRecord &record);
    // Puts such a download into the queue, due at now, with its attempts counted afresh. The check
    // and the change are one statement, so a row another instance has queued or sent meanwhile is
    // left as it is. True when it was queued.
    StoreResult<bool> queueFromHistory(qint64 id, const QDateTime &now);
    // With AutoUpload: every download of this desk that would have been sent without asking and
    // was never offered joins the queue, due at now. The rows queued, each changed only while it still was
    // such a download.
    StoreResult<std::vector<DownloadRecord>> queueUnasked(const QDateTime &now);

    // --- The upload queue's part ---

    // Waiting files and attempts found in flight, in the order of the downloads.
    StoreResult<std::vector<DownloadRecord>> queuedUploads();
    // This desk's waiting files.
    StoreResult<int> waitingCount();
    // Moves the row to Sending, claimed by this desk until now + ClaimLength, and counts the
    // attempt, when it is waiting, in flight (by this desk, whose caller holds its lock, so whoever
    // sent it died; or by another desk whose claim has ended), or, with chosenNow, not yet offered.
    // No record when the row is in another state (sent, declined, gone ... it is then not sent),
    // or while another desk's claim lasts.
    StoreResult<AttemptStart> beginAttempt(qint64 id, bool chosenNow,
                                           const QDateTime &now = QDateTime::currentDateTimeUtc());
    // Longer than any exchange with the server may last: a desk that died while sending holds the
    // file no longer than this.
    static constexpr qint64 ClaimLengthMs = 15 * 60 * 1000;
    // Records how an attempt ended, and ends the desk's claim; fileMissingSince invalid when the
    // file was found.
    StoreStatus finishAttempt(qint64 id, UploadState state, int statusCode, const QDateTime &nextAttempt,
                              const QString &error, const QDateTime &fileMissingSince = {});

    // A complete download that a desk without a clerk did not send, and why, in the history tab's
    // words: it stays not offered, for a person to send it from the history.
    StoreStatus setUploadKept(qint64 id, const QString &reason);

private:
    // The record as this desk writes it: its own desk unless the record names one (a row moved in).
    DownloadRecord withDesk(const DownloadRecord &record) const;
    // A statement of the store in the engine's words.
    QString statement(const char *sql) const;
    // The download rows the SQL after FROM selects (a WHERE and an ORDER BY), its ? bound in turn.
    StoreResult<std::vector<DownloadRecord>> selectDownloads(const QString &condition, const QVariantList &values = {});

    HistoryDatabase m_database;
    QString m_desk;
};
