#pragma once

// One connection to the history: the SQLite file (made with its folders for the owner only) or
// the company's PostgreSQL server; the schema and bringing it up to date, the same numbered
// migrations on both. A connection that could not open tries again at the next ensureOpen, so a
// history that was locked, missing or away recovers on its own.

#include "history/HistoryLocation.h"
#include "history/StoreResult.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <vector>

class QSqlError;

// The database's own text when there is one: it names the constraint or the lock.
QString sqlText(const QSqlError &error);

class HistoryDatabase
{
public:
    enum class Access { ReadWrite, ReadOnly };

    // The statements that bring a database of version toVersion - 1 to toVersion, run in one
    // transaction with the version change.
    struct Migration
    {
        int toVersion;
        QStringList statements;
    };

    struct Options
    {
        Access access = Access::ReadWrite;
        // How long a statement waits for another connection's lock before it fails.
        int busyTimeoutMs = 2000;
        // How long connecting to a server may take.
        int connectTimeoutSeconds = 5;
        std::vector<Migration> migrations = schemaMigrations();
    };

    // Every migration from an empty database to the current schema, in order.
    static std::vector<Migration> schemaMigrations();
    static int currentSchemaVersion();

    HistoryDatabase(QString path, Options options);
    HistoryDatabase(HistoryLocation location, Options options);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    // Opens the database, creating it (owner-only) and bringing its schema up to date.
    StoreStatus open();
    StoreStatus ensureOpen();
    // Closes the connection; the next ensureOpen opens it again.
    void close();
    bool isOpen() const { return m_open; }
    // The SQLite file's path, or the server's URI without its password.
    const QString &path() const { return m_path; }
    const HistoryLocation &location() const { return m_location; }
    bool isShared() const { return m_location.isShared(); }
    // The statement that starts a transaction which will write: SQLite takes its write lock at
    // once, so that two writers never deadlock halfway.
    QString beginWrite() const;
    // The schema version found at the last open; 0 before one succeeded.
    int schemaVersion() const { return m_schemaVersion; }
    // The last open found the schema of a newer program: this one writes nothing there.
    bool foundNewerSchema() const { return m_newerSchema; }
    QSqlDatabase &connection() { return m_db; }

    // "history <path>: <what>: <detail>", the form of every failure text of the history.
    StoreStatus failure(const QString &what, const QString &detail) const;

    // A statement in the engine's words: SQLite's as written, PostgreSQL's with 64-bit integers,
    // an identity column, BYTEA, and an upsert's own row named by its table.
    static QString forEngine(const QString &statement, HistoryLocation::Engine engine);

private:
    StoreStatus openSqlite();
    StoreStatus openPostgres();
    // The version of the schema, read on the open connection; -1 when it cannot be read.
    int readVersion(QString *error);
    StoreStatus migrate(int fromVersion);

    HistoryLocation m_location;
    QString m_path;
    Options m_options;
    QString m_connectionName;
    QSqlDatabase m_db;
    bool m_open = false;
    int m_schemaVersion = 0;
    bool m_newerSchema = false;
};
