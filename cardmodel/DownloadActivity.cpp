/*
 * Reads the download's records, picks the Driver Activity Data content to decode and sums up the
 * outcome as one Problem with its detail. DownloadRecords::read runs first, and any problem it
 * reports stops the work before the activity file is searched for.
 */
#include "cardmodel/DownloadActivity.h"

#include "cardmodel/CardFiles.h"
#include "cardmodel/DownloadRecords.h"

#include <vector>

DownloadActivity activityOfDownload(std::span<const std::uint8_t> download, std::optional<std::uint32_t> downloadTime)
{
    DownloadActivity result;
    // read fills detail only when it stops early, so a non-empty detail means the record list is
    // incomplete.
    const std::vector<DownloadRecords::Record> records = DownloadRecords::read(download, result.detail);
    if (!result.detail.empty()) {
        result.problem = DownloadActivity::Problem::DamagedDownload;
        return result;
    }
    const DownloadRecords::Record *first = nullptr;
    const DownloadRecords::Record *second = nullptr;
    // Only the first data record of each application counts; signature records and later
    // duplicates are passed over.
    for (const DownloadRecords::Record &record : records) {
        if (record.fileId != CardFiles::DriverActivityData)
            continue;
        if (record.type == DownloadRecords::FirstData && first == nullptr)
            first = &record;
        if (record.type == DownloadRecords::SecondData && second == nullptr)
            second = &record;
    }
    const DownloadRecords::Record *chosen = second != nullptr ? second : first;
    if (chosen == nullptr) {
        result.problem = DownloadActivity::Problem::NoActivityFile;
        return result;
    }
    result.generation = chosen == second ? 2 : 1;
    result.activity = decodeDriverActivity(chosen->content);
    if (!result.activity.problem.empty()) {
        result.problem = DownloadActivity::Problem::DamagedActivities;
        result.detail = result.activity.problem;
    } else if (result.activity.days.empty()) {
        result.problem = DownloadActivity::Problem::NothingRecorded;
    }
    // This runs even when a problem was set, so the days that were kept before a damaged record
    // are still ended at the download.
    if (downloadTime)
        endActivitiesAt(result.activity, *downloadTime);
    return result;
}
