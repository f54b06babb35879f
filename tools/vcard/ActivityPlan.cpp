/*
 * Plans a driver's working days from a seed and lays them out as a card's cyclic activity file.
 * planActivityDays walks back one day at a time from the day of now and skips days off. It stops
 * at the first working day whose record would overflow the buffer, then returns the kept days
 * oldest first. workingDay draws one day's activity changes from the same random stream, so the
 * same seed always gives the same days. activityFile writes the records one after another into the
 * buffer that follows a 4-byte header, wrapping at its end.
 */
#include "tools/vcard/ActivityPlan.h"

#include "tools/vcard/SeededRandom.h"

#include <algorithm>

namespace vcard {
namespace {

constexpr std::uint32_t Day = 86400;
constexpr std::uint16_t DayMinutes = 1440;
constexpr std::uint8_t Rest = 0;
constexpr std::uint8_t Availability = 1;
constexpr std::uint8_t Work = 2;
constexpr std::uint8_t Driving = 3;

// A working day: rest until the shift, work before and after the driving, driving in blocks of at
// most 4.5 hours with breaks between them, rest until midnight.
std::vector<PlannedChange> workingDay(SeededRandom &rng, bool cardOutOvernight)
{
    std::vector<PlannedChange> changes;
    // A change at the same minute as the previous one replaces it, so no activity lasts zero
    // minutes.
    const auto add = [&](std::uint16_t minute, std::uint8_t activity, bool inserted = true) {
        if (!changes.empty() && changes.back().minute == minute)
            changes.pop_back();
        changes.push_back({minute, activity, inserted});
    };
    add(0, Rest, !cardOutOvernight);
    // The shift starts between 04:00 and 08:00 and lasts 8 to 13 hours. For example, a start of
    // 300 and a length of 600 give a shiftEnd of 900 (15:00).
    std::uint32_t minute = rng.between(4 * 60, 8 * 60);
    const std::uint32_t shiftEnd = minute + rng.between(8 * 60, 13 * 60);
    add(static_cast<std::uint16_t>(minute), Work);
    minute += rng.between(10, 40);
    // Driving is planned only while more than an hour of shift remains. Each block lasts 60 to 270
    // minutes and is cut off at shiftEnd.
    while (minute + 60 < shiftEnd) {
        add(static_cast<std::uint16_t>(minute), Driving);
        minute += std::min<std::uint32_t>(rng.between(60, 270), shiftEnd - minute);
        if (minute + 45 >= shiftEnd)
            break;
        const std::uint8_t pause = rng.chance(20) ? Availability : rng.chance(40) ? Work : Rest;
        add(static_cast<std::uint16_t>(minute), pause);
        minute += rng.between(15, 50);
    }
    add(static_cast<std::uint16_t>(minute), Work);
    minute = std::min<std::uint32_t>(minute + rng.between(10, 45), DayMinutes - 1);
    add(static_cast<std::uint16_t>(minute), Rest);
    return changes;
}

} // namespace

std::vector<PlannedDay> planActivityDays(std::uint64_t seed, std::uint32_t now, std::size_t bufferBytes)
{
    SeededRandom rng(seed);
    std::vector<PlannedDay> newestFirst;
    std::size_t used = 0;
    // Starts at midnight of now's day. The date >= Day test ends the walk before the epoch day and
    // stops the unsigned date from wrapping.
    for (std::uint32_t date = now / Day * Day; date >= Day; date -= Day) {
        const unsigned weekday = (date / Day + 3) % 7; // 0 on Monday: 1970-01-01 was a Thursday
        const bool off = weekday >= 5 ? rng.chance(75) : rng.chance(8);
        if (off)
            continue;
        PlannedDay day;
        day.date = date;
        day.changes = workingDay(rng, rng.chance(15));
        // Today ends now: nothing is recorded after the card's clock.
        if (date == now / Day * Day)
            std::erase_if(day.changes, [&](const PlannedChange &change) { return change.minute > now % Day / 60; });
        if (day.changes.empty())
            continue;
        day.distance = static_cast<std::uint16_t>(rng.between(80, 900));
        // The first day that does not fit ends the walk, so the kept days form one unbroken run
        // back from today. A day with 10 changes needs 32 bytes.
        if (used + day.recordLength() > bufferBytes)
            break;
        used += day.recordLength();
        newestFirst.push_back(std::move(day));
    }
    return {newestFirst.rbegin(), newestFirst.rend()};
}

Bytes activityFile(std::size_t size, const std::vector<PlannedDay> &days, std::size_t start)
{
    Bytes file(size, 0);
    if (size <= 4)
        return file;
    const std::size_t buffer = size - 4;
    // Writes big-endian at an offset taken modulo the buffer size. With a 100-byte buffer, offset
    // 99 puts its bytes at buffer offsets 99 and 0.
    const auto put16 = [&](std::size_t position, std::uint32_t value) {
        file[4 + position % buffer] = static_cast<std::uint8_t>(value >> 8);
        file[4 + (position + 1) % buffer] = static_cast<std::uint8_t>(value);
    };
    start %= buffer;
    std::size_t position = start;
    std::size_t previous = 0;
    std::size_t newest = start;
    unsigned presence = 1;
    for (const PlannedDay &day : days) {
        put16(position, static_cast<std::uint32_t>(previous));
        put16(position + 2, static_cast<std::uint32_t>(day.recordLength()));
        put16(position + 4, day.date >> 16);
        put16(position + 6, day.date & 0xFFFF);
        // The counter runs 1, 2, 3, and so on, below 10000, and is stored as four BCD digits: 1234
        // becomes 0x1234.
        const unsigned counter = presence++ % 10000;
        put16(position + 8,
              (counter / 1000) << 12 | (counter / 100 % 10) << 8 | (counter / 10 % 10) << 4 | counter % 10);
        put16(position + 10, day.distance);
        for (std::size_t i = 0; i < day.changes.size(); ++i) {
            const PlannedChange &change = day.changes[i];
            // Bit 13 is set when the card was out, the activity takes bits 11 and 12, and the
            // minute takes the low 11 bits, where 0 to 1439 fits.
            put16(position + 12 + 2 * i,
                  (change.cardInserted ? 0u : 0x2000u) | std::uint32_t{change.activity} << 11 | change.minute);
        }
        newest = position % buffer;
        previous = day.recordLength();
        position += day.recordLength();
    }
    // The header holds the first record's offset and the newest record's offset. With no days,
    // both equal start.
    file[0] = static_cast<std::uint8_t>(start >> 8);
    file[1] = static_cast<std::uint8_t>(start);
    file[2] = static_cast<std::uint8_t>(newest >> 8);
    file[3] = static_cast<std::uint8_t>(newest);
    return file;
}

} // namespace vcard
