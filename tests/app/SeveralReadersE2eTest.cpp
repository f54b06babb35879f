// "Všechny čtečky" on the real stack: our pcscd's virtual reader definition serves two readers
// ("… 00 00" and "… 00 01"), each with a simulated card of another holder, read side by side.
#include "WindowE2e.h"

#include "app/window/CardPage.h"
#include "app/window/ReaderRows.h"
#include "history/HistoryStore.h"

#include <QDir>

namespace {

// Runs the window against two virtual readers with all readers, automatic reading and automatic
// upload switched on, and puts one simulated card in each. The fixture re-reads the download
// history from its default path on every call, and its waits poll that history, the reader rows
// and the window's busy flag. One case checks that a first-generation card and a second-generation
// card both finish complete, each file matching its card byte for byte. The other pulls one card
// mid-run and checks that only that card's record is incomplete.
class SeveralReadersE2e : public WindowE2e
{
protected:
    void SetUp() override
    {
        WindowE2e::SetUp();
        writeSettingsFile(QStringLiteral("[Settings]\nAllReaders=1\nAutoRead=1\nAutoUpload=1\n"));
    }

    ReaderRows &rows() const { return *form->findChild<CardPage *>()->Rows; }

    std::vector<DownloadRecord> history() const
    {
        HistoryStore store(HistoryStore::defaultPath());
        return store.downloads().value;
    }

    bool bothRowsShown()
    {
        return waitUntil([this] { return rows().readers().size() == 2 && !form->isBusy(); });
    }

    // Both cards were put in and both ended: each row says so, the history has a row for each.
    bool bothEnded(std::size_t downloads)
    {
        // The limit is two minutes, because the condition holds only after both full runs have
        // written their history rows.
        return waitUntil([&] { return history().size() == downloads && !form->isBusy(); }, 120000);
    }
};

TEST_F(SeveralReadersE2e, TwoCardsOfBothGenerationsAreDownloadedSideBySideByteForByte)
{
    // With --removed, startCard does not wait for the card to be seen, so both cards go in only
    // after both rows are shown.
    VirtualCard &first = startCard({"--seed", "71", "--surname", "PRVNÍ", "--removed"});
    VirtualCard &second =
            startCard({"--seed", "72", "--generation", "2", "--surname", "DRUHÝ", "--removed"}, ReaderPort + 1);
    openWindow();
    ASSERT_TRUE(bothRowsShown()) << logText().toStdString();
    ASSERT_TRUE(first.insert());
    ASSERT_TRUE(second.insert());
    ASSERT_TRUE(bothEnded(2)) << logText().right(3000).toStdString();

    const QStringList files = downloadedFiles();
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    for (const DownloadRecord &record : history()) {
        EXPECT_EQ(record.outcome, DownloadOutcome::Complete);
        // The record's reader name tells which card it came from: reader 0 held PRVNÍ, the other
        // held DRUHÝ.
        const bool fromFirst = record.reader == QString::fromStdString(readerName(0));
        EXPECT_EQ(record.card.surname, fromFirst ? QStringLiteral("PRVNÍ") : QStringLiteral("DRUHÝ"));
        EXPECT_EQ(readDownload(record.fileName), (fromFirst ? first : second).expectedDownload())
                << record.fileName.toStdString();
    }
    for (int slot = 0; slot < 2; ++slot) {
        const QString reader = QString::fromStdString(readerName(slot));
        EXPECT_TRUE(rows().doneText(reader).endsWith(QStringLiteral("vyjměte kartu")))
                << rows().doneText(reader).toStdString();
        EXPECT_TRUE(logText().contains(reader + QStringLiteral(": ----- Finished")));
    }
}

TEST_F(SeveralReadersE2e, ACardPulledMidRunLeavesTheOtherToFinish)
{
    VirtualCard &pulled = startCard({"--seed", "73", "--surname", "PRVNÍ", "--delay-ms", "2", "--removed"});
    VirtualCard &other =
            startCard({"--seed", "74", "--generation", "2", "--surname", "DRUHÝ", "--removed"}, ReaderPort + 1);
    openWindow();
    ASSERT_TRUE(bothRowsShown());
    // This is armed before the cards go in, so the watch is already polling when reader 0 logs
    // that it is reading the events file, and the card is pulled mid-run.
    whenLogShows(QString::fromStdString(readerName(0)) + QStringLiteral(": ----- Read file: Events Data"),
                 [&] { pulled.remove(); });
    ASSERT_TRUE(pulled.insert());
    ASSERT_TRUE(other.insert());
    ASSERT_TRUE(bothEnded(2)) << logText().right(3000).toStdString();

    for (const DownloadRecord &record : history()) {
        if (record.reader == QString::fromStdString(readerName(1))) {
            EXPECT_EQ(record.outcome, DownloadOutcome::Complete);
            EXPECT_EQ(readDownload(record.fileName), other.expectedDownload());
        } else {
            // Any record not from reader 1 belongs to the pulled card and must be marked
            // incomplete.
            EXPECT_EQ(record.outcome, DownloadOutcome::Incomplete);
        }
    }
    EXPECT_TRUE(waitUntil([this] {
        return rows().holder(QString::fromStdString(readerName(0))) == QStringLiteral("není vložena žádná karta");
    }));
}

} // namespace
