// A desk with "Všechny čtečky": three and four readers on the fake PC/SC layer, each with a card
// of its own holder behind a link that takes its time per byte, so that the runs overlap as on
// real readers. Each case checks the files, the history's rows and the rows of the card tab.
#include "app/session/SessionController.h"
#include "app/settings/SettingsLocation.h"
#include "app/window/CardPage.h"
#include "app/window/MainUnit.h"
#include "app/window/ReaderRows.h"
#include "history/HistoryStore.h"
#include "tools/vcard/CardGenerator.h"
#include "tools/vcard/CardKey.h"
#include "tools/vcard/SimulatedCard.h"

#include "support/FakePcsc.h"
#include "support/FleetServer.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Indexed by reader index 0 to 3. The same index picks the card's seed and card number in
// driverCard and the holder the tests look for in each row.
const char *const Holders[] = {"NOVAK", "SVOBODA", "DVORAK", "CERNY"};

std::string readerName(int index)
{
    // For example, index 2 gives "Desk Reader 2 00 00". Each index yields its own reader name, and
    // the fake keys its per-reader state by that name.
    return "Desk Reader " + std::to_string(index) + " 00 00";
}

// One driver's card: the simulated card behind a lock, as the fake calls it from the card
// worker's thread.
FakePcsc::Card driverCard(int index)
{
    vcard::GeneratorOptions options;
    // The seed is offset by the index, so index 1 gives seed 101. Each reader's card differs, and
    // the same seed also derives the card's key.
    options.seed = 100 + static_cast<std::uint64_t>(index);
    options.surname = Holders[index];
    options.firstNames = "JAN";
    // Index 3 gives "CZ0000000000003", so each of the four cards has its own number.
    options.cardNumber = "CZ000000000000" + std::to_string(index);
    // Keeps the card and its lock together, so every copy of the returned callable works on one
    // card state.
    struct Shared
    {
        Shared(vcard::CardImage image, std::uint64_t seed)
            : card(std::move(image), vcard::CardKey::fromSeed(seed), vcard::CardFaults{})
        { }
        std::mutex mutex;
        vcard::SimulatedCard card;
    };
    // Held by shared_ptr, so copies of the callable the fake keeps share this one card, and it
    // lives as long as any copy.
    auto shared = std::make_shared<Shared>(vcard::generateCard(options), options.seed);
    return [shared](const std::vector<std::uint8_t> &command) {
        // The fake calls this from the card worker's thread, so concurrent calls to the same card
        // are serialised here.
        std::lock_guard lock(shared->mutex);
        // Every reply carries success status. Any error the card reports lives only in the
        // response bytes from transmit.
        return FakePcsc::Reply{SCARD_S_SUCCESS, shared->card.transmit(command)};
    };
}

class SeveralReaders : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid() && downloads.isValid());
        // Points the XDG data home at this test's temporary folder, where the history opened by
        // defaultPath is expected to live.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        // Clears the fake's readers, cards and counters left over from an earlier test.
        FakePcsc::reset();
        // About a tenth of a real reader's 115,200 bit/s: the runs overlap, the test stays short.
        FakePcsc::setLinkTimePerByte(8us);
    }

    void TearDown() override
    {
        // The window is destroyed before the link delay is reset, so no run still in progress sees
        // the change.
        form.reset();
        FakePcsc::setLinkTimePerByte(0ns);
        QFile::remove(settingsFilePath());
    }

    void openWindow(int readers, const QByteArray &switches = "AutoRead=1\nAutoUpload=1\n")
    {
        std::vector<std::string> names;
        // One name per reader, from "Desk Reader 0 00 00" upward.
        for (int index = 0; index < readers; ++index)
            names.push_back(readerName(index));
        FakePcsc::setReaders(names);
        // Each reader empty, in the fake's model of a state per reader.
        for (const std::string &name : names)
            FakePcsc::removeCard(name);
        QDir().mkpath(QFileInfo(settingsFilePath()).path());
        QFile settings(settingsFilePath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // With the default switches the file reads "[Settings]", AllReaders=1, AutoRead=1,
        // AutoUpload=1, then FilePath set to the downloads folder. A caller passing only
        // "AutoRead=1\n" turns automatic upload off.
        settings.write("[Settings]\nAllReaders=1\n" + switches + "FilePath=" + QFile::encodeName(downloads.path())
                       + "\n");
        settings.close();
        // Created only after the settings file is written, so the new window starts with these
        // settings.
        form = std::make_unique<TMainForm>();
        form->show();
        rows = form->findChild<CardPage *>()->Rows;
        // Waits, up to qWaitFor's default of five seconds, until the card tab has one row per
        // reader and the window is idle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows->readers().size() == readers && !form->isBusy(); }));
    }

    QStringList files(const QString &pattern = QStringLiteral("*.DDD")) const
    {
        // Matches the pattern in both cases, so "*.DDD" also finds "*.ddd" files, sorted by name.
        return QDir(downloads.path()).entryList({pattern, pattern.toLower()}, QDir::Files, QDir::Name);
    }

    std::vector<DownloadRecord> history() const
    {
        HistoryStore store(HistoryStore::defaultPath());
        return store.downloads().value;
    }

    bool idleWithRows(int count, std::chrono::milliseconds timeout = 30s)
    {
        // Waits until the history holds exactly count rows and the window is idle. Because a run's
        // record lands when the run ends, this waits for count runs to end.
        return QTest::qWaitFor([&] { return history().size() == static_cast<std::size_t>(count) && !form->isBusy(); },
                               static_cast<int>(timeout.count()));
    }

    QString logText() const
    {
        // Flushes pending log lines first, so the memo holds everything logged so far.
        form->flushLog();
        return form->LogMemo->toPlainText();
    }

    QTemporaryDir data;
    QTemporaryDir downloads;
    std::unique_ptr<TMainForm> form;
    ReaderRows *rows = nullptr;
};

TEST_F(SeveralReaders, FourCardsPutInTogetherAreDownloadedSideBySideEachOnce)
{
    openWindow(4);
    for (int index = 0; index < 4; ++index)
        FakePcsc::insertCard(readerName(index), driverCard(index));
    // The failure message treats a count of at least two from transmitsOnTheLink as proof that
    // runs overlapped. This fails the case if the four runs went strictly one after another.
    ASSERT_TRUE(QTest::qWaitFor([] { return FakePcsc::transmitsOnTheLink() >= 2; }, 10000))
            << "the runs never overlapped\n"
            << logText().toStdString();
    ASSERT_TRUE(idleWithRows(4)) << logText().toStdString();

    const std::vector<DownloadRecord> rowsOfHistory = history();
    QSet<QString> readers;
    QSet<QString> holders;
    for (const DownloadRecord &record : rowsOfHistory) {
        EXPECT_EQ(record.outcome, DownloadOutcome::Complete) << record.fileName.toStdString();
        readers.insert(record.reader);
        holders.insert(record.card.surname);
    }
    // Four distinct reader names and four distinct surnames show that each card was read once, in
    // its own reader.
    EXPECT_EQ(readers.size(), 4);
    EXPECT_EQ(holders.size(), 4);
    EXPECT_EQ(files().size(), 4) << files().join(u' ').toStdString();
    for (int index = 0; index < 4; ++index) {
        const QString reader = QString::fromStdString(readerName(index));
        EXPECT_TRUE(rows->holder(reader).contains(QLatin1String(Holders[index]))) << rows->holder(reader).toStdString();
        // Kept unsent (no credentials) and said so, in that reader's row.
        EXPECT_TRUE(rows->doneText(reader).contains(QStringLiteral("vyjměte kartu")))
                << reader.toStdString() << ": " << rows->doneText(reader).toStdString();
        // Every line of a reader's card work says which reader it belongs to.
        EXPECT_TRUE(logText().contains(reader + QStringLiteral(": Card connected"))) << reader.toStdString();
    }
    // An unprefixed "Card connected" line would mean some run logged without naming its reader.
    EXPECT_FALSE(logText().contains(QStringLiteral("\nCard connected\n")));
    // A card left in its reader is not read again.
    EXPECT_EQ(history().size(), 4u);
}

TEST_F(SeveralReaders, ACardPulledMidRunAndPutInAnotherReaderLeavesTheOthersToFinish)
{
    // A slower link than the fixture's 8 µs per byte, which leaves time to pull a card mid-run.
    FakePcsc::setLinkTimePerByte(60us);
    openWindow(4);
    for (int index = 0; index < 3; ++index)
        FakePcsc::insertCard(readerName(index), driverCard(index));
    const std::string pulled = readerName(1);
    // After more than 40 commands to reader 1, its run is well under way when the card is pulled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FakePcsc::transmittedCommands(pulled).size() > 40; }, 20000));
    FakePcsc::removeCard(pulled);
    // Three records are expected here: two complete and one incomplete for the pulled card.
    ASSERT_TRUE(idleWithRows(3)) << logText().toStdString();
    // Moved to the reader that was empty: read there, completely, once.
    FakePcsc::insertCard(readerName(3), driverCard(1));
    ASSERT_TRUE(idleWithRows(4)) << logText().toStdString();

    int complete = 0;
    int incomplete = 0;
    for (const DownloadRecord &record : history()) {
        if (record.outcome == DownloadOutcome::Complete) {
            ++complete;
        } else {
            ++incomplete;
            // Only the pulled reader may have an incomplete record.
            EXPECT_EQ(record.reader, QString::fromStdString(pulled));
        }
    }
    EXPECT_EQ(complete, 3);
    EXPECT_EQ(incomplete, 1);
    // Once the card is gone, its former reader's row no longer names holder 1.
    EXPECT_FALSE(rows->holder(QString::fromStdString(pulled)).contains(QLatin1String(Holders[1])));
}

TEST_F(SeveralReaders, AReaderUnpluggedMidRunGoesWithItsRowWhileTheOthersFinish)
{
    FakePcsc::setLinkTimePerByte(60us);
    openWindow(3);
    for (int index = 0; index < 3; ++index)
        FakePcsc::insertCard(readerName(index), driverCard(index));
    const std::string unplugged = readerName(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FakePcsc::transmittedCommands(unplugged).size() > 40; }, 20000));
    // The card is taken out first, then the reader disappears from the fake's reader list.
    FakePcsc::removeCard(unplugged);
    FakePcsc::setReaders({readerName(0), readerName(1)});
    // The unplugged reader's row must go, leaving one row per remaining reader.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->readers().size() == 2 && !form->isBusy(); }, 30000))
            << logText().toStdString();
    ASSERT_TRUE(idleWithRows(3));
    for (const DownloadRecord &record : history())
        EXPECT_EQ(record.outcome == DownloadOutcome::Complete, record.reader != QString::fromStdString(unplugged))
                << record.reader.toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("Card reader removed: ") + QString::fromStdString(unplugged)));
}

// Three cards read at once, their questions put one after another, each naming its holder; each
// "Ano" sends its own file once, whichever reader's upload the network worker does first.
TEST_F(SeveralReaders, TheQuestionsComeOneAtATimeNameTheHolderAndEachFileIsSentOnce)
{
    // The server accepts only these credentials, so each upload must carry what is typed into the
    // settings below.
    FleetServer server({"--expect-credentials", "FIRMA:řidič:heslo"});
    ASSERT_TRUE(server.running()) << server.error();
    qputenv("KORVAN_UPLOAD_URL", QByteArray::fromStdString(server.url()));
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(server.caFile()));
    // Only AutoRead is on, so each download asks before uploading instead of sending on its own.
    openWindow(3, "AutoRead=1\n");
    form->SettingsCompanyEdit->setText(QStringLiteral("FIRMA"));
    form->SettingsUserEdit->setText(QStringLiteral("řidič"));
    form->SettingsPasswordEdit->setText(QStringLiteral("heslo"));
    for (int index = 0; index < 3; ++index)
        FakePcsc::insertCard(readerName(index), driverCard(index));
    // Collects the upload questions that are visible now, since hidden boxes of the same name may
    // remain as children.
    auto shownQuestions = [this] {
        QList<QMessageBox *> shown;
        for (QMessageBox *box : form->findChildren<QMessageBox *>(QStringLiteral("UploadQuestion"))) {
            if (box->isVisible())
                shown.append(box);
        }
        return shown;
    };
    QStringList asked;
    for (int question = 0; question < 3; ++question) {
        // For each of the three downloads, wait for a question, check that it is the only one
        // visible, record its text and answer yes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shownQuestions().isEmpty(); }, 30000)) << question;
        // One question at a time, however many downloads wait for one.
        const QList<QMessageBox *> shown = shownQuestions();
        ASSERT_EQ(shown.size(), 1);
        asked.append(shown.front()->text());
        shown.front()->button(QMessageBox::Yes)->click();
    }
    // Three recorded requests and an idle window mean every yes led to exactly one upload.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.recordedRequests().size() == 3 && !form->isBusy(); }, 30000))
            << logText().right(3000).toStdString();
    // Each holder's surname appears in exactly one question, so every question named a different
    // card.
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(asked.filter(QLatin1String(Holders[index])).size(), 1) << asked.join(u'|').toStdString();
    for (const QString &text : asked)
        EXPECT_TRUE(text.endsWith(QStringLiteral("Odeslat soubor na server?"))) << text.toStdString();
    QSet<QString> sent;
    for (const DownloadRecord &record : history()) {
        EXPECT_EQ(record.uploadState, UploadState::Sent) << record.fileName.toStdString();
        sent.insert(record.fileName);
    }
    // Three distinct file names marked sent, so no file was uploaded twice and none was skipped.
    EXPECT_EQ(sent.size(), 3);
    qunsetenv("KORVAN_UPLOAD_URL");
    qunsetenv("SSL_CERT_FILE");
}

TEST_F(SeveralReaders, ATerminationEndsEveryRunAtItsNextCommand)
{
    // A link slow enough that all four runs are still reading when terminate is called.
    FakePcsc::setLinkTimePerByte(200us);
    openWindow(4);
    for (int index = 0; index < 4; ++index)
        FakePcsc::insertCard(readerName(index), driverCard(index));
    // Waits until every one of the four readers has logged that it is reading the events file, so
    // the termination lands mid-run in all of them.
    ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                for (int index = 0; index < 4; ++index) {
                    if (!logText().contains(QString::fromStdString(readerName(index))
                                            + QStringLiteral(": ----- Read file: Events Data")))
                        return false;
                }
                return true;
            },
            20000));
    form->terminate();
    // Each run writes what it read as an incomplete download, and the window closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible() && history().size() == 4; }, 5000))
            << history().size() << " " << files(QStringLiteral("*")).join(u' ').toStdString();
    for (const DownloadRecord &record : history())
        EXPECT_EQ(record.outcome, DownloadOutcome::Incomplete);
}

} // namespace
