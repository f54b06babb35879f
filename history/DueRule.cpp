/*
 * Applies the 28-day rule by comparing calendar dates in the given zone. isDownloadDue, the texts
 * and nextDueDate all build on daysSinceDownload or on the same local date, so they agree on the
 * day a card becomes due.
 */
#include "history/DueRule.h"

std::optional<int> daysSinceDownload(const std::optional<QDateTime> &lastComplete, const QDateTime &now,
                                     const QTimeZone &zone)
{
    if (!lastComplete || !lastComplete->isValid())
        return std::nullopt;
    // Calendar dates, not 24-hour periods: a day of 23 or 25 hours at a clock change is one day,
    // and a download at 23:50 is a day old at 00:10.
    const QDate from = lastComplete->toTimeZone(zone).date();
    const QDate to = now.toTimeZone(zone).date();
    // The result is negative when now falls on an earlier date than the download, and such a card
    // counts as not due.
    return static_cast<int>(from.daysTo(to));
}

bool isDownloadDue(const std::optional<QDateTime> &lastComplete, const QDateTime &now, const QTimeZone &zone)
{
    const std::optional<int> days = daysSinceDownload(lastComplete, now, zone);
    // A card with no complete download counts as due. A card downloaded on the 1st has 27 days on
    // the 28th and is not due; on the 29th it has 28 days and is due.
    return !days || *days >= DownloadPeriodDays;
}

QString lastDownloadText(const std::optional<QDateTime> &lastComplete, const QTimeZone &zone)
{
    if (!lastComplete || !lastComplete->isValid())
        return QStringLiteral("dosud nevyčtena");
    return QStringLiteral("naposledy vyčteno ") + czechDate(lastComplete->toTimeZone(zone).date());
}

QString dueText(const std::optional<QDateTime> &lastComplete, const QDateTime &now, const QTimeZone &zone)
{
    return isDownloadDue(lastComplete, now, zone) ? QStringLiteral("kartu je nutné vyčíst") : QString();
}

QString cardHistoryLine(const std::optional<QDateTime> &lastComplete, const QDateTime &now, const QTimeZone &zone)
{
    const QString due = dueText(lastComplete, now, zone);
    const QString last = lastDownloadText(lastComplete, zone);
    return due.isEmpty() ? last : last + QStringLiteral(", ") + due;
}

std::optional<QDate> nextDueDate(const std::optional<QDateTime> &lastComplete, const QTimeZone &zone)
{
    if (!lastComplete || !lastComplete->isValid())
        return std::nullopt;
    // This is the first day on which isDownloadDue returns true: the 1st plus 28 days is the 29th.
    return lastComplete->toTimeZone(zone).date().addDays(DownloadPeriodDays);
}
