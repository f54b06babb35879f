/*
 * Checks decoding of the driver activity file, a cyclic buffer of daily records that the decoder
 * walks back from the newest record by each record's stored length of the one before. activityFile
 * writes such a file from day specs, and changed damages a copy, so each table row shows which
 * fault stops the walk and which days it still keeps. The later tests follow decoded days through
 * activityIntervals and activityTotals, end them at a download time with endActivitiesAt, and pick
 * a download's activity out of its records with activityOfDownload.
 */
#include "cardmodel/DriverActivity.h"
#include "cardmodel/DownloadActivity.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Day = 1'700'006'400; // 2023-11-15 00:00 UTC

// Packs one change: bit 13 is set when the card was not inserted, the activity starts at bit 11,
// and the minute sits in the low 11 bits, so a minute above 2047 would spill into the activity.
constexpr std::uint16_t word(Activity activity, std::uint16_t minute, bool cardInserted = true)
{
    return static_cast<std::uint16_t>((cardInserted ? 0 : 0x2000) | static_cast<unsigned>(activity) << 11 | minute);
}

// Rest until 06:00, driving to 10:30, work to 11:00, availability to 11:15, rest to the day's end.
const std::vector<std::uint16_t> Shift{word(Activity::BreakRest, 0), word(Activity::Driving, 360),
                                       word(Activity::Work, 630), word(Activity::Availability, 660),
                                       word(Activity::BreakRest, 675)};

// One day to write: its date in seconds and its change words in order.
struct DaySpec
{
    std::uint32_t date;
    std::vector<std::uint16_t> changes;
};

// The file a card writes: the days oldest first from `start` on in a buffer of `bufferSize` bytes,
// running on across its end, with both pointers set.
Bytes activityFile(std::size_t bufferSize, std::size_t start, const std::vector<DaySpec> &days)
{
    // Four header bytes come before the cyclic buffer. Bytes 0-1 hold the oldest record's position
    // and bytes 2-3 hold the newest record's position, both counted from the buffer's start.
    Bytes file(4 + bufferSize, 0);
    const auto put = [&](std::size_t position, std::uint8_t value) {
        // Every write goes through the modulo, so a record, or even its header, may run from the
        // buffer's end into its start; bufferSize must not be zero.
        file[4 + position % bufferSize] = value;
    };
    const auto put16 = [&](std::size_t position, std::size_t value) {
        put(position, static_cast<std::uint8_t>(value >> 8));
        put(position + 1, static_cast<std::uint8_t>(value));
    };
    std::size_t position = start;
    std::size_t previous = 0;
    std::size_t newest = start;
    for (std::size_t d = 0; d < days.size(); ++d) {
        // 12 header bytes plus two per change, so a day of Shift is 12 + 2 × 5 = 22 bytes.
        const std::size_t length = 12 + 2 * days[d].changes.size();
        // Each record starts with the length of the record before it, 0 for the oldest; the
        // decoder uses this to step back from the newest.
        put16(position, previous);
        put16(position + 2, length);
        put16(position + 4, days[d].date >> 16);
        put16(position + 6, days[d].date & 0xFFFF);
        put16(position + 8, 0x0100 + d); // BCD presence counter
        // Day d gets distance 100 + d, so the first day's distance is 100.
        put16(position + 10, 100 + d);
        for (std::size_t c = 0; c < days[d].changes.size(); ++c)
            put16(position + 12 + 2 * c, days[d].changes[c]);
        // With buffer 70 and start 50, three 22-byte records start at 50, 72 % 70 = 2 and 94 % 70
        // = 24. The newest pointer is then 24, and the first record covers bytes 50 to 69 and 0 to
        // 1.
        newest = position % bufferSize;
        previous = length;
        position += length;
    }
    file[0] = static_cast<std::uint8_t>(start >> 8);
    file[1] = static_cast<std::uint8_t>(start);
    file[2] = static_cast<std::uint8_t>(newest >> 8);
    file[3] = static_cast<std::uint8_t>(newest);
    return file;
}

Bytes changed(Bytes file, const std::function<void(Bytes &)> &change)
{
    // Applies the change to a copy, so a row can damage a freshly built file in one expression.
    change(file);
    return file;
}

struct WalkCase
{
    const char *name;
    Bytes file;
    std::vector<std::uint32_t> dates; // newest first
    bool problem;
};

class DriverActivityWalk : public testing::TestWithParam<WalkCase>
{
};

// The third date skips a day: the walk needs dates that fall going back, not consecutive ones.
const std::vector<DaySpec> ThreeDays{{Day, Shift}, {Day + SecondsPerDay, Shift}, {Day + 3 * SecondsPerDay, Shift}};

} // namespace

TEST_P(DriverActivityWalk, ReadsTheChainFromTheNewestRecordBack)
{
    // In the damaged rows, f[4 + 44 + k] is byte k of the newest record at position 44. k = 1 is
    // the low byte of the previous length, and k = 2 and 3 are the high and low bytes of the
    // record's own length. So 11 is below the 12-byte header, 0xFF00 or more runs past a 200-byte
    // buffer, and 21 is odd.
    const WalkCase &c = GetParam();
    // An all-zero file gives no days and no problem. A 15-byte file, four header bytes and eleven
    // of buffer, is too short for a record and is a problem. Setting the oldest pointer to 22
    // stops the walk after the second record without any problem.
    const DriverActivity activity = decodeDriverActivity(c.file);
    // With buffer 67 and start 61, the first record's header covers bytes 61 to 66 and 0 to 5, so
    // its date is split across the end.
    std::vector<std::uint32_t> dates;
    for (const ActivityDay &day : activity.days)
        dates.push_back(day.date);
    // A previous length of 20 from position 44 lands at 24, two bytes into the record at 22, so
    // only the newest day is kept. The same happens with a previous length of 0 while the oldest
    // pointer still names position 0, and with an earlier record dated later.
    EXPECT_EQ(dates, c.dates);
    // problem is text, empty when the walk found nothing wrong; a row with a problem may still
    // keep the days read before the damage.
    EXPECT_EQ(!activity.problem.empty(), c.problem) << activity.problem;
}

// Records of three days are 22 bytes each; in the damaged cases the newest record starts at 44.
INSTANTIATE_TEST_SUITE_P(
        Files, DriverActivityWalk,
        testing::Values(WalkCase{"three_days",
                                 activityFile(200, 0, ThreeDays),
                                 {Day + 3 * SecondsPerDay, Day + SecondsPerDay, Day},
                                 false},
                        WalkCase{"records_across_the_buffer_end",
                                 activityFile(70, 50, ThreeDays),
                                 {Day + 3 * SecondsPerDay, Day + SecondsPerDay, Day},
                                 false},
                        WalkCase{"header_split_by_the_buffer_end",
                                 activityFile(67, 61, ThreeDays),
                                 {Day + 3 * SecondsPerDay, Day + SecondsPerDay, Day},
                                 false},
                        WalkCase{"the_oldest_pointer_ends_the_walk",
                                 changed(activityFile(200, 0, ThreeDays), [](Bytes &f) { f[1] = 22; }),
                                 {Day + 3 * SecondsPerDay, Day + SecondsPerDay},
                                 false},
                        WalkCase{"empty_buffer", Bytes(4 + 13776, 0), {}, false},
                        WalkCase{"file_shorter_than_a_record", Bytes(15, 0), {}, true},
                        WalkCase{"newest_pointer_outside_the_buffer",
                                 changed(activityFile(70, 0, ThreeDays), [](Bytes &f) { f[3] = 70; }),
                                 {},
                                 true},
                        WalkCase{"oldest_pointer_outside_the_buffer",
                                 changed(activityFile(70, 0, ThreeDays), [](Bytes &f) { f[0] = 0xFF; }),
                                 {},
                                 true},
                        WalkCase{"length_shorter_than_a_header",
                                 changed(activityFile(200, 0, ThreeDays), [](Bytes &f) { f[4 + 44 + 3] = 11; }),
                                 {},
                                 true},
                        WalkCase{"length_past_the_buffer",
                                 changed(activityFile(200, 0, ThreeDays), [](Bytes &f) { f[4 + 44 + 2] = 0xFF; }),
                                 {},
                                 true},
                        WalkCase{"odd_length",
                                 changed(activityFile(200, 0, ThreeDays), [](Bytes &f) { f[4 + 44 + 3] = 21; }),
                                 {},
                                 true},
                        // The newest record's previous length points into the middle of the day before.
                        WalkCase{"previous_length_disagrees_with_the_record_before",
                                 changed(activityFile(200, 0, ThreeDays), [](Bytes &f) { f[4 + 44 + 1] = 20; }),
                                 {Day + 3 * SecondsPerDay},
                                 true},
                        WalkCase{"previous_length_zero_before_the_oldest_record",
                                 changed(activityFile(200, 0, ThreeDays), [](Bytes &f) { f[4 + 44 + 1] = 0; }),
                                 {Day + 3 * SecondsPerDay},
                                 true},
                        WalkCase{"dates_not_decreasing",
                                 activityFile(200, 0, {{Day, Shift}, {Day + SecondsPerDay, Shift}, {Day, Shift}}),
                                 {Day},
                                 true},
                        // The oldest pointer names no record of the chain: the walk would go round forever.
                        WalkCase{"a_chain_that_goes_round",
                                 changed(activityFile(66, 0,
                                                      {{Day, Shift},
                                                       {Day + SecondsPerDay, Shift},
                                                       {Day + 2 * SecondsPerDay, Shift}}),
                                         [](Bytes &f) {
                                             // In a 66-byte buffer the three records fill it
                                             // exactly, at 0, 22 and 44. The oldest pointer 1
                                             // names none of them, and a previous length of 22 at
                                             // position 0 leads back to 66 - 22 = 44, the newest
                                             // record.
                                             f[1] = 1;
                                             f[4 + 1] = 22; // the oldest record's previous is the newest
                                         }),
                                 {Day + 2 * SecondsPerDay, Day + SecondsPerDay, Day},
                                 true},
                        WalkCase{"change_past_the_day_end",
                                 activityFile(200, 0, {{Day, {word(Activity::Driving, 1440)}}}),
                                 {},
                                 true},
                        WalkCase{"changes_out_of_order",
                                 activityFile(200, 0,
                                              {{Day, {word(Activity::Driving, 600), word(Activity::Work, 500)}}}),
                                 {},
                                 true}),
        CaseName());

TEST(DriverActivity, DecodesTheFieldsOfADay)
{
    // Bits 15 and 14 set slot and crew; the second change has the card not inserted at minute
    // 1439, the last minute a day holds, since 1440 fails in the walk table.
    const std::vector<std::uint16_t> changes{static_cast<std::uint16_t>(0x8000 | 0x4000 | word(Activity::Driving, 5)),
                                             word(Activity::Work, 1439, false)};
    // With buffer 60 and start 50, the 16-byte record covers bytes 50 to 59 and 0 to 5.
    const DriverActivity activity = decodeDriverActivity(activityFile(60, 50, {{Day, changes}}));
    ASSERT_TRUE(activity.problem.empty()) << activity.problem;
    ASSERT_EQ(activity.days.size(), 1u);
    const ActivityDay &day = activity.days[0];
    EXPECT_EQ(day.distance, 100);
    EXPECT_EQ(day.presenceCounter, 100); // BCD 0100
    ASSERT_EQ(day.changes.size(), 2u);
    EXPECT_TRUE(day.changes[0].slot);
    EXPECT_TRUE(day.changes[0].crew);
    EXPECT_TRUE(day.changes[0].cardInserted);
    EXPECT_EQ(day.changes[0].activity, Activity::Driving);
    EXPECT_EQ(day.changes[0].minute, 5);
    EXPECT_FALSE(day.changes[1].slot);
    EXPECT_FALSE(day.changes[1].cardInserted);
    EXPECT_EQ(day.changes[1].activity, Activity::Work);
    EXPECT_EQ(day.changes[1].minute, 1439);
}

TEST(DriverActivity, TotalsRunFromEachChangeToTheNext)
{
    ActivityDay day;
    day.changes = decodeDriverActivity(activityFile(100, 0, {{Day, Shift}})).days.at(0).changes;
    const ActivityTotals totals = activityTotals(day);
    // Each change lasts until the next change or the day's end. Driving is 630 - 360 = 270, work
    // is 660 - 630 = 30 and availability is 675 - 660 = 15. Break or rest is the 360 minutes
    // before the first change at 06:00 plus 1440 - 675 after 11:15.
    EXPECT_EQ(totals.driving, 270);
    EXPECT_EQ(totals.work, 30);
    EXPECT_EQ(totals.availability, 15);
    EXPECT_EQ(totals.breakRest, 360 + 1440 - 675);

    // Two changes in the same minute leave no interval; nothing before the first change counts.
    day.changes = {{60, Activity::Work}, {60, Activity::Driving}, {120, Activity::BreakRest}};
    const std::vector<ActivityInterval> intervals = activityIntervals(day);
    // Work at minute 60 lasts zero minutes and gives no interval. The intervals are driving from
    // 60 to 120 and rest from 120 to 1440, and work totals 0.
    ASSERT_EQ(intervals.size(), 2u);
    EXPECT_EQ(intervals[0].begin, 60);
    EXPECT_EQ(intervals[0].end, 120);
    EXPECT_EQ(intervals[0].activity, Activity::Driving);
    EXPECT_EQ(intervals[1].end, 1440);
    EXPECT_EQ(activityTotals(day).driving, 60);
    EXPECT_EQ(activityTotals(day).work, 0);
}

// A card read at 04:10 holds the newest day's activity as running on: the day ends at the
// download, and nothing after it counts, neither on that day nor on a day the card's clock put
// later.
TEST(DriverActivity, TheDayOfTheDownloadEndsAtItsTime)
{
    // 4 × 60 + 10 = 250 minutes into the day after Day.
    const std::uint32_t downloaded = Day + SecondsPerDay + (4 * 60 + 10) * 60;
    DriverActivity activity =
            decodeDriverActivity(activityFile(200, 0,
                                              {{Day, {word(Activity::BreakRest, 0), word(Activity::Work, 480)}},
                                               {Day + SecondsPerDay, {word(Activity::Work, 0)}},
                                               {Day + 2 * SecondsPerDay, {word(Activity::Driving, 60)}}}));
    ASSERT_TRUE(activity.problem.empty()) << activity.problem;
    // Works in place on the decoded days and keeps all three, so it must run before intervals or
    // totals are taken.
    endActivitiesAt(activity, downloaded);
    ASSERT_EQ(activity.days.size(), 3u);

    const ActivityDay &later = activity.days[0];
    // days[0] is two days after Day, wholly after the download, so its driving from minute 60
    // gives no interval.
    EXPECT_TRUE(activityIntervals(later).empty());
    EXPECT_EQ(activityTotals(later).driving, 0);

    const ActivityDay &downloadDay = activity.days[1];
    const std::vector<ActivityInterval> intervals = activityIntervals(downloadDay);
    ASSERT_EQ(intervals.size(), 1u);
    EXPECT_EQ(intervals[0].begin, 0);
    // The work from minute 0 stops at the download's minute 250 instead of running on to 1440.
    EXPECT_EQ(intervals[0].end, 250);
    EXPECT_EQ(activityTotals(downloadDay).work, 250);

    // The day before ran to its midnight: the work went on through it.
    EXPECT_EQ(activityTotals(activity.days[2]).work, 1440 - 480);
    // Rest from 0 to 480 and work from 480 to 1440, that is 960 minutes; the download on the next
    // day leaves this day whole.
    EXPECT_EQ(activityTotals(activity.days[2]).breakRest, 480);
}

// The activities of a download come from DF Tachograph_G2 when it has them, ended at the time the
// card was read.
TEST(DriverActivity, ADownloadsActivitiesAreTheSecondApplicationsEndedAtTheDownload)
{
    // Wraps content in a five-byte header: the bytes 0x05 and 0x04, a type byte, and the content
    // length, high byte first.
    const auto record = [](std::uint8_t type, const Bytes &content) {
        Bytes bytes{0x05, 0x04, type, static_cast<std::uint8_t>(content.size() >> 8),
                    static_cast<std::uint8_t>(content.size())};
        bytes.insert(bytes.end(), content.begin(), content.end());
        return bytes;
    };
    // The type 0x00 record holds driving and the type 0x02 record holds work, so the totals show
    // which record was chosen.
    Bytes download = record(0x00, activityFile(100, 0, {{Day, {word(Activity::Driving, 0)}}}));
    const Bytes second = record(0x02, activityFile(100, 0, {{Day, {word(Activity::Work, 0)}}}));
    download.insert(download.end(), second.begin(), second.end());

    // Ended at Day + 90 minutes, the chosen day's work totals 90; with no download time it runs on
    // to 1440.
    const DownloadActivity found = activityOfDownload(download, Day + 90 * 60);
    ASSERT_EQ(found.problem, DownloadActivity::Problem::None) << found.detail;
    EXPECT_EQ(found.generation, 2);
    ASSERT_EQ(found.activity.days.size(), 1u);
    EXPECT_EQ(activityTotals(found.activity.days[0]).work, 90);
    EXPECT_EQ(activityTotals(activityOfDownload(download, std::nullopt).activity.days[0]).work, 1440);

    // Dropping one byte leaves the last record shorter than its stated length, and the download as
    // a whole is reported damaged.
    download.resize(download.size() - 1);
    EXPECT_EQ(activityOfDownload(download, std::nullopt).problem, DownloadActivity::Problem::DamagedDownload);
}
