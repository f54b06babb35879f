/*
 * Runs the command-line verification over a list of download files. Each file is read whole unless
 * it is over 16 MiB. It is timed from its name, then --at, then the card's newest record, then its
 * modification time. Each is passed to verifyDownload and reported in one line. Counts and the
 * roots that vouched are gathered across files for a closing summary and the exit code. The date
 * helpers read fixed-form text as local time through mktime and refuse dates it would roll over.
 */
#include "verify/VerifyCommand.h"

#include "cardmodel/DownloadFileName.h"
#include "verify/DownloadVerifier.h"
#include "verify/RecordedTime.h"
#include "verify/TrustStore.h"
#include "verify/VerdictWords.h"
#include "verify/VerifyText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Far above any card's download; a larger file is not read into memory.
constexpr std::uintmax_t MaximumFileSize = 16 * 1024 * 1024;

// Reads exactly count decimal digits starting at position. Running past the end or meeting a
// non-digit fails and leaves value partly built. For "2025-06-01" at 5 with count 2, value goes 0,
// then 6.
bool digitsAt(std::string_view text, std::size_t position, std::size_t count, int &value)
{
    value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<std::chrono::sys_seconds> localTime(int year, int month, int day, int hour, int minute)
{
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return std::nullopt;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    // mktime moves an impossible date (31 April) on: such a date is refused, not guessed.
    if (seconds == static_cast<std::time_t>(-1) || local.tm_mday != day || local.tm_mon != month - 1)
        return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(seconds));
}

std::string localTimeText(std::chrono::sys_seconds time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // localtime_r is the POSIX reentrant form; the text is in the local zone, matching how the
    // file name and --at are read.
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

} // namespace

std::optional<std::chrono::sys_seconds> downloadTimeFromFileName(std::string_view fileName)
{
    const std::optional<DownloadFileName::Stamp> stamp = DownloadFileName::stampOf(fileName);
    if (!stamp)
        return std::nullopt;
    return localTime(stamp->year, stamp->month, stamp->day, stamp->hour, stamp->minute);
}

std::optional<std::chrono::sys_seconds> timeFromAtOption(std::string_view text)
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    // Only the lengths 10 and 16 are accepted, and checking the size first keeps the reads of
    // text[4] and text[7] inside the string. "2025-06-01" leaves hour and minute at 0, giving
    // local midnight.
    if ((text.size() != 10 && text.size() != 16) || text[4] != '-' || text[7] != '-' || !digitsAt(text, 0, 4, year)
        || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day))
        return std::nullopt;
    // The longer form needs 'T' and ':' exactly at 10 and 13, as in "2025-06-01T14:30".
    if (text.size() == 16
        && (text[10] != 'T' || text[13] != ':' || !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute)))
        return std::nullopt;
    return localTime(year, month, day, hour, minute);
}

namespace {

struct Bytes
{
    std::vector<std::uint8_t> bytes;
    std::string problem; // empty when the file was read
};

Bytes readDownloadFile(const std::string &path)
{
    Bytes read;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A size error, such as a missing file, reports the filesystem's message; the 16 MiB cap is
    // checked before anything is read.
    if (error || size > MaximumFileSize) {
        read.problem = error ? error.message() : "too large for a download file";
        return read;
    }
    std::ifstream stream(path, std::ios::binary);
    if (stream.is_open())
        read.bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    // A file that is never opened keeps empty bytes. A stream that goes bad while reading is
    // reported too, even if some bytes arrived.
    if (!stream.is_open() || stream.bad())
        read.problem = "cannot be read";
    return read;
}

struct DownloadTime
{
    std::chrono::sys_seconds time;
    const char *source;
};

// From the product's name; else what the command was told; else the card's own last record; the
// file's modification time only when the card recorded nothing, since a copy gets a new one.
std::optional<DownloadTime> downloadTime(const std::string &path, std::span<const std::uint8_t> bytes,
                                         const VerifyCommandOptions &options, std::string &problem)
{
    // Only the final name component is passed, so directory names in the path cannot supply a
    // stamp.
    if (const auto named = downloadTimeFromFileName(std::filesystem::path(path).filename().string()))
        return DownloadTime{*named, "from the file name"};
    if (options.at)
        return DownloadTime{*options.at, "from --at"};
    if (const auto recorded = newestTimeTheCardRecorded(bytes, options.now))
        return DownloadTime{*recorded, "the newest time the card recorded"};
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    // Only this last fallback can fail, and its message becomes the file's problem.
    if (error) {
        problem = error.message();
        return std::nullopt;
    }
    return DownloadTime{std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified)),
                        "from the file's modification time"};
}

std::string verdictText(const Verdict &verdict)
{
    VerdictWording wording;
    wording.overall = verdict.overall;
    // A failure wins over an expiry, so a download with both is shown only with its first failure.
    if (const Finding *failure = verdict.firstFailure())
        wording.failure = failure->item + ": " + failure->text;
    else if (verdict.certificateExpiredOn)
        wording.expiredOn = dateText(*verdict.certificateExpiredOn);
    return verdictWords(VerdictPlace::CommandLine, wording);
}

} // namespace

int runVerifyCommand(const std::vector<std::string> &paths, std::ostream &out, const VerifyCommandOptions &options)
{
    RootFolderReport report;
    const TrustStore trust = TrustStore::installed(&report);
    for (const std::string &ignored : report.ignored)
        out << "- ignored root file " << ignored << "\n";
    return runVerifyCommand(paths, out, options, trust);
}

int runVerifyCommand(const std::vector<std::string> &paths, std::ostream &out, const VerifyCommandOptions &options,
                     const TrustStore &trust)
{
    // With a single path, the download time, every log line and any error line are printed. With
    // several, only one line per file, plus the roots at the end.
    const bool detailed = paths.size() == 1;
    int verified = 0;
    int expired = 0;
    int failed = 0;
    int unreadable = 0;
    std::vector<RootUsed> roots;
    for (const std::string &path : paths) {
        const Bytes read = readDownloadFile(path);
        std::string problem = read.problem;
        std::optional<DownloadTime> time;
        if (problem.empty())
            time = downloadTime(path, read.bytes, options, problem);
        // Both a read problem and a missing time land here; the file counts as unreadable and is
        // not verified.
        if (!time) {
            if (detailed)
                out << "- error: " << path << ": " << problem << "\n";
            out << path << ": cannot be read: " << problem << "\n";
            ++unreadable;
            continue;
        }
        const Verdict verdict = verifyDownload(read.bytes, trust, time->time);
        if (detailed) {
            out << "Download time: " << localTimeText(time->time) << " (" << time->source << ")\n";
            for (const std::string &line : verdict.lines)
                out << line << "\n";
        }
        out << path << ": card " << (verdict.cardNumber.empty() ? "unknown" : verdict.cardNumber) << ", time "
            << localTimeText(time->time) << " (" << time->source << "): " << verdictText(verdict) << "\n";
        // Each verified file falls in exactly one count: failed, expired (verified but with an
        // expiry noted), or verified.
        if (verdict.overall == Overall::Failed)
            ++failed;
        else if (verdict.certificateExpiredOn)
            ++expired;
        else
            ++verified;
        // Roots are kept once each across all files, in first-seen order, by RootUsed's defaulted
        // equality.
        for (const RootUsed &root : verdict.rootsUsed)
            if (std::find(roots.begin(), roots.end(), root) == roots.end())
                roots.push_back(root);
    }
    out << paths.size() << (paths.size() == 1 ? " file: " : " files: ") << verified << " verified, " << expired
        << " genuine with an expired certificate, " << failed << " failed, " << unreadable << " not readable\n";
    if (!detailed)
        for (const RootUsed &root : roots)
            out << "- " << rootText(root) << "\n";
    // Unreadable files outrank failures: one unreadable file gives 2 even when others failed. An
    // empty list prints "0 files: ..." and returns 0.
    if (unreadable > 0)
        return 2;
    return failed > 0 ? 1 : 0;
}
