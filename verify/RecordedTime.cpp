#include "verify/RecordedTime.h"

#include "cardmodel/RecordedTimes.h"
#include "verify/DownloadRecords.h"

#include <algorithm>
#include <string>

std::optional<std::chrono::sys_seconds> newestTimeTheCardRecorded(std::span<const std::uint8_t> download,
                                                                  std::chrono::sys_seconds notAfter)
{
    std::string problem;
    const auto records = DownloadRecords::read(download, problem);
    if (!records)
        return std::nullopt;
    std::optional<std::int64_t> newest;
    for (const DownloadRecords::Record &record : *records) {
        if (record.type != DownloadRecords::FirstData && record.type != DownloadRecords::SecondData)
            continue;
        const int generation = record.type == DownloadRecords::SecondData ? 2 : 1;
        const std::optional<std::uint32_t> time = newestRecordedTime(record.fileId, generation, record.content);
        if (time && *time <= notAfter.time_since_epoch().count())
            newest = std::max<std::int64_t>(newest.value_or(0), *time);
    }
    if (!newest)
        return std::nullopt;
    return std::chrono::sys_seconds{std::chrono::seconds{*newest}};
}
