#pragma once

// The card tab's line about the card's own validity: the date while it is far, the days left from
// a month before, and that it has ended after. The last two want the office's attention.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// The line counts the days left from this many days before the expiry.
inline constexpr int ExpiryNoticeDays = 30;

struct ExpiryLine
{
    QString text; // empty when the card records no expiry
    bool warning = false; // ending soon or ended

    friend bool operator==(const ExpiryLine &, const ExpiryLine &) = default;
};

// expiry: the last day of the card's validity; today is now's date in the office's calendar.
ExpiryLine cardExpiryLine(const QDate &expiry, const QDateTime &now,
                          const QTimeZone &zone = QTimeZone::systemTimeZone());
