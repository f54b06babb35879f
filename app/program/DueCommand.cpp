/*
 * Lists the cards due for a download from a history store: runDueCommand finds the history named
 * by the settings and opens it read-only, then printDueCards builds one tab-separated line per
 * card and prints them sorted. Both return 0 on success and 2 with a message on err when the
 * history cannot be found, opened or read.
 */
#include "app/program/DueCommand.h"

#include "app/settings/SettingsLocation.h"
#include "app/settings/SettingsStore.h"
#include "history/DueRule.h"

#include <QTimeZone>

#include <algorithm>
#include <ostream>

int printDueCards(HistoryStore &store, int days, const QDateTime &now, std::ostream &out, std::ostream &err)
{
    StoreResult<std::vector<CardLastDownload>> cards = store.lastDownloads();
    if (!cards.ok()) {
        err << "korvan --due: " << cards.error.toStdString() << '\n';
        return 2;
    }
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Today is the calendar date in the system time zone, so the days left count local days.
    const QDate today = now.toTimeZone(zone).date();
    struct Line
    {
        std::optional<QDate> due;
        QString text;
    };
    std::vector<Line> lines;
    for (const CardLastDownload &card : cards.value) {
        const std::optional<QDate> due = nextDueDate(card.timeUtc, zone);
        // Cards due beyond the limit are skipped: with days 7, a card due in 8 days is left out,
        // while one due in 7 days, today or already past is printed; a card with no due date is
        // always printed.
        if (due && today.daysTo(*due) > days)
            continue;
        QString text = card.card.cardNumber + u'\t' + card.card.holder() + u'\t';
        if (due) {
            // The date and the desk share one column, separated by a space, and an empty desk
            // shows as "-".
            text += card.timeUtc->toTimeZone(zone).date().toString(Qt::ISODate) + u' '
                    + (card.desk.isEmpty() ? QStringLiteral("-") : card.desk) + u'\t' + due->toString(Qt::ISODate)
                    + u'\t' + QString::number(today.daysTo(*due));
        } else {
            text += QStringLiteral("-\t-\t-");
        }
        lines.push_back({due, text});
    }
    // Cards with no due date come first, then the rest by ascending due date; the sort is stable,
    // so cards with the same date keep the store's order.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) {
        if (a.due.has_value() != b.due.has_value())
            return !a.due.has_value();
        return a.due && *a.due < *b.due;
    });
    for (const Line &line : lines)
        out << line.text.toStdString() << '\n';
    return 0;
}

int runDueCommand(int days, std::ostream &out, std::ostream &err)
{
    const StoredSettings settings = readSettings(settingsFilePath(), systemSettingsFilePath());
    QString error;
    const std::optional<HistoryLocation> location = HistoryLocation::fromSetting(
            settings.HistoryDatabase, settings.HistoryPassword, HistoryStore::defaultPath(), &error);
    if (!location) {
        err << "korvan --due: HistoryDatabase: " << error.toStdString() << '\n';
        return 2;
    }
    HistoryStore store(*location, {.access = HistoryStore::Access::ReadOnly});
    if (const StoreStatus opened = store.open(); !opened.ok()) {
        err << "korvan --due: " << opened.error.toStdString() << '\n';
        return 2;
    }
    return printDueCards(store, days, QDateTime::currentDateTimeUtc(), out, err);
}
