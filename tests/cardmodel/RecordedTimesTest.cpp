/*
 * Checks newestRecordedTime, which returns the latest time stamp in any record of a card file,
 * with the layout chosen by file identifier and generation. recordsAt places time stamps at
 * absolute offsets in a zeroed file of fixed-size records. activity writes a one-day driver
 * activity file into a cyclic buffer. Each table row pins one layout: the bytes before the
 * records, the record size, and which offsets in a record count.
 */
#include "cardmodel/RecordedTimes.h"
#include "cardmodel/CardFiles.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Day = 1'700'006'400; // 2023-11-15 00:00 UTC

void putTime(Bytes &bytes, std::size_t offset, std::uint32_t time)
{
    // Grows the vector when the time would pass its end, so a time placed beyond the records adds
    // a partial record; bytes go most significant first.
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(time >> (24 - 8 * i));
}

// A zeroed run of start bytes followed by count records of recordSize bytes, with each time
// written at its absolute offset.
Bytes recordsAt(std::size_t start, std::size_t recordSize, std::size_t count,
                std::vector<std::pair<std::size_t, std::uint32_t>> times)
{
    Bytes bytes(start + recordSize * count, 0);
    for (const auto &[offset, time] : times)
        putTime(bytes, offset, time);
    return bytes;
}

// Driver Activity Data with one daily record, written from `newest` on in a buffer of `bufferSize`
// bytes, so that the record may run on across the buffer's end.
Bytes activity(std::size_t bufferSize, std::size_t newest, std::uint32_t date, std::vector<std::uint16_t> changes)
{
    // Previous length 0 in bytes 0-1, the record's length at 2-3, the date at 4-7, then the
    // changes; the file's oldest pointer in bytes 0-1 stays 0.
    Bytes record(12, 0);
    const std::size_t length = 12 + 2 * changes.size();
    record[2] = static_cast<std::uint8_t>(length >> 8);
    record[3] = static_cast<std::uint8_t>(length);
    putTime(record, 4, date);
    for (const std::uint16_t change : changes) {
        record.push_back(static_cast<std::uint8_t>(change >> 8));
        record.push_back(static_cast<std::uint8_t>(change));
    }
    Bytes bytes(4 + bufferSize, 0);
    bytes[2] = static_cast<std::uint8_t>(newest >> 8);
    bytes[3] = static_cast<std::uint8_t>(newest);
    for (std::size_t i = 0; i < record.size(); ++i)
        bytes[4 + (newest + i) % bufferSize] = record[i];
    return bytes;
}

struct TimeCase
{
    const char *name;
    std::uint16_t fileId;
    int generation;
    Bytes data;
    std::optional<std::uint32_t> newest;
};

class NewestRecordedTime : public testing::TestWithParam<TimeCase>
{
};

} // namespace

TEST_P(NewestRecordedTime, IsTheLatestTimeOfAnyRecord)
{
    const TimeCase &c = GetParam();
    // A time at 2 + 31 + 6 grows a one-record vehicles file to 43 bytes, adding a second record of
    // only 10 bytes, which is not read.
    EXPECT_EQ(newestRecordedTime(c.fileId, c.generation, c.data), c.newest);
}

// Driving from 06:00 and a break at 17:30 (1050 minutes): the day's last change is its newest time.
constexpr std::uint16_t DrivingAt0600 = 0x1800 | 360; // activity 3 in bits 12 and 11
// The expected time is Day + 1050 × 60: the date plus the last change's minute in seconds, while
// the earlier change at 360 does not count.
constexpr std::uint16_t BreakAt1730 = 1050;

// Events and faults use 24-byte records with times at offsets 1 and 5, so Day + 600 in the second
// record wins. Places rows put the time at the third record's start, 1 + 2 × 10 or 2 + 2 × 21.
// Control activity reads only offset 1 of its 46-byte record, so Day + 999 at offset 38 is
// ignored. Zero and all-ones times count as none.
INSTANTIATE_TEST_SUITE_P(
        Files, NewestRecordedTime,
        testing::Values(
                TimeCase{"events_begin_and_end_of_every_record", CardFiles::EventsData, 2,
                         recordsAt(0, 24, 3, {{1, Day}, {5, Day + 60}, {24 + 5, Day + 600}, {48 + 1, Day + 30}}),
                         Day + 600},
                TimeCase{"faults", CardFiles::FaultsData, 1, recordsAt(0, 24, 2, {{24 + 1, Day}}), Day},
                TimeCase{"vehicles_first_generation_records", CardFiles::VehiclesUsed, 1,
                         recordsAt(2, 31, 2, {{2 + 6, Day}, {2 + 31 + 10, Day + 7200}}), Day + 7200},
                // Read as records of 31 bytes, these would miss the second vehicle.
                TimeCase{"vehicles_second_generation_records", CardFiles::VehiclesUsed, 2,
                         recordsAt(2, 48, 2, {{2 + 10, Day + 60}, {2 + 48 + 6, Day + 3600}}), Day + 3600},
                TimeCase{"places_first_generation", CardFiles::Places, 1,
                         recordsAt(1, 10, 3, {{1 + 20, Day + 5}}), Day + 5},
                TimeCase{"places_second_generation", CardFiles::Places, 2,
                         recordsAt(2, 21, 3, {{2 + 42, Day + 9}}), Day + 9},
                TimeCase{"current_usage", CardFiles::CurrentUsage, 2, recordsAt(0, 19, 1, {{0, Day}}), Day},
                TimeCase{"control_activities", CardFiles::ControlActivityData, 1,
                         recordsAt(0, 46, 1, {{1, Day + 42}, {38, Day + 999}}), Day + 42},
                TimeCase{"no_time_in_unwritten_or_all_ones_records", CardFiles::EventsData, 1,
                         recordsAt(0, 24, 2, {{1, 0xFFFFFFFF}}), std::nullopt},
                TimeCase{"a_short_record_is_not_read_past_the_end", CardFiles::VehiclesUsed, 1,
                         recordsAt(2, 31, 1, {{2 + 31 + 6, Day}}), std::nullopt},
                TimeCase{"other_files_hold_no_recorded_time", CardFiles::Identification, 1,
                         recordsAt(0, 24, 2, {{1, Day}}), std::nullopt},
                TimeCase{"activity_day_and_its_last_change", CardFiles::DriverActivityData, 2,
                         activity(100, 10, Day, {DrivingAt0600, BreakAt1730}), Day + 1050 * 60},
                TimeCase{"activity_record_across_the_buffer_end", CardFiles::DriverActivityData, 1,
                         activity(40, 34, Day, {DrivingAt0600, BreakAt1730}), Day + 1050 * 60},
                TimeCase{"activity_pointer_outside_the_buffer", CardFiles::DriverActivityData, 1,
                         [] {
                             Bytes bytes = activity(40, 0, Day, {DrivingAt0600});
                             // A newest pointer of 40 equals the buffer size, outside positions 0
                             // to 39.
                             bytes[3] = 40;
                             return bytes;
                         }(),
                         std::nullopt},
                TimeCase{"activity_length_past_the_buffer_gives_no_time", CardFiles::DriverActivityData, 1,
                         [] {
                             Bytes bytes = activity(40, 0, Day, {DrivingAt0600});
                             // Sets the high byte of the record's length, making it at least
                             // 0xFF00, far past the 40-byte buffer.
                             bytes[4 + 2] = 0xFF;
                             return bytes;
                         }(),
                         std::nullopt},
                TimeCase{"activity_too_short_for_a_record", CardFiles::DriverActivityData, 1, Bytes(10, 0),
                         std::nullopt}),
        CaseName());
