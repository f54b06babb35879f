/*
 * Reads the download's records again and takes, over every data record, the newest time its file
 * records, leaving out times after notAfter. A download that does not read cleanly, or that holds
 * no such time, gives no time.
 */
#include "verify/RecordedTime.h"

#include "cardmodel/DownloadRecords.h"
#include "cardmodel/RecordedTimes.h"

#include <algorithm>
#include <string>

std::optional<std::chrono::sys_seconds> newestTimeTheCardRecorded(std::span<const std::uint8_t> download,
                                                                  std::chrono::sys_seconds notAfter)
{
    std::string problem;
    const std::vector<DownloadRecords::Record> records = DownloadRecords::read(download, problem);
    if (!problem.empty())
        return std::nullopt;
    std::optional<std::int64_t> newest;
    for (const DownloadRecords::Record &record : records) {
        if (!DownloadRecords::isData(record))
            continue;
        const std::optional<std::uint32_t> time =
                newestRecordedTime(record.fileId, DownloadRecords::generation(record), record.content);
        if (time && *time <= notAfter.time_since_epoch().count())
            newest = std::max<std::int64_t>(newest.value_or(0), *time);
    }
    if (!newest)
        return std::nullopt;
    return std::chrono::sys_seconds{std::chrono::seconds{*newest}};
}
