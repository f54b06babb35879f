#pragma once

// Plausible days of a driver for the simulated card's Driver Activity Data: rest through the
// night, a shift of work, driving and breaks, now and then availability, a day off, or a card
// taken out overnight. The same seed gives the same days; tests compare what the program shows
// with the days planned here.

#include "tools/vcard/CardGenerator.h"
#include "tools/vcard/CardImage.h"

#include <cstdint>
#include <vector>

namespace vcard {

struct PlannedChange
{
    std::uint16_t minute = 0; // since 00:00 UTC
    std::uint8_t activity = 0; // 0 break/rest, 1 availability, 2 work, 3 driving
    bool cardInserted = true;
};

struct PlannedDay
{
    std::uint32_t date = 0; // 00:00 UTC
    std::uint16_t distance = 0;
    std::vector<PlannedChange> changes;

    std::size_t recordLength() const { return 12 + 2 * changes.size(); }
};

// Days up to `now` (today's changes until then), oldest first, as many as fit `bufferBytes` of
// records; a day off has no record.
std::vector<PlannedDay> planActivityDays(std::uint64_t seed, std::uint32_t now, std::size_t bufferBytes);

// The file of `size` bytes (two pointers and the cyclic buffer) with the days' records from
// `start` in the buffer on, running on across its end when they reach it.
Bytes activityFile(std::size_t size, const std::vector<PlannedDay> &days, std::size_t start);

// The days the card these options make holds in Driver Activity Data of the application (1 or 2).
std::vector<PlannedDay> plannedActivity(const GeneratorOptions &options, int application);

} // namespace vcard
