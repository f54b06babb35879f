/*
 * Turns a driver's recorded days into one row per calendar day and paints them, either in the
 * widget or into an image. activityChartRows builds the rows, and setRows hands them to the chart.
 * Every size query and every paint recomputes a Metrics from the current font, so the layout
 * follows font changes without stored state. paint draws the legend, then an hour header, then the
 * rows from top to bottom, and leaves each bar to paintRow and the legend to paintLegend.
 * legendHeight and paintLegend wrap the legend by the same rule, so the room reserved matches the
 * lines drawn.
 */
#include "app/window/ActivityChart.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <map>

namespace {

// This order is shared by the legend's texts, the widths in Metrics::legendEntries and the
// swatches of paintLegend, which match one another by index.
constexpr std::array<Activity, 4> Activities{Activity::Driving, Activity::Work, Activity::Availability,
                                             Activity::BreakRest};

QDate utcDate(std::uint32_t timeReal)
{
    // Integer division drops the time of day, so every second within one UTC day gives the same
    // date.
    return QDate(1970, 1, 1).addDays(timeReal / SecondsPerDay);
}

// The share of the bar's height: the more the driver is at work, the taller.
double heightShare(Activity activity)
{
    switch (activity) {
    case Activity::Driving:
        return 1.0;
    case Activity::Work:
        return 0.75;
    case Activity::Availability:
        return 0.5;
    case Activity::BreakRest:
        return 0.3;
    }
    // Only a value outside the four listed activities reaches here; it gets the lowest bar, like a
    // break.
    return 0.3;
}

// The activities' names, then the sign of a time without the card.
std::vector<QString> legendTexts()
{
    // One text per entry of Activities, in that order, and then one more, which paintLegend takes
    // as the hatched entry.
    std::vector<QString> texts;
    for (const Activity activity : Activities)
        texts.push_back(ActivityChart::name(activity));
    texts.push_back(QStringLiteral("bez karty"));
    return texts;
}

QString hoursText(int minutes)
{
    // Hours are not padded but minutes always take two digits: 135 minutes gives "2:15" and 600
    // gives "10:00".
    return QStringLiteral("%1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

std::vector<ActivityChartRow> activityChartRows(const DriverActivity &activity, int dayCount)
{
    std::vector<ActivityChartRow> rows;
    // With no recorded days, or a count of zero or less, there are no rows at all rather than a
    // column of empty days.
    if (activity.days.empty() || dayCount <= 0)
        return rows;
    // emplace keeps the first day met for a date, so a later day with the same UTC date is
    // ignored.
    std::map<QDate, const ActivityDay *> byDate;
    for (const ActivityDay &day : activity.days)
        byDate.emplace(utcDate(day.date), &day);
    // The first day in the list is taken as the newest and rows count back from its date: with
    // dayCount 28 and a first day of 12 March, the rows run from 12 March down to 14 February.
    const QDate newest = utcDate(activity.days.front().date);
    for (int back = 0; back < dayCount; ++back) {
        ActivityChartRow row;
        row.date = newest.addDays(-back);
        const auto found = byDate.find(row.date);
        // A date with no day in the map keeps recorded false and no intervals, which paintRow
        // marks as having no record.
        if (found != byDate.end()) {
            row.recorded = true;
            row.intervals = activityIntervals(*found->second);
            row.totals = activityTotals(*found->second);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

struct ActivityChart::Metrics
{
    int margin;
    // One row and also one legend line; the bar is centred inside it with room to spare.
    int rowHeight;
    int barHeight;
    int headerHeight;
    int endWidth; // the date and the totals
    std::vector<int> legendEntries; // the width of each entry of the legend
    // The narrowest the bar may be; paint never goes below it and the size hints include it.
    int minimumBar;
};

ActivityChart::ActivityChart(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ActivityChartView"));
    // paint fills its whole area with the palette's base first, so Qt need not clear the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height depends on how many lines the legend wraps into at a given width, which
    // heightForWidth supplies.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ActivityChart::setRows(std::vector<ActivityChartRow> rows)
{
    m_rows = std::move(rows);
    // The row count changes the height from heightAt, so the layout is asked to resize before the
    // repaint.
    updateGeometry();
    update();
}

QString ActivityChart::totalsText(const ActivityTotals &totals)
{
    return QStringLiteral("Ř %1 P %2").arg(hoursText(totals.driving), hoursText(totals.work));
}

QString ActivityChart::dateText(const QDate &date)
{
    // Indexed by dayOfWeek() - 1, because QDate counts Monday as 1 and Sunday as 7.
    static const std::array<const char16_t *, 7> Weekdays{u"po", u"út", u"st", u"čt", u"pá", u"so", u"ne"};
    return QStringLiteral("%1 %2. %3.")
            .arg(QString::fromUtf16(Weekdays[static_cast<std::size_t>(date.dayOfWeek() - 1)]))
            .arg(date.day())
            .arg(date.month());
}

QString ActivityChart::rowText(std::size_t row) const
{
    // A row out of range gives an empty string rather than an error.
    if (row >= m_rows.size())
        return {};
    const ActivityChartRow &r = m_rows[row];
    return dateText(r.date) + QLatin1Char(' ') + (r.recorded ? totalsText(r.totals) : QStringLiteral("bez záznamu"));
}

QColor ActivityChart::colour(Activity activity)
{
    switch (activity) {
    case Activity::Driving:
        return QColor(0xC6, 0x28, 0x28);
    case Activity::Work:
        return QColor(0xEF, 0x9A, 0x1A);
    case Activity::Availability:
        return QColor(0x1E, 0x6F, 0xC8);
    case Activity::BreakRest:
        return QColor(0x3E, 0x9A, 0x48);
    }
    return Qt::gray;
}

QString ActivityChart::name(Activity activity)
{
    switch (activity) {
    case Activity::Driving:
        return QStringLiteral("řízení (Ř)");
    case Activity::Work:
        return QStringLiteral("práce (P)");
    case Activity::Availability:
        return QStringLiteral("pohotovost");
    case Activity::BreakRest:
        return QStringLiteral("odpočinek");
    }
    return {};
}

ActivityChart::Metrics ActivityChart::metrics(const QFontMetrics &font) const
{
    Metrics m{};
    // The margin is a third of the line height, but never under 4 px.
    m.margin = std::max(4, font.height() / 3);
    m.rowHeight = font.height() + m.margin;
    m.barHeight = font.height();
    m.headerHeight = font.height() + m.margin;
    // Measured on a long date and the widest totals, so the row ends do not clip; three margins
    // separate the bar, the date and the totals.
    m.endWidth = font.horizontalAdvance(QStringLiteral("st 30. 12."))
            + font.horizontalAdvance(QStringLiteral("Ř 24:00 P 24:00")) + 3 * m.margin;
    // One slot per hour, each at least one digit wide and never under 6 px, so the bar is never
    // narrower than 144 px.
    m.minimumBar = 24 * std::max(6, font.horizontalAdvance(QLatin1Char('0')));
    for (const QString &text : legendTexts())
        m.legendEntries.push_back(m.barHeight + font.horizontalAdvance(text) + 3 * m.margin);
    return m;
}

// The legend's entries flow into as many lines as the width asks for.
int ActivityChart::legendHeight(const Metrics &m, int width) const
{
    // A greedy wrap: an entry starts a new line only if the line already holds something and the
    // entry would pass the width less both margins, so an over-wide entry still gets a line of its
    // own. With 292 px usable and entries of 120 px, the running widths are 120, 240 and then 360,
    // so the third entry wraps and the height is two rows plus a margin.
    int lines = 1;
    int x = 0;
    for (const int entry : m.legendEntries) {
        if (x > 0 && x + entry > width - 2 * m.margin) {
            ++lines;
            x = 0;
        }
        x += entry;
    }
    return lines * m.rowHeight + m.margin;
}

int ActivityChart::heightAt(const Metrics &m, int width) const
{
    // Room is kept for at least Days rows, so an empty chart already has the height it will have
    // when filled.
    const int rows = std::max<int>(Days, static_cast<int>(m_rows.size()));
    return legendHeight(m, width) + m.headerHeight + rows * m.rowHeight;
}

QSize ActivityChart::sizeHint() const
{
    const Metrics m = metrics(fontMetrics());
    // This is the narrowest width that fits the minimum bar and the row ends; minimumSizeHint
    // returns the same, so a narrower scroll area scrolls rather than squeezing the chart.
    const int width = 2 * m.margin + m.minimumBar + m.endWidth;
    return {width, heightAt(m, width)};
}

QSize ActivityChart::minimumSizeHint() const
{
    return sizeHint();
}

bool ActivityChart::hasHeightForWidth() const
{
    return true;
}

int ActivityChart::heightForWidth(int width) const
{
    const Metrics m = metrics(fontMetrics());
    // A narrower width is treated as the minimum, matching paint, which never draws a bar under
    // minimumBar.
    return heightAt(m, std::max(width, 2 * m.margin + m.minimumBar + m.endWidth));
}

void ActivityChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole rect is painted whatever region the event names, as the opaque attribute requires.
    paint(painter, rect());
}

QImage ActivityChart::toImage() const
{
    // A widget that has never been shown may not have its final size yet, so the size hint is used
    // instead.
    const QSize size = isVisible() ? this->size() : sizeHint();
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // A painter on a QImage does not take the widget's font by itself; without this line the
    // metrics, and so the layout, could differ from the screen.
    painter.setFont(font());
    paint(painter, QRect(QPoint(0, 0), size));
    return image;
}

void ActivityChart::paint(QPainter &painter, const QRect &area) const
{
    // Metrics come from the painter's font, so the screen and the image are each laid out from the
    // font they are drawn with.
    const Metrics m = metrics(painter.fontMetrics());
    painter.fillRect(area, palette().base());
    const int left = area.left() + m.margin;
    // The bar gets whatever width is left after the margins and the row ends, but never less than
    // minimumBar.
    const int barWidth = std::max(m.minimumBar, area.width() - 2 * m.margin - m.endWidth);
    // Maps minutes since UTC midnight linearly onto the bar; multiplying before dividing keeps
    // integer precision.
    const auto xOf = [&](int minute) {
        return left + barWidth * minute / MinutesPerDay;
    };

    // The legend first, so that it is in sight with the newest days; then the hours, with the time
    // zone the card keeps them in.
    const int legend = legendHeight(m, area.width());
    paintLegend(painter, m, QRect(left, area.top(), area.width() - 2 * m.margin, legend));
    const int top = area.top() + legend;
    painter.setPen(palette().text().color());
    for (int hour = 0; hour <= 24; hour += 6) {
        const QString text = QString::number(hour);
        const int width = painter.fontMetrics().horizontalAdvance(text);
        // Each label is centred on its hour, then clamped so that "0" does not start left of the
        // area and "24" does not end past the bar's right end.
        const int x = std::clamp(xOf(hour * 60) - width / 2, area.left(), left + barWidth - width);
        painter.drawText(QRect(x, top, width, m.headerHeight), Qt::AlignVCenter, text);
    }
    painter.drawText(QRect(left + barWidth + 2 * m.margin, top, m.endWidth, m.headerHeight), Qt::AlignVCenter,
                     QStringLiteral("čas UTC"));

    int y = top + m.headerHeight;
    // Rows follow m_rows order, each one rowHeight below the last, with the bar centred vertically
    // in its row.
    for (std::size_t i = 0; i < m_rows.size(); ++i, y += m.rowHeight) {
        const QRect bar(left, y + (m.rowHeight - m.barHeight) / 2, barWidth, m.barHeight);
        paintRow(painter, bar, m_rows[i]);
        painter.setPen(palette().text().color());
        painter.drawText(QRect(bar.right() + 2 * m.margin, y, m.endWidth, m.rowHeight), Qt::AlignVCenter, rowText(i));
    }
}

void ActivityChart::paintRow(QPainter &painter, const QRect &bar, const ActivityChartRow &row) const
{
    const QColor grid = palette().mid().color();
    // The bar's unfilled minutes show alternateBase, which sets the day apart from the page's
    // base.
    painter.fillRect(bar, palette().alternateBase());
    const auto xOf = [&](int minute) {
        return bar.left() + bar.width() * minute / MinutesPerDay;
    };
    // For an unrecorded row the placeholder text is drawn and the loop below runs too; rows from
    // activityChartRows give it no intervals in that case.
    if (!row.recorded) {
        painter.setPen(palette().placeholderText().color());
        painter.drawText(bar, Qt::AlignCenter, QStringLiteral("bez záznamu"));
    }
    for (const ActivityInterval &interval : row.intervals) {
        // Bars stand on the bar's bottom edge at their activity's share of its height, with at
        // least 2 px so the lowest activity stays visible on a very short bar.
        const int height = std::max(2, static_cast<int>(bar.height() * heightShare(interval.activity)));
        // A QRect built from two points includes both corners, so it is exactly height pixels
        // tall. The right edge stops one pixel before the next interval's start but never falls
        // left of its own start, so even a zero-length interval is one pixel wide.
        const QRect piece(QPoint(xOf(interval.begin), bar.bottom() - height + 1),
                          QPoint(std::max(xOf(interval.begin), xOf(interval.end) - 1), bar.bottom()));
        // Without the card the activity was entered by hand or is not known: hatched, not solid.
        painter.fillRect(
                piece, QBrush(colour(interval.activity), interval.cardInserted ? Qt::SolidPattern : Qt::BDiagPattern));
    }
    // Dotted lines at 6, 12 and 18 h; the frame's edges stand for 0 and 24.
    painter.setPen(QPen(grid, 1, Qt::DotLine));
    for (int hour = 6; hour < 24; hour += 6)
        painter.drawLine(xOf(hour * 60), bar.top(), xOf(hour * 60), bar.bottom());
    painter.setPen(grid);
    // A rect drawn with a 1 px pen reaches one pixel past its right and bottom edges, so it is
    // shrunk by one to stay on the bar.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
}

void ActivityChart::paintLegend(QPainter &painter, const Metrics &m, const QRect &area) const
{
    struct Entry
    {
        QBrush brush;
        QString text;
        double share;
    };
    const std::vector<QString> texts = legendTexts();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < Activities.size(); ++i)
        entries.push_back({QBrush(colour(Activities[i])), texts[i], heightShare(Activities[i])});
    // The entry for time without the card is hatched in the text colour at full height: it shows
    // the hatching, not an activity's colour.
    entries.push_back({QBrush(palette().text().color(), Qt::BDiagPattern), texts.back(), 1.0});

    const int swatch = m.barHeight;
    int x = area.left();
    int y = area.top();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        // Widths come from Metrics in the order of legendTexts, which is the order of entries
        // here.
        const int width = m.legendEntries[i];
        // The same wrap rule as legendHeight: area.width() here equals the width less both margins
        // there.
        if (x > area.left() && x - area.left() + width > area.width()) {
            x = area.left();
            y += m.rowHeight;
        }
        const int height = std::max(2, static_cast<int>(swatch * entry.share));
        // Each swatch's bottom sits half a swatch below the line's middle, so swatches stand on a
        // common base like the bars, each at its activity's height.
        painter.fillRect(QRect(x, y + (m.rowHeight + swatch) / 2 - height, swatch, height), entry.brush);
        painter.setPen(palette().text().color());
        painter.drawText(QRect(x + swatch + m.margin, y, width, m.rowHeight), Qt::AlignVCenter, entry.text);
        x += width;
    }
}
