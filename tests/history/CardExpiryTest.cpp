#include "history/CardExpiry.h"

#include <gtest/gtest.h>

namespace {

const QTimeZone Prague("Europe/Prague");

struct ExpiryCase
{
    const char *name;
    QDateTime now; // in Prague
    QString text;
    bool warning;
};

// Days are counted from the office's calendar date to the card's last day, whatever the hour.
TEST(CardExpiry, TheLineAcrossTheMonthBeforeAndAfter)
{
    const QDate expiry(2027, 3, 12);
    const auto at = [](int month, int day, int hour = 12, int minute = 0) {
        return QDateTime(QDate(2027, month, day), QTime(hour, minute), Prague);
    };
    const ExpiryCase cases[] = {
            {"far", at(1, 1), QStringLiteral("platnost karty do 12. 3. 2027"), false},
            {"31 days", at(2, 9), QStringLiteral("platnost karty do 12. 3. 2027"), false},
            {"30 days", at(2, 10), QStringLiteral("platnost karty končí za 30 dní"), true},
            {"5 days", at(3, 7), QStringLiteral("platnost karty končí za 5 dní"), true},
            {"4 days", at(3, 8), QStringLiteral("platnost karty končí za 4 dny"), true},
            {"2 days", at(3, 10), QStringLiteral("platnost karty končí za 2 dny"), true},
            {"1 day, late at night", at(3, 11, 23, 59), QStringLiteral("platnost karty končí zítra"), true},
            // 00:30 in Prague is still the 11th in UTC.
            {"today, just after midnight", at(3, 12, 0, 30), QStringLiteral("platnost karty končí dnes"), true},
            {"today, evening", at(3, 12, 23, 0), QStringLiteral("platnost karty končí dnes"), true},
            {"the day after", at(3, 13, 0, 5), QStringLiteral("platnost karty skončila 12. 3. 2027"), true},
            {"long past", QDateTime(QDate(2030, 1, 1), QTime(8, 0), Prague),
             QStringLiteral("platnost karty skončila 12. 3. 2027"), true},
    };
    for (const ExpiryCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ExpiryLine line = cardExpiryLine(expiry, c.now.toUTC(), Prague);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.warning, c.warning);
    }
}

TEST(CardExpiry, ACardThatRecordsNoExpiryHasNoLine)
{
    EXPECT_EQ(cardExpiryLine(QDate(), QDateTime(QDate(2027, 1, 1), QTime(8, 0), Prague), Prague), ExpiryLine{});
}

} // namespace
