// The driver's activities: the decoder over the largest Driver Activity Data (a buffer of 13,776
// bytes, as DF Tachograph_G2 has and the simulated card fills), target < 5 ms; and drawing the
// last 28 days of it into a picture at the window's default size, target < 50 ms.
#include "support/BenchOptions.h"
#include "support/Statistics.h"
#include "support/TextTable.h"

#include "app/window/ActivityChart.h"
#include "cardmodel/DriverActivity.h"
#include "tools/vcard/ActivityPlan.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
// The 13,776-byte buffer named above plus 4 more bytes; both plans below fill only FileSize - 4 of
// it.
constexpr std::size_t FileSize = 13780;

// Milliseconds as a double, so decodings well under a millisecond keep their fractions.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every record with a change each quarter of an hour: the fewest, longest days.
vcard::Bytes densestDays()
{
    std::vector<vcard::PlannedDay> days;
    std::size_t used = 0;
    // A day is added only while another full day still fits by the test's own reckoning of 12
    // bytes plus 2 per change: with 96 changes that is 204 bytes, so if recordLength agrees, 67
    // days go in (67 × 204 = 13,668) and a 68th (13,872) would pass 13,776.
    for (std::uint32_t date = 1'700'006'400; used + 12 + 2 * 96 <= FileSize - 4; date += 86400) {
        vcard::PlannedDay day;
        day.date = date;
        for (std::uint16_t minute = 0; minute < 1440; minute += 15)
            day.changes.push_back({minute, static_cast<std::uint8_t>(minute / 15 % 4), true});
        used += day.recordLength();
        days.push_back(std::move(day));
    }
    return vcard::activityFile(FileSize, days, 5000);
}

} // namespace

int main(int argc, char **argv)
{
    // Draws without a display unless the caller chose a platform; this has to happen before
    // QApplication is built for Qt to see it.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    BenchOptions options("Decodes the largest Driver Activity Data and draws its last 28 days.",
                         {{"runs", "N", "200", "decodings and drawings per file"}});
    options.parse(argc, argv);
    const long runs = options.integer("runs");
    // With no runs there would be nothing to take a median of; exit code 2 marks bad options.
    if (runs <= 0) {
        std::fprintf(stderr, "--runs must be positive\n");
        return 2;
    }

    struct Scenario
    {
        const char *name;
        vcard::Bytes file;
    };
    const Scenario scenarios[] = {
            {"simulated card, records across the end",
             vcard::activityFile(FileSize, vcard::planActivityDays(11, 1'735'000'000, FileSize - 4), 9000)},
            {"a change every 15 minutes", densestDays()},
    };

    ActivityChart chart;
    TextTable table({"file", "days", "changes", "decode median ms", "decode max ms", "draw median ms", "draw max ms"});
    double worstDecode = 0;
    double worstDraw = 0;
    for (const Scenario &scenario : scenarios) {
        std::vector<double> decodes;
        std::vector<double> draws;
        DriverActivity activity;
        // activity keeps only the last decoding; that one is checked for a problem and drawn
        // below.
        for (long run = 0; run < runs; ++run) {
            const Clock::time_point start = Clock::now();
            activity = decodeDriverActivity(scenario.file);
            decodes.push_back(millisecondsSince(start));
        }
        if (!activity.problem.empty()) {
            std::fprintf(stderr, "%s: %s\n", scenario.name, activity.problem.c_str());
            return 1;
        }
        std::size_t changes = 0;
        for (const ActivityDay &day : activity.days)
            changes += day.changes.size();
        for (long run = 0; run < runs; ++run) {
            const Clock::time_point start = Clock::now();
            // Each timed drawing includes turning the decoded days into chart rows, not only the
            // painting.
            chart.setRows(activityChartRows(activity, ActivityChart::Days));
            const QImage image = chart.toImage();
            draws.push_back(millisecondsSince(start));
            // A null image means nothing was drawn; the benchmark ends with 1 and prints no
            // message.
            if (image.isNull())
                return 1;
        }
        // The targets are judged on the worse of the scenarios' medians, not on the maxima that
        // the table also shows.
        worstDecode = std::max(worstDecode, median(decodes));
        worstDraw = std::max(worstDraw, median(draws));
        table.addRow({scenario.name, std::to_string(activity.days.size()), std::to_string(changes),
                      TextTable::format("%.3f", median(decodes)), TextTable::format("%.3f", maximum(decodes)),
                      TextTable::format("%.2f", median(draws)), TextTable::format("%.2f", maximum(draws))});
    }
    // Read after the runs only to print the picture's size.
    const QSize size = chart.sizeHint();
    std::printf("Driver Activity Data of %zu bytes, %ld runs each; drawing: the 28 rows and the legend into a\n"
                "%d x %d picture (the chart's size at the default font).\n\n",
                FileSize, runs, size.width(), size.height());
    table.print();
    std::printf("\ntarget decode < 5 ms: %s (worst median %.3f ms)\n", worstDecode < 5 ? "met" : "NOT MET",
                worstDecode);
    std::printf("target draw 28 days < 50 ms: %s (worst median %.2f ms)\n", worstDraw < 50 ? "met" : "NOT MET",
                worstDraw);
    // Exits 0 even when a target is not met: the verdict is only printed.
    return 0;
}
