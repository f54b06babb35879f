#include "cardmodel/RecordedTimes.h"

#include "cardmodel/CardFiles.h"
#include "cardmodel/DriverActivity.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

constexpr std::uint32_t SecondsPerMinute = 60;

std::uint32_t timeReal(std::span<const std::uint8_t> data, std::size_t offset)
{
    return std::uint32_t{data[offset]} << 24 | std::uint32_t{data[offset + 1]} << 16
            | std::uint32_t{data[offset + 2]} << 8 | data[offset + 3];
}

bool isTime(std::uint32_t time)
{
    return time != 0 && time != 0xFFFFFFFF;
}

// Where each record of a file of fixed-size records keeps its times.
struct RecordLayout
{
    std::size_t start; // bytes before the first record (a pointer to the newest record)
    std::size_t size;
    std::vector<std::size_t> times;
};

std::optional<RecordLayout> layout(std::uint16_t fileId, int generation)
{
    const bool second = generation == 2;
    switch (fileId) {
    case CardFiles::EventsData: // Events Data: type, begin, end, vehicle
    case CardFiles::FaultsData: // Faults Data: type, begin, end, vehicle
        return RecordLayout{0, 24, {1, 5}};
    case CardFiles::VehiclesUsed: // Vehicles Used: odometer begin and end, first use, last use, vehicle (and its VIN)
        return RecordLayout{2, second ? 48u : 31u, {6, 10}};
    case CardFiles::Places: // Places: entry time, entry type, country, region, odometer (and a GNSS place)
        return RecordLayout{second ? 2u : 1u, second ? 21u : 10u, {0}};
    case CardFiles::CurrentUsage: // Current Usage: session opening time, vehicle
        return RecordLayout{0, 19, {0}};
    case CardFiles::ControlActivityData: // Control Activity Data: type, time, card, vehicle, period begin and end
        return RecordLayout{0, 46, {1}};
    default:
        return std::nullopt;
    }
}

// The newest daily record of Driver Activity Data, as the decoder walks it: its date plus its
// last change. A newest record that cannot be trusted gives no time.
std::optional<std::uint32_t> newestActivityTime(std::span<const std::uint8_t> data)
{
    const DriverActivity activity = decodeDriverActivity(data);
    if (activity.days.empty() || !isTime(activity.days.front().date))
        return std::nullopt;
    const ActivityDay &day = activity.days.front();
    const std::uint32_t lastMinute = day.changes.empty() ? 0 : day.changes.back().minute;
    if (day.date > 0xFFFFFFFEu - lastMinute * SecondsPerMinute)
        return day.date;
    return day.date + lastMinute * SecondsPerMinute;
}

} // namespace

std::optional<std::uint32_t> newestRecordedTime(std::uint16_t fileId, int generation,
                                                std::span<const std::uint8_t> data)
{
    if (fileId == CardFiles::DriverActivityData)
        return newestActivityTime(data);
    const std::optional<RecordLayout> records = layout(fileId, generation);
    if (!records)
        return std::nullopt;
    std::optional<std::uint32_t> newest;
    for (std::size_t record = records->start; record + records->size <= data.size(); record += records->size) {
        for (const std::size_t offset : records->times) {
            const std::uint32_t time = timeReal(data, record + offset);
            if (isTime(time))
                newest = std::max(newest.value_or(0), time);
        }
    }
    return newest;
}
