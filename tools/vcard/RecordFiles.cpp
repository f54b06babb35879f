/*
 * Builds the first-generation record EFs from the card clock and a SeededRandom. A random number
 * of records is filled and the rest stays zero. Record counts are derived from the requested size,
 * so any size works: space short of a whole record stays zero, and FileWriter drops writes past
 * the end. Timestamps are counted back from clock.now so that records lie before the card's
 * "today". Driver activity comes from ActivityPlan, planned from the seed, not from the shared
 * rng.
 */
#include "tools/vcard/RecordFiles.h"

#include "tools/vcard/ActivityPlan.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vcard::cardfiles {
namespace {

constexpr std::uint8_t CodePageLatin1 = 0x01; // registration plates

// A plate such as "1AB 2345" with the nation byte and code page: 15 bytes.
void registration(FileWriter &file, std::size_t offset, SeededRandom &rng)
{
    // One digit 1..9, two letters, a space and four digits: 8 characters, padded with spaces to
    // 13, so a plate takes 15 bytes with the nation and code-page bytes.
    std::array<char, 32> plate{};
    std::snprintf(plate.data(), plate.size(), "%u%c%c %04u", rng.between(1, 9), 'A' + rng.between(0, 25),
                  'A' + rng.between(0, 25), rng.between(0, 9999));
    file.byte(offset, NationCzechia);
    file.byte(offset + 1, CodePageLatin1);
    file.text(offset + 2, plate.data(), 13);
}

} // namespace

// Record groups of 24 bytes: some records used, the rest zero as on a card that has not filled
// its cyclic buffers yet.
Bytes eventsOrFaults(std::size_t size, std::size_t groups, const std::vector<std::uint8_t> &types, SeededRandom &rng,
                     const CardClock &clock)
{
    constexpr std::size_t RecordSize = 24;
    FileWriter file(size);
    // Each group gets an equal slot of records. Example: Events at 1296 bytes with 6 groups gives
    // 1296 / 24 / 6 = 9 records per group, at most 4 of them used from the slot's start. `groups`
    // and `types` must not be empty: both are divisors.
    const std::size_t perGroup = size / RecordSize / groups;
    for (std::size_t group = 0; group < groups; ++group) {
        const std::size_t used = std::min<std::size_t>(perGroup, rng.between(0, 4));
        for (std::size_t i = 0; i < used; ++i) {
            const std::size_t offset = (group * perGroup + i) * RecordSize;
            // The event starts 1..300 days before now at a random second of that day and ends 1
            // minute to 2 hours later.
            const std::uint32_t begin = clock.now - rng.between(1, 300) * Day + rng.between(0, Day - 1);
            file.byte(offset, types[group % types.size()]);
            file.u32(offset + 1, begin);
            file.u32(offset + 5, begin + rng.between(60, 7200));
            registration(file, offset + 9, rng);
        }
    }
    return file.take();
}

// The planned days from the oldest at offset 0 onwards; the rest of the cyclic buffer is zero, as
// on a card that has not filled it yet.
Bytes driverActivity(std::size_t size, std::uint64_t seed, const CardClock &clock)
{
    // The first 4 bytes are left out of the room given to planActivityDays, as
    // applicationIdentification does when it counts the activity structure; sizes under 4 give no
    // room.
    return activityFile(size, planActivityDays(seed, clock.now, size >= 4 ? size - 4 : 0), 0);
}

Bytes vehiclesUsed(std::size_t size, SeededRandom &rng, const CardClock &clock)
{
    constexpr std::size_t RecordSize = 31;
    FileWriter file(size);
    const std::size_t records = size >= 2 ? (size - 2) / RecordSize : 0;
    const std::size_t used = std::min<std::size_t>(records, rng.between(5, 60));
    std::uint32_t odometer = rng.between(10000, 900000);
    // Each record advances time by at most 2 days (up to Day after the start and up to Day after
    // the end), so starting (used + 1) * 2 days back keeps the last end at least 2 days before
    // now.
    std::uint32_t time = clock.now - static_cast<std::uint32_t>(used + 1) * 2 * Day;
    for (std::size_t i = 0; i < used; ++i) {
        const std::size_t offset = 2 + i * RecordSize;
        const std::uint32_t distance = rng.between(0, 1200);
        // The odometer stays within the 24-bit field: at most 900000 + 60 * 1250 = 975000.
        file.u24(offset, odometer);
        file.u24(offset + 3, odometer + distance);
        file.u32(offset + 6, time);
        time += rng.between(3600, Day);
        file.u32(offset + 10, time);
        registration(file, offset + 14, rng);
        file.bcd(offset + 29, rng.between(0, 9999), 2);
        odometer += distance + rng.between(0, 50);
        time += rng.between(600, Day);
    }
    // The pointer names the newest record, used - 1; it is 0 both for no records and for one.
    file.u16(0, used > 0 ? static_cast<std::uint32_t>(used - 1) : 0);
    return file.take();
}

Bytes places(std::size_t size, SeededRandom &rng, const CardClock &clock)
{
    constexpr std::size_t RecordSize = 10;
    FileWriter file(size);
    const std::size_t records = size >= 1 ? (size - 1) / RecordSize : 0;
    // Capping at 0xFF keeps the pointer used - 1 within its byte; the default 981 bytes hold (981
    // - 1) / 10 = 98 records.
    const std::size_t used = std::min<std::size_t>({records, 0xFF, rng.between(4, 50)});
    // Each step adds at most one Day, so starting (used + 1) days back keeps the last entry at
    // least a day before now.
    std::uint32_t time = clock.now - static_cast<std::uint32_t>(used + 1) * Day;
    std::uint32_t odometer = rng.between(10000, 900000);
    for (std::size_t i = 0; i < used; ++i) {
        const std::size_t offset = 1 + i * RecordSize;
        file.u32(offset, time);
        file.byte(offset + 4, static_cast<std::uint8_t>(i % 2)); // begin, end, begin, ...
        file.byte(offset + 5, rng.chance(80) ? NationCzechia : static_cast<std::uint8_t>(rng.between(1, 0x33)));
        file.byte(offset + 6, 0x00);
        file.u24(offset + 7, odometer);
        time += rng.between(3600, Day);
        odometer += rng.between(0, 900);
    }
    file.byte(0, used > 0 ? static_cast<std::uint8_t>(used - 1) : 0);
    return file.take();
}

Bytes currentUsage(std::size_t size, SeededRandom &rng, const CardClock &clock)
{
    FileWriter file(size);
    file.u32(0, clock.now - rng.between(3600, 20 * 3600));
    registration(file, 4, rng);
    return file.take();
}

Bytes controlActivity(std::size_t size, SeededRandom &rng, const CardClock &clock)
{
    FileWriter file(size);
    // Returning before any other draw leaves the rng advanced less than when a control is
    // generated.
    if (rng.chance(30))
        return file.take(); // never controlled: all zero
    const std::uint32_t when = clock.now - rng.between(2, 200) * Day;
    file.byte(0, 0x80 | (rng.chance(50) ? 0x40 : 0)); // card downloaded, maybe displayed
    file.u32(1, when);
    file.byte(5, 0x03); // control card
    file.byte(6, NationCzechia);
    std::array<char, 32> number{};
    std::snprintf(number.data(), number.size(), "CZC%011u00", rng.between(0, 99999999));
    file.text(7, number.data(), 16);
    registration(file, 23, rng);
    // The 28-day period ends at the control's time.
    file.u32(38, when - 28 * Day);
    file.u32(42, when);
    return file.take();
}

Bytes specificConditions(std::size_t size, SeededRandom &rng, const CardClock &clock)
{
    FileWriter file(size);
    // At most 4 records of 5 bytes, placed after one another from offset 0; their times start 60
    // days back and rise by at most 40 days in all, so they stay at least 20 days before now.
    const std::size_t used = rng.between(0, 4);
    std::uint32_t time = clock.now - 60 * Day;
    for (std::size_t i = 0; i < used; ++i) {
        time += rng.between(Day, 10 * Day);
        file.u32(i * 5, time);
        file.byte(i * 5 + 4, static_cast<std::uint8_t>(1 + i % 2)); // out of scope begin, end
    }
    return file.take();
}

} // namespace vcard::cardfiles
