/*
 * Checks the card model's lookups against tables of expected values. Application identification
 * bytes give the card's version and type, and a certificate file gives its elliptic curve. The
 * file tables give the order of a run, which files are signed and which a card must hold. An
 * identification file gives its fields and expiry date. Each parameterised suite pairs a case
 * struct with an empty fixture class and a table of rows. The file table tests check whole lists
 * and counts, so one row added to CardFiles changes several of their expectations at once.
 */
#include "cardmodel/ApplicationIdentification.h"
#include "cardmodel/CardFiles.h"
#include "cardmodel/CvCertificateContent.h"
#include "cardmodel/IdentificationFields.h"
#include "support/CaseName.h"
#include "support/CvCertificateBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The card's version decides which files a run asks for and which a verified download must hold:
// only the structures the card model knows may count as a version.
struct VersionCase
{
    const char *name;
    Bytes applicationIdentification;
    int version;
};

class CardVersion : public testing::TestWithParam<VersionCase>
{
};

TEST_P(CardVersion, ComesFromTheStructureVersion)
{
    // The rows show the rule. With 0x01 in the second byte, a third byte of 0x00 gives version 1
    // and 0x01 gives version 2. A third byte of 0x02, a second byte of 0x00, or bytes that end
    // before the third byte all give 0, which is no known version.
    EXPECT_EQ(ApplicationIdentification::secondGenerationVersion(GetParam().applicationIdentification),
              GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Table, CardVersion,
                         testing::Values(VersionCase{"Version1", {0x01, 0x01, 0x00, 0x00}, 1},
                                         VersionCase{"Version2", {0x01, 0x01, 0x01, 0x00}, 2},
                                         VersionCase{"LaterStructureIsNoVersionKnown", {0x01, 0x01, 0x02, 0x00}, 0},
                                         VersionCase{"OtherMajorStructure", {0x01, 0x00, 0x01, 0x00}, 0},
                                         VersionCase{"CutBeforeTheMinor", {0x01, 0x01}, 0},
                                         VersionCase{"Empty", {}, 0}),
                         CaseName());

TEST(CardType, DriverCardIsTheFirstByte)
{
    // The first byte decides the type: 0x01 is a driver card and 0x02 is not, whatever follows,
    // and an empty identification is not a driver card.
    EXPECT_TRUE(ApplicationIdentification::isDriverCard(Bytes{0x01, 0x01, 0x01}));
    EXPECT_FALSE(ApplicationIdentification::isDriverCard(Bytes{0x02, 0x01, 0x01}));
    EXPECT_FALSE(ApplicationIdentification::isDriverCard(Bytes{}));
}

// The signature a card's signing key makes, and the hash it is made over, follow the curve its
// certificate names.
struct CurveCase
{
    const char *name;
    const char *curveName;
    Bytes oid;
    std::size_t coordinateSize;
    int keyBits;
    EcCurve::Hash hash;
    std::size_t signatureLength;
};

class CurveOfCertificate : public testing::TestWithParam<CurveCase>
{
};

TEST_P(CurveOfCertificate, GivesTheSizesAndTheHash)
{
    const CurveCase &c = GetParam();
    // cvCertificateBytes builds certificate bytes around the given curve identifier for the given
    // coordinate size, and curveOf must recognise the curve from them.
    Bytes file = cvCertificateBytes(c.oid, c.coordinateSize);
    // The elementary file is larger than the certificate it holds.
    file.resize(file.size() + 20, 0x00);
    // Zero fill after the certificate is accepted here, while in the NoCurve table a single
    // trailing 0x01 makes curveOf return nullptr.
    const EcCurve *curve = CvCertificateContent::curveOf(file);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->name, std::string(c.curveName));
    EXPECT_EQ(curve->keyBits, c.keyBits);
    EXPECT_EQ(curve->hash(), c.hash);
    // Across the table the signature length is twice the coordinate size. For NIST P-521 the
    // 521-bit key has 66-byte coordinates, giving 2 × 66 = 132 bytes, and the hash follows the key
    // size, with 512 and 521 bits both using SHA-512.
    EXPECT_EQ(curve->signatureLength(), c.signatureLength);
    // isSignatureLength must accept the length each curve here produces, so 64, 96, 128 and 132
    // bytes are recognised without a curve.
    EXPECT_TRUE(EcCurve::isSignatureLength(c.signatureLength));
}

// Identifier bytes used both as the brainpoolP256r1 row and to build inputs that must name no
// curve.
const Bytes Brainpool256{0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};

INSTANTIATE_TEST_SUITE_P(
        Table, CurveOfCertificate,
        testing::Values(
                CurveCase{"BrainpoolP256", "brainpoolP256r1", Brainpool256, 32, 256, EcCurve::Hash::Sha256, 64},
                CurveCase{"BrainpoolP384",
                          "brainpoolP384r1",
                          {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B},
                          48,
                          384,
                          EcCurve::Hash::Sha384,
                          96},
                CurveCase{"BrainpoolP512",
                          "brainpoolP512r1",
                          {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D},
                          64,
                          512,
                          EcCurve::Hash::Sha512,
                          128},
                CurveCase{"NistP256",
                          "NIST P-256",
                          {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
                          32,
                          256,
                          EcCurve::Hash::Sha256,
                          64},
                CurveCase{"NistP384", "NIST P-384", {0x2B, 0x81, 0x04, 0x00, 0x22}, 48, 384, EcCurve::Hash::Sha384, 96},
                CurveCase{
                        "NistP521", "NIST P-521", {0x2B, 0x81, 0x04, 0x00, 0x23}, 66, 521, EcCurve::Hash::Sha512, 132}),
        CaseName());

// Bytes that merely contain a curve's identifier name no curve: only a certificate does.
struct NoCurveCase
{
    const char *name;
    Bytes bytes;
};

class NoCurve : public testing::TestWithParam<NoCurveCase>
{
};

TEST_P(NoCurve, IsFoundOutsideACertificate)
{
    EXPECT_EQ(CvCertificateContent::curveOf(GetParam().bytes), nullptr);
}

Bytes withJunkAfter(Bytes certificate)
{
    certificate.push_back(0x01);
    return certificate;
}

Bytes cut(Bytes certificate)
{
    // Drops the last 10 bytes so the certificate stops short of its own end; the argument must
    // hold at least 10 bytes, since size() - 10 would otherwise wrap around.
    certificate.resize(certificate.size() - 10);
    return certificate;
}

Bytes identifierInFill()
{
    // 40 fill bytes, then the identifier wrapped as a DER element with tag 0x06, the object
    // identifier tag, then more fill up to 205 bytes. The identifier is present, but nothing
    // around it is a certificate.
    Bytes bytes(40, 0xA5);
    const Bytes oid = derElement(0x06, Brainpool256);
    bytes.insert(bytes.end(), oid.begin(), oid.end());
    bytes.resize(205, 0xA5);
    return bytes;
}

// Each row must give nullptr: the identifier inside plain fill, a certificate around only the
// first six bytes of that identifier, a certificate followed by one extra byte, one cut by 10
// bytes, and no bytes at all.
INSTANTIATE_TEST_SUITE_P(
        Table, NoCurve,
        testing::Values(NoCurveCase{"IdentifierInOtherBytes", identifierInFill()},
                        NoCurveCase{"UnknownCurve", cvCertificateBytes(Bytes{0x2B, 0x24, 0x03, 0x03, 0x02, 0x08}, 32)},
                        NoCurveCase{"BytesAfterTheCertificate", withJunkAfter(cvCertificateBytes(Brainpool256, 32))},
                        NoCurveCase{"CertificateCut", cut(cvCertificateBytes(Brainpool256, 32))},
                        NoCurveCase{"Empty", {}}),
        CaseName());

// Keeps table order and filters on the read place; version-2-only files are left out unless
// version is exactly 2, so any other version acts as version 1.
std::vector<std::uint16_t> runOrder(int generation, CardFiles::Read where, int version)
{
    std::vector<std::uint16_t> order;
    for (const CardFiles::CardFile &file : CardFiles::files(generation)) {
        if (file.read == where && (version == 2 || !file.version2Only()))
            order.push_back(file.fileId);
    }
    return order;
}

// A run reads the common files from the master file, then the first application with its
// certificates before EF Identification; the second application's version 2 files come last, so
// that a card of version 1 is read whole before them.
TEST(CardFileTable, RunReadsEachApplicationInItsOrder)
{
    using CardFiles::Read;
    // Generation 1 reads two common files from the master file and fourteen from its application,
    // with the application's certificates first.
    EXPECT_EQ(runOrder(1, Read::MasterFile, 1), (std::vector<std::uint16_t>{0x0002, 0x0005}));
    EXPECT_EQ(runOrder(1, Read::Application, 1),
              (std::vector<std::uint16_t>{0xC100, 0xC108, 0x0501, 0x0520, 0x050E, 0x0521, 0x0502, 0x0503, 0x0504,
                                          0x0505, 0x0506, 0x0507, 0x0508, 0x0522}));
    const std::vector<std::uint16_t> version1{0xC101, 0xC108, 0xC109, 0x0501, 0x0520, 0x0521, 0x0502, 0x0503,
                                              0x0504, 0x0505, 0x0506, 0x0507, 0x0508, 0x0522, 0x0523, 0x0524};
    // Generation 2 reads nothing from the master file; its list keeps the certificates ahead of
    // 0x0520, the file the RequiredFile table names as Identification.
    EXPECT_TRUE(runOrder(2, Read::MasterFile, 2).empty());
    EXPECT_EQ(runOrder(2, Read::Application, 1), version1);
    // Version 2 adds six files after the whole version 1 list and changes nothing before them.
    std::vector<std::uint16_t> version2 = version1;
    version2.insert(version2.end(), {0x0525, 0x0526, 0x0527, 0x0528, 0x0529, 0x0530});
    EXPECT_EQ(runOrder(2, Read::Application, 2), version2);

    // The counts agree with the lists above: 2 + 14 = 16 for generation 1, 0 + 16 = 16 for
    // generation 2 at version 1, and 16 + 6 = 22 at version 2.
    EXPECT_EQ(CardFiles::runFileCount(1, 1), 16);
    EXPECT_EQ(CardFiles::runFileCount(2, 1), 16);
    EXPECT_EQ(CardFiles::runFileCount(2, 2), 22);
}

// The card signs every file of an application when it is downloaded but its certificates and the
// common files; one file identifier names one file in each application.
TEST(CardFileTable, SignedFilesAndIdentifiersAreOneEach)
{
    // The certificates and the two common files; every other file that a run reads must be signed.
    const std::set<std::uint16_t> unsigned_{CardFiles::Icc,
                                            CardFiles::Ic,
                                            CardFiles::CardCertificate,
                                            CardFiles::CardSignCertificate,
                                            CardFiles::CaCertificate,
                                            CardFiles::LinkCertificate};
    for (const int generation : {1, 2}) {
        std::set<std::uint16_t> seen;
        for (const CardFiles::CardFile &file : CardFiles::files(generation)) {
            // An identifier appears once per generation, so find has one answer for it, while the
            // same identifier, such as 0x0501, appears in both generations.
            EXPECT_TRUE(seen.insert(file.fileId).second) << file.title;
            EXPECT_EQ(file.generation, generation) << file.title;
            // find returns the address of the table's own entry, so entries can be compared by
            // pointer.
            EXPECT_EQ(CardFiles::find(file.fileId, generation), &file);
            // Files read Never are left out of the signing rule.
            if (file.read != CardFiles::Read::Never) {
                EXPECT_EQ(file.isSigned, !unsigned_.contains(file.fileId)) << file.title;
            }
        }
    }
    // A table file gives its title, and 0x0600 in generation 2 gives a title made of its
    // identifier in hex and its generation.
    EXPECT_EQ(CardFiles::title(0x0509, 1), "Card Download");
    EXPECT_EQ(CardFiles::title(0x0600, 2), "EF 0600 G2");
}

struct RequiredCase
{
    const char *name;
    std::uint16_t fileId;
    int generation;
    bool driverCard;
    bool version2;
    bool required;
};

class RequiredFile : public testing::TestWithParam<RequiredCase>
{
};

TEST_P(RequiredFile, FollowsTheCardTypeAndVersion)
{
    const RequiredCase &c = GetParam();
    const CardFiles::CardFile *file = CardFiles::find(c.fileId, c.generation);
    ASSERT_NE(file, nullptr);
    // The rows show the rule. 0x0520 is required of any card and 0x0502 only of a driver card,
    // while 0x050E is never required. The version 2 file 0x0528 is required only of a driver card
    // at version 2, and 0x0525 also of a version 2 card that is not a driver card.
    EXPECT_EQ(file->isRequired(c.driverCard, c.version2), c.required);
}

INSTANTIATE_TEST_SUITE_P(Table, RequiredFile,
                         testing::Values(RequiredCase{"IdentificationOfAnyCard", 0x0520, 1, false, false, true},
                                         RequiredCase{"EventsOfADriverCard", 0x0502, 1, true, false, true},
                                         RequiredCase{"EventsOfAnotherCard", 0x0502, 1, false, false, false},
                                         RequiredCase{"CardDownloadNever", 0x050E, 1, true, false, false},
                                         RequiredCase{"BorderCrossingsOfVersion2Driver", 0x0528, 2, true, true, true},
                                         RequiredCase{"BorderCrossingsOfVersion1Driver", 0x0528, 2, true, false, false},
                                         RequiredCase{"BorderCrossingsOfVersion2Other", 0x0528, 2, false, true, false},
                                         RequiredCase{"IdentificationV2OfVersion2", 0x0525, 2, false, true, true}),
                         CaseName());

// A card pulled mid-read leaves its fields short; a field ends at its first zero byte.
struct FieldCase
{
    const char *name;
    std::size_t count;
    IdentificationFields::Field field;
    std::string expected;
};

class IdentificationField : public testing::TestWithParam<FieldCase>
{
};

TEST_P(IdentificationField, IsItsBytesUpToTheFirstZero)
{
    // The file starts as 143 spaces, with the card number copied to bytes 1 to 16 and the surname
    // to byte 66, followed by one zero byte; every field left untouched holds only spaces.
    Bytes identification(143, ' ');
    identification[0] = 0x1A;
    const std::string number = "CZ12345678901234";
    std::copy(number.begin(), number.end(), identification.begin() + 1);
    const std::string surname = "NOVAK";
    std::copy(surname.begin(), surname.end(), identification.begin() + 66);
    identification[66 + surname.size()] = 0x00;
    // first(count) makes a file cut short as a pulled card leaves it; count must not pass 143.
    const std::span<const std::uint8_t> field =
            IdentificationFields::bytes(std::span(identification).first(GetParam().count), GetParam().field);
    EXPECT_EQ(std::string(field.begin(), field.end()), GetParam().expected);
}

// A count of 5 keeps bytes 0 to 4, so the card number keeps its first four bytes. The surname
// stops at its zero byte instead of running into the spaces after it. The first names keep their
// space fill untrimmed, and a count of 0 gives an empty field.
INSTANTIATE_TEST_SUITE_P(
        Table, IdentificationField,
        testing::Values(FieldCase{"CardNumber", 143, IdentificationFields::CardNumber, "CZ12345678901234"},
                        FieldCase{"CardNumberCut", 5, IdentificationFields::CardNumber, "CZ12"},
                        FieldCase{"SurnameEndsAtZero", 143, IdentificationFields::Surname, "NOVAK"},
                        FieldCase{"FirstNamesKeepTheirFill", 110, IdentificationFields::FirstNames, "        "},
                        FieldCase{"NothingRead", 0, IdentificationFields::IssuingMemberState, ""}),
        CaseName());

// The expiry sits between the issuing authority and the holder: a field read one byte off, or
// read from a file cut before its end, gives a date years away from the card's.
struct ExpiryCase
{
    const char *name;
    std::size_t count;
    Bytes expiry; // at offset 61
    std::optional<std::uint32_t> expected;
};

class CardExpiryDate : public testing::TestWithParam<ExpiryCase>
{
};

TEST_P(CardExpiryDate, IsTheTimeRealAtOffset61)
{
    // Every byte outside the expiry is 0xEE, so a date read at a neighbouring offset would not
    // match the expected value.
    Bytes identification(143, 0xEE);
    std::copy(GetParam().expiry.begin(), GetParam().expiry.end(), identification.begin() + 61);
    // The four bytes are read most significant first, so 6A 29 FA 80 gives 0x6A29FA80.
    EXPECT_EQ(IdentificationFields::cardExpiryDate(std::span(identification).first(GetParam().count)),
              GetParam().expected);
}

// The field takes bytes 61 to 64, so a count of 65 holds it whole and 64 cuts its last byte, which
// gives no date; four zero bytes mean that no expiry was recorded.
INSTANTIATE_TEST_SUITE_P(Table, CardExpiryDate,
                         // 0x6A29FA80: 2026-06-11 00:00 UTC
                         testing::Values(ExpiryCase{"WholeFile", 143, {0x6A, 0x29, 0xFA, 0x80}, 0x6A29FA80u},
                                         ExpiryCase{"FileEndsWithTheField", 65, {0x6A, 0x29, 0xFA, 0x80}, 0x6A29FA80u},
                                         ExpiryCase{"FieldCut", 64, {0x6A, 0x29, 0xFA, 0x80}, std::nullopt},
                                         ExpiryCase{"NothingRead", 0, {0x6A, 0x29, 0xFA, 0x80}, std::nullopt},
                                         ExpiryCase{"NoneRecorded", 143, {0x00, 0x00, 0x00, 0x00}, std::nullopt}),
                         CaseName());

} // namespace
