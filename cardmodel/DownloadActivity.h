#pragma once

// The driver's activities of a download file: DF Tachograph_G2's records when the download holds
// them (the newer of the two), else DF Tachograph's, ended at the time of the download.

#include "cardmodel/DriverActivity.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct DownloadActivity
{
    enum class Problem {
        None,
        DamagedDownload, // the download's records cannot be read; `detail` says why
        NoActivityFile, // the download holds no Driver Activity Data
        DamagedActivities, // the walk of the records stopped; `detail` says why
        NothingRecorded, // the card has recorded no day yet
    };

    DriverActivity activity;
    int generation = 0; // the application they were read from
    Problem problem = Problem::None;
    std::string detail;
};

// `downloadTime` (seconds since 1970): when the card was read; without it the newest day runs to
// its end.
DownloadActivity activityOfDownload(std::span<const std::uint8_t> download, std::optional<std::uint32_t> downloadTime);
