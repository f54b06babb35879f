#pragma once

// The record EFs of a generated first-generation card: Events, Faults, Driver_Activity_Data,
// Vehicles_Used, Places, Current_Usage, Control_Activity_Data and Specific_Conditions, partly
// used with the rest zero, as on a card that has not filled its cyclic buffers yet. Internal to
// the card generator.

#include "tools/vcard/FileWriter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vcard::cardfiles {

// `groups` groups of 24-byte records of equal share, the group's type byte taken from `types`.
Bytes eventsOrFaults(std::size_t size, std::size_t groups, const std::vector<std::uint8_t> &types, SeededRandom &rng,
                     const CardClock &clock);
Bytes driverActivity(std::size_t size, std::uint64_t seed, const CardClock &clock);
Bytes vehiclesUsed(std::size_t size, SeededRandom &rng, const CardClock &clock);
Bytes places(std::size_t size, SeededRandom &rng, const CardClock &clock);
Bytes currentUsage(std::size_t size, SeededRandom &rng, const CardClock &clock);
Bytes controlActivity(std::size_t size, SeededRandom &rng, const CardClock &clock);
Bytes specificConditions(std::size_t size, SeededRandom &rng, const CardClock &clock);

} // namespace vcard::cardfiles
