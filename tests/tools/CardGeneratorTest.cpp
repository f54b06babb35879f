// The generated card: sizes, the holder's names as the program will read them, plausible
// structure, determinism and a download that verifies.

#include "tools/vcard/CardGenerator.h"
#include "support/DddFile.h"
#include "tools/vcard/CardKey.h"
#include "tools/vcard/Windows1250.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace vcard;

namespace {

// Reads a big-endian 16-bit value; at() throws when the offset runs past the end. Example: bytes
// 0x01 0x2C give 300.
std::size_t u16(const Bytes &bytes, std::size_t offset)
{
    return static_cast<std::size_t>(bytes.at(offset) << 8 | bytes.at(offset + 1));
}

std::string field(const Bytes &bytes, std::size_t offset, std::size_t length)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// A missing file records a failure naming it and returns a shared empty Bytes, so the test goes on
// to its other checks.
const Bytes &ef(const CardImage &image, std::uint16_t fileId)
{
    const Bytes *file = image.file(fileId);
    EXPECT_NE(file, nullptr) << DddFile::fileIdText(fileId);
    static const Bytes none;
    return file ? *file : none;
}

struct SizeCase
{
    const char *name;
    SizePreset preset;
    std::map<std::uint16_t, std::size_t> expected; // variable-size EFs
};

// Lets googletest name the case in messages instead of dumping its bytes.
void PrintTo(const SizeCase &c, std::ostream *out)
{
    *out << c.name;
}

class GeneratedSizes : public testing::TestWithParam<SizeCase>
{
};

TEST_P(GeneratedSizes, FollowPresetAndDescribeThemselves)
{
    GeneratorOptions options;
    options.preset = GetParam().preset;
    const CardImage image = generateCard(options);
    for (const auto &layout : DriverCardFiles) {
        const auto expected = GetParam().expected.find(layout.fileId);
        // A size listed in the case wins; every other EF must have its layout's default size, and
        // all sizes must lie within the layout's bounds.
        const std::size_t size = expected != GetParam().expected.end() ? expected->second : layout.defaultSize;
        EXPECT_EQ(ef(image, layout.fileId).size(), size) << layout.name;
        EXPECT_GE(size, layout.minSize) << layout.name;
        EXPECT_LE(size, layout.maxSize) << layout.name;
    }
    EXPECT_EQ(image.masterFiles.size(), 2u);
    EXPECT_EQ(image.tachographFiles.size(), DriverCardFiles.size() - 2);

    // EF Application identification states the structure that the other EFs' sizes give.
    const Bytes &application = ef(image, 0x0501);
    // Each byte or word is compared with a count derived from a file size, with integer division.
    // Example for Min: 864/144 = 6, 576/48 = 12, 5548-4 = 5544, (2606-2)/31 = 84 and (841-1)/10 =
    // 84; for Multiple256 the remainders are dropped: (4352-2)/31 = 140.
    EXPECT_EQ(application[3], ef(image, 0x0502).size() / 144);
    EXPECT_EQ(application[4], ef(image, 0x0503).size() / 48);
    EXPECT_EQ(u16(application, 5), ef(image, 0x0504).size() - 4);
    EXPECT_EQ(u16(application, 7), (ef(image, 0x0505).size() - 2) / 31);
    EXPECT_EQ(application[9], (ef(image, 0x0506).size() - 1) / 10);
}

// The test name of each case is its name field, through the last lambda.
INSTANTIATE_TEST_SUITE_P(
        Presets, GeneratedSizes,
        testing::Values(SizeCase{"Default", SizePreset::Default, {}},
                        SizeCase{"Min",
                                 SizePreset::Min,
                                 {{0x0502, 864}, {0x0503, 576}, {0x0504, 5548}, {0x0505, 2606}, {0x0506, 841}}},
                        SizeCase{"Max",
                                 SizePreset::Max,
                                 {{0x0502, 1728}, {0x0503, 1152}, {0x0504, 13780}, {0x0505, 6202}, {0x0506, 1121}}},
                        SizeCase{"Multiple256",
                                 SizePreset::Multiple256,
                                 {{0x0502, 1280}, {0x0503, 768}, {0x0504, 9728}, {0x0505, 4352}, {0x0506, 1024}}}),
        [](const testing::TestParamInfo<SizeCase> &p) { return std::string(p.param.name); });

// Changing the size of one EF must leave the bytes of the other EFs as they were.
TEST(CardGenerator, SizeOfOneEfOverridesPresetAndLeavesOthersAlone)
{
    GeneratorOptions options;
    options.preset = SizePreset::Max;
    const CardImage before = generateCard(options);
    options.sizes[0x0503] = 1024;
    const CardImage after = generateCard(options);
    EXPECT_EQ(ef(after, 0x0503).size(), 1024u);
    EXPECT_EQ(ef(after, 0x0504), ef(before, 0x0504));
    EXPECT_EQ(ef(after, 0x0520), ef(before, 0x0520));
}

// Bytes a Czech name may hold: A-Z, space, hyphen and the Windows-1250 capitals with diacritics.
bool isNameByte(std::uint8_t byte)
{
    // Any byte outside A to Z, space, hyphen and this set fails the check.
    static const std::set<std::uint8_t> czech{0xC1, 0xC8, 0xCF, 0xC9, 0xCC, 0xCD, 0xD2, 0xD3,
                                              0xD8, 0x8A, 0x8D, 0xDA, 0xD9, 0xDD, 0x8E};
    return (byte >= 'A' && byte <= 'Z') || byte == ' ' || byte == '-' || czech.contains(byte);
}

TEST(CardGenerator, GeneratedNamesAreCzechWindows1250PaddedWithSpaces)
{
    bool diacritics = false;
    // Twenty seeds must each give valid names, and at least one of their names must contain a byte
    // at or above 0x80.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        GeneratorOptions options;
        options.seed = seed;
        const CardImage image = generateCard(options);
        const Bytes &identification = ef(image, 0x0520);
        ASSERT_EQ(identification.size(), 143u);
        for (const std::size_t codePage : {SurnameCodePageOffset, FirstNamesCodePageOffset})
            EXPECT_EQ(identification[codePage], 0x02);
        for (const std::size_t offset : {SurnameOffset, FirstNamesOffset}) {
            const std::string name = field(identification, offset, NameBytes);
            // Names are padded with spaces on the right, so only the bytes up to the last
            // non-space are checked; a name of spaces alone stops the test.
            const auto end = name.find_last_not_of(' ');
            ASSERT_NE(end, std::string::npos) << "empty name, seed " << seed;
            EXPECT_TRUE(std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                                    [](char c) { return isNameByte(static_cast<std::uint8_t>(c)); }))
                    << "seed " << seed << ": " << name;
            diacritics = diacritics || std::any_of(name.begin(), name.end(), [](char c) {
                             return static_cast<std::uint8_t>(c) >= 0x80;
                         });
        }
        // Generated card numbers fill the whole field with "CZ" and digits, with no padding.
        const std::string number = field(identification, CardNumberOffset, CardNumberBytes);
        EXPECT_TRUE(number.starts_with("CZ")) << number;
        EXPECT_TRUE(std::all_of(number.begin() + 2, number.end(), [](char c) { return c >= '0' && c <= '9'; }))
                << number;
    }
    EXPECT_TRUE(diacritics);
}

struct NameCase
{
    const char *name;
    GeneratorOptions options;
    // An empty expected value leaves that name to the other checks only.
    std::string surname; // the expected 35 bytes, or empty: only the checks below
    std::string firstNames; // likewise
};

void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.name;
}

class HolderNames : public testing::TestWithParam<NameCase>
{
};

TEST_P(HolderNames, StandAtTheirOffsets)
{
    const CardImage image = generateCard(GetParam().options);
    const Bytes &identification = ef(image, 0x0520);
    const std::string surname = field(identification, SurnameOffset, NameBytes);
    const std::string firstNames = field(identification, FirstNamesOffset, NameBytes);
    if (!GetParam().surname.empty()) {
        EXPECT_EQ(surname, GetParam().surname);
    }
    if (!GetParam().firstNames.empty()) {
        EXPECT_EQ(firstNames, GetParam().firstNames);
    }
    // A full-length name fills every byte with name bytes and ends in neither a space nor a
    // hyphen.
    if (GetParam().options.fullLengthNames) {
        for (const std::string &name : {surname, firstNames}) {
            EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
                return isNameByte(static_cast<std::uint8_t>(c));
            })) << name;
            EXPECT_NE(name.back(), ' ') << name;
            EXPECT_NE(name.back(), '-') << name;
        }
    }
    if (GetParam().options.cardNumber) {
        // The seven characters given are padded with spaces to the field's width.
        EXPECT_EQ(field(identification, CardNumberOffset, CardNumberBytes), "CZ/../x         ");
    }
}

// The generator takes names already in Windows-1250, so the UTF-8 literals are converted here;
// padWithZero switches padding from spaces to zero bytes.
GeneratorOptions named(std::string surnameUtf8, std::string firstNamesUtf8, bool padWithZero = false)
{
    GeneratorOptions options;
    options.surname = utf8ToWindows1250(surnameUtf8);
    options.firstNames = utf8ToWindows1250(firstNamesUtf8);
    options.padWithZero = padWithZero;
    return options;
}

GeneratorOptions fullLength(std::uint64_t seed)
{
    GeneratorOptions options;
    options.seed = seed;
    options.fullLengthNames = true;
    return options;
}

GeneratorOptions withCardNumber()
{
    GeneratorOptions options;
    options.cardNumber = "CZ/../x";
    return options;
}

// Each character becomes one byte and the padding makes 35: 9 + 26 spaces, 6 + 29, 5 + 30 zeros, 9
// + 26 zeros, and the exactly full surname is four 8-byte parts plus 3. The literals are split
// after a hex escape because \x takes every following hex digit, so the letter would otherwise
// join the escape.
INSTANTIATE_TEST_SUITE_P(Options, HolderNames,
                         testing::Values(NameCase{"ExplicitWithSpaces", named("DVOŘÁKOVÁ", "ŽANETA"),
                                                  std::string("DVO\xD8\xC1KOV\xC1") + std::string(26, ' '),
                                                  std::string("\x8E"
                                                              "ANETA")
                                                          + std::string(29, ' ')},
                                         NameCase{"ExplicitWithZeros", named("ČERNÝ", "JIŘÍ PETR", true),
                                                  std::string("\xC8"
                                                              "ERN\xDD")
                                                          + std::string(30, '\0'),
                                                  std::string("JI\xD8\xCD PETR") + std::string(26, '\0')},
                                         NameCase{"ExactlyFull", named("ŠŤASTNÝ-ŠŤASTNÝ-ŠŤASTNÝ-ŠŤASTNÝ-ŠŤA", "A"),
                                                  "\x8A\x8D"
                                                  "ASTN\xDD-\x8A\x8D"
                                                  "ASTN\xDD-\x8A\x8D"
                                                  "ASTN\xDD-\x8A\x8D"
                                                  "ASTN\xDD-\x8A\x8D"
                                                  "A",
                                                  std::string("A") + std::string(34, ' ')},
                                         NameCase{"FullLengthSeed1", fullLength(1), "", ""},
                                         NameCase{"FullLengthSeed2", fullLength(2), "", ""},
                                         NameCase{"FullLengthSeed3", fullLength(3), "", ""},
                                         NameCase{"CardNumberPaddedWithSpaces", withCardNumber(), "", ""}),
                         [](const testing::TestParamInfo<NameCase> &p) { return std::string(p.param.name); });

TEST(CardGenerator, PointersStayInsideTheirFilesAndUnusedRecordsAreZero)
{
    for (const SizePreset preset : {SizePreset::Min, SizePreset::Max, SizePreset::Multiple256}) {
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            GeneratorOptions options;
            options.seed = seed;
            options.preset = preset;
            const CardImage image = generateCard(options);
            SCOPED_TRACE("seed " + std::to_string(seed) + " preset " + std::to_string(static_cast<int>(preset)));

            const Bytes &activity = ef(image, 0x0504);
            // The first four bytes hold two 16-bit pointers into the area after them, e.g. 5548 -
            // 4 = 5544 bytes for Min.
            const std::size_t area = activity.size() - 4;
            const std::size_t oldest = u16(activity, 0);
            const std::size_t newest = u16(activity, 2);
            ASSERT_LT(oldest, area);
            ASSERT_LT(newest, area);
            // The newest record's length is read at its offset 2; it must be at least 12, fit in
            // the area, and every byte after it must be zero.
            const std::size_t newestLength = u16(activity, 4 + newest + 2);
            EXPECT_GE(newestLength, 12u);
            EXPECT_LE(newest + newestLength, area);
            EXPECT_TRUE(std::all_of(activity.begin() + static_cast<std::ptrdiff_t>(4 + newest + newestLength),
                                    activity.end(), [](std::uint8_t b) { return b == 0; }));

            const Bytes &vehicles = ef(image, 0x0505);
            // A 16-bit pointer, then 31-byte records; the pointer must name a record and the last
            // record must be all zero.
            const std::size_t vehicleRecords = (vehicles.size() - 2) / 31;
            EXPECT_LT(u16(vehicles, 0), vehicleRecords);
            EXPECT_TRUE(std::all_of(vehicles.end() - 31, vehicles.end(), [](std::uint8_t b) { return b == 0; }));

            const Bytes &places = ef(image, 0x0506);
            // The same rule with a one-byte pointer and 10-byte records.
            EXPECT_LT(places[0], (places.size() - 1) / 10);
            EXPECT_TRUE(std::all_of(places.end() - 10, places.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
}

// A chosen expiry changes cardExpiryDate in both applications and nothing else: the card a seed
// gives stays the card the existing tests and downloads know.
TEST(CardGenerator, AChosenExpiryChangesOnlyTheExpiryInBothApplications)
{
    GeneratorOptions options;
    options.seed = 7;
    options.generation = 2;
    const CardImage usual = generateCard(options);
    options.expiry = 0x6B933580; // 2027-03-12 00:00 UTC
    const CardImage chosen = generateCard(options);
    ASSERT_TRUE(usual.hasSecondGeneration() && chosen.hasSecondGeneration());
    EXPECT_EQ(usual.masterFiles, chosen.masterFiles);
    // Both applications' maps are walked through a pointer to member; only bytes 61 to 64 of
    // 0x0520 may differ, and they must differ from before so the test proves something.
    for (auto files : {&CardImage::tachographFiles, &CardImage::secondGenerationFiles}) {
        const std::map<std::uint16_t, Bytes> &before = usual.*files;
        const std::map<std::uint16_t, Bytes> &after = chosen.*files;
        ASSERT_EQ(before.size(), after.size());
        for (const auto &[fileId, bytes] : before) {
            SCOPED_TRACE(DddFile::fileIdText(fileId));
            Bytes expected = bytes;
            if (fileId == 0x0520) {
                const Bytes chosenExpiry{0x6B, 0x93, 0x35, 0x80};
                EXPECT_NE(field(bytes, 61, 4), field(chosenExpiry, 0, 4));
                std::copy(chosenExpiry.begin(), chosenExpiry.end(), expected.begin() + 61);
            }
            EXPECT_EQ(after.at(fileId), expected);
        }
    }
}

TEST(CardGenerator, SameSeedSameCardOtherSeedOtherCard)
{
    GeneratorOptions options;
    options.seed = 42;
    const CardImage first = generateCard(options);
    const CardImage again = generateCard(options);
    EXPECT_EQ(first.masterFiles, again.masterFiles);
    EXPECT_EQ(first.tachographFiles, again.tachographFiles);
    options.seed = 43;
    const CardImage other = generateCard(options);
    EXPECT_NE(ef(first, 0x0520), ef(other, 0x0520));
    EXPECT_NE(ef(first, 0x0504), ef(other, 0x0504));

    // Keys from a seed are deterministic too: the same seed gives the same modulus, another seed
    // another one, and the modulus has 256 hex digits.
    const auto key = CardKey::fromSeed(42);
    const auto keyAgain = CardKey::fromSeed(42);
    const auto otherKey = CardKey::fromSeed(43);
    ASSERT_TRUE(key && keyAgain && otherKey);
    EXPECT_EQ(key->modulusHex(), keyAgain->modulusHex());
    EXPECT_NE(key->modulusHex(), otherKey->modulusHex());
    EXPECT_EQ(key->modulusHex().size(), 256u); // 1024 bits
    EXPECT_EQ(key->exponentHex(), "010001");
}

TEST(CardGenerator, DownloadRecordsFollowCardOrderAndVerify)
{
    GeneratorOptions options;
    options.seed = 3;
    const CardImage image = generateCard(options);
    const auto key = CardKey::fromSeed(3);
    ASSERT_TRUE(key);
    const auto records = downloadRecords(image, &*key);

    std::vector<std::uint16_t> dataOrder;
    std::vector<std::uint16_t> signedFiles;
    // Data records must follow the layout list's order, and signature records must appear only for
    // signed EFs, in the same order.
    for (const auto &record : records)
        (record.type == DddRecordType::Data ? dataOrder : signedFiles).push_back(record.fileId);
    std::vector<std::uint16_t> expectedOrder;
    std::vector<std::uint16_t> expectedSigned;
    for (const auto &layout : DriverCardFiles) {
        expectedOrder.push_back(layout.fileId);
        if (layout.isSigned)
            expectedSigned.push_back(layout.fileId);
    }
    EXPECT_EQ(dataOrder, expectedOrder);
    EXPECT_EQ(signedFiles, expectedSigned);
    // The signatures must verify against the public key of the same seed.
    const DddCheck check = DddFile::verifySignatures(records, key->publicKeyPem());
    EXPECT_TRUE(check.ok) << check.error;
}

} // namespace
