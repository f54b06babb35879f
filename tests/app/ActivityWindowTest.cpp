// The "Činnosti" tab: the last 28 days of a simulated card of each generation against the days
// the card was made with, a damaged activity file, the picture at the window's size and as PNG.
#include "app/session/SessionController.h"
#include "app/window/ActivityChart.h"
#include "app/window/ActivityPage.h"
#include "app/window/MainUnit.h"
#include "download/CardDownload.h"
#include "history/HistoryStore.h"
#include "support/DddFile.h"
#include "support/FakePcsc.h"
#include "tools/vcard/ActivityPlan.h"
#include "tools/vcard/CardGenerator.h"

#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vcard::Bytes;

vcard::GeneratorOptions cardOptions(int generation)
{
    vcard::GeneratorOptions options;
    options.seed = 11;
    options.generation = generation;
    return options;
}

// The download's records of Driver Activity Data: both applications' on a second-generation card.
QByteArray activityDownload(const vcard::CardImage &image)
{
    std::vector<DddRecord> records{{0x0504, DddRecordType::Data, *image.file(0x0504)}};
    if (image.hasSecondGeneration())
        records.push_back({0x0504, DddRecordType::SecondGenerationData, *image.secondGenerationFile(0x0504)});
    const std::vector<std::uint8_t> bytes = DddFile::encode(records);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QString clock(int minutes)
{
    return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// What a row's end must say for a planned day: the totals of driving and work from its changes.
QString expectedTotals(const vcard::PlannedDay &day)
{
    std::map<int, int> minutes;
    for (std::size_t i = 0; i < day.changes.size(); ++i) {
        const int end = i + 1 < day.changes.size() ? day.changes[i + 1].minute : 1440;
        minutes[day.changes[i].activity] += end - day.changes[i].minute;
    }
    return QStringLiteral("Ř %1 P %2").arg(clock(minutes[3]), clock(minutes[2]));
}

// A moment shortly after the last change of the card's newest planned day, as minutes since that
// day's 00:00: the card was read then, and the picture's newest day must end there.
struct ReadAt
{
    QDateTime time;
    int minute;
};

ReadAt readSoonAfterTheLastChange(int generation)
{
    const std::vector<vcard::PlannedDay> planned = vcard::plannedActivity(cardOptions(generation), generation);
    const vcard::PlannedDay &newest = *std::max_element(planned.begin(), planned.end(),
                                                        [](const auto &a, const auto &b) { return a.date < b.date; });
    const int minute = std::min(newest.changes.back().minute + 10, 1439);
    return {QDateTime::fromSecsSinceEpoch(newest.date + minute * 60, QTimeZone::utc()), minute};
}

int newestRowsEnd(const ActivityPage &page)
{
    const std::vector<ActivityInterval> &intervals = page.ActivityChartView->rows().at(0).intervals;
    return intervals.empty() ? 0 : intervals.back().end;
}

class ActivityWindow : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        FakePcsc::reset();
        form = std::make_unique<TMainForm>();
        page = form->findChild<ActivityPage *>();
        ASSERT_NE(page, nullptr);
    }

    std::unique_ptr<TMainForm> form;
    ActivityPage *page = nullptr;
};

} // namespace

TEST_P(ActivityWindow, ShowsTheLast28DaysTheCardWasMadeWith)
{
    const vcard::GeneratorOptions options = cardOptions(GetParam());
    const vcard::CardImage image = vcard::generateCard(options);
    page->showDownload(activityDownload(image), QStringLiteral("C_test.ddd"));
    ASSERT_TRUE(page->ActivityMessageLabel->isHidden()) << page->ActivityMessageLabel->text().toStdString();
    ASSERT_TRUE(page->ActivitySaveButton->isEnabled());

    // The second generation's own records, not those of DF Tachograph.
    const std::vector<vcard::PlannedDay> planned = vcard::plannedActivity(options, GetParam());
    std::map<QDate, const vcard::PlannedDay *> byDate;
    for (const vcard::PlannedDay &day : planned)
        byDate[QDate(1970, 1, 1).addDays(day.date / 86400)] = &day;
    const QDate newest = byDate.rbegin()->first;

    const std::vector<ActivityChartRow> &rows = page->ActivityChartView->rows();
    ASSERT_EQ(rows.size(), 28u);
    int recorded = 0;
    for (int i = 0; i < 28; ++i) {
        const QDate date = newest.addDays(-i);
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(rows[static_cast<std::size_t>(i)].date, date);
        const auto day = byDate.find(date);
        const QString end = day != byDate.end() ? expectedTotals(*day->second) : QStringLiteral("bez záznamu");
        EXPECT_EQ(page->ActivityChartView->rowText(static_cast<std::size_t>(i)),
                  ActivityChart::dateText(date) + QLatin1Char(' ') + end);
        recorded += day != byDate.end();
    }
    // The card's days hold both kinds of row.
    EXPECT_GT(recorded, 0);
    EXPECT_LT(recorded, 28);
}

INSTANTIATE_TEST_SUITE_P(Generations, ActivityWindow, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int> &param) {
                             return "Generation" + std::to_string(param.param);
                         });

TEST(ActivityPicture, WeekdaysAndTotalsReadInCzech)
{
    EXPECT_EQ(ActivityChart::dateText(QDate(2027, 3, 12)), QStringLiteral("pá 12. 3."));
    EXPECT_EQ(ActivityChart::totalsText({555, 130, 0, 0}), QStringLiteral("Ř 9:15 P 2:10"));
}

class ActivityFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        FakePcsc::reset();
        form = std::make_unique<TMainForm>();
        page = form->findChild<ActivityPage *>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(folder.isValid());
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    std::unique_ptr<TMainForm> form;
    ActivityPage *page = nullptr;
    QTemporaryDir folder;
};

TEST_F(ActivityFiles, ADamagedActivityFileGivesAMessageInPlaceOfThePicture)
{
    vcard::CardImage image = vcard::generateCard(cardOptions(2));
    page->showDownload(activityDownload(image), QStringLiteral("C_good.ddd"));
    ASSERT_TRUE(page->ActivitySaveButton->isEnabled());

    // The newest record's length reaches past the buffer; read from the history's file.
    Bytes &activity = image.secondGenerationFiles.at(0x0504);
    const std::size_t newest = std::size_t{activity[2]} << 8 | activity[3];
    activity[4 + (newest + 2) % (activity.size() - 4)] = 0xFF;
    page->showDownloadFile(write(QStringLiteral("C_damaged.ddd"), activityDownload(image)));
    QTRY_VERIFY(page->ActivityMessageLabel->isVisibleTo(page));
    EXPECT_TRUE(page->ActivityMessageLabel->text().startsWith(QStringLiteral("Záznam činností je poškozený")));
    EXPECT_TRUE(page->ActivityScroll->isHidden());
    EXPECT_FALSE(page->ActivitySaveButton->isEnabled());
    EXPECT_EQ(page->ActivityTitleLabel->text(), QStringLiteral("C_damaged.ddd"));

    // A file that is not a download, and one that is gone.
    page->showDownloadFile(write(QStringLiteral("C_cut.ddd"), QByteArray("\x05\x04\x02\xFF", 4)));
    QTRY_COMPARE(page->ActivityTitleLabel->text(), QStringLiteral("C_cut.ddd"));
    EXPECT_TRUE(page->ActivityMessageLabel->text().startsWith(QStringLiteral("Soubor stažení je poškozený")));
    page->showDownloadFile(folder.filePath(QStringLiteral("C_gone.ddd")));
    QTRY_COMPARE(page->ActivityMessageLabel->text(), QStringLiteral("Soubor stažení nelze přečíst."));
}

// A file on a share that stopped answering (a FIFO nobody writes): its read holds nothing the
// program's end waits for, and the window is destroyed while it is still reading. When the share
// answers again, the read's result goes nowhere.
TEST_F(ActivityFiles, AReadThatNeverReturnsHoldsNothing)
{
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("C_share.ddd")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    page->showDownloadFile(QFile::decodeName(fifo));
    // The application waits for Qt's pool as it ends.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(100));
    form.reset();

    const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ::close(writer);
}

TEST_F(ActivityFiles, ThePictureFitsTheWindowAndIsSavedAsPng)
{
    page->showDownload(activityDownload(vcard::generateCard(cardOptions(1))), QStringLiteral("C_png.ddd"));
    form->show();
    form->PageControl1->setCurrentWidget(page);
    QTRY_VERIFY(page->ActivityChartView->isVisible());
    // 24 hours across and the row's end at the window's default size: no sideways scrolling.
    QTRY_VERIFY(!page->ActivityScroll->horizontalScrollBar()->isVisible());
    EXPECT_LE(page->ActivityChartView->minimumSizeHint().width(), page->ActivityScroll->viewport()->width());

    page->ActivitySaveButton->click();
    ASSERT_NE(page->ActivitySaveDialog, nullptr);
    QTRY_VERIFY(page->ActivitySaveDialog->isVisible());
    const QString path = folder.filePath(QStringLiteral("days.png"));
    page->ActivitySaveDialog->selectFile(path);
    static_cast<QDialog *>(page->ActivitySaveDialog)->accept(); // as the user's "Uložit"
    QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), page->ActivityChartView->size());
    EXPECT_EQ(saved.pixelColor(saved.width() / 2, saved.height() / 2).isValid(), true);
}

// The picture follows the history's selected download and a complete run, not an incomplete one.
TEST_F(ActivityFiles, FollowsTheSelectedDownloadAndACompleteRun)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString name = QStringLiteral("C_20261210_0930_CZ12345678901234.ddd");
    write(name, activityDownload(vcard::generateCard(cardOptions(1))));
    const ReadAt firstRead = readSoonAfterTheLastChange(1);
    DownloadRecord record;
    record.timeUtc = firstRead.time;
    record.card = {0, QStringLiteral("CZ12345678901234"), QStringLiteral("NOVAK"), QStringLiteral("JAN")};
    record.generation = 1;
    record.fileName = name;
    record.folder = folder.path();
    record.outcome = DownloadOutcome::Complete;
    ASSERT_TRUE(HistoryStore(HistoryStore::defaultPath()).recordDownloads({record}).ok());

    form = std::make_unique<TMainForm>();
    page = form->findChild<ActivityPage *>();
    form->show();
    form->PageControl1->setCurrentWidget(form->HistorySheet);
    QTRY_COMPARE(form->HistoryDownloadsView->model()->rowCount(), 1);
    form->HistoryDownloadsView->selectRow(0);
    QTRY_COMPARE(page->ActivityTitleLabel->text(), name);
    QTRY_VERIFY(!page->ActivityScroll->isHidden());
    EXPECT_EQ(page->ActivityChartView->rows().size(), 28u);
    EXPECT_EQ(newestRowsEnd(*page), firstRead.minute);

    auto *session = form->findChild<SessionController *>();
    ASSERT_NE(session, nullptr);
    DownloadRunResult run;
    run.outcome = DownloadRunResult::Outcome::Incomplete;
    run.fileName = QStringLiteral("C_incomplete.ddd");
    emit session->runEnded(run, activityDownload(vcard::generateCard(cardOptions(2))));
    EXPECT_EQ(page->ActivityTitleLabel->text(), name);
    const ReadAt secondRead = readSoonAfterTheLastChange(2);
    run.outcome = DownloadRunResult::Outcome::Complete;
    run.fileName = QStringLiteral("C_run.ddd");
    run.time = secondRead.time;
    emit session->runEnded(run, activityDownload(vcard::generateCard(cardOptions(2))));
    EXPECT_EQ(page->ActivityTitleLabel->text(), run.fileName);
    EXPECT_EQ(newestRowsEnd(*page), secondRead.minute);
    run.fileName = QStringLiteral("C_complete.ddd");
    emit session->runEnded(run,
                           QByteArray("\x05\x04\x02\x00\x03"
                                      "abc",
                                      8));
    EXPECT_EQ(page->ActivityTitleLabel->text(), QStringLiteral("C_complete.ddd"));
    EXPECT_EQ(page->ActivityMessageLabel->text(),
              QStringLiteral("Záznam činností je poškozený, obrázek nelze nakreslit.\n"
                             "(the file is too short for a daily record)"));
    form.reset();
    qputenv("XDG_DATA_HOME", dataHome);
}
