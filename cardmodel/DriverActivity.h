#pragma once

// The driver's activities as EF Driver_Activity_Data keeps them, in both applications: two
// pointers (the oldest and the newest daily record) and a cyclic buffer of daily records, each a
// date, a distance and the changes of activity through that day. A record may run on across the
// buffer's end. The file comes from a card or a download file, so every length and pointer is
// checked: what cannot be trusted ends the walk with a problem, never a read outside the file.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr std::uint32_t SecondsPerDay = 86400;
inline constexpr std::uint16_t MinutesPerDay = 1440;

enum class Activity : std::uint8_t {
    BreakRest = 0,
    Availability = 1,
    Work = 2,
    Driving = 3,
};

struct ActivityChange
{
    std::uint16_t minute = 0; // since 00:00 UTC of the day
    Activity activity = Activity::BreakRest;
    bool cardInserted = true;
    bool crew = false; // driving in crew (with the card inserted); "known" entry without it
    bool slot = false; // false: driver's slot, true: co-driver's slot
};

struct ActivityDay
{
    std::uint32_t date = 0; // 00:00 UTC of the day, seconds since 1970 (TimeReal)
    std::uint16_t distance = 0; // km
    std::uint16_t presenceCounter = 0; // the card's daily presence counter, as a number
    std::vector<ActivityChange> changes; // in the card's order, rising minutes
    // Minutes since 00:00 UTC at which the day's activities end: the day's end, or the time of
    // the download on its day.
    std::uint16_t end = MinutesPerDay;
};

struct DriverActivity
{
    // Newest first: the walk starts at the newest record and goes back in time.
    std::vector<ActivityDay> days;
    // Empty when the whole chain of records was read; else why the walk stopped. The days read
    // before that are kept, newest first.
    std::string problem;
};

// The file's contents, either generation: the buffer is whatever follows the two pointers.
DriverActivity decodeDriverActivity(std::span<const std::uint8_t> file);

// One activity from its change to the next one (or the day's end, or the download's time).
struct ActivityInterval
{
    std::uint16_t begin = 0; // minutes since 00:00 UTC
    std::uint16_t end = 0; // exclusive, at most the day's end
    Activity activity = Activity::BreakRest;
    bool cardInserted = true;
};

// The day's intervals; the time before its first change and after the day's end is not in any.
std::vector<ActivityInterval> activityIntervals(const ActivityDay &day);

struct ActivityTotals
{
    int driving = 0; // minutes
    int work = 0;
    int availability = 0;
    int breakRest = 0;
};

ActivityTotals activityTotals(const ActivityDay &day);

// Ends the activities at the time of the download (seconds since 1970): the card writes a day's
// current activity as running on, so its day would run to midnight with hours that had not
// happened yet. The day of the download ends then; a later day (a card's clock ahead) holds
// nothing.
void endActivitiesAt(DriverActivity &activity, std::uint32_t time);
