// The history and the upload queue of the real window on the real stack, with the local fleet
// server: the card tab's line after downloads, the 28-day rule, a file that waits for the server
// or for new credentials, and a history that cannot be used.
#include "WindowE2e.h"
#include "app/settings/SettingsCodec.h"
#include "history/CardIdentity.h"
#include "history/DownloadsModel.h"
#include "history/HistoryStore.h"
#include "support/FleetServer.h"
#include "support/ModalAnswerer.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <unistd.h>

namespace {

// The fixed local moment the clocked cases start from; the window reads its download time through
// the clock installed in openWindowAt, so the rows and the card line follow this value, not the
// real date.
const QDateTime FirstDay(QDate(2025, 6, 1), QTime(12, 0));
// Company, user and password joined by colons, as the fleet server's --expect-credentials option
// takes them; writeCredentials writes the same company and user, so the password it is given
// decides whether the server accepts.
const QString ServerCredentials = QStringLiteral("FIRMA:řidič:heslo");

// Adds to WindowE2e an optional local fleet server, the two environment variables that point
// uploads at it, and a download clock a case can move.
class HistoryE2e : public WindowE2e
{
protected:
    void TearDown() override
    {
        // The window goes first, while the server it may still be talking to exists; the variables
        // are then cleared so the next case does not upload to a server that is gone.
        WindowE2e::TearDown();
        server.reset();
        qunsetenv("KORVAN_UPLOAD_URL");
        qunsetenv("SSL_CERT_FILE");
    }

    void writeCredentials(const QString &password)
    {
        // Each value goes through EncodeSettingValue, the form the settings file stores; only the
        // password varies between cases.
        writeSettingsFile(QStringLiteral("[Settings]\nCompany=%1\nUser=%2\nPassword=%3\n")
                                  .arg(EncodeSettingValue(QStringLiteral("FIRMA")),
                                       EncodeSettingValue(QStringLiteral("řidič")), EncodeSettingValue(password)));
    }

    void startServer(std::vector<std::string> options)
    {
        // KORVAN_UPLOAD_URL gives the upload address and SSL_CERT_FILE the server's CA file, so
        // its certificate is accepted; each case here calls this before the window it tests opens.
        server = std::make_unique<FleetServer>(std::move(options));
        ASSERT_TRUE(server->running()) << server->error();
        qputenv("KORVAN_UPLOAD_URL", QByteArray::fromStdString(server->url()));
        qputenv("SSL_CERT_FILE", QByteArray::fromStdString(server->caFile()));
    }

    TMainForm &openWindowAt(const QDateTime &time)
    {
        // The clock is set before the window opens, and the lambda reads the member at each call,
        // so a case moves time later just by assigning clock.
        clock = time;
        openWindow();
        form->setDownloadClock([this] { return clock; });
        return *form;
    }

    // The card out and in again: identified afresh.
    void reinsert(VirtualCard &card)
    {
        ASSERT_TRUE(card.remove());
        // Waiting until the window sees the card gone keeps the next insertion from being taken as
        // the same card still present.
        ASSERT_TRUE(waitUntil([this] { return !form->cardPresent(); }));
        ASSERT_TRUE(insertedAndSeen(card, 0));
        ASSERT_TRUE(waitForIdentification());
    }

    QString cardLine()
    {
        // The line is filled after identification, so it is waited for; the waitUntil result is
        // ignored, and on a timeout the empty text is returned for the caller's check to fail on.
        waitUntil([this] { return !form->CardHistoryLabel->text().isEmpty(); });
        return form->CardHistoryLabel->text();
    }

    std::vector<DownloadRecord> historyRows() const
    {
        // A separate read-only store on the default path shows what the window committed to disk
        // rather than what its own model holds.
        HistoryStore store(HistoryStore::defaultPath(), {.access = HistoryStore::Access::ReadOnly});
        return store.downloads().value;
    }

    std::unique_ptr<FleetServer> server;
    QDateTime clock;
};

TEST_F(HistoryE2e, TwoDownloadsOfOneCardShowTheFirstOnesDateOnIdentification)
{
    VirtualCard &card = startCard({"--seed", "81"});
    openWindowAt(FirstDay);
    ASSERT_TRUE(waitForIdentification());
    // A card with no download in the history gets the line that it must be read.
    EXPECT_EQ(cardLine(), QStringLiteral("dosud nevyčtena, kartu je nutné vyčíst"));
    // Answering No to the upload question leaves each download's row Declined, as checked below.
    runDownload(QMessageBox::No);

    reinsert(card);
    EXPECT_EQ(cardLine(), QStringLiteral("naposledy vyčteno 1. 6. 2025"));
    // Moving the shared clock three days on stamps the second download three days later, and the
    // line then shows that later day.
    clock = FirstDay.addDays(3);
    runDownload(QMessageBox::No);
    reinsert(card);
    EXPECT_EQ(cardLine(), QStringLiteral("naposledy vyčteno 4. 6. 2025"));

    const std::vector<DownloadRecord> rows = historyRows();
    ASSERT_EQ(rows.size(), 2u);
    // The identity is derived from the same bytes the window downloaded, so with its expiry
    // cleared it must equal the card of each row.
    CardIdentity identity = cardIdentityFromDownload(
            QByteArrayView(card.expectedDownload().data(), static_cast<qsizetype>(card.expectedDownload().size())));
    // A download's row names the card; the card's expiry is kept once, with the card.
    identity.expiry = QDate();
    for (const DownloadRecord &row : rows) {
        EXPECT_EQ(row.card, identity);
        EXPECT_EQ(row.outcome, DownloadOutcome::Complete);
        EXPECT_EQ(row.uploadState, UploadState::Declined);
        EXPECT_EQ(row.folder, downloadFolder.path());
        EXPECT_TRUE(QFileInfo::exists(row.filePath()));
        EXPECT_EQ(row.size, QFileInfo(row.filePath()).size());
        EXPECT_TRUE(row.verdict.has_value());
    }
    // front() is the second download: the store lists the newest row first.
    EXPECT_EQ(rows.front().timeUtc, FirstDay.addDays(3).toUTC());

    form->PageControl1->setCurrentWidget(form->HistorySheet);
    EXPECT_TRUE(waitUntil([this] { return form->HistoryDownloadsView->model()->rowCount() == 2; }));
    // Two download rows but one driver row, because both downloads belong to the same card.
    EXPECT_EQ(form->HistoryDriversView->model()->rowCount(), 1);
}

TEST_F(HistoryE2e, ACardLastDownloaded29DaysAgoIsDue)
{
    VirtualCard &card = startCard({"--seed", "82"});
    const auto bytes = card.expectedDownload();
    DownloadRecord seeded;
    // The seeded row names the card the window will identify, so known() must hold for it to be
    // matched.
    seeded.card = cardIdentityFromDownload(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    ASSERT_TRUE(seeded.card.known());
    seeded.timeUtc = FirstDay.addDays(-29).toUTC();
    seeded.outcome = DownloadOutcome::Complete;
    seeded.fileName = QStringLiteral("C_old.ddd");
    {
        // The store is closed at the end of this block, before the window opens the same file.
        HistoryStore store(HistoryStore::defaultPath());
        ASSERT_TRUE(store.recordDownload(seeded).ok());
    }
    openWindowAt(FirstDay);
    ASSERT_TRUE(waitForIdentification());
    // Twenty-nine days before FirstDay is past the 28-day limit, hence the line asks for the card
    // to be read.
    EXPECT_EQ(cardLine(), QStringLiteral("naposledy vyčteno 3. 5. 2025, kartu je nutné vyčíst"));
    EXPECT_TRUE(form->CardReadButton->isEnabled());
}

// The server is down when the user answers Yes: the file waits, counted in the status bar. With
// the server back, the next start sends it once, and the history says it was sent.
TEST_F(HistoryE2e, AFileThatFoundTheServerDownIsSentOnceWhenItIsBack)
{
    // A free port with nothing listening, so the first upload finds no server; the server started
    // later listens on this same port.
    const std::uint16_t port = UnusedLoopbackPort();
    qputenv("KORVAN_UPLOAD_URL", QStringLiteral("https://127.0.0.1:%1/vorkany.php").arg(port).toLatin1());
    writeCredentials(QStringLiteral("heslo"));
    VirtualCard &card = startCard({"--seed", "83"});
    openWindow();
    ASSERT_TRUE(waitForIdentification());
    runDownload(QMessageBox::Yes);
    EXPECT_EQ(statusText(), QStringLiteral("Odeslání souboru na server selhalo"));
    ASSERT_TRUE(waitUntil([this] { return form->uploadsWaiting() == 1; }));
    ASSERT_EQ(historyRows().size(), 1u);
    EXPECT_EQ(historyRows().front().uploadState, UploadState::Waiting);
    // Closing the window ends this run; the waiting file reaches the next window only through the
    // history.
    closeWindow();

    startServer(
            {"--listen", "127.0.0.1:" + std::to_string(port), "--expect-credentials", ServerCredentials.toStdString()});
    openWindow();
    // The new window tries the waiting file at start; up to 30 seconds are allowed, and the log is
    // printed on failure.
    ASSERT_TRUE(waitUntil([this] { return form->uploadsWaiting() == 0 && !server->recordedRequests().empty(); }, 30000))
            << logText().toStdString();
    // Time for a second request that must not come.
    QTest::qWait(1500);
    const auto requests = server->recordedRequests();
    // Exactly one request: the waiting file was not sent twice.
    ASSERT_EQ(requests.size(), 1u);
    const auto expected = card.expectedDownload();
    // The request body carries the download's bytes as the card produced them.
    EXPECT_NE(requests.front().find(std::string(expected.begin(), expected.end())), std::string::npos);
    const std::vector<DownloadRecord> rows = historyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().uploadState, UploadState::Sent);
    EXPECT_EQ(rows.front().uploadStatus, 200);
    // Two attempts: the failed one in the first window and the accepted one after the restart.
    EXPECT_EQ(rows.front().uploadAttempts, 2);
}

// 401: the file waits and the queue sends nothing more until the credentials are changed in the
// settings; then the file goes once. A change counts when the user commits it, with Enter or by
// leaving the edit: a password half typed, however long the pauses, never reaches the server.
TEST_F(HistoryE2e, UnauthorizedHoldsTheQueueUntilTheCredentialsChange)
{
    // The server accepts only ServerCredentials, while the settings hold a wrong password, so the
    // first upload is refused.
    startServer({"--expect-credentials", ServerCredentials.toStdString()});
    writeCredentials(QStringLiteral("spatne"));
    startCard({"--seed", "84"});
    openWindow();
    ASSERT_TRUE(waitForIdentification());
    runDownload(QMessageBox::Yes);
    EXPECT_EQ(statusText(), QStringLiteral("Odeslání souboru na server selhalo: chybné přihlašovací údaje"));
    ASSERT_TRUE(waitUntil([this] { return form->uploadsWaiting() == 1; }));
    EXPECT_TRUE(logText().contains(QStringLiteral("the queue waits for new ones")));
    // Two seconds with no new request show the queue holds after the refusal instead of retrying
    // on a timer.
    QTest::qWait(2000);
    EXPECT_EQ(server->recordedRequests().size(), 1u);

    form->PageControl1->setCurrentWidget(form->SettingsSheet);
    form->activateWindow();
    // The window must be active for the focus and the key clicks to reach the edit.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QLineEdit *password = form->SettingsPasswordEdit;
    password->setFocus();
    // With all selected, the first typed key replaces the stored password.
    password->selectAll();
    // One key at a time with 1.2 s pauses: an edit that sent on a pause would have produced a
    // request here.
    for (const QChar typed : QStringLiteral("hes")) {
        QTest::keyClick(password, typed.toLatin1());
        QTest::qWait(1200);
    }
    EXPECT_EQ(server->recordedRequests().size(), 1u);
    // Enter commits the half: refused like the first.
    QTest::keyClick(password, Qt::Key_Return);
    // The committed three letters are refused too, and the log notes the wait a second time.
    ASSERT_TRUE(waitUntil([this] { return server->recordedRequests().size() == 2u; }));
    ASSERT_TRUE(waitUntil([this] { return logText().count(QStringLiteral("the queue waits for new ones")) == 2; }));

    // Appending "lo" makes the edit hold the right password, but no request comes until the edit
    // loses focus to the user edit below.
    QTest::keyClicks(password, QStringLiteral("lo"));
    QTest::qWait(1500);
    EXPECT_EQ(server->recordedRequests().size(), 2u);
    form->SettingsUserEdit->setFocus();
    ASSERT_TRUE(waitUntil([this] { return form->uploadsWaiting() == 0; }, 30000));
    // Three requests in all: two refused and the accepted one.
    EXPECT_EQ(server->recordedRequests().size(), 3u);
    ASSERT_EQ(historyRows().size(), 1u);
    EXPECT_EQ(historyRows().front().uploadState, UploadState::Sent);
    // The retry left the status bar to the user's own work.
    EXPECT_EQ(statusText(), QStringLiteral("Odeslání souboru na server selhalo: chybné přihlašovací údaje"));
}

// One way to make the history unusable: a name for the test's suffix, the action run on the
// database path, and whether running as root voids the case.
struct BrokenCase
{
    const char *name;
    std::function<void(const QString &path)> breakIt;
    bool needsNonRoot;
};

class BrokenHistory : public HistoryE2e, public testing::WithParamInterface<BrokenCase>
{
protected:
    void TearDown() override
    {
        HistoryE2e::TearDown();
        if (QSqlDatabase::contains(QStringLiteral("locker"))) {
            // The connection the locking case left open is closed here, ending its exclusive
            // transaction, and its name freed for the next case.
            QSqlDatabase::database(QStringLiteral("locker")).close();
            QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        }
    }
};

// The history is a record, never a condition: the download is written and sent all the same,
// and the log names the history's problem.
TEST_P(BrokenHistory, DownloadsAndUploadsWorkAndTheLogSaysWhy)
{
    // Root ignores the owner-only read permission, so the ReadOnly case would break nothing.
    if (GetParam().needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root writes to read-only files";
    const QString path = HistoryStore::defaultPath();
    {
        // Opening a store once creates the database file, so each breakIt finds a file to damage.
        HistoryStore store(path);
        ASSERT_TRUE(store.open().ok());
    }
    GetParam().breakIt(path);
    startServer({"--expect-credentials", ServerCredentials.toStdString()});
    writeCredentials(QStringLiteral("heslo"));
    VirtualCard &card = startCard({"--seed", "85"});
    openWindow();
    ASSERT_TRUE(waitForIdentification());
    runDownload(QMessageBox::Yes);

    // Despite the broken history, the download is saved, sent once, and the log names the
    // history's path.
    EXPECT_EQ(statusText(), QStringLiteral("Čtení karty dokončeno, soubor byl odeslán na server"));
    ASSERT_EQ(downloadedFiles().size(), 1);
    EXPECT_EQ(readDownload(downloadedFiles().front()), card.expectedDownload());
    EXPECT_EQ(server->recordedRequests().size(), 1u);
    EXPECT_TRUE(logText().contains(QStringLiteral("history ") + path)) << logText().toStdString();
}

// Each instance is named after its BrokenCase::name.
INSTANTIATE_TEST_SUITE_P(Table, BrokenHistory,
                         testing::Values(BrokenCase{"Damaged",
                                                    [](const QString &path) {
                                                        QFile file(path);
                                                        ASSERT_TRUE(
                                                                file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                                                        // 8192 copies of one byte replace the content, so
                                                        // the file is no longer an SQLite database.
                                                        file.write(QByteArray(8192, '\x5a'));
                                                    },
                                                    false},
                                         BrokenCase{"ReadOnly",
                                                    [](const QString &path) {
                                                        // The side files are removed so that only the main
                                                        // file, readable by its owner alone, is left to
                                                        // open.
                                                        QFile::remove(path + QStringLiteral("-wal"));
                                                        QFile::remove(path + QStringLiteral("-shm"));
                                                        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
                                                    },
                                                    true},
                                         BrokenCase{"LockedByAnotherProgram",
                                                    [](const QString &path) {
                                                        // Held until the test ends.
                                                        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                                                            QStringLiteral("locker"));
                                                        db.setDatabaseName(path);
                                                        ASSERT_TRUE(db.open());
                                                        QSqlQuery query(db);
                                                        // The connection stays registered after the lambda
                                                        // returns, so this exclusive lock lasts until
                                                        // BrokenHistory::TearDown closes it.
                                                        ASSERT_TRUE(query.exec(QStringLiteral("BEGIN EXCLUSIVE")));
                                                    },
                                                    false}),
                         [](const testing::TestParamInfo<BrokenCase> &param) { return std::string(param.param.name); });

} // namespace
