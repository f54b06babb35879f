/*
 * Exercises the verify command end to end. It checks how downloadTimeFromFileName and
 * timeFromAtOption parse times. It then writes fixture downloads into a temporary folder, runs
 * runVerifyCommand on them against a chosen TrustStore and captures its text in a string stream.
 * The tests pin down the order of the output: the time line, the per-file lines, the summary and
 * the roots used. They also pin down how the download time is chosen: the file name beats --at,
 * --at beats the newest time the card recorded, and the modification time is used when the card
 * recorded nothing. Exit codes are 0 when every file verified or is genuine with an expired
 * certificate, 1 when one failed, and 2 when a file is missing.
 */
#include "DownloadEdits.h"
#include "FixturePki.h"

#include "verify/TrustStore.h"
#include "verify/VerifyCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// The file name is read as local time; the tests pin the zone.
class UtcZone : public testing::Test
{
protected:
    void SetUp() override
    {
        // getenv's pointer may be invalidated by the next setenv, so the old value is copied into
        // m_zone before TZ is overwritten.
        const char *zone = std::getenv("TZ");
        m_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ; without it the zone read earlier could stay in
        // effect and the times in the expected lines would shift.
        tzset();
        // The process id in the folder name keeps test processes running in parallel from writing
        // into the same files.
        m_folder = std::filesystem::temp_directory_path() / ("korvan-verify-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_folder);
    }

    void TearDown() override
    {
        // A zone the caller had is put back; if there was none, TZ is removed again rather than
        // left at UTC.
        if (m_zone)
            setenv("TZ", m_zone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // remove_all also takes the roots subfolder and every download the test wrote.
        std::filesystem::remove_all(m_folder);
    }

    // Writes the bytes verbatim under m_folder and returns the full path, which runVerifyCommand
    // echoes in its per-file lines. A name such as "roots/x.bin" needs its subfolder created
    // first. The temporary ofstream is closed at the end of the statement, so the file is complete
    // before the path is returned.
    std::string write(const std::string &name, const Bytes &bytes)
    {
        const std::filesystem::path path = m_folder / name;
        std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::filesystem::path m_folder;

private:
    std::optional<std::string> m_zone;
};

} // namespace

// With the zone at UTC, 12:30 adds 12 * 60 + 30 = 750 minutes to midnight, and 23:59 on a leap day
// adds 1439; the part after the time may be empty. Rejected: 31 April, hour 24, a digit moved
// across the underscore, another first letter, no trailing part or extension, another form of
// name, and the empty string.
TEST_F(UtcZone, DownloadTimeComesFromTheProductsFileName)
{
    EXPECT_EQ(downloadTimeFromFileName("C_20250601_1230_J_NOVAK_CZ12345678901234.ddd"),
              fixtureTime(2025, 6, 1) + std::chrono::minutes(12 * 60 + 30));
    EXPECT_EQ(downloadTimeFromFileName("C_20240229_2359_.ddd"), fixtureTime(2024, 2, 29) + std::chrono::minutes(1439));
    for (const char *name : {"C_20250431_1200_J_X.ddd", "C_20250601_2400_J_X.ddd", "C_2025060_11200_J_X.ddd",
                             "D_20250601_1200_J_X.ddd", "C_20250601_1200", "download.ddd", ""})
        EXPECT_FALSE(downloadTimeFromFileName(name).has_value()) << name;
}

// A plain TEST, so it sets the zone itself and clears TZ at the end. Only "YYYY-MM-DD" and
// "YYYY-MM-DDTHH:MM" with padded fields are accepted; the rejected texts cover unpadded fields, a
// space for the T, 30 February, hour 24, a missing minute, seconds, empty text and a word.
TEST(VerifyCommand, AtTakesADayOrAMinuteInLocalTime)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(timeFromAtOption("2025-06-01"), fixtureTime(2025, 6, 1));
    EXPECT_EQ(timeFromAtOption("2025-06-01T14:30"), fixtureTime(2025, 6, 1) + std::chrono::minutes(14 * 60 + 30));
    for (const char *text : {"2025-6-1", "2025-06-01 14:30", "2025-02-30", "2025-06-01T24:00", "2025-06-01T14",
                             "2025-06-01T14:30:00", "", "yesterday"})
        EXPECT_FALSE(timeFromAtOption(text).has_value()) << text;
    unsetenv("TZ");
    tzset();
}

namespace {

// Truncates to 32 bits, which holds times up to the year 2106, so the 2099 time written below
// still fits.
std::uint32_t seconds(std::chrono::sys_seconds time)
{
    return static_cast<std::uint32_t>(time.time_since_epoch().count());
}

// Stores the value big-endian from `at`: 0x01020304 becomes the bytes 01 02 03 04. The caller must
// leave four bytes of room.
void putTime(Bytes &content, std::size_t at, std::chrono::sys_seconds time)
{
    const std::uint32_t value = seconds(time);
    for (int i = 0; i < 4; ++i)
        content[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A download whose only recorded times are a session opened in the first application and a later
// one in the second (and one from the future, which no card can have recorded).
Bytes downloadRecordedUntil(std::chrono::sys_seconds newest)
{
    // The edit callback gets a file id, a generation and that file's content, and returns the
    // content to use. Ids outside 0x0502 to 0x0508 pass unchanged; those inside are zeroed first,
    // so only the times written here remain there. 0x0507 then gets `newest` minus 48 hours in
    // generation 1 and `newest` otherwise, and 0x0508 in generation 1 gets a 2099 time at offset
    // 1.
    return fixtureDownload({.edit = [newest](std::uint16_t fileId, int generation, Bytes content) {
        if (fileId < 0x0502 || fileId > 0x0508)
            return content;
        std::fill(content.begin(), content.end(), 0);
        if (fileId == 0x0507)
            putTime(content, 0, generation == 1 ? newest - std::chrono::hours(48) : newest);
        if (fileId == 0x0508 && generation == 1)
            putTime(content, 1, fixtureTime(2099, 1, 1));
        return content;
    }});
}

// Fixes the command's `now` so expiry judgements do not follow the real clock; `given` plays the
// part of --at.
VerifyCommandOptions at(std::chrono::sys_seconds now, std::optional<std::chrono::sys_seconds> given = std::nullopt)
{
    VerifyCommandOptions options;
    options.now = now;
    options.at = given;
    return options;
}

} // namespace

// The built-in store trusts the European roots only (unless test roots were built in), so the
// fixture's download fails there, and by its exit code. The fixture's keys carry the European
// identifiers: the real key is found and does not verify.
TEST_F(UtcZone, CommandPrintsTheLinesAndFailsOnAnUntrustedDownload)
{
    // The name makes the download time 2025-06-01 12:00, the first line expected below.
    const std::string path = write("C_20250601_1200_J_NOVAK_X.ddd", fixtureDownload());
    std::ostringstream out;
    // `{}` leaves every option at its default; the built-in store cannot vouch for the fixture, so
    // the exit code is 1.
    EXPECT_EQ(runVerifyCommand({path}, out, {}, TrustStore::builtIn()), 1);
    const std::string text = out.str();
    EXPECT_TRUE(
            text.starts_with("Download time: 2025-06-01 12:00 (from the file name)\n----- Verify signatures -----\n"))
            << text;
    EXPECT_NE(text.find("- error: CA Certificate: signature does not verify with the root FD 45 43 20 00 FF FF 01\n"),
              std::string::npos)
            << text;
    EXPECT_NE(text.find("----- Verification failed: "), std::string::npos);
    EXPECT_TRUE(text.ends_with("1 file: 0 verified, 0 genuine with an expired certificate, 1 failed, 0 not readable\n"))
            << text;
}

TEST_F(UtcZone, CommandSucceedsOnlyWhenEverythingVerifies)
{
    const std::string path = write("C_20250601_1200_J_NOVAK_X.ddd", fixtureDownload());
    std::ostringstream out;
    // Against the test root the download passes with exit 0, but the output carries a heading and
    // a per-file verdict saying a TEST root vouched for it.
    EXPECT_EQ(runVerifyCommand({path}, out, {}, FixturePki::shared().trust(RootKind::Test)), 0) << out.str();
    EXPECT_NE(out.str().find("----- Signatures verified against a TEST root, not the European root -----\n" + path
                             + ": card CZ12345678901234, time 2025-06-01 12:00 (from the file name): verified "
                               "against a TEST root\n"),
              std::string::npos)
            << out.str();
}

TEST_F(UtcZone, ASecondGenerationDownloadWithoutDfTachographFailsAndSaysWhatIsMissing)
{
    // Even against the European root, dropping the first application fails the file, and the line
    // says which part is missing and why.
    const std::string path =
            write("C_20250601_1200_J_NOVAK_X.ddd", DownloadEdits::withoutFirstApplication(fixtureDownload()));
    std::ostringstream out;
    EXPECT_EQ(runVerifyCommand({path}, out, {}, FixturePki::shared().trust(RootKind::European)), 1) << out.str();
    EXPECT_NE(out.str().find(path
                             + ": card CZ12345678901234, time 2025-06-01 12:00 (from the file name): FAILED: DF "
                               "Tachograph: missing: a second-generation download holds both applications\n"),
              std::string::npos)
            << out.str();
}

// An archive copied or renamed: the name tells nothing, the modification time is the copy's.
TEST_F(UtcZone, WithoutADownloadsNameTheTimeIsGivenOrTheNewestTheCardRecorded)
{
    // `now` is 2030, after the card certificate's end on 2029-04-01, so the verdict depends only
    // on the download time chosen.
    const TrustStore trust = FixturePki::shared().trust(RootKind::European);
    const auto now = fixtureTime(2030, 1, 1);
    struct Case
    {
        const char *name;
        std::chrono::sys_seconds recorded;
        VerifyCommandOptions options;
        const char *timeLine;
        const char *verdict;
        int exitCode;
    };
    // Case 1 shows the picker taking 07:08 (7 * 60 + 8 = 428 minutes past midnight), passing over
    // the generation-1 time 48 hours earlier and the 2099 record. Case 2's record lies after the
    // certificate's end, yet the exit code stays 0. Case 3's --at overrides a 2029 record. Case 4
    // shows a product name beating --at. Case 5's --at lies before the certificate began and gives
    // exit 1.
    const Case cases[] = {
            {"archive-1.ddd", fixtureTime(2025, 6, 1) + std::chrono::minutes(7 * 60 + 8), at(now),
             "Download time: 2025-06-01 07:08 (the newest time the card recorded)",
             "verified against the European root", 0},
            // The card's last record after its certificate ended: genuine, with the warning.
            {"archive-2.ddd", fixtureTime(2029, 5, 1), at(now),
             "Download time: 2029-05-01 00:00 (the newest time the card recorded)",
             "signatures genuine, certificate expired on 2029-04-01", 0},
            {"archive-3.ddd", fixtureTime(2029, 5, 1), at(now, fixtureTime(2025, 6, 1) + std::chrono::hours(9)),
             "Download time: 2025-06-01 09:00 (from --at)", "verified against the European root", 0},
            // A name of the product's own is still the best witness.
            {"C_20250602_1000_J_NOVAK_X.ddd", fixtureTime(2029, 5, 1), at(now, fixtureTime(2029, 5, 1)),
             "Download time: 2025-06-02 10:00 (from the file name)", "verified against the European root", 0},
            // Before the card's signing certificate began: not a time this card can have been read.
            {"archive-4.ddd", fixtureTime(2025, 6, 1), at(now, fixtureTime(2024, 1, 1)),
             "Download time: 2024-01-01 00:00 (from --at)", "FAILED: Card Sign Certificate G2: not valid", 1},
    };
    for (const Case &c : cases) {
        // Names the failing case in any assertion message from this iteration.
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, downloadRecordedUntil(c.recorded));
        std::ostringstream out;
        EXPECT_EQ(runVerifyCommand({path}, out, c.options, trust), c.exitCode) << out.str();
        EXPECT_TRUE(out.str().starts_with(std::string(c.timeLine) + "\n")) << out.str();
        EXPECT_NE(out.str().find(path + ": card CZ12345678901234, time "), std::string::npos) << out.str();
        // The verdict follows the closing parenthesis of the time source on the file's line.
        EXPECT_NE(out.str().find(std::string("): ") + c.verdict), std::string::npos) << out.str();
    }
}

TEST_F(UtcZone, CommandTakesTheModificationTimeWhenTheCardRecordedNothingAndRefusesWhatItCannotRead)
{
    // A single zero byte with a name of no known form, so neither the name nor the content gives a
    // time. The modification time, 2025-01-02 03:00 UTC, is used, and the unverifiable content
    // still gives exit 1.
    const std::string path = write("card.ddd", Bytes{0x00});
    // from_sys converts the system-clock time to the filesystem clock that last_write_time
    // expects.
    std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::from_sys(fixtureTime(2025, 1, 2) + std::chrono::hours(3)));
    std::ostringstream out;
    EXPECT_EQ(runVerifyCommand({path}, out, {}, TrustStore::builtIn()), 1);
    EXPECT_TRUE(out.str().starts_with("Download time: 2025-01-02 03:00 (from the file's modification time)\n"))
            << out.str();

    std::ostringstream missing;
    EXPECT_EQ(runVerifyCommand({(m_folder / "none.ddd").string()}, missing, {}, TrustStore::builtIn()), 2);
    EXPECT_TRUE(missing.str().starts_with("- error: ")) << missing.str();
}

// An archive in one command: a line per file, a summary, and the roots that vouched for them.
TEST_F(UtcZone, ManyFilesGiveALineEachAndASummary)
{
    const TrustStore trust = FixturePki::shared().trust(RootKind::European);
    const VerifyCommandOptions options = at(fixtureTime(2030, 1, 1));
    // The "expired" download is named after the certificate's end on 2029-04-01. The spliced one
    // joins parts of another card's download, and `missing` is never written.
    const std::string good = write("C_20250601_1200_J_NOVAK_X.ddd", fixtureDownload());
    const std::string expired = write("C_20290501_1200_J_NOVAK_X.ddd", fixtureDownload());
    const std::string spliced = write("C_20250601_1300_J_NOVAK_X.ddd",
                                      splicedDownload(fixtureDownload(), fixtureDownload({.otherCard = true})));
    const std::string missing = (m_folder / "gone.ddd").string();

    std::ostringstream out;
    // The exit code is the worst outcome among the files. An expired certificate alone still gives
    // 0, a failure gives 1, and a missing file raises it to 2 even beside a failure.
    EXPECT_EQ(runVerifyCommand({good, expired}, out, options, trust), 0) << out.str();
    std::ostringstream withFailure;
    EXPECT_EQ(runVerifyCommand({good, spliced}, withFailure, options, trust), 1) << withFailure.str();
    std::ostringstream all;
    EXPECT_EQ(runVerifyCommand({good, expired, spliced, missing}, all, options, trust), 2) << all.str();

    // With several files there is one line each, in argument order, then the summary, then the
    // roots that vouched for them.
    const std::string expected = good
            + ": card CZ12345678901234, time 2025-06-01 12:00 (from the file name): verified against the "
              "European root\n"
            + expired
            + ": card CZ12345678901234, time 2029-05-01 12:00 (from the file name): signatures genuine, "
              "certificate expired on 2029-04-01\n"
            + spliced
            + ": card CZ12345678901234, time 2025-06-01 13:00 (from the file name): FAILED: "
              "Identification G2: card number \"DZ12345678901234\" is not the card number "
              "\"CZ12345678901234\" of Identification\n"
            + missing + ": cannot be read: No such file or directory\n"
            + "4 files: 1 verified, 1 genuine with an expired certificate, 1 failed, 1 not readable\n"
            + "- European root FD 45 43 20 00 FF FF 01: SHA-256 ";
    EXPECT_TRUE(all.str().starts_with(expected)) << all.str();
    // The section heading appears only in the output for a single file.
    EXPECT_EQ(all.str().find("----- Verify signatures -----"), std::string::npos) << "one line per file";
    // The second root is listed too, after the first.
    EXPECT_NE(all.str().find("\n- European root FD 45 43 20 01 FF FF 01: SHA-256 "), std::string::npos) << all.str();
}

// A root an administrator added is named by its file and fingerprint, so an auditor can tell which
// published root vouched for a download.
TEST_F(UtcZone, ARootFromTheRootsFolderIsNamedWithItsFileAndFingerprint)
{
    const FixturePki &pki = FixturePki::shared();
    const std::filesystem::path roots = m_folder / "roots";
    std::filesystem::create_directory(roots);
    write("roots/first-generation.bin", pki.europeanPublicKey);
    const std::string rootFile = write("roots/second-generation.bin", pki.firstRootCertificate);
    // Both files lose group and other write permission before addRootFolder reads the folder; the
    // assertion below expects both to be added.
    std::filesystem::permissions(rootFile, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    std::filesystem::permissions(roots / "first-generation.bin",
                                 std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    TrustStore trust;
    ASSERT_EQ(trust.addRootFolder(roots.string()).added.size(), 2u);

    const std::string path = write("C_20250601_1200_J_NOVAK_X.ddd", fixtureDownload());
    std::ostringstream out;
    // The store holds only the folder's roots, and they are enough for the download to verify with
    // exit 0.
    EXPECT_EQ(runVerifyCommand({path}, out, {}, trust), 0) << out.str();
    // The root line names the file it came from and the fingerprint the store computed for it.
    EXPECT_NE(out.str().find("- European root FD 45 43 20 01 FF FF 01: " + rootFile + ", SHA-256 "
                             + trust.secondGenerationRoots()[0].fingerprint + "\n"),
              std::string::npos)
            << out.str();
    EXPECT_NE(out.str().find("verified against the European root\n"), std::string::npos) << out.str();
}
