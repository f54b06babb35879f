// The network worker driven from the test's own thread against the local fleet server: the user's
// upload never waits behind a retry pass, whenever its request to go first arrives.
#include "app/workers/NetworkWorker.h"
#include "history/HistoryStore.h"
#include "history/HistoryTestSupport.h"
#include "support/FleetServer.h"
#include "support/TestProxies.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

class NetworkWorkerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every retry is answered 500: the queue goes on to the next file after each.
        server = std::make_unique<FleetServer>(std::vector<std::string>{"--status", "500"});
        ASSERT_TRUE(server->running()) << server->error();
        qputenv("KORVAN_UPLOAD_URL", QByteArray::fromStdString(server->url()));
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(server->caFile()));
    }

    void TearDown() override
    {
        worker.release();
        qunsetenv("KORVAN_UPLOAD_URL");
        qunsetenv("SSL_CERT_FILE");
    }

    QString databasePath() const { return folder.filePath(QStringLiteral("history.sqlite")); }

    void addWaitingFiles(int count)
    {
        HistoryStore store(databasePath());
        ASSERT_TRUE(store.open().ok());
        for (int i = 0; i < count; ++i) {
            const QString card = QStringLiteral("CZ%1").arg(i);
            const QByteArray bytes = QByteArray("download of card ") + card.toLatin1();
            DownloadRecord record = sampleDownload(card, utc(2026, 12, 1, 8, i), folder.path(), bytes);
            record.uploadState = UploadState::Waiting;
            record.uploadAttempts = 1;
            record.nextAttemptUtc = record.timeUtc;
            ASSERT_TRUE(writeFile(record.filePath(), bytes));
            ASSERT_TRUE(store.recordDownload(record).ok());
        }
    }

    QTemporaryDir folder;
    std::unique_ptr<FleetServer> server;
    HttpLimits limits;
    UploadCredentials credentials{QStringLiteral("FIRMA"), QStringLiteral("ridic"), QStringLiteral("heslo")};
    NetworkWorker worker;
};

// The request to go first arrives while no exchange is in flight: between two files of a pass, or
// just after an exchange ended. The pass sends nothing more; the user's file goes next.
TEST_F(NetworkWorkerTest, AYieldBetweenTwoFilesOfAPassIsNotLost)
{
    addWaitingFiles(3);
    QStringList log;
    QObject::connect(&worker, &NetworkWorker::logged, [&](const QString &line) {
        log << line;
        if (line.contains(QStringLiteral("the server answered 500; next attempt")))
            worker.cancelRetry();
    });
    bool finished = false;
    QObject::connect(&worker, &NetworkWorker::uploadFinished, [&] { finished = true; });

    worker.openHistory(HistoryLocation::sqlite(databasePath()), credentials, limits);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.join('\n').contains(QStringLiteral("the pass stops here")); }, 30000))
            << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Upload queue: the pass stops here; 2 files wait for the next attempt")))
            << log.join('\n').toStdString();
    EXPECT_EQ(server->recordedRequests().size(), 1u);

    worker.uploadFile(UploadRequest{credentials.company, credentials.user, credentials.password,
                                    QStringLiteral("C_20261201_0900_J_NOVAK_CZ9.ddd"), limits, 0,
                                    QByteArray("the user's own download")});
    EXPECT_TRUE(finished);
    ASSERT_EQ(server->recordedRequests().size(), 2u);
    EXPECT_NE(server->recordedRequests()[1].find("the user's own download"), std::string::npos);
}

// The office's proxy refused its credentials: the pass ends at the first file and the queue holds
// (the proxy's password in no log line); a new proxy setting lets it go on, here straight to the
// server.
TEST_F(NetworkWorkerTest, TheProxysRefusalHoldsTheQueueUntilTheProxySettingChanges)
{
    addWaitingFiles(2);
    const StandInProxy proxy("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    QStringList log;
    QObject::connect(&worker, &NetworkWorker::logged, [&](const QString &line) { log << line; });
    worker.setProxy(QStringLiteral("http://jan:proxyheslo@127.0.0.1:%1").arg(proxy.port()));

    worker.openHistory(HistoryLocation::sqlite(databasePath()), credentials, limits);
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return log.join('\n').contains(QStringLiteral("waits for a new proxy")); }, 30000))
            << log.join('\n').toStdString();
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(server->recordedRequests().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("HTTP Upload: via proxy 127.0.0.1:%1 (Proxy)").arg(proxy.port())))
            << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains(QStringLiteral("proxyheslo")));

    worker.setProxy(QStringLiteral("direct"));
    EXPECT_TRUE(log.contains(QStringLiteral("Upload queue: the proxy setting changed; the queue goes on")));
    EXPECT_EQ(server->recordedRequests().size(), 2u);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// The program ends while the proxy keeps silent: the exchange ends at once, not after its limits.
TEST_F(NetworkWorkerTest, AStopWhileTheProxyIsSilentEndsTheExchangeAtOnce)
{
    const StandInProxy silent;
    worker.setProxy(QStringLiteral("http://127.0.0.1:%1").arg(silent.port()));
    const HttpLimits far{std::chrono::seconds(60), std::chrono::seconds(60), std::chrono::seconds(60),
                         std::chrono::seconds(60)};
    std::optional<UploadOutcome> outcome;
    QObject::connect(&worker, &NetworkWorker::uploadFinished, [&](const UploadOutcome &o) { outcome = o; });
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
        if (silent.waitForRequest()) {
            stopped = std::chrono::steady_clock::now();
            worker.cancel();
        }
    });
    worker.uploadFile(UploadRequest{credentials.company, credentials.user, credentials.password,
                                    QStringLiteral("C_20261201_0900_J_NOVAK_CZ9.ddd"), far, 0, QByteArray("download")});
    const auto returned = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_EQ(outcome->failureReason, "cancelled while waiting for the proxy's answer");
    EXPECT_LT(returned - stopped, std::chrono::seconds(3));
}

} // namespace
