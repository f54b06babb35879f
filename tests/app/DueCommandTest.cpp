// "korvan --due" on a history of several desks: the cards due within the days asked or overdue, the
// never downloaded first, then by due date; an incomplete download does not count.
#include "app/program/DueCommand.h"
#include "history/HistoryTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(DueCommand, ListsTheCardsDueWithinTheDaysAcrossEveryDesk)
{
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.sqlite")));
    // Records one download of a card at a desk; the outcome defaults to complete.
    const auto download = [&](const char *card, const QDateTime &time, const char *desk,
                              DownloadOutcome outcome = DownloadOutcome::Complete) {
        DownloadRecord record = sampleDownload(QString::fromLatin1(card), time);
        record.desk = QString::fromLatin1(desk);
        record.outcome = outcome;
        ASSERT_TRUE(store.recordDownload(record).ok());
    };
    // Due dates in the output are 28 days after the last complete download, so 1 Oct gives 29 Oct.
    download("CZ_SOON", utc(2026, 11, 5), "dispecink");
    download("CZ_LATER", utc(2026, 11, 20), "dvur");
    download("CZ_OVERDUE", utc(2026, 10, 1), "depo-brno");
    download("CZ_PARTLY", utc(2026, 11, 2), "dvur");
    // This later incomplete download is ignored, so CZ_PARTLY stays due from its 2 Nov download
    // and is one day overdue.
    download("CZ_PARTLY", utc(2026, 11, 30), "dispecink", DownloadOutcome::Incomplete);
    // A card that was identified but never downloaded shows dashes and is listed first.
    ASSERT_TRUE(store.noteIdentified({0x0C, QStringLiteral("CZ_NEVER"), QStringLiteral("NOVÝ"), QStringLiteral("PETR")},
                                     utc(2026, 11, 30))
                        .ok());

    std::ostringstream out;
    std::ostringstream err;
    // The window is seven days from 1 Dec. CZ_SOON is due in 2 days and CZ_OVERDUE is 33 days
    // overdue, while CZ_LATER's 17 days fall outside and it is left out. After the
    // never-downloaded card, rows go by due date.
    ASSERT_EQ(printDueCards(store, 7, utc(2026, 12, 1), out, err), 0) << err.str();
    EXPECT_EQ(out.str(),
              "CZ_NEVER\tPETR NOVÝ\t-\t-\t-\n"
              "CZ_OVERDUE\tJAN NOVÁK\t2026-10-01 depo-brno\t2026-10-29\t-33\n"
              "CZ_PARTLY\tJAN NOVÁK\t2026-11-02 dvur\t2026-11-30\t-1\n"
              "CZ_SOON\tJAN NOVÁK\t2026-11-05 dispecink\t2026-12-03\t2\n");

    std::ostringstream wider;
    // Thirty days is wide enough to include CZ_LATER.
    ASSERT_EQ(printDueCards(store, 30, utc(2026, 12, 1), wider, err), 0);
    EXPECT_NE(wider.str().find("CZ_LATER\tJAN NOVÁK\t2026-11-20 dvur\t2026-12-18\t17\n"), std::string::npos);

    // A history that cannot be read: a clear message and a failing exit code.
    QByteArray junk(4096, 'j');
    // 4096 bytes of 'j' are written as a file that is not a readable database.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("junk.sqlite")), junk));
    HistoryStore broken(dir.filePath(QStringLiteral("junk.sqlite")), {.access = HistoryStore::Access::ReadOnly});
    std::ostringstream nothing;
    std::ostringstream why;
    // Exit code 2 and nothing on standard output; the message goes to the error stream and names
    // the history.
    EXPECT_EQ(printDueCards(broken, 7, utc(2026, 12, 1), nothing, why), 2);
    EXPECT_TRUE(nothing.str().empty());
    EXPECT_NE(why.str().find("korvan --due: history "), std::string::npos) << why.str();
}

} // namespace
