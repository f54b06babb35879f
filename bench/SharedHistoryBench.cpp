// The shared history on a private PostgreSQL server (the tests' own harness). First, four desk
// processes at once each record 250 downloads and run their upload queues against one recording
// sender: every row there once, every file sent once. Then Historie's snapshot (both lists and both
// models) and "korvan --due" for 100,000 downloads of 5,000 drivers, on SQLite and on the server;
// targets: Historie under 300 ms, the server within 2 x SQLite.
#include "support/BenchOptions.h"
#include "support/Statistics.h"
#include "support/TemporaryDirectory.h"
#include "support/TextTable.h"

#include "app/program/DueCommand.h"
#include "history/DownloadsModel.h"
#include "history/DriversModel.h"
#include "history/HistoryStore.h"
#include "history/UploadQueue.h"
#include "support/PostgresServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

HistoryLocation serverLocation(const PostgresServer &server, const QString &database)
{
    HistoryLocation location;
    location.engine = HistoryLocation::Engine::Postgres;
    location.host = QStringLiteral("127.0.0.1");
    location.port = server.port();
    location.database = database;
    location.user = QString::fromLatin1(PostgresServer::Superuser);
    return location;
}

// One desk: records its downloads one by one as runs do, then sends what waits; every file sent
// is one line of the log. Every desk sees every folder, as on a shared one, so each queue may
// take any file.
int runDesk(const HistoryLocation &location, int desk, long downloads, const std::string &folder,
            const std::string &sentLog)
{
    HistoryStore store(location);
    store.setDesk(QStringLiteral("desk-%1").arg(desk));
    for (long i = 0; i < downloads; ++i) {
        const QString card = QStringLiteral("CZ%1%2").arg(desk).arg(i, 12, 10, QLatin1Char('0'));
        const QByteArray bytes = QByteArray("download ") + card.toLatin1();
        DownloadRecord record;
        record.timeUtc = QDateTime::currentDateTimeUtc();
        record.card = {0x0C, card, QStringLiteral("NOVÁK"), QStringLiteral("JAN")};
        record.generation = 2;
        record.version = 2;
        record.fileName = QStringLiteral("C_%1.ddd").arg(card);
        record.folder = QString::fromStdString(folder);
        record.outcome = DownloadOutcome::Complete;
        record.verdict = Overall::VerifiedEuropeanRoot;
        record.uploadState = UploadState::Waiting;
        record.nextAttemptUtc = record.timeUtc;
        QFile file(record.filePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        record.size = bytes.size();
        record.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        if (const StoreResult<qint64> id = store.recordDownload(record); !id.ok()) {
            std::fprintf(stderr, "desk %d: %s\n", desk, qPrintable(id.error));
            return 1;
        }
    }
    const int log = ::open(sentLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    UploadQueue queue(store, [&](const QByteArray &, const QString &fileName, const UploadCredentials &) {
        const QByteArray line = fileName.toLatin1() + '\n';
        [[maybe_unused]] const auto written = ::write(log, line.constData(), static_cast<size_t>(line.size()));
        return UploadOutcome{true, 200, {}};
    });
    queue.setCredentials({QStringLiteral("FIRMA"), QStringLiteral("desk"), QStringLiteral("heslo")});
    queue.start();
    ::close(log);
    return 0;
}

std::vector<DownloadRecord> manyDownloads(long downloads, long cards)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::mt19937 random(20261213);
    std::vector<DownloadRecord> records;
    records.reserve(static_cast<std::size_t>(downloads));
    for (long i = 0; i < downloads; ++i) {
        DownloadRecord record;
        const long card = static_cast<long>(random() % static_cast<unsigned long>(cards));
        record.timeUtc = now.addSecs(-static_cast<qint64>(random() % (3 * 365 * 86400)));
        record.card = {0x0C, QStringLiteral("CZ%1").arg(card, 14, 10, QLatin1Char('0')),
                       QStringLiteral("NOVÁK%1").arg(card), QStringLiteral("JAN")};
        record.generation = 2;
        record.version = 2;
        record.fileName = QStringLiteral("C_20261112_0830_J_NOVAK_%1.ddd").arg(record.card.cardNumber);
        record.folder = QStringLiteral("/home/office/karty");
        record.size = 123456;
        record.sha256 = QByteArray(32, 'h');
        record.outcome = random() % 10 == 0 ? DownloadOutcome::Incomplete : DownloadOutcome::Complete;
        record.verdict = Overall::VerifiedEuropeanRoot;
        record.uploadState = UploadState::Sent;
        record.uploadStatus = 200;
        record.desk = QStringLiteral("desk-%1").arg(i % 4);
        records.push_back(std::move(record));
    }
    return records;
}

struct Reads
{
    std::vector<double> snapshot;
    std::vector<double> due;
};

bool timeReads(const HistoryLocation &location, long downloads, long runs, Reads &reads)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (long run = 0; run < runs; ++run) {
        // As the card worker makes Historie's snapshot, and the tab's models take it.
        HistoryStore reader(location, {.access = HistoryStore::Access::ReadOnly});
        if (!reader.open().ok())
            return false;
        const Clock::time_point start = Clock::now();
        auto drivers = reader.drivers(now);
        auto rows = reader.downloads();
        DriversModel driversModel;
        driversModel.setRows(std::move(drivers.value));
        DownloadsModel downloadsModel;
        downloadsModel.setRows(std::move(rows.value));
        reads.snapshot.push_back(millisecondsSince(start));
        if (!drivers.ok() || !rows.ok() || downloadsModel.rowCount() != downloads) {
            std::fprintf(stderr, "snapshot failed: %s%s\n", qPrintable(drivers.error), qPrintable(rows.error));
            return false;
        }
        std::ostringstream out;
        std::ostringstream err;
        const Clock::time_point dueStart = Clock::now();
        if (printDueCards(reader, 7, now, out, err) != 0) {
            std::fprintf(stderr, "--due failed: %s\n", err.str().c_str());
            return false;
        }
        reads.due.push_back(millisecondsSince(dueStart));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchOptions options("Several desks on one PostgreSQL history, and Historie and --due on both engines.",
                         {{"desks", "N", "4", "desk processes recording at once"},
                          {"per-desk", "N", "250", "downloads each desk records"},
                          {"downloads", "N", "100000", "rows of the large history"},
                          {"cards", "N", "5000", "drivers they belong to"},
                          {"runs", "N", "10", "reads of the large history on each engine"},
                          {"desk", "NUMBER", "", "(internal) run as desk NUMBER"},
                          {"port", "N", "0", "(internal) the server's port"},
                          {"folder", "PATH", "", "(internal) the desks' download folder"},
                          {"sent-log", "PATH", "", "(internal) where sent files are logged"}});
    options.parse(argc, argv);
    QCoreApplication application(argc, argv);
    if (!options.text("desk").empty()) {
        HistoryLocation location;
        location.engine = HistoryLocation::Engine::Postgres;
        location.host = QStringLiteral("127.0.0.1");
        location.port = static_cast<int>(options.integer("port"));
        location.database = QStringLiteral("desks");
        location.user = QString::fromLatin1(PostgresServer::Superuser);
        return runDesk(location, std::atoi(options.text("desk").c_str()), options.integer("per-desk"),
                       options.text("folder"), options.text("sent-log"));
    }
    const long desks = options.integer("desks");
    const long perDesk = options.integer("per-desk");
    const long downloads = options.integer("downloads");
    const long cards = options.integer("cards");
    const long runs = options.integer("runs");
    TemporaryDirectory directory("korvan-shared-history-bench");
    setenv("XDG_DATA_HOME", (directory.path() + "/data").c_str(), 1);
    PostgresServer server;
    if (!server.start() || !server.execute("CREATE DATABASE desks") || !server.execute("CREATE DATABASE large")) {
        std::fprintf(stderr, "the PostgreSQL server did not start: %s\n", server.error().c_str());
        return 1;
    }

    // --- Four desks at once ---
    {
        HistoryStore schema(serverLocation(server, QStringLiteral("desks")));
        if (const StoreStatus opened = schema.open(); !opened.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(opened.error));
            return 1;
        }
    }
    const std::string folder = directory.path() + "/downloads";
    const std::string sentLog = directory.path() + "/sent.log";
    QDir().mkpath(QString::fromStdString(folder));
    const Clock::time_point desksStart = Clock::now();
    std::vector<pid_t> children;
    for (long desk = 0; desk < desks; ++desk) {
        const pid_t child = fork();
        if (child == 0) {
            const std::string self = "/proc/self/exe";
            execl(self.c_str(), argv[0], "--desk", std::to_string(desk).c_str(), "--port",
                  std::to_string(server.port()).c_str(), "--per-desk", std::to_string(perDesk).c_str(), "--folder",
                  folder.c_str(), "--sent-log", sentLog.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        children.push_back(child);
    }
    bool desksOk = true;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        desksOk = desksOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double desksMs = millisecondsSince(desksStart);
    HistoryStore shared(serverLocation(server, QStringLiteral("desks")));
    const std::vector<DownloadRecord> rows = shared.downloads().value;
    std::map<QString, int> rowsPerFile;
    long sentRows = 0;
    for (const DownloadRecord &row : rows) {
        ++rowsPerFile[row.desk + u'/' + row.fileName];
        sentRows += row.uploadState == UploadState::Sent ? 1 : 0;
    }
    std::map<std::string, int> sendsPerFile;
    {
        QFile log(QString::fromStdString(sentLog));
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    ++sendsPerFile[line.toStdString()];
    }
    long twice = 0;
    for (const auto &[file, count] : sendsPerFile)
        twice += count > 1 ? 1 : 0;
    long rowsTwice = 0;
    for (const auto &[file, count] : rowsPerFile)
        rowsTwice += count > 1 ? 1 : 0;
    const long expected = desks * perDesk;
    std::printf("%ld desk processes recording %ld downloads each at once into one server: %.0f ms\n\n", desks, perDesk,
                desksMs);
    TextTable desksTable({"check", "found", "expected"});
    desksTable.addRow({"rows", std::to_string(rows.size()), std::to_string(expected)});
    desksTable.addRow({"rows there twice", std::to_string(rowsTwice), "0"});
    desksTable.addRow({"rows sent", std::to_string(sentRows), std::to_string(expected)});
    desksTable.addRow({"files sent", std::to_string(sendsPerFile.size()), std::to_string(expected)});
    desksTable.addRow({"files sent twice", std::to_string(twice), "0"});
    desksTable.print();
    const bool desksMet = desksOk && static_cast<long>(rows.size()) == expected && rowsTwice == 0
            && sentRows == expected && static_cast<long>(sendsPerFile.size()) == expected && twice == 0;

    // --- Historie and --due on both engines ---
    const std::vector<DownloadRecord> records = manyDownloads(downloads, cards);
    const HistoryLocation sqlite = HistoryLocation::sqlite(QString::fromStdString(directory.path() + "/large.sqlite"));
    const HistoryLocation postgres = serverLocation(server, QStringLiteral("large"));
    std::map<std::string, Reads> reads;
    for (const auto &[name, location] :
         {std::pair{std::string("SQLite"), sqlite}, std::pair{std::string("PostgreSQL"), postgres}}) {
        HistoryStore writer(location);
        const Clock::time_point filling = Clock::now();
        if (const StoreStatus filled = writer.recordDownloads(records); !filled.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(filled.error));
            return 1;
        }
        std::fprintf(stderr, "%s: %ld downloads of %ld cards recorded in %.0f ms\n", name.c_str(), downloads, cards,
                     millisecondsSince(filling));
        // What the server's autovacuum does within a minute of such a load: statistics for the planner.
        if (location.isShared())
            server.execute("ANALYZE", "large");
        if (!timeReads(location, downloads, runs, reads[name]))
            return 1;
    }
    std::printf("\nHistorie's snapshot and --due, %ld downloads of %ld drivers\n\n", downloads, cards);
    TextTable table({"step", "engine", "runs", "median ms", "min ms", "max ms", "target"});
    for (const char *engine : {"SQLite", "PostgreSQL"}) {
        const Reads &r = reads[engine];
        table.addRow({"Historie's snapshot", engine, std::to_string(r.snapshot.size()),
                      TextTable::format("%.1f", median(r.snapshot)), TextTable::format("%.1f", minimum(r.snapshot)),
                      TextTable::format("%.1f", maximum(r.snapshot)), "< 300 ms"});
        table.addRow({"--due", engine, std::to_string(r.due.size()), TextTable::format("%.1f", median(r.due)),
                      TextTable::format("%.1f", minimum(r.due)), TextTable::format("%.1f", maximum(r.due)), ""});
    }
    table.print();
    const Reads &lite = reads["SQLite"];
    const Reads &pg = reads["PostgreSQL"];
    const double snapshotRatio = median(pg.snapshot) / std::max(0.001, median(lite.snapshot));
    const double dueRatio = median(pg.due) / std::max(0.001, median(lite.due));
    std::printf("\nPostgreSQL / SQLite: Historie %.2f x, --due %.2f x (target: within 2 x)\n", snapshotRatio, dueRatio);
    const bool met =
            desksMet && median(pg.snapshot) < 300 && median(lite.snapshot) < 300 && snapshotRatio <= 2 && dueRatio <= 2;
    std::printf("targets: %s\n", met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
