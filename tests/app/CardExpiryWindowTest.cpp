// The card's expiry in the window, on the fake PC/SC layer and a fixed clock: the card tab's line
// in each of its cases, its colour, and the Historie tab's drivers in the order their cards run out.
#include "app/window/CardPage.h"
#include "app/window/MainUnit.h"
#include "history/DriversModel.h"
#include "history/HistoryStore.h"
#include "support/FakePcsc.h"
#include "support/ModelCard.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The CHANGED bit marks a notice as news to the window; each test ORs an event count into the high
// 16 bits, as pcsc-lite does, so the window can tell a new card from the one already shown.
constexpr DWORD Present = SCARD_STATE_PRESENT | SCARD_STATE_CHANGED;
constexpr DWORD Empty = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;

// WCAG 2's contrast ratio; small text wants at least 4.5.
double contrast(const QColor &a, const QColor &b)
{
    // This is the sRGB luminance, with each channel linearised first. The ratio runs from 1 to 21:
    // for white against black it is (1 + 0.05) / (0 + 0.05) = 21.
    const auto luminance = [](const QColor &colour) {
        const auto linear = [](double c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour always goes on top, so the argument order does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class CardExpiryWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        // Whatever the window or the history keeps under the user's data directory lands in a
        // fresh directory for each test. The drivers table therefore starts with no rows from
        // other tests.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        FakePcsc::reset();
        FakePcsc::setCard([this](const std::vector<std::uint8_t> &command) { return card.answer(command); });
    }

    // The window is destroyed here, before the fixture's members, while the fake card and the data
    // directory it may still use are alive.
    void TearDown() override { form.reset(); }

    // EF Identification with cardExpiryDate at 00:00 UTC of the day.
    void giveCardExpiry(const QDate &expiry)
    {
        std::vector<std::uint8_t> file = identificationFile();
        // Writes the expiry as big-endian seconds into bytes 61 to 64 of the file. A value of
        // 0x12345678 becomes 12 34 56 78, because i = 0 shifts by 24 and takes the top byte.
        const auto seconds = static_cast<std::uint32_t>(expiry.startOfDay(QTimeZone::utc()).toSecsSinceEpoch());
        for (int i = 0; i < 4; ++i)
            file[static_cast<std::size_t>(61 + i)] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
        card.files[0x0520] = file;
    }

    void openWindow()
    {
        form = std::make_unique<TMainForm>();
        // The window counts days against this fixed instant, not the wall clock.
        form->setDownloadClock([this] { return now.toLocalTime(); });
        form->show();
        // A notice is only queued once the monitor is blocked in exactly one wait, so none is
        // lost.
        ASSERT_TRUE(QTest::qWaitFor([] { return FakePcsc::waitingCalls() == 1; }));
    }

    void notice(DWORD state)
    {
        // The monitor has taken the event only when it has returned from its wait and begun the
        // next one. processEvents then delivers the notice to the window, and the last wait lets
        // the identification it starts finish.
        const int before = FakePcsc::countCalls("SCardGetStatusChange");
        FakePcsc::queueStatusEvent({SCARD_S_SUCCESS, state});
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return FakePcsc::countCalls("SCardGetStatusChange") > before && FakePcsc::waitingCalls() == 1;
        }));
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->isBusy(); }));
    }

    QTemporaryDir data;
    // Half past nine local time on 10 December 2026, kept in UTC. 9 January 2027 is 21 + 9 = 30
    // days later, which is the "30 days" case.
    QDateTime now = QDateTime(QDate(2026, 12, 10), QTime(9, 30), Qt::LocalTime).toUTC();
    ModelCard card;
    std::unique_ptr<TMainForm> form;
};

TEST_F(CardExpiryWindow, TheCardTabShowsTheExpiryAndWarnsFromAMonthBefore)
{
    struct Case
    {
        const char *name;
        QDate expiry;
        QString line;
        bool warning;
    };
    const Case cases[] = {
            {"far", QDate(2027, 3, 12), QStringLiteral("platnost karty do 12. 3. 2027"), false},
            {"30 days", QDate(2027, 1, 9), QStringLiteral("platnost karty končí za 30 dní"), true},
            {"1 day", QDate(2026, 12, 11), QStringLiteral("platnost karty končí zítra"), true},
            {"today", QDate(2026, 12, 10), QStringLiteral("platnost karty končí dnes"), true},
            {"past", QDate(2026, 12, 9), QStringLiteral("platnost karty skončila 9. 12. 2026"), true},
    };
    openWindow();
    auto *page = form->findChild<CardPage *>();
    ASSERT_NE(page, nullptr);
    // The label's colour before any card is seen, used to tell a warning from the usual text.
    const QColor usual = page->CardExpiryLabel->palette().color(QPalette::WindowText);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        giveCardExpiry(c.expiry);
        // Every case puts the card in and takes it out again. Each expiry is therefore read
        // afresh, and the label is shown to clear after each one.
        notice(Present | 0x10000);
        ASSERT_EQ(form->CardInfoLabel->text(), QStringLiteral("JAN NOVAK"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->CardExpiryLabel->text().isEmpty(); }));
        EXPECT_EQ(page->CardExpiryLabel->text(), c.line);
        // The history's line stays as it was, above the expiry.
        EXPECT_EQ(form->CardHistoryLabel->text(), QStringLiteral("dosud nevyčtena, kartu je nutné vyčíst"));
        const QColor shown = page->CardExpiryLabel->palette().color(QPalette::WindowText);
        // A warning is shown only as a change of colour, so a changed colour is what marks a
        // warning case.
        EXPECT_EQ(shown != usual, c.warning);
        // 4.5 is the contrast that small text needs, as the contrast helper's comment states.
        EXPECT_GE(contrast(shown, page->CardExpiryLabel->palette().color(QPalette::Window)), 4.5);

        notice(Empty | 0x20000);
        EXPECT_EQ(page->CardExpiryLabel->text(), QString());
        EXPECT_EQ(page->CardExpiryLabel->palette().color(QPalette::WindowText), usual);
    }
}

// Light and dark desktop themes alike: the warning reads as well as the window's own text must.
TEST(CardExpiryColour, StaysLegibleOnLightAndDarkWindows)
{
    // Three light greys and three dark backgrounds, from white down to black.
    for (const QColor &window : {QColor(0xFF, 0xFF, 0xFF), QColor(0xEF, 0xEF, 0xEF), QColor(0xDA, 0xDA, 0xDA),
                                 QColor(0x31, 0x36, 0x3B), QColor(0x1E, 0x1E, 0x1E), QColor(0x00, 0x00, 0x00)}) {
        SCOPED_TRACE(window.name().toStdString());
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        // The warning colour is worked out from the palette, so each background is checked on its
        // own.
        EXPECT_GE(contrast(CardPage::warningColour(palette), window), 4.5);
    }
}

// Whose card runs out next: a click on the column's header puts it first; a card that told no
// expiry stays last whichever way the column is sorted.
TEST_F(CardExpiryWindow, TheDriversTableSortsByTheCardsExpiry)
{
    {
        // The store lives only in this block and is gone before the window opens the same history.
        HistoryStore store(HistoryStore::defaultPath());
        const auto note = [&](const char *number, const QDate &expiry) {
            CardIdentity identity{0x0C, QString::fromLatin1(number), QStringLiteral("NOVÁK"), QStringLiteral("JAN")};
            identity.expiry = expiry;
            ASSERT_TRUE(store.noteIdentified(identity, now).ok());
        };
        note("CZ-2029", QDate(2029, 5, 1));
        // An invalid QDate stands for a card that told no expiry; its cell reads empty.
        note("CZ-NONE", QDate());
        note("CZ-2027", QDate(2027, 1, 9));
        note("CZ-2028", QDate(2028, 2, 1));
    }
    openWindow();
    form->PageControl1->setCurrentWidget(form->HistorySheet);
    QAbstractItemModel *drivers = form->HistoryDriversView->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return drivers->rowCount() == 4; }));
    EXPECT_EQ(drivers->headerData(DriversModel::CardExpiry, Qt::Horizontal).toString(),
              QStringLiteral("Platnost karty do"));
    const auto order = [&] {
        QStringList rows;
        for (int row = 0; row < drivers->rowCount(); ++row)
            rows.append(drivers->index(row, DriversModel::CardNumber).data().toString() + u'='
                        + drivers->index(row, DriversModel::CardExpiry).data().toString());
        return rows.join(u' ');
    };
    QHeaderView *header = form->HistoryDriversView->horizontalHeader();
    const auto clickHeader = [&] {
        // Five pixels into the section, at half the header's height, so the click lands on the
        // column and not on its border.
        const int x = header->sectionViewportPosition(DriversModel::CardExpiry) + 5;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    // The first click may sort either way, so a second click makes the order ascending.
    clickHeader();
    if (header->sortIndicatorOrder() != Qt::AscendingOrder)
        clickHeader();
    // The card with no expiry comes last here and again after the next click reverses the order.
    EXPECT_EQ(order(), QStringLiteral("CZ-2027=9. 1. 2027 CZ-2028=1. 2. 2028 CZ-2029=1. 5. 2029 CZ-NONE="));
    clickHeader();
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(order(), QStringLiteral("CZ-2029=1. 5. 2029 CZ-2028=1. 2. 2028 CZ-2027=9. 1. 2027 CZ-NONE="));
}

} // namespace
