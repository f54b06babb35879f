/*
 * Decodes Driver Activity Data by walking its daily records from the newest pointer, back along
 * each record's previous-length field, to the oldest pointer. It then turns a day's changes into
 * intervals and minute totals. CyclicBuffer gives every read a wrap-around index, so a record that
 * crosses the buffer's end needs no special case. endActivitiesAt sets each day's end, which
 * activityIntervals honours, so it has to run before intervals or totals are taken.
 */
#include "cardmodel/DriverActivity.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::size_t PointerBytes = 4;
constexpr std::size_t HeaderBytes = 12; // previous length, length, date, presence, distance

// Reads the cyclic buffer from any position; every read wraps around its end.
class CyclicBuffer
{
public:
    explicit CyclicBuffer(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    { }

    std::size_t size() const { return m_bytes.size(); }

    // The buffer is never empty here: the decoder builds it only after the file passes the 16-byte
    // minimum, which leaves at least 12 bytes, so the modulo is defined.
    std::uint8_t byte(std::size_t start, std::size_t offset) const
    {
        return m_bytes[(start + offset) % m_bytes.size()];
    }
    std::uint16_t u16(std::size_t start, std::size_t offset) const
    {
        return static_cast<std::uint16_t>(byte(start, offset) << 8 | byte(start, offset + 1));
    }
    std::uint32_t u32(std::size_t start, std::size_t offset) const
    {
        return std::uint32_t{u16(start, offset)} << 16 | u16(start, offset + 2);
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

// Four BCD nibbles, most significant first: 0x0123 gives 123; a nibble above 9 is taken modulo 10.
unsigned bcdValue(std::uint16_t bcd)
{
    unsigned value = 0;
    for (int shift = 12; shift >= 0; shift -= 4)
        value = value * 10 + ((bcd >> shift) & 0x0F) % 10;
    return value;
}

// Bits from the top: slot, crew, card not inserted, two bits of activity and eleven bits of
// minute. E.g. 0x1A2C gives the driver's slot, card inserted, Driving at minute 556.
ActivityChange change(std::uint16_t word)
{
    ActivityChange result;
    result.slot = (word & 0x8000) != 0;
    result.crew = (word & 0x4000) != 0;
    result.cardInserted = (word & 0x2000) == 0;
    result.activity = static_cast<Activity>((word >> 11) & 0x03);
    result.minute = static_cast<std::uint16_t>(word & 0x07FF);
    return result;
}

std::string at(std::size_t position)
{
    return " (record at " + std::to_string(position) + ")";
}

// The record at `position`, or a problem. Its length was checked to fit the buffer.
std::string readDay(const CyclicBuffer &buffer, std::size_t position, std::size_t length, ActivityDay &day)
{
    // The caller has checked that length is at least HeaderBytes, so this cannot wrap; each change
    // after the header takes two bytes.
    if ((length - HeaderBytes) % 2 != 0)
        return "a daily record has an odd length" + at(position);
    day.date = buffer.u32(position, 4);
    day.presenceCounter = static_cast<std::uint16_t>(bcdValue(buffer.u16(position, 8)));
    day.distance = buffer.u16(position, 10);
    day.changes.reserve((length - HeaderBytes) / 2);
    for (std::size_t offset = HeaderBytes; offset < length; offset += 2) {
        const ActivityChange next = change(buffer.u16(position, offset));
        // Eleven bits reach 2047, so minutes from 1440 on are refused; two changes at the same
        // minute are accepted.
        if (next.minute >= MinutesPerDay)
            return "an activity change lies past the day's end" + at(position);
        if (!day.changes.empty() && next.minute < day.changes.back().minute)
            return "the activity changes of a day are not in order" + at(position);
        day.changes.push_back(next);
    }
    return {};
}

} // namespace

DriverActivity decodeDriverActivity(std::span<const std::uint8_t> file)
{
    DriverActivity result;
    if (file.size() < PointerBytes + HeaderBytes) {
        result.problem = "the file is too short for a daily record";
        return result;
    }
    const CyclicBuffer buffer(file.subspan(PointerBytes));
    // Both pointers are offsets into the buffer, which starts after these four bytes.
    const std::size_t oldest = std::size_t{file[0]} << 8 | file[1];
    std::size_t position = std::size_t{file[2]} << 8 | file[3];
    if (oldest >= buffer.size() || position >= buffer.size()) {
        result.problem = "a record pointer lies outside the buffer";
        return result;
    }
    // A card that has recorded nothing yet: its buffer is still all zeros.
    if (buffer.u16(position, 2) == 0 && buffer.u32(position, 4) == 0)
        return result;

    // Each step goes back by a record's length, at least a header: the records of one buffer can
    // add up to its size at most, so a chain that goes round again is damaged.
    std::size_t walked = 0;
    std::size_t expectedLength = 0; // what the later record says this one's length is
    while (true) {
        const std::size_t length = buffer.u16(position, 2);
        if (length < HeaderBytes || length > buffer.size()) {
            result.problem = "a daily record has an impossible length" + at(position);
            return result;
        }
        // The newer record's previous-length field must match this record's own length, else the
        // chain is misaligned.
        if (expectedLength != 0 && length != expectedLength) {
            result.problem = "a daily record's length differs from what the next record says" + at(position);
            return result;
        }
        walked += length;
        if (walked > buffer.size()) {
            result.problem = "the daily records go round the buffer more than once";
            return result;
        }
        ActivityDay day;
        if (std::string problem = readDay(buffer, position, length, day); !problem.empty()) {
            result.problem = std::move(problem);
            return result;
        }
        // Dates must strictly fall because the walk goes back in time; a repeated date stops it.
        if (!result.days.empty() && day.date >= result.days.back().date) {
            result.problem = "the dates of the daily records do not decrease" + at(position);
            return result;
        }
        result.days.push_back(std::move(day));
        // Reaching the oldest pointer is the walk's only end without a problem.
        if (position == oldest)
            return result;
        const std::size_t previous = buffer.u16(position, 0);
        if (previous < HeaderBytes || previous > buffer.size()) {
            result.problem = "the chain of daily records breaks before the oldest record" + at(position);
            return result;
        }
        // Adding the size before subtracting keeps the step from going below zero: size 100,
        // position 10, previous 30 gives (10 + 100 - 30) % 100 = 80.
        position = (position + buffer.size() - previous) % buffer.size();
        expectedLength = previous;
    }
}

std::vector<ActivityInterval> activityIntervals(const ActivityDay &day)
{
    std::vector<ActivityInterval> intervals;
    // An end above 1440 is capped, so a day never runs past midnight.
    const std::uint16_t dayEnd = std::min(day.end, MinutesPerDay);
    for (std::size_t i = 0; i < day.changes.size(); ++i) {
        const ActivityChange &change = day.changes[i];
        const std::uint16_t next = i + 1 < day.changes.size() ? day.changes[i + 1].minute : MinutesPerDay;
        const std::uint16_t end = std::min(next, dayEnd);
        // Intervals of no length are dropped, such as changes at or after the day's end; changes
        // at 0 and 480 with end 600 give [0, 480) and [480, 600).
        if (end > change.minute)
            intervals.push_back({change.minute, end, change.activity, change.cardInserted});
    }
    return intervals;
}

ActivityTotals activityTotals(const ActivityDay &day)
{
    ActivityTotals totals;
    // The totals follow the intervals, so minutes before the first change or after the end count
    // nowhere.
    for (const ActivityInterval &interval : activityIntervals(day)) {
        const int minutes = interval.end - interval.begin;
        switch (interval.activity) {
        case Activity::Driving:
            totals.driving += minutes;
            break;
        case Activity::Work:
            totals.work += minutes;
            break;
        case Activity::Availability:
            totals.availability += minutes;
            break;
        case Activity::BreakRest:
            totals.breakRest += minutes;
            break;
        }
    }
    return totals;
}

void endActivitiesAt(DriverActivity &activity, std::uint32_t time)
{
    for (ActivityDay &day : activity.days) {
        // On the day that holds the time, the end is the time in minutes: 45000 s after the date
        // gives end 750. Days more than a day older keep their end untouched.
        if (day.date > time)
            day.end = 0;
        else if (time - day.date < SecondsPerDay)
            day.end = static_cast<std::uint16_t>((time - day.date) / 60);
    }
}
