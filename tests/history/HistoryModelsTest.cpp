#include "HistoryTestSupport.h"

#include "history/DownloadsModel.h"
#include "history/DriversModel.h"
#include "history/HistorySortModel.h"
#include "support/QtPrinters.h"

#include <QPersistentModelIndex>

#include <gtest/gtest.h>

namespace {

DriverRow driver(const QString &number, std::optional<int> daysAgo)
{
    DriverRow row;
    row.card = {0x0C, number, QStringLiteral("NOVÁK"), QStringLiteral("JAN")};
    const QDateTime now = utc(2026, 12, 1);
    if (daysAgo)
        row.lastComplete = now.addDays(-*daysAgo);
    row.daysSince = daysAgo;
    row.due = !daysAgo || *daysAgo >= 28;
    return row;
}

TEST(DriversModel, ShowsAndSortsTheCardsKeepingTheSelection)
{
    DriversModel model;
    model.setRows({driver(QStringLiteral("NEVER"), std::nullopt), driver(QStringLiteral("OLD"), 40),
                   driver(QStringLiteral("NEW"), 3)});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.headerData(DriversModel::DaysSince, Qt::Horizontal).toString(), QStringLiteral("Dní od vyčtení"));
    EXPECT_EQ(model.data(model.index(0, DriversModel::LastDownload)).toString(), QStringLiteral("nikdy"));
    EXPECT_EQ(model.data(model.index(1, DriversModel::DaysSince)).toInt(), 40);
    EXPECT_EQ(model.data(model.index(1, DriversModel::Due)).toString(), QStringLiteral("ano"));
    EXPECT_EQ(model.data(model.index(2, DriversModel::Holder)).toString(), QStringLiteral("JAN NOVÁK"));

    HistorySortModel sorted;
    sorted.setSourceModel(&model);
    const auto cardAt = [&sorted](int row) {
        return sorted.index(row, DriversModel::CardNumber).data().toString();
    };
    const QPersistentModelIndex selected(sorted.index(1, DriversModel::CardNumber));
    // Fewer days first; never downloaded counts as the most days.
    sorted.sort(DriversModel::DaysSince, Qt::AscendingOrder);
    EXPECT_EQ(cardAt(0), QStringLiteral("NEW"));
    EXPECT_EQ(cardAt(1), QStringLiteral("OLD"));
    EXPECT_EQ(cardAt(2), QStringLiteral("NEVER"));
    EXPECT_EQ(selected.data().toString(), QStringLiteral("OLD"));
    sorted.sort(DriversModel::LastDownload, Qt::AscendingOrder);
    EXPECT_EQ(cardAt(0), QStringLiteral("NEVER"));
    EXPECT_EQ(cardAt(2), QStringLiteral("NEW"));
    EXPECT_EQ(selected.row(), 1);
}

// Whose card runs out next comes first; a card that told no expiry is last either way round, so
// that it never hides the next one to run out.
TEST(DriversModel, SortsByTheCardsExpiryWithTheUnknownLast)
{
    const auto expiring = [](const QString &number, QDate expiry) {
        DriverRow row = driver(number, 3);
        row.card.expiry = expiry;
        return row;
    };
    DriversModel model;
    model.setRows({expiring(QStringLiteral("UNKNOWN"), QDate()), expiring(QStringLiteral("2028"), QDate(2028, 1, 5)),
                   expiring(QStringLiteral("2027"), QDate(2027, 3, 12)),
                   expiring(QStringLiteral("2030"), QDate(2030, 2, 1))});
    EXPECT_EQ(model.headerData(DriversModel::CardExpiry, Qt::Horizontal).toString(),
              QStringLiteral("Platnost karty do"));
    EXPECT_EQ(model.data(model.index(2, DriversModel::CardExpiry)).toString(), QStringLiteral("12. 3. 2027"));
    EXPECT_EQ(model.data(model.index(0, DriversModel::CardExpiry)).toString(), QString());

    HistorySortModel sorted;
    sorted.setSourceModel(&model);
    const auto order = [&sorted] {
        QStringList numbers;
        for (int row = 0; row < sorted.rowCount(); ++row)
            numbers.append(sorted.index(row, DriversModel::CardNumber).data().toString());
        return numbers.join(u' ');
    };
    sorted.sort(DriversModel::CardExpiry, Qt::AscendingOrder);
    EXPECT_EQ(order(), QStringLiteral("2027 2028 2030 UNKNOWN"));
    sorted.sort(DriversModel::CardExpiry, Qt::DescendingOrder);
    EXPECT_EQ(order(), QStringLiteral("2030 2028 2027 UNKNOWN"));
}

TEST(DownloadsModel, GivesTheFolderOfADownload)
{
    DownloadsModel model;
    DownloadRecord waiting = sampleDownload(QStringLiteral("CZ1"), utc(2026, 11, 12, 8, 5), QStringLiteral("/data/a"));
    waiting.uploadState = UploadState::Waiting;
    DownloadRecord sent = sampleDownload(QStringLiteral("CZ2"), utc(2026, 11, 13, 8, 5), QStringLiteral("/data/b"));
    sent.uploadState = UploadState::Sent;
    sent.uploadStatus = 409;
    sent.desk = QStringLiteral("dvur");
    sent.reader = QStringLiteral("Virtual PCD 00 01");
    model.setRows({waiting, sent});
    EXPECT_EQ(model.columnCount(), DownloadsModel::ColumnCount);
    // A shared history shows which desk and reader made each download.
    EXPECT_EQ(model.headerData(DownloadsModel::Desk, Qt::Horizontal).toString(), QStringLiteral("Počítač"));
    EXPECT_EQ(model.data(model.index(1, DownloadsModel::Desk)).toString(), QStringLiteral("dvur"));
    EXPECT_EQ(model.data(model.index(1, DownloadsModel::Reader)).toString(), QStringLiteral("Virtual PCD 00 01"));
    EXPECT_EQ(model.headerData(DownloadsModel::Upload, Qt::Horizontal).toString(), QStringLiteral("Odeslání"));
    EXPECT_EQ(model.data(model.index(0, DownloadsModel::Upload)).toString(), QStringLiteral("čeká na odeslání"));
    EXPECT_EQ(model.data(model.index(1, DownloadsModel::Upload)).toString(),
              QStringLiteral("odesláno (server již měl)"));
    EXPECT_EQ(model.data(model.index(0, DownloadsModel::Generation)).toString(), QStringLiteral("2 v2"));
    HistorySortModel sorted;
    sorted.setSourceModel(&model);
    sorted.sort(DownloadsModel::Time, Qt::DescendingOrder);
    EXPECT_EQ(sorted.index(0, 0).data(DownloadsModel::FolderRole).toString(), QStringLiteral("/data/b"));
    EXPECT_EQ(sorted.index(1, 0).data(DownloadsModel::FolderRole).toString(), QStringLiteral("/data/a"));
    EXPECT_EQ(sorted.index(1, 0).data(DownloadsModel::FilePathRole).toString(),
              QStringLiteral("/data/a/") + waiting.fileName);
    EXPECT_EQ(sorted.index(1, 0).data(DownloadsModel::DownloadTimeRole).toDateTime(), waiting.timeUtc);
}

// The verification column as offices have read it since the first version.
TEST(DownloadsModel, SaysWhetherTheSignaturesVerified)
{
    const QDate expired(2030, 6, 30);
    struct Case
    {
        std::optional<Overall> verdict;
        QDate expiredOn;
        QString text;
    };
    const Case cases[] = {
            {std::nullopt, {}, QString()},
            {Overall::VerifiedEuropeanRoot, {}, QStringLiteral("ověřeny")},
            {Overall::VerifiedEuropeanRoot, expired, QStringLiteral("pravé, certifikát platil do 30. 6. 2030")},
            {Overall::VerifiedTestRoot, {}, QStringLiteral("ověřeny (testovací kořen)")},
            {Overall::VerifiedTestRoot, expired,
             QStringLiteral("ověřeny (testovací kořen), certifikát platil do 30. 6. 2030")},
            {Overall::Failed, {}, QStringLiteral("neověřeny")},
    };
    for (const Case &c : cases) {
        DownloadRecord record = sampleDownload(QStringLiteral("CZ1"), utc(2026, 11, 12, 8, 5), QStringLiteral("/a"));
        record.verdict = c.verdict;
        record.certificateExpiredOn = c.expiredOn;
        DownloadsModel model;
        model.setRows({record});
        EXPECT_EQ(model.data(model.index(0, DownloadsModel::Verification)).toString(), c.text);
    }
}

} // namespace
