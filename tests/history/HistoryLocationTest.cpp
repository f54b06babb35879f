// The history's setting as an office writes it: a libpq URI, read into what Qt's driver takes, and
// shown without a password.
#include "history/HistoryLocation.h"

#include <gtest/gtest.h>

namespace {

TEST(HistoryLocation, ReadsTheSettingAsLibpqWouldAndRefusesAPasswordInIt)
{
    const struct
    {
        const char *setting;
        bool usable;
        const char *host;
        int port;
        const char *database;
        const char *user;
        const char *options;
    } cases[] = {
            {"postgresql://korvan@db.firma.cz:5432/korvan?sslmode=verify-full", true, "db.firma.cz", 5432, "korvan",
             "korvan",
             "sslmode='verify-full';connect_timeout=5;keepalives_idle=5;keepalives_interval=2;keepalives_count=3;"
             "tcp_user_timeout=10000"},
            {"postgres://db.firma.cz/historie?connect_timeout=2", true, "db.firma.cz", -1, "historie", "",
             "connect_timeout='2';keepalives_idle=5;keepalives_interval=2;keepalives_count=3;tcp_user_timeout=10000"},
            {"postgresql:///korvan?host=/run/postgresql&user=office", true, "/run/postgresql", -1, "korvan", "office",
             "connect_timeout=5;keepalives_idle=5;keepalives_interval=2;keepalives_count=3;tcp_user_timeout=10000"},
            {"postgresql://korvan:heslo@db.firma.cz/korvan", false, "", 0, "", "", ""},
            {"postgresql://db.firma.cz/korvan?password=heslo", false, "", 0, "", "", ""},
            {"postgresql://db.firma.cz", false, "", 0, "", "", ""},
            {"mysql://db.firma.cz/korvan", false, "", 0, "", "", ""},
            {"/home/office/history.sqlite", false, "", 0, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        QString error;
        const std::optional<HistoryLocation> location = HistoryLocation::fromSetting(
                QString::fromLatin1(c.setting), QStringLiteral("tajne"), QStringLiteral("/local.sqlite"), &error);
        ASSERT_EQ(location.has_value(), c.usable) << error.toStdString();
        if (!location) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_TRUE(location->isShared());
        EXPECT_EQ(location->host, QString::fromLatin1(c.host));
        EXPECT_EQ(location->port, c.port);
        EXPECT_EQ(location->database, QString::fromLatin1(c.database));
        EXPECT_EQ(location->user, QString::fromLatin1(c.user));
        EXPECT_EQ(location->password, QStringLiteral("tajne"));
        EXPECT_EQ(location->connectOptions(5), QString::fromLatin1(c.options));
        EXPECT_FALSE(location->displayName().contains(QStringLiteral("tajne")));
        // What is shown names the same server again.
        const std::optional<HistoryLocation> again =
                HistoryLocation::fromSetting(location->displayName(), {}, {}, &error);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->host, location->host);
        EXPECT_EQ(again->database, location->database);
    }
    const std::optional<HistoryLocation> local = HistoryLocation::fromSetting(QStringLiteral("  "), {}, "/l.sqlite");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->isShared());
    EXPECT_EQ(local->displayName(), QStringLiteral("/l.sqlite"));
}

} // namespace
