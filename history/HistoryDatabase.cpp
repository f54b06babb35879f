#include "history/HistoryDatabase.h"

#include "download/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> connectionCounter{0};

} // namespace

QString sqlText(const QSqlError &error)
{
    const QString database = error.databaseText();
    return database.isEmpty() ? error.text() : database;
}

std::vector<HistoryDatabase::Migration> HistoryDatabase::schemaMigrations()
{
    return {
            {1,
             {
                     QStringLiteral("CREATE TABLE cards ("
                                    " issuing_state INTEGER NOT NULL,"
                                    " card_number TEXT NOT NULL,"
                                    " surname TEXT NOT NULL,"
                                    " first_names TEXT NOT NULL,"
                                    " last_seen_utc_ms INTEGER NOT NULL,"
                                    " PRIMARY KEY (issuing_state, card_number))"),
                     QStringLiteral(
                             "CREATE TABLE downloads ("
                             " id INTEGER PRIMARY KEY,"
                             " time_utc_ms INTEGER NOT NULL,"
                             " issuing_state INTEGER NOT NULL,"
                             " card_number TEXT NOT NULL,"
                             " surname TEXT NOT NULL,"
                             " first_names TEXT NOT NULL,"
                             " generation INTEGER NOT NULL,"
                             " version INTEGER NOT NULL,"
                             " file_name TEXT NOT NULL,"
                             " folder TEXT NOT NULL,"
                             " size INTEGER NOT NULL,"
                             " sha256 BLOB,"
                             " outcome TEXT NOT NULL CHECK (outcome IN ('complete', 'incomplete', 'not_written')),"
                             " verdict TEXT CHECK (verdict IN ('european_root', 'test_root', 'failed')),"
                             " upload_state TEXT NOT NULL CHECK (upload_state IN ('not_offered', 'declined', 'sent',"
                             "  'failed', 'waiting', 'sending', 'gone', 'changed')),"
                             " upload_status INTEGER NOT NULL DEFAULT 0,"
                             " upload_attempts INTEGER NOT NULL DEFAULT 0,"
                             " next_attempt_utc_ms INTEGER,"
                             " upload_error TEXT NOT NULL DEFAULT '')"),
                     // The last complete download of a card is one step down this index.
                     QStringLiteral("CREATE INDEX downloads_by_card ON downloads "
                                    "(issuing_state, card_number, outcome, time_utc_ms)"),
                     QStringLiteral("CREATE INDEX downloads_in_queue ON downloads (id) "
                                    "WHERE upload_state IN ('waiting', 'sending')"),
             }},
            // Genuine signatures under a certificate that had expired before the download: the
            // date it expired (YYYY-MM-DD), NULL for every other download.
            {2, {QStringLiteral("ALTER TABLE downloads ADD COLUMN certificate_expired_on TEXT")}},
            // The card's own expiry (YYYY-MM-DD) as the card last told it; NULL until a card that
            // records one is seen again.
            {3, {QStringLiteral("ALTER TABLE cards ADD COLUMN expiry_date TEXT")}},
            // When the queue first found a waiting file missing from its folder (UTC milliseconds);
            // NULL while the file is where it was written.
            {4, {QStringLiteral("ALTER TABLE downloads ADD COLUMN file_missing_since_utc_ms INTEGER")}},
            // Several desks on one history: the desk (its host name) and the reader of each
            // download, and the desk sending a file until when, so that another desk neither sends
            // it at the same time nor waits for ever for a desk that died while sending.
            {5,
             {QStringLiteral("ALTER TABLE downloads ADD COLUMN desk TEXT NOT NULL DEFAULT ''"),
              QStringLiteral("ALTER TABLE downloads ADD COLUMN reader TEXT NOT NULL DEFAULT ''"),
              QStringLiteral("ALTER TABLE downloads ADD COLUMN claimed_by TEXT NOT NULL DEFAULT ''"),
              QStringLiteral("ALTER TABLE downloads ADD COLUMN claimed_until_utc_ms INTEGER")}},
    };
}

int HistoryDatabase::currentSchemaVersion()
{
    return schemaMigrations().back().toVersion;
}

HistoryDatabase::HistoryDatabase(QString path, Options options)
    : HistoryDatabase(HistoryLocation::sqlite(std::move(path)), std::move(options))
{ }

HistoryDatabase::HistoryDatabase(HistoryLocation location, Options options)
    : m_location(std::move(location))
    , m_path(m_location.displayName())
    , m_options(std::move(options))
    , m_connectionName(QStringLiteral("korvan-history-%1").arg(connectionCounter.fetch_add(1)))
{ }

HistoryDatabase::~HistoryDatabase()
{
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

StoreStatus HistoryDatabase::failure(const QString &what, const QString &detail) const
{
    return {QStringLiteral("history %1: %2: %3").arg(m_path, what, detail)};
}

QString HistoryDatabase::beginWrite() const
{
    return isShared() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
}

QString HistoryDatabase::forEngine(const QString &statement, HistoryLocation::Engine engine)
{
    if (engine == HistoryLocation::Engine::Sqlite)
        return statement;
    QString text = statement;
    // SQLite's INTEGER is 64 bits wide; PostgreSQL's is 32, too narrow for milliseconds.
    text.replace(QStringLiteral("id INTEGER PRIMARY KEY"),
                 QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    text.replace(QStringLiteral(" INTEGER"), QStringLiteral(" BIGINT"));
    text.replace(QStringLiteral(" BLOB"), QStringLiteral(" BYTEA"));
    // An upsert's own row is named by its table, and the larger of two values is greatest().
    text.replace(QStringLiteral("max(last_seen_utc_ms, "), QStringLiteral("greatest(cards.last_seen_utc_ms, "));
    text.replace(QStringLiteral("coalesce(excluded.expiry_date, expiry_date)"),
                 QStringLiteral("coalesce(excluded.expiry_date, cards.expiry_date)"));
    return text;
}

StoreStatus HistoryDatabase::open()
{
    if (m_open)
        return {};
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    const StoreStatus connected = isShared() ? openPostgres() : openSqlite();
    if (!connected.ok())
        return connected;

    const bool readOnly = m_options.access == Access::ReadOnly;
    QString readError;
    const int version = readVersion(&readError);
    if (version < 0)
        return failure(QStringLiteral("cannot read"), readError);
    const int current = m_options.migrations.empty() ? 0 : m_options.migrations.back().toVersion;
    m_newerSchema = version > current;
    if (m_newerSchema)
        return failure(QStringLiteral("cannot use"),
                       QStringLiteral("schema version %1 is newer than this program's %2").arg(version).arg(current));
    if (!readOnly && version < current) {
        if (StoreStatus migrated = migrate(version); !migrated.ok())
            return migrated;
    } else if (version < current) {
        return failure(QStringLiteral("cannot read"),
                       QStringLiteral("schema version %1 has not been brought up to %2 yet").arg(version).arg(current));
    }
    m_schemaVersion = current;
    m_open = true;
    return {};
}

StoreStatus HistoryDatabase::openSqlite()
{
    const bool readOnly = m_options.access == Access::ReadOnly;
    const QByteArray encoded = QFile::encodeName(m_path);
    if (readOnly) {
        if (!QFileInfo::exists(m_path))
            return failure(QStringLiteral("cannot open"), QStringLiteral("no history yet"));
    } else {
        // The history names the company's drivers: its folders are the owner's alone.
        QString failedFolder;
        if (const int number = makeOwnerOnlyFolders(QFileInfo(m_path).path(), &failedFolder); number != 0)
            return failure(QStringLiteral("cannot open"),
                           QStringLiteral("cannot create the folder %1: %2")
                                   .arg(failedFolder, QString::fromLocal8Bit(std::strerror(number))));
        // SQLite would create the file with the umask's permissions; the history is the owner's.
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EACCES && errno != EROFS)
            return failure(QStringLiteral("cannot open"), QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(m_path);
    QString connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_options.busyTimeoutMs);
    if (readOnly)
        connectOptions += QStringLiteral(";QSQLITE_OPEN_READONLY");
    m_db.setConnectOptions(connectOptions);
    if (!m_db.open())
        return failure(QStringLiteral("cannot open"), sqlText(m_db.lastError()));
    if (!readOnly) {
        // WAL lets a reader read while a writer writes; FULL keeps a recorded answer of the
        // server through a power cut, so that a file taken is not sent again.
        QSqlQuery query(m_db);
        query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        query.finish();
        query.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    }
    return {};
}

StoreStatus HistoryDatabase::openPostgres()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return failure(QStringLiteral("cannot open"),
                       QStringLiteral("Qt's PostgreSQL driver is not installed (package libqt6sql6-psql)"));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    m_db.setHostName(m_location.host);
    if (m_location.port > 0)
        m_db.setPort(m_location.port);
    m_db.setDatabaseName(m_location.database);
    m_db.setUserName(m_location.user);
    if (!m_location.password.isEmpty())
        m_db.setPassword(m_location.password);
    m_db.setConnectOptions(m_location.connectOptions(m_options.connectTimeoutSeconds));
    if (!m_db.open())
        return failure(QStringLiteral("cannot open"), sqlText(m_db.lastError()).trimmed());
    QSqlQuery query(m_db);
    // A statement that waits for a lock longer than a desk would wait for SQLite's gives up.
    query.exec(QStringLiteral("SET lock_timeout = %1").arg(m_options.busyTimeoutMs));
    // No statement of a desk takes long; one that does is a server in trouble, not worth a wait.
    query.exec(QStringLiteral("SET statement_timeout = 30000"));
    if (m_options.access == Access::ReadOnly)
        query.exec(QStringLiteral("SET default_transaction_read_only = on"));
    return {};
}

int HistoryDatabase::readVersion(QString *error)
{
    QSqlQuery query(m_db);
    if (!isShared()) {
        // SQLite opens any file: the first read tells a database from random bytes.
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            *error = sqlText(query.lastError());
            return -1;
        }
        return query.value(0).toInt();
    }
    // A server's database that has no history yet has no table of its version either.
    if (!query.exec(QStringLiteral("SELECT to_regclass('korvan_schema') IS NOT NULL")) || !query.next()) {
        *error = sqlText(query.lastError());
        return -1;
    }
    if (!query.value(0).toBool())
        return 0;
    if (!query.exec(QStringLiteral("SELECT version FROM korvan_schema")) || !query.next()) {
        *error = sqlText(query.lastError());
        return -1;
    }
    return query.value(0).toInt();
}

StoreStatus HistoryDatabase::migrate(int fromVersion)
{
    QSqlQuery query(m_db);
    if (!query.exec(beginWrite()))
        return failure(QStringLiteral("cannot update the schema"), sqlText(query.lastError()));
    const auto rollBack = [&](const QString &what) {
        const StoreStatus failed = failure(what, sqlText(query.lastError()));
        query.exec(QStringLiteral("ROLLBACK"));
        return failed;
    };
    // Two desks starting at once: the second waits here for the first to finish, then finds the
    // schema up to date. The lock ends with the transaction.
    if (isShared()
        && (!query.exec(QStringLiteral("SET LOCAL lock_timeout = '30s'"))
            || !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7089110730)"))
            || !query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS korvan_schema (version INTEGER NOT NULL)"))))
        return rollBack(QStringLiteral("cannot update the schema"));
    // Another instance may have brought it up to date while this one waited for the lock.
    QString readError;
    int version = readVersion(&readError);
    if (version < 0)
        version = fromVersion;
    query.finish();
    for (const Migration &migration : m_options.migrations) {
        if (migration.toVersion <= version)
            continue;
        for (const QString &statement : migration.statements) {
            if (!query.exec(forEngine(statement, m_location.engine)))
                return rollBack(QStringLiteral("cannot update the schema to version %1").arg(migration.toVersion));
        }
    }
    const int current =
            m_options.migrations.empty() ? version : std::max(version, m_options.migrations.back().toVersion);
    const bool versioned = isShared() ? query.exec(QStringLiteral("DELETE FROM korvan_schema"))
                    && query.exec(QStringLiteral("INSERT INTO korvan_schema (version) VALUES (%1)").arg(current))
                                      : query.exec(QStringLiteral("PRAGMA user_version = %1").arg(current));
    if (!versioned)
        return rollBack(QStringLiteral("cannot update the schema"));
    if (!query.exec(QStringLiteral("COMMIT")))
        return rollBack(QStringLiteral("cannot update the schema"));
    return {};
}

void HistoryDatabase::close()
{
    m_open = false;
    if (m_db.isValid())
        m_db.close();
}

StoreStatus HistoryDatabase::ensureOpen()
{
    return m_open ? StoreStatus{} : open();
}
