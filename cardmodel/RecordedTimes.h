#pragma once

// The times a driver card records in the files of its applications: the days of its activities,
// the vehicles it was used in, the places, its current session, the controls, events and faults.
// Records of fixed size are walked as the file holds them; a record the card has not written yet
// is all zeros, and a time of zero or of all ones is no time.

#include <cstdint>
#include <optional>
#include <span>

// The newest time in the file of the application (1 or 2), as seconds since 1970 (TimeReal), or
// none when the file holds none or is not one of the files above. Short or damaged contents give
// what can be read of them.
std::optional<std::uint32_t> newestRecordedTime(std::uint16_t fileId, int generation,
                                                std::span<const std::uint8_t> data);
