#pragma once

// The newest time a card recorded in its download: the last activity change, vehicle use, place,
// session, control, event or fault of either application. A download of a card taken no earlier
// than that, it stands for the time of the download when nothing else tells it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

// Times later than `notAfter` are left out: no genuine card recorded them, and one such byte
// would otherwise move every certificate's check into the future.
std::optional<std::chrono::sys_seconds> newestTimeTheCardRecorded(std::span<const std::uint8_t> download,
                                                                  std::chrono::sys_seconds notAfter);
