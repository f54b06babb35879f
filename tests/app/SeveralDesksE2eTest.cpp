// Two desks, each a whole korvan program with its own settings, history file and download folder,
// on one shared history on the tests' own PostgreSQL server: each desk's history moves in at its
// first start, both queues retry against one fleet server and send each file once, and --due at
// either desk lists the drivers downloaded at both. No card service runs: none is needed.
#include "history/HistoryStore.h"
#include "history/HistoryTestSupport.h"
#include "support/FleetServer.h"
#include "support/PostgresServer.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

struct Desk
{
    QString name;
    QTemporaryDir home;

    QString path(const QString &relative) const { return home.filePath(relative); }
};

class SeveralDesks : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(database.start()) << database.error();
        ASSERT_TRUE(database.execute("CREATE DATABASE korvan")) << database.error();
        shared.engine = HistoryLocation::Engine::Postgres;
        shared.host = QStringLiteral("127.0.0.1");
        shared.port = database.port();
        shared.database = QStringLiteral("korvan");
        shared.user = QString::fromLatin1(PostgresServer::Superuser);
        for (const char *name : {"dispecink", "dvur"}) {
            auto desk = std::make_unique<Desk>();
            desk->name = QString::fromLatin1(name);
            QDir().mkpath(desk->path(QStringLiteral("config/Merkalo")));
            QDir().mkpath(desk->path(QStringLiteral("downloads")));
            QFile settings(desk->path(QStringLiteral("config/Merkalo/Korvan.ini")));
            ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
            settings.write(
                    QStringLiteral("[Settings]\nCompany=FIRMA\nUser=dispecer\nPassword=heslo\nHistoryDatabase=%1\n")
                            .arg(shared.displayName())
                            .toUtf8());
            desks.push_back(std::move(desk));
        }
    }

    void TearDown() override
    {
        for (auto &program : programs) {
            program->kill();
            program->waitForFinished();
        }
    }

    // A complete download the desk made before it shared its history: in its own file, waiting.
    void addLocalDownload(const Desk &desk, const QString &cardNumber, int day)
    {
        const QByteArray bytes = QByteArray("download of card ") + cardNumber.toLatin1();
        DownloadRecord record =
                sampleDownload(cardNumber, utc(2026, 12, day), desk.path(QStringLiteral("downloads")), bytes);
        record.uploadState = UploadState::Waiting;
        record.uploadAttempts = 1;
        record.nextAttemptUtc = record.timeUtc;
        ASSERT_TRUE(writeFile(record.filePath(), bytes));
        HistoryStore store(desk.path(QStringLiteral("data/Merkalo/Korvan/history.sqlite")));
        store.setDesk(desk.name);
        ASSERT_TRUE(store.recordDownload(record).ok());
    }

    QProcessEnvironment environmentOf(const Desk &desk) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), desk.path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), desk.path(QStringLiteral("data")));
        environment.insert(QStringLiteral("KORVAN_DESK"), desk.name);
        environment.insert(QStringLiteral("PCSCLITE_CSOCK_NAME"), desk.path(QStringLiteral("no-pcscd")));
        return environment;
    }

    void startProgram(const Desk &desk, const FleetServer &server)
    {
        QProcessEnvironment environment = environmentOf(desk);
        environment.insert(QStringLiteral("KORVAN_UPLOAD_URL"), QString::fromStdString(server.url()));
        environment.insert(QStringLiteral("SSL_CERT_FILE"), QString::fromStdString(server.caFile()));
        programs.push_back(std::make_unique<QProcess>());
        QProcess &program = *programs.back();
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(QStringLiteral(KORVAN_PROGRAM_PATH), {});
        ASSERT_TRUE(program.waitForStarted()) << program.errorString().toStdString();
    }

    QString due(const Desk &desk)
    {
        QProcess program;
        program.setProcessEnvironment(environmentOf(desk));
        program.start(QStringLiteral(KORVAN_PROGRAM_PATH),
                      {QStringLiteral("--due"), QStringLiteral("--days"), QStringLiteral("400")});
        EXPECT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        return QString::fromUtf8(program.readAllStandardOutput());
    }

    std::vector<DownloadRecord> sharedRows()
    {
        HistoryStore store(shared);
        return store.downloads().value;
    }

    PostgresServer database;
    HistoryLocation shared;
    std::vector<std::unique_ptr<Desk>> desks;
    std::vector<std::unique_ptr<QProcess>> programs;
};

TEST_F(SeveralDesks, EachDesksHistoryMovesInEachFileIsSentOnceAndEveryDeskSeesEveryDriver)
{
    for (int i = 0; i < 3; ++i) {
        addLocalDownload(*desks[0], QStringLiteral("CZ_A%1").arg(i), 1 + i);
        addLocalDownload(*desks[1], QStringLiteral("CZ_B%1").arg(i), 4 + i);
    }
    // Slow answers keep each exchange open while the other desk looks at the queue.
    FleetServer server({"--delay-ms", "300"});
    ASSERT_TRUE(server.running()) << server.error();
    for (const auto &desk : desks)
        startProgram(*desk, server);

    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::vector<DownloadRecord> rows = sharedRows();
                return rows.size() == 6 && std::all_of(rows.begin(), rows.end(), [](const DownloadRecord &row) {
                           return row.uploadState == UploadState::Sent;
                       });
            },
            60000));
    // Time for a second sending that must not come.
    QTest::qWait(2000);
    std::map<std::string, int> sent;
    for (const std::string &request : server.recordedRequests()) {
        const std::size_t at = request.find("download of card ");
        ASSERT_NE(at, std::string::npos);
        ++sent[request.substr(at + 17, 5)];
    }
    EXPECT_EQ(sent.size(), 6u);
    for (const auto &[card, count] : sent)
        EXPECT_EQ(count, 1) << card;
    for (const DownloadRecord &row : sharedRows())
        EXPECT_EQ(row.desk,
                  row.card.cardNumber.startsWith(QStringLiteral("CZ_A")) ? QStringLiteral("dispecink")
                                                                         : QStringLiteral("dvur"));

    // Both desks' downloads at either desk.
    for (const auto &desk : desks) {
        const QString lines = due(*desk);
        EXPECT_TRUE(lines.contains(QStringLiteral("CZ_A0\tJAN NOVÁK\t2026-12-01 dispecink\t2026-12-29\t")))
                << lines.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("CZ_B2\tJAN NOVÁK\t2026-12-06 dvur\t2027-01-03\t")))
                << lines.toStdString();
    }
    // Nothing is left in the desks' own files: each moved in once.
    for (const auto &desk : desks) {
        HistoryStore local(desk->path(QStringLiteral("data/Merkalo/Korvan/history.sqlite")));
        EXPECT_EQ(local.downloadCount().value, 0);
    }
}

} // namespace
