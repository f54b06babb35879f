#pragma once

// The driver's last 28 days as a picture: a row a day, newest at the top, 24 hours (UTC, as the
// card records them) across; each activity in its colour and at its own height, so that the rows
// read without the colours too; at the row's end the date and the totals of driving and work.

#include "cardmodel/DriverActivity.h"

#include <QDate>
#include <QImage>
#include <QWidget>

#include <vector>

struct ActivityChartRow
{
    QDate date; // UTC
    bool recorded = false; // false: the card holds no record of the day
    ActivityTotals totals;
    std::vector<ActivityInterval> intervals;
};

// The `dayCount` calendar days up to the newest recorded one, newest first.
std::vector<ActivityChartRow> activityChartRows(const DriverActivity &activity, int dayCount);

class ActivityChart : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Days = 28;

    explicit ActivityChart(QWidget *parent = nullptr);

    void setRows(std::vector<ActivityChartRow> rows);
    const std::vector<ActivityChartRow> &rows() const { return m_rows; }

    // "Ř 9:15 P 2:10": driving (řízení) and work (práce).
    static QString totalsText(const ActivityTotals &totals);
    // "po 12. 3."
    static QString dateText(const QDate &date);
    // What the row's end says: the date and the totals, or that the day has no record.
    QString rowText(std::size_t row) const;
    static QColor colour(Activity activity);
    static QString name(Activity activity);

    // The picture as the widget shows it, at the widget's size (its size hint before it is shown).
    QImage toImage() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Metrics;
    Metrics metrics(const QFontMetrics &font) const;
    int legendHeight(const Metrics &m, int width) const;
    int heightAt(const Metrics &m, int width) const;
    void paint(QPainter &painter, const QRect &area) const;
    void paintRow(QPainter &painter, const QRect &bar, const ActivityChartRow &row) const;
    void paintLegend(QPainter &painter, const Metrics &m, const QRect &area) const;

    std::vector<ActivityChartRow> m_rows;
};
