#include "HistoryEngines.h"

#include "support/PostgresServer.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

namespace {

PostgresServer *server()
{
    // Stopped by its destructor as the program ends; started once for every test.
    static PostgresServer instance;
    static const bool started = instance.start();
    if (!started)
        ADD_FAILURE() << "the PostgreSQL server for the history's tests did not start: " << instance.error();
    return started ? &instance : nullptr;
}

int databaseCounter = 0;

template<typename Use>
auto withConnection(const HistoryLocation &location, Use use)
{
    static int counter = 0;
    const QString name = QStringLiteral("raw-history-%1").arg(++counter);
    decltype(use(std::declval<QSqlDatabase &>())) result{};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
                location.isShared() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (location.isShared()) {
            db.setHostName(location.host);
            db.setPort(location.port);
            db.setDatabaseName(location.database);
            db.setUserName(location.user);
        } else {
            db.setDatabaseName(location.path);
        }
        if (db.open())
            result = use(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

HistoryLocation freshHistory(Engine engine, const QString &sqlitePath)
{
    if (engine == Engine::Sqlite)
        return HistoryLocation::sqlite(sqlitePath);
    HistoryLocation location;
    location.engine = Engine::Postgres;
    location.host = QStringLiteral("127.0.0.1");
    location.user = QString::fromLatin1(PostgresServer::Superuser);
    location.database = QStringLiteral("history_%1").arg(++databaseCounter);
    PostgresServer *running = server();
    if (running == nullptr)
        return location;
    location.port = running->port();
    EXPECT_TRUE(running->execute("CREATE DATABASE " + location.database.toStdString())) << running->error();
    return location;
}

bool rawExec(const HistoryLocation &location, const QString &sql)
{
    return withConnection(location, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        return query.exec(sql);
    });
}

QVariant rawValue(const HistoryLocation &location, const QString &sql)
{
    return withConnection(location, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    });
}

QString versionQuery(Engine engine)
{
    return engine == Engine::Sqlite ? QStringLiteral("PRAGMA user_version")
                                    : QStringLiteral("SELECT version FROM korvan_schema");
}

QString setVersionStatement(Engine engine, int version)
{
    return engine == Engine::Sqlite ? QStringLiteral("PRAGMA user_version = %1").arg(version)
                                    : QStringLiteral("UPDATE korvan_schema SET version = %1").arg(version);
}

std::string engineName(const testing::TestParamInfo<Engine> &info)
{
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}
