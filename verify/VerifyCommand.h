#pragma once

// The command-line form of the verification, for one download or a whole archive: reads each
// file, takes the time of its download, verifies it and prints a line per file and a summary (and
// every line of the verification when there is one file); says by its exit code whether
// everything verified.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class TrustStore;

struct VerifyCommandOptions
{
    // The time of the downloads whose names carry none (--at).
    std::optional<std::chrono::sys_seconds> at;
    // Later than any time a genuine card can have recorded: such a time is ignored.
    std::chrono::sys_seconds now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
};

// 0 when every file verified up to a trusted root (a certificate that had expired is only a
// warning), 2 when a file cannot be read, 1 otherwise. Trusts the built-in roots and those of the
// system's roots folder, and names the folder's files it ignored.
int runVerifyCommand(const std::vector<std::string> &paths, std::ostream &out, const VerifyCommandOptions &options);
int runVerifyCommand(const std::vector<std::string> &paths, std::ostream &out, const VerifyCommandOptions &options,
                     const TrustStore &trust);

// The time in a download file name of the form C_yyyymmdd_hhnn_..., read as local time.
std::optional<std::chrono::sys_seconds> downloadTimeFromFileName(std::string_view fileName);

// "2025-06-01" or "2025-06-01T14:30", read as local time.
std::optional<std::chrono::sys_seconds> timeFromAtOption(std::string_view text);
