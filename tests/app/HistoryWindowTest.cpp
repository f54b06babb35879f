// The history in the window, on the fake PC/SC layer: the card tab's line under the holder, the
// Historie tab, the files waiting at start, what a desk without a clerk sends, and a history that
// cannot be used.
#include "app/session/SessionController.h"
#include "app/settings/SettingsLocation.h"
#include "app/window/MainUnit.h"
#include "history/DownloadsModel.h"
#include "history/DriversModel.h"
#include "history/DueRule.h"
#include "history/FileFingerprint.h"
#include "history/HistoryStore.h"
#include "support/FakePcsc.h"
#include "support/FleetServer.h"
#include "support/ModelCard.h"
#include "support/QtPrinters.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// Takes the URLs the window would open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Each URL received, in the order the window opened them.
    QList<QUrl> urls;

public slots:
    // setUrlHandler below is given the method name "open", and QDesktopServices calls it with each
    // file URL.
    void open(const QUrl &url) { urls.append(url); }
};

namespace {

// States for the fake reader's status events; both carry SCARD_STATE_CHANGED so the window takes
// them as a change.
constexpr DWORD Present = SCARD_STATE_PRESENT | SCARD_STATE_CHANGED;
constexpr DWORD Empty = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
const QString CardNumber = QStringLiteral("CZ12345678901234");

// A record for holder JAN NOVAK with issuing state 0, generation 1 and no upload state set; the
// file name joins the UTC time and the card number, so a 09:30 download of CZ1 gets
// C_<yyyyMMdd>_0930_CZ1.ddd.
DownloadRecord download(const QString &cardNumber, const QDateTime &timeUtc, const QString &folder,
                        DownloadOutcome outcome = DownloadOutcome::Complete)
{
    DownloadRecord record;
    record.timeUtc = timeUtc;
    record.card = {0, cardNumber, QStringLiteral("NOVAK"), QStringLiteral("JAN")};
    record.generation = 1;
    record.fileName = QStringLiteral("C_%1_%2.ddd").arg(timeUtc.toString(QStringLiteral("yyyyMMdd_HHmm")), cardNumber);
    record.folder = folder;
    record.outcome = outcome;
    return record;
}

class HistoryWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        // Paths derived from XDG_DATA_HOME, the history's among them, fall into a fresh temporary
        // directory for each case.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        FakePcsc::reset();
        card.files[0x0520] = identificationFile();
        // Each command to the fake card is answered by the model card, whose file 0x0520 holds
        // identificationFile().
        FakePcsc::setCard([this](const std::vector<std::uint8_t> &command) { return card.answer(command); });
    }

    void TearDown() override
    {
        // The window is destroyed before the environment it read is cleared.
        form.reset();
        qunsetenv("KORVAN_UPLOAD_URL");
        qunsetenv("SSL_CERT_FILE");
        // A window that was given credentials wrote them into the settings file: the next case
        // starts without them.
        QFile::remove(settingsFilePath());
    }

    QString databasePath() const { return HistoryStore::defaultPath(); }

    void seed(const std::vector<DownloadRecord> &records)
    {
        // All records go in through one store that is closed on return, before any window opens
        // the file.
        HistoryStore store(databasePath());
        ASSERT_TRUE(store.recordDownloads(records).ok());
    }

    void openWindow()
    {
        form = std::make_unique<TMainForm>();
        // The window's clock turns the fixed UTC now back into local time; the wait for one call
        // pending in the fake layer means the window is watching the reader before any event is
        // queued.
        form->setDownloadClock([this] { return now.toLocalTime(); });
        ASSERT_TRUE(QTest::qWaitFor([] { return FakePcsc::waitingCalls() == 1; }));
    }

    void notice(DWORD state)
    {
        const int before = FakePcsc::countCalls("SCardGetStatusChange");
        FakePcsc::queueStatusEvent({SCARD_S_SUCCESS, state});
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return FakePcsc::countCalls("SCardGetStatusChange") > before && FakePcsc::waitingCalls() == 1;
        }));
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->isBusy(); }));
    }

    QString logText() const
    {
        // Pending log lines are written to the memo first, or the text read would miss them.
        form->flushLog();
        return form->LogMemo->toPlainText();
    }

    QTemporaryDir data;
    QTemporaryDir downloads;
    // A local 09:30 kept in UTC, like the stored times; the seeded rows are counted back from it
    // in whole days.
    QDateTime now = QDateTime(QDate(2026, 12, 10), QTime(9, 30), Qt::LocalTime).toUTC();
    ModelCard card;
    std::unique_ptr<TMainForm> form;
};

TEST_F(HistoryWindow, TheCardTabShowsTheLastCompleteDownloadAndWhetherItIsDue)
{
    // Whether a complete download happened and how many days ago, and whether an incomplete one
    // came yesterday.
    struct Case
    {
        const char *name;
        std::optional<int> daysAgo; // of a complete download
        bool incompleteYesterday;
    };
    // The expectation below counts 27 days as not due, 28 and 29 as due, and a card never
    // downloaded as due.
    const Case cases[] = {
            {"never downloaded", std::nullopt, false},
            {"27 days ago", 27, false},
            {"28 days ago", 28, false},
            {"29 days ago, incomplete since", 29, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no database file, so rows from the previous case do not count.
        QFile::remove(databasePath());
        std::vector<DownloadRecord> records;
        std::optional<QDateTime> last;
        if (c.daysAgo) {
            last = now.addDays(-*c.daysAgo);
            records.push_back(download(CardNumber, *last, downloads.path()));
        }
        if (c.incompleteYesterday)
            records.push_back(download(CardNumber, now.addDays(-1), downloads.path(), DownloadOutcome::Incomplete));
        // A card of the same number from another state is another card.
        DownloadRecord other = download(CardNumber, now.addDays(-2), downloads.path());
        // Issuing state 7 differs from the helper's 0, so this two-day-old row must not count as
        // the card's last download, or every case would show two days.
        other.card.issuingState = 7;
        records.push_back(other);
        seed(records);

        openWindow();
        notice(Present | 0x10000);
        ASSERT_EQ(form->CardInfoLabel->text(), QStringLiteral("JAN NOVAK"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->CardHistoryLabel->text().isEmpty(); }));
        // With last empty, cardHistoryLine gives the never-downloaded text.
        EXPECT_EQ(form->CardHistoryLabel->text(), cardHistoryLine(last, now));
        EXPECT_EQ(form->CardHistoryLabel->text().contains(QStringLiteral("kartu je nutné vyčíst")),
                  !c.daysAgo || *c.daysAgo >= 28);
        EXPECT_TRUE(form->CardReadButton->isEnabled());

        notice(Empty | 0x20000);
        // Removing the card clears the line.
        EXPECT_EQ(form->CardHistoryLabel->text(), QString());
        // The window goes before the next case opens another, since openWindow waits for exactly
        // one pending call.
        form.reset();
    }
}

TEST_F(HistoryWindow, TheHistoryTabListsTheDriversMostOverdueFirstAndOpensAFolder)
{
    std::vector<DownloadRecord> records{
            download(QStringLiteral("CZ0000000000005"), now.addDays(-5), downloads.path()),
            download(QStringLiteral("CZ0000000000040"), now.addDays(-40), downloads.path())};
    // A newer download of the first card, Declined, in a folder never created.
    DownloadRecord gone = download(QStringLiteral("CZ0000000000005"), now.addDays(-1), downloads.path() + "/gone");
    gone.uploadState = UploadState::Declined;
    records.push_back(gone);
    seed(records);
    {
        HistoryStore store(databasePath());
        // A card identified but never downloaded: it has a driver row and no download row.
        ASSERT_TRUE(store.noteIdentified({0, QStringLiteral("CZ0000000000NEW"), QStringLiteral("NOVA"), {}}, now).ok());
    }
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    openWindow();
    form->show();
    form->PageControl1->setCurrentWidget(form->HistorySheet);
    QAbstractItemModel *drivers = form->HistoryDriversView->model();
    QAbstractItemModel *rows = form->HistoryDownloadsView->model();
    // Three drivers (new, 40 days, 5) and three downloads are expected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drivers->rowCount() == 3 && rows->rowCount() == 3; }));

    const auto driverCell = [&](int row, int column) {
        return drivers->index(row, column).data().toString();
    };
    // The never-downloaded card comes first, then the 40-day one marked due, then the card whose
    // newest download is a day old, not due.
    EXPECT_EQ(driverCell(0, DriversModel::CardNumber), QStringLiteral("CZ0000000000NEW"));
    EXPECT_EQ(driverCell(1, DriversModel::CardNumber), QStringLiteral("CZ0000000000040"));
    EXPECT_EQ(driverCell(1, DriversModel::DaysSince), QStringLiteral("40"));
    EXPECT_EQ(driverCell(1, DriversModel::Due), QStringLiteral("ano"));
    EXPECT_EQ(driverCell(2, DriversModel::CardNumber), QStringLiteral("CZ0000000000005"));
    EXPECT_EQ(driverCell(2, DriversModel::Due), QStringLiteral("ne"));
    // Newest first, each with its upload state.
    EXPECT_EQ(rows->index(0, DownloadsModel::Upload).data().toString(), uploadStateText(gone));

    // Sorted by a click on a header, and kept so when the history changes.
    form->HistoryDriversView->sortByColumn(DriversModel::CardNumber, Qt::AscendingOrder);
    // Ascending card number puts CZ0000000000005 ahead of the others.
    EXPECT_EQ(driverCell(0, DriversModel::CardNumber), QStringLiteral("CZ0000000000005"));

    // With no row selected there is no folder to open.
    EXPECT_FALSE(form->HistoryFolderButton->isEnabled());
    // Newest first, row 1 is the five-day-old download in downloads.path(), a folder that exists.
    form->HistoryDownloadsView->selectRow(1);
    ASSERT_TRUE(form->HistoryFolderButton->isEnabled());
    form->HistoryFolderButton->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    // The folder arrives as a file URL at the catcher instead of opening a file manager.
    EXPECT_EQ(catcher.urls.front(), QUrl::fromLocalFile(downloads.path()));

    // A folder removed since is said so, not opened.
    form->HistoryDownloadsView->selectRow(0);
    form->HistoryFolderButton->click();
    EXPECT_EQ(catcher.urls.size(), 1);
    // Status field 0 names the missing folder.
    EXPECT_EQ(form->statusText(0), QStringLiteral("Složka %1 už neexistuje").arg(downloads.path() + "/gone"));
    // Later cases then open file URLs without the catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Enlarged to what a 1366 × 768 screen holds, the tab gives both tables the room: no column title,
// card number, time or file name is cut.
TEST_F(HistoryWindow, TheTablesUseTheRoomOfALargerWindow)
{
    DownloadRecord record = download(QStringLiteral("CZ0000000000040"), now.addDays(-40), downloads.path());
    record.generation = 2;
    record.version = 2;
    seed({record});
    openWindow();
    form->show();
    // 1300 × 680 stands for the window enlarged to fit a 1366 × 768 screen.
    form->resize(1300, 680);
    form->PageControl1->setCurrentWidget(form->HistorySheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->HistoryDownloadsView->model()->rowCount() == 1; }));
    // The table widens only once the resize has been laid out, so its width is waited for before
    // measuring.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->HistoryDownloadsView->width() > 1200; }));
    for (QTableView *view : {form->HistoryDriversView, form->HistoryDownloadsView}) {
        const QHeaderView *header = view->horizontalHeader();
        int used = 0;
        for (int column = 0; column < header->count(); ++column) {
            const std::string name = view->model()->headerData(column, Qt::Horizontal).toString().toStdString();
            // A section narrower than its own size hint would elide the column title.
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << name << " is elided";
            QStyleOptionViewItem option;
            option.initFrom(view);
            const QModelIndex cell = view->model()->index(0, column);
            // The delegate's size hint for the first row's cell, with the view's style, is the
            // width its content needs.
            EXPECT_GE(header->sectionSize(column), view->itemDelegate()->sizeHint(option, cell).width())
                    << name << " cuts its cells";
            used += header->sectionSize(column);
        }
        // The sections together must fit the viewport, or a horizontal scroll bar would appear.
        EXPECT_LE(used, view->viewport()->width()) << "a table scrolls sideways";
    }
}

// At start the waiting files are tried in their order: one missing from the disk (its share not
// mounted yet) and one the server cannot take yet both stay, and are counted in the status bar.
TEST_F(HistoryWindow, FilesWaitingAtStartAreTriedAndCounted)
{
    // A free port with nothing listening: the existing file's upload finds no server.
    qputenv("KORVAN_UPLOAD_URL",
            QStringLiteral("https://127.0.0.1:%1/vorkany.php").arg(UnusedLoopbackPort()).toLatin1());
    const QByteArray bytes("the written download");
    DownloadRecord waiting = download(QStringLiteral("CZ1"), now.addDays(-1), downloads.path());
    // The record's size and SHA-256 describe the bytes actually written to its file.
    const FileFingerprint fingerprint = fingerprintOf(bytes);
    waiting.size = fingerprint.size;
    waiting.sha256 = fingerprint.sha256;
    waiting.uploadState = UploadState::Waiting;
    QFile file(waiting.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // The same record under a file name never written, so its file is missing.
    DownloadRecord gone = waiting;
    gone.fileName = QStringLiteral("gone.ddd");
    // The missing one first: the pass ends at the exchange that finds no server.
    seed({gone, waiting});

    openWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // A missing file is logged and rescheduled a minute later.
        return logText().contains(QStringLiteral("the file is not at %1; next attempt in 1 min").arg(gone.filePath()));
    }));
    // The second file's exchange has ended once the queue says when it comes next.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QString log = logText();
        const qsizetype line = log.indexOf(QStringLiteral("Upload queue: %1: ").arg(waiting.fileName));
        return line >= 0 && log.indexOf(QStringLiteral("next attempt in 1 min"), line) >= 0;
    }));
    // Both files are still waiting, so the count is 2.
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->uploadsWaiting() == 2; }));
    EXPECT_TRUE(logText().contains(QStringLiteral("HTTP Upload failed: ")));
    auto *panel = form->StatusBar->findChild<QWidget *>(QStringLiteral("UploadsWaitingPanel"));
    ASSERT_NE(panel, nullptr);
    // The status bar's panel shows the count at the end of its tooltip.
    EXPECT_TRUE(panel->toolTip().endsWith(QStringLiteral(": 2")));
    // A retry never takes the status bar.
    EXPECT_EQ(form->statusText(0), QString());

    HistoryStore store(databasePath());
    const auto rows = store.downloads();
    ASSERT_EQ(rows.value.size(), 2u);
    // Neither failure changed a row from Waiting.
    for (const DownloadRecord &row : rows.value)
        EXPECT_EQ(row.uploadState, UploadState::Waiting);
}

// "Odeslat na server" sends a declined complete download with the committed credentials, and the
// row then shows it sent; it cannot be pressed for a sent or an incomplete download.
TEST_F(HistoryWindow, ADeclinedDownloadIsSentFromTheHistoryTab)
{
    FleetServer server({"--expect-credentials", "FIRMA:řidič:heslo"});
    ASSERT_TRUE(server.running()) << server.error();
    qputenv("KORVAN_UPLOAD_URL", QByteArray::fromStdString(server.url()));
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(server.caFile()));
    const QByteArray bytes("the declined download");
    const FileFingerprint fingerprint = fingerprintOf(bytes);
    DownloadRecord declined = download(QStringLiteral("CZ1"), now.addDays(-1), downloads.path());
    declined.size = fingerprint.size;
    declined.sha256 = fingerprint.sha256;
    declined.uploadState = UploadState::Declined;
    // The declined row's file must exist with these bytes for the button to send it.
    QFile file(declined.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    DownloadRecord sent = download(QStringLiteral("CZ2"), now.addDays(-2), downloads.path());
    sent.uploadState = UploadState::Sent;
    sent.uploadStatus = 200;
    DownloadRecord incomplete =
            download(QStringLiteral("CZ3"), now.addDays(-3), downloads.path(), DownloadOutcome::Incomplete);
    // Incomplete as well as declined: the button must stay disabled for it.
    incomplete.uploadState = UploadState::Declined;
    seed({declined, sent, incomplete});

    openWindow();
    form->show();
    for (auto [edit, text] : {std::pair{form->SettingsCompanyEdit, "FIRMA"}, std::pair{form->SettingsUserEdit, "řidič"},
                              std::pair{form->SettingsPasswordEdit, "heslo"}}) {
        // setText does not emit editingFinished, so it is emitted by hand to commit each value as
        // Enter or leaving the field would.
        edit->setText(QString::fromUtf8(text));
        emit edit->editingFinished();
    }
    form->PageControl1->setCurrentWidget(form->HistorySheet);
    QAbstractItemModel *rows = form->HistoryDownloadsView->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->rowCount() == 3; }));
    auto *sendButton = form->HistorySheet->findChild<QPushButton *>(QStringLiteral("HistorySendButton"));
    ASSERT_NE(sendButton, nullptr);
    EXPECT_EQ(sendButton->text(), QStringLiteral("Odeslat na server"));
    // Nothing is selected yet.
    EXPECT_FALSE(sendButton->isEnabled());
    // Rows are found by file name, since their order follows the seeded times.
    const auto select = [&](const DownloadRecord &record) {
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->index(row, DownloadsModel::File).data().toString() == record.fileName)
                form->HistoryDownloadsView->selectRow(row);
        }
    };
    // A sent and an incomplete row each leave the button disabled.
    for (const DownloadRecord *record : {&sent, &incomplete}) {
        select(*record);
        EXPECT_FALSE(sendButton->isEnabled()) << record->fileName.toStdString();
    }

    select(declined);
    ASSERT_TRUE(sendButton->isEnabled());
    // The click queues the declined file again, as the log check at the end shows.
    sendButton->click();
    // The row stays selected across the reloads and shows the server's answer.
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QModelIndexList selected =
                        form->HistoryDownloadsView->selectionModel()->selectedRows(DownloadsModel::Upload);
                return !selected.isEmpty() && selected.front().data().toString() == QStringLiteral("odesláno (200)");
            },
            20000));
    // The row is now sent, so the button is disabled again.
    EXPECT_FALSE(sendButton->isEnabled());
    const std::vector<std::string> requests = server.recordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find(bytes.toStdString()), std::string::npos);
    EXPECT_TRUE(
            logText().contains(QStringLiteral("Upload queue: %1: queued again by the user").arg(declined.fileName)));
    EXPECT_TRUE(logText().contains(
            QStringLiteral("Upload queue: %1: sent, the server answered 200").arg(declined.fileName)));
}

// A desk without a clerk sends with the credentials committed in the settings (Enter, or leaving
// the field), never with what an edit holds half typed.
TEST_F(HistoryWindow, ADeskSendsWithTheCommittedCredentials)
{
    FleetServer server({"--expect-credentials", "FIRMA:řidič:heslo"});
    ASSERT_TRUE(server.running()) << server.error();
    qputenv("KORVAN_UPLOAD_URL", QByteArray::fromStdString(server.url()));
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(server.caFile()));
    openWindow();
    form->show();
    for (auto [edit, text] : {std::pair{form->SettingsCompanyEdit, "FIRMA"}, std::pair{form->SettingsUserEdit, "řidič"},
                              std::pair{form->SettingsPasswordEdit, "heslo"}}) {
        edit->setText(QString::fromUtf8(text));
        emit edit->editingFinished();
    }
    // The edit shows an uncommitted "FIR" while FIRMA stays committed; the server accepts only
    // FIRMA, so an accepted upload proves the committed value was sent.
    form->SettingsCompanyEdit->setText(QStringLiteral("FIR"));
    // Automatic upload lets the finished run send without asking.
    form->SettingsSheet->findChild<QCheckBox *>(QStringLiteral("AutoUploadCheck"))->setChecked(true);

    // The card worker's word for a run verified up to the European roots, which no simulated card
    // can give.
    DownloadRunResult run;
    run.outcome = DownloadRunResult::Outcome::Complete;
    run.fileName = QStringLiteral("C_20261210_0930_J_NOVAK_CZ1.DDD");
    run.verification.performed = true;
    run.verification.overall = Overall::VerifiedEuropeanRoot;
    auto *session = form->findChild<SessionController *>();
    ASSERT_NE(session, nullptr);
    // The result is handed straight to the session controller, as if the card worker had finished
    // a verified run.
    session->runFinished(run, 0, QByteArray("the download"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.recordedRequests().size() == 1 && !form->isBusy(); }, 20000));
    // The status reports the file sent, so the server accepted the committed credentials.
    EXPECT_EQ(form->statusText(0), QStringLiteral("Čtení karty dokončeno, soubor byl odeslán na server"));
}

// A history that cannot be used is named in the log; the card is identified and can be read.
TEST_F(HistoryWindow, ADamagedHistoryIsLoggedAndNothingElseChanges)
{
    // No store has been opened yet, so the directory is created before 4096 copies of one byte
    // fill the database file.
    QDir().mkpath(QFileInfo(databasePath()).path());
    QFile junk(databasePath());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, '\x5a'));
    junk.close();

    openWindow();
    form->show();
    notice(Present | 0x10000);
    // Identification works as usual with the history unusable.
    EXPECT_EQ(form->CardInfoLabel->text(), QStringLiteral("JAN NOVAK"));
    EXPECT_TRUE(form->CardReadButton->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([this] { return logText().contains(QStringLiteral("history ") + databasePath()); }));
    // An unusable history gives the card no history line.
    EXPECT_EQ(form->CardHistoryLabel->text(), QString());

    form->PageControl1->setCurrentWidget(form->HistorySheet);
    // The Historie tab shows its error label instead of the tables.
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->HistoryErrorLabel->isVisible(); }));
}

} // namespace

#include "HistoryWindowTest.moc"
