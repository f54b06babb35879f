// The private PostgreSQL server the shared history's tests run against: it starts as an
// unprivileged user even under root, Qt's QPSQL driver reaches it with a role of its own, and its
// data outlives a restart of the server.

#include "support/PostgresServer.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

QSqlDatabase connectAs(const PostgresServer &server, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(server.port());
    db.setDatabaseName(QStringLiteral("korvan"));
    db.setUserName(QStringLiteral("korvan"));
    db.setPassword(QStringLiteral("heslo"));
    db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    return db;
}

} // namespace

TEST(PostgresServer, ServesARoleOfItsOwnThroughQtAndKeepsItsDataAcrossARestart)
{
    ASSERT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            << "Qt's PostgreSQL driver is missing (package libqt6sql6-psql)";
    PostgresServer server;
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.execute("CREATE ROLE korvan LOGIN PASSWORD 'heslo'")) << server.error();
    ASSERT_TRUE(server.execute("CREATE DATABASE korvan OWNER korvan")) << server.error();

    {
        QSqlDatabase db = connectAs(server, QStringLiteral("first"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString() << server.serverOutput();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE cards (number TEXT PRIMARY KEY, holder TEXT NOT NULL)")))
                << query.lastError().text().toStdString();
        query.prepare(QStringLiteral("INSERT INTO cards (number, holder) VALUES (?, ?)"));
        query.addBindValue(QStringLiteral("CZ12345678901234"));
        query.addBindValue(QStringLiteral("Jiří Nováček"));
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));

    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(server.start()) << server.error();
    {
        QSqlDatabase db = connectAs(server, QStringLiteral("second"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString() << server.serverOutput();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT holder FROM cards WHERE number = 'CZ12345678901234'")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("Jiří Nováček"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("second"));
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
