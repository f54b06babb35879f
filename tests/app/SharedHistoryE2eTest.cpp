// The window on a shared history on a real PostgreSQL server that stops in the middle of a day:
// downloads go on, their rows wait in the desk's journal with the status bar saying so, and reach
// the server once when it is back; the window keeps answering meanwhile.
#include "WindowE2e.h"
#include "app/window/StatusPanel.h"
#include "history/HistoryStore.h"
#include "support/PostgresServer.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

class SharedHistoryE2e : public WindowE2e
{
protected:
    void SetUp() override
    {
        WindowE2e::SetUp();
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.execute("CREATE DATABASE korvan")) << server.error();
        location.engine = HistoryLocation::Engine::Postgres;
        location.host = QStringLiteral("127.0.0.1");
        location.port = server.port();
        location.database = QStringLiteral("korvan");
        location.user = QString::fromLatin1(PostgresServer::Superuser);
        writeSettingsFile(QStringLiteral("[Settings]\nHistoryDatabase=%1\n").arg(location.displayName()));
    }

    std::vector<DownloadRecord> serverRows()
    {
        HistoryStore store(location);
        return store.downloads().value;
    }

    QString historyPanel() const
    {
        const auto *panel = form->findChild<StatusPanel *>(QStringLiteral("SharedHistoryPanel"));
        return panel != nullptr && panel->isVisible() ? panel->text() : QString();
    }

    PostgresServer server;
    HistoryLocation location;
};

TEST_F(SharedHistoryE2e, DownloadsGoOnWhileTheServerIsAwayAndReachItOnceWhenItIsBack)
{
    VirtualCard &card = startCard({"--seed", "71"});
    openWindow();
    ASSERT_TRUE(waitForIdentification());
    runDownload(QMessageBox::No);
    ASSERT_TRUE(waitUntil([this] { return serverRows().size() == 1; }));
    EXPECT_EQ(serverRows()[0].reader, QString::fromStdString(readerName(0)));

    ASSERT_TRUE(server.stop());
    // The window's own timer tells how late its events ran while the history was away.
    std::chrono::milliseconds latest{0};
    Clock::time_point last = Clock::now();
    QTimer ticks;
    ticks.callOnTimeout([&] {
        const Clock::time_point now = Clock::now();
        latest = std::max(latest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
    });
    ticks.start(10);
    ASSERT_TRUE(card.remove());
    ASSERT_TRUE(waitUntil([this] { return !form->cardPresent(); }));
    ASSERT_TRUE(card.insert());
    ASSERT_TRUE(waitForIdentification());
    EXPECT_EQ(runDownload(QMessageBox::No), QStringList{QStringLiteral("Odeslat soubor na server?")});
    EXPECT_EQ(statusText(), CompleteAndVerified);
    EXPECT_EQ(downloadedFiles().size(), 2);
    ASSERT_TRUE(
            waitUntil([this] { return historyPanel() == QStringLiteral("Sdílená historie nedostupná (1)"); }, 30000))
            << historyPanel().toStdString() << logText().toStdString();
    ticks.stop();
    std::printf("the window's events ran at most %lld ms late while the history was away\n",
                static_cast<long long>(latest.count()));
    EXPECT_LT(latest, std::chrono::seconds(3));

    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(waitUntil([this] { return historyPanel().isEmpty(); }, 60000)) << historyPanel().toStdString();
    const std::vector<DownloadRecord> rows = serverRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].fileName, rows[1].fileName);
    EXPECT_TRUE(logText().contains(QStringLiteral("Shared history: 1 download of this desk moved to")));
    closeWindow();
}

} // namespace
