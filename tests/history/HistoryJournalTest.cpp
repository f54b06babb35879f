// A desk's own file moved into the shared history: once, whatever cut an earlier move off, and
// nothing leaves the desk while the server is away.
#include "HistoryEngines.h"
#include "HistoryTestSupport.h"

#include "history/HistoryJournal.h"
#include "support/FleetServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class HistoryJournalTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    HistoryStore local{dir.filePath(QStringLiteral("history.sqlite"))};
    HistoryStore shared{freshHistory(Engine::Postgres, {})};

    void SetUp() override
    {
        local.setDesk(QStringLiteral("dispecink"));
        shared.setDesk(QStringLiteral("dispecink"));
    }
};

TEST_F(HistoryJournalTest, MovesEveryRowOnceAndKeepsWhatTheServerDidNotTake)
{
    DownloadRecord waiting = sampleDownload(QStringLiteral("CZ1"), utc(2026, 12, 1, 8));
    waiting.uploadState = UploadState::Waiting;
    waiting.reader = QStringLiteral("Virtual PCD 00 00");
    DownloadRecord sent = sampleDownload(QStringLiteral("CZ2"), utc(2026, 12, 1, 9));
    sent.uploadState = UploadState::Sent;
    sent.uploadStatus = 200;
    ASSERT_TRUE(local.recordDownload(waiting).ok());
    ASSERT_TRUE(local.recordDownload(sent).ok());
    const CardIdentity seen{0x0C, QStringLiteral("CZ3"), QStringLiteral("ČERNÝ"), QStringLiteral("PETR"),
                            QDate(2030, 1, 31)};
    ASSERT_TRUE(local.noteIdentified(seen, utc(2026, 12, 1, 10)).ok());
    // An earlier move wrote the first row and was cut off before it left the desk's file.
    ASSERT_TRUE(shared.recordDownload(waiting).ok());

    // The server away: nothing leaves the desk.
    HistoryLocation away = freshHistory(Engine::Postgres, {});
    away.port = UnusedLoopbackPort();
    HistoryStore unreachable(away);
    const JournalMove failed = moveJournal(local, unreachable);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_EQ(failed.waiting, 2);
    EXPECT_EQ(local.downloadCount().value, 2);

    const JournalMove move = moveJournal(local, shared);
    EXPECT_TRUE(move.error.isEmpty()) << move.error.toStdString();
    EXPECT_EQ(move.moved, 1);
    EXPECT_EQ(move.waiting, 0);
    EXPECT_EQ(local.downloadCount().value, 0);
    EXPECT_TRUE(local.cardsSeen().value.empty());

    const std::vector<DownloadRecord> rows = shared.downloads().value;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].card.cardNumber, QStringLiteral("CZ1"));
    EXPECT_EQ(rows[1].uploadState, UploadState::Waiting);
    EXPECT_EQ(rows[1].reader, QStringLiteral("Virtual PCD 00 00"));
    EXPECT_EQ(rows[0].uploadState, UploadState::Sent);
    for (const DownloadRecord &row : rows)
        EXPECT_EQ(row.desk, QStringLiteral("dispecink"));
    bool cardThere = false;
    for (const DriverRow &driver : shared.drivers(utc(2026, 12, 2)).value)
        cardThere = cardThere || (driver.card.cardNumber == QStringLiteral("CZ3") && driver.card.expiry == seen.expiry);
    EXPECT_TRUE(cardThere);
    EXPECT_EQ(moveJournal(local, shared).moved, 0);
    EXPECT_EQ(shared.downloads().value.size(), 2u);
}

} // namespace
