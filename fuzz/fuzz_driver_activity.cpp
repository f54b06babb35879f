// The decoder of Driver Activity Data, fed arbitrary files: whatever the pointers and lengths say,
// it reads inside the file, ends, and gives only days it could trust.
//
// Input: the file's contents, the two pointers first.

#include "FuzzInput.h"
#include "cardmodel/DriverActivity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::span<const std::uint8_t> file = input.rest();
    const DriverActivity activity = decodeDriverActivity(file);

    const std::size_t buffer = file.size() > 4 ? file.size() - 4 : 0;
    fuzzCheck(activity.days.size() <= buffer / 12, "no more days than records fit the buffer");
    for (std::size_t d = 0; d < activity.days.size(); ++d) {
        const ActivityDay &day = activity.days[d];
        fuzzCheck(d == 0 || day.date < activity.days[d - 1].date, "the days are newest first, each date once");
        fuzzCheck(day.presenceCounter <= 9999, "the presence counter is four decimal digits");
        for (std::size_t c = 0; c < day.changes.size(); ++c) {
            fuzzCheck(day.changes[c].minute < MinutesPerDay, "every change lies within its day");
            fuzzCheck(c == 0 || day.changes[c].minute >= day.changes[c - 1].minute, "the changes rise through the day");
        }
        int covered = 0;
        for (const ActivityInterval &interval : activityIntervals(day)) {
            fuzzCheck(interval.begin < interval.end && interval.end <= MinutesPerDay,
                      "an interval lies within its day");
            covered += interval.end - interval.begin;
        }
        const ActivityTotals totals = activityTotals(day);
        fuzzCheck(totals.driving + totals.work + totals.availability + totals.breakRest == covered,
                  "the totals add up to the intervals");
        fuzzCheck(covered <= MinutesPerDay, "a day has at most 24 hours");
    }
    // Ended at a moment of the newest day taken from the file itself, so that the seeds keep
    // their layout: nothing lies after it, on that day or a later one.
    if (!activity.days.empty()) {
        DriverActivity ended = activity;
        const std::uint32_t date = ended.days.front().date;
        const std::uint32_t offset = std::uint32_t{file[0]} * 337u % SecondsPerDay;
        const std::uint32_t time = date > UINT32_MAX - offset ? UINT32_MAX : date + offset;
        endActivitiesAt(ended, time);
        for (const ActivityDay &day : ended.days) {
            const std::vector<ActivityInterval> intervals = activityIntervals(day);
            for (const ActivityInterval &interval : intervals)
                fuzzCheck(std::uint64_t{day.date} + interval.end * 60u <= time, "no interval runs past the download");
            fuzzCheck(day.date <= time || intervals.empty(), "a day after the download holds nothing");
        }
    }
    fuzzCheck(!activity.days.empty() || !activity.problem.empty() || file.size() >= 16,
              "a file too short for a record is named as a problem");
    return 0;
}
