/*
 * Tests verifyDownload on the fixture's card download: untouched, with one application removed,
 * under test roots, with each signed byte changed, and in a table of tampered downloads that must
 * each fail with a given finding kind and item. The fixture downloads are static locals, built
 * once on first use. Every DownloadEdits function takes its download by value, so each edit works
 * on a copy and the cached bytes stay as built. Each failing case goes through expectFailure,
 * which checks the first failure, its error line and the closing line of the verdict.
 */
#include "DownloadEdits.h"
#include "FixturePki.h"
#include "support/CaseName.h"

#include "cardmodel/CardFiles.h"
#include "cardmodel/CvCertificateContent.h"
#include "verify/DownloadVerifier.h"
#include "verify/VerifyText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

using namespace DownloadEdits;

namespace {

// Record types in a download, one data and one signature type per generation. A signature's type
// is its data type plus one; signedRecords and the changed-byte test rely on that.
constexpr std::uint8_t FirstData = 0x00;
constexpr std::uint8_t FirstSignature = 0x01;
constexpr std::uint8_t SecondData = 0x02;
constexpr std::uint8_t SecondSignature = 0x03;

// Built once, on first call, and shared by every test.
const Bytes &download()
{
    // A static local is built when first reached, so no test pays for the fixture until it asks
    // for it.
    static const Bytes bytes = fixtureDownload();
    return bytes;
}

// Second-generation download built with the throughLink option;
// SecondGenerationChainsThroughTheLinkCertificateToTheFirstRoot expects Link Certificate G2 among
// its verified lines.
const Bytes &linkedDownload()
{
    static const Bytes bytes = fixtureDownload({.secondGeneration = true, .throughLink = true});
    return bytes;
}

// The defaults are the fixture's European trust and its download time, so most tests pass only the
// bytes.
Verdict verify(const Bytes &bytes, const TrustStore &trust = FixturePki::shared().trust(RootKind::European),
               std::chrono::sys_seconds time = fixtureDownloadTime())
{
    return verifyDownload(bytes, trust, time);
}

// Compares whole lines for equality, so a partial text never matches.
bool hasLine(const Verdict &verdict, const std::string &line)
{
    return std::find(verdict.lines.begin(), verdict.lines.end(), line) != verdict.lines.end();
}

// Joins the verdict's lines, one per line, for gtest failure messages.
std::string allLines(const Verdict &verdict)
{
    std::string text;
    for (const std::string &line : verdict.lines)
        text += line + "\n";
    return text;
}

// A signed file as found in the download. dataType is the type of its data record, not of its
// signature, and title is the name the verdict uses for it.
struct SignedRecord
{
    std::uint16_t fileId;
    std::uint8_t dataType;
    std::string title;
};

// Every file of the fixture's download that carries a signature.
std::vector<SignedRecord> signedRecords()
{
    // Walks the records as locate does: a five-byte header with the file identifier, the type and
    // a big-endian length, then the content.
    std::vector<SignedRecord> records;
    std::size_t at = 0;
    const Bytes &bytes = download();
    // The loop stops once fewer than five bytes remain, so a trailing partial header is ignored.
    while (at + 5 <= bytes.size()) {
        const auto fileId = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        const std::uint8_t type = bytes[at + 2];
        // Only signature records are collected. Subtracting one gives the data record they sign,
        // and the generation passed to the title is 2 for SecondSignature.
        if (type == FirstSignature || type == SecondSignature)
            records.push_back({fileId, static_cast<std::uint8_t>(type - 1),
                               CardFiles::title(fileId, type == SecondSignature ? 2 : 1)});
        // Skips the header and the content; a length of 0x01 0x00 at offset 0 moves to offset 261.
        at += 5 + (std::size_t{bytes[at + 3]} << 8 | bytes[at + 4]);
    }
    return records;
}

// Checks a failed verdict: its first failure has the kind and item given, one line is "- error:
// item: …" and the last line names the same item.
void expectFailure(const Verdict &verdict, FindingKind kind, const std::string &item)
{
    // ASSERT returns from this helper, not from the test, when the verdict did not fail, so
    // firstFailure is never dereferenced after it returns null.
    ASSERT_EQ(verdict.overall, Overall::Failed) << allLines(verdict);
    ASSERT_NE(verdict.firstFailure(), nullptr);
    EXPECT_EQ(verdict.firstFailure()->kind, kind) << findingKindName(verdict.firstFailure()->kind) << "\n"
                                                  << allLines(verdict);
    EXPECT_EQ(verdict.firstFailure()->item, item) << allLines(verdict);
    EXPECT_TRUE(std::any_of(verdict.lines.begin(), verdict.lines.end(), [&](const std::string &line) {
        return line.starts_with("- error: " + item + ": ");
    })) << allLines(verdict);
    EXPECT_TRUE(verdict.lines.back().starts_with("----- Verification failed: " + item + ": ")) << allLines(verdict);
}

} // namespace

// An untouched download verifies under the European root with no findings, and both generations
// read as verified.
TEST(DownloadVerifier, UntouchedDownloadsVerifyAgainstTheirRoot)
{
    const Verdict verdict = verify(download());
    EXPECT_EQ(verdict.overall, Overall::VerifiedEuropeanRoot) << allLines(verdict);
    EXPECT_TRUE(verdict.findings.empty());
    EXPECT_EQ(verdict.firstGeneration.status, GenerationStatus::Verified);
    EXPECT_EQ(verdict.secondGeneration.status, GenerationStatus::Verified);
    EXPECT_EQ(verdict.lines.front(), "----- Verify signatures -----");
    EXPECT_TRUE(hasLine(verdict, "- CA Certificate: verified (valid until 2031-05-01)")) << allLines(verdict);
    EXPECT_TRUE(hasLine(verdict, "- Card Certificate: verified (valid until 2030-06-30)"));
    EXPECT_TRUE(hasLine(verdict, "- Driver Activity Data: signature verified"));
    EXPECT_TRUE(hasLine(verdict, "- CA Certificate G2: verified (valid until 2030-02-01)"));
    EXPECT_TRUE(hasLine(verdict, "- Card Sign Certificate G2: verified (valid until 2029-04-01)"));
    EXPECT_TRUE(hasLine(verdict, "- Load Unload Operations G2: signature verified"));
    EXPECT_EQ(verdict.lines.back(), "----- Signatures verified against the European root -----");
    // The frame, the root and two certificates of each generation (the link file is empty) and the
    // signed files.
    EXPECT_EQ(verdict.lines.size(), 2 + 6 + signedRecords().size());
    // Each root is named with the fingerprint of its file.
    ASSERT_EQ(verdict.rootsUsed.size(), 2u);
    // The titles are compared as whole text, bytes included.
    EXPECT_EQ(verdict.rootsUsed[0].title, "European root FD 45 43 20 00 FF FF 01");
    EXPECT_EQ(verdict.rootsUsed[1].title, "European root FD 45 43 20 01 FF FF 01");
    for (const RootUsed &root : verdict.rootsUsed) {
        // 64 characters is the length of a SHA-256 digest written as hex, two digits per byte.
        EXPECT_EQ(root.fingerprint.size(), 64u);
        EXPECT_TRUE(hasLine(verdict, "- " + root.title + ": SHA-256 " + root.fingerprint)) << allLines(verdict);
    }
    // At the fixture's download time no certificate had expired, so no expiry date is reported.
    EXPECT_FALSE(verdict.certificateExpiredOn.has_value());

    // With no second-generation records, that generation reads as Absent, and the download still
    // verifies.
    const Verdict firstOnly = verify(fixtureDownload({.secondGeneration = false}));
    EXPECT_EQ(firstOnly.overall, Overall::VerifiedEuropeanRoot) << allLines(firstOnly);
    EXPECT_EQ(firstOnly.secondGeneration.status, GenerationStatus::Absent);
}

// A second-generation card always holds DF Tachograph too: a download with only DF Tachograph_G2,
// or with a part of DF Tachograph, is not the card's whole download however genuine its records.
TEST(DownloadVerifier, ASecondGenerationDownloadWithoutItsFirstApplicationFails)
{
    // With no kept files, every DF Tachograph record except the common files is dropped. The first
    // generation then reads as Absent, and the second still verifies on its own.
    const Verdict alone = verify(withoutFirstApplication(download()));
    expectFailure(alone, FindingKind::FileMissing, "DF Tachograph");
    EXPECT_TRUE(hasLine(alone, "- error: DF Tachograph: missing: a second-generation download holds both applications"))
            << allLines(alone);
    EXPECT_EQ(alone.firstGeneration.status, GenerationStatus::Absent);
    EXPECT_EQ(alone.secondGeneration.status, GenerationStatus::Verified) << allLines(alone);

    // Keeping four files, among them the Card and CA certificates, leaves a chain that can be
    // checked. The first missing file, Events Data, is now named, and the first generation reads
    // as Failed rather than Absent.
    const Verdict part = verify(withoutFirstApplication(download(), {0xC100, 0xC108, 0x0501, 0x0520}));
    expectFailure(part, FindingKind::FileMissing, "Events Data");
    EXPECT_EQ(part.firstGeneration.status, GenerationStatus::Failed);
}

TEST(DownloadVerifier, SecondGenerationChainsThroughTheLinkCertificateToTheFirstRoot)
{
    // Unlike download(), this chain passes through a link certificate.
    const Verdict verdict = verify(linkedDownload());
    EXPECT_EQ(verdict.overall, Overall::VerifiedEuropeanRoot) << allLines(verdict);
    EXPECT_TRUE(hasLine(verdict, "- Link Certificate G2: verified (valid until 2041-04-01)")) << allLines(verdict);
}

// The fixture's roots carry the identifiers of the real European ones: trusted beside them as test
// roots, a download under the fixture must still say so.
TEST(DownloadVerifier, DownloadUnderATestRootNeverReadsAsEuropean)
{
    // Starts from the built-in store and adds the fixture's two roots as Test roots.
    const FixturePki &pki = FixturePki::shared();
    TrustStore trust = TrustStore::builtIn();
    ASSERT_TRUE(trust.addFirstGenerationRoot(pki.europeanPublicKey, RootKind::Test));
    ASSERT_TRUE(trust.addSecondGenerationRoot(pki.firstRootCertificate, RootKind::Test));

    // Both the plain and the linked download must read as test.
    for (const Bytes *bytes : {&download(), &linkedDownload()}) {
        const Verdict verdict = verify(*bytes, trust);
        EXPECT_EQ(verdict.overall, Overall::VerifiedTestRoot) << allLines(verdict);
        EXPECT_EQ(verdict.firstGeneration.root, RootKind::Test);
        EXPECT_EQ(verdict.secondGeneration.root, RootKind::Test);
        EXPECT_EQ(verdict.lines.back(), "----- Signatures verified against a TEST root, not the European root -----");
        EXPECT_TRUE(hasLine(verdict, "- CA Certificate: verified with a TEST root (valid until 2031-05-01)"));
        // No line may claim the European root, not only the last one.
        EXPECT_FALSE(allLines(verdict).find("against the European root") != std::string::npos);
    }

    // Trusted as European for the second generation only: the first still reads as test.
    TrustStore mixed;
    // The first generation is trusted as test, the second as European.
    mixed.addFirstGenerationRoot(pki.europeanPublicKey, RootKind::Test);
    mixed.addSecondGenerationRoot(pki.firstRootCertificate, RootKind::European);
    // One generation under a test root is enough to make the overall verdict a test one here.
    EXPECT_EQ(verify(download(), mixed).overall, Overall::VerifiedTestRoot);
}

TEST(DownloadVerifier, AChangedByteInAnySignedFileOrSignatureIsNamed)
{
    // Pins the fixture's count of signed files, so a fixture that changes size fails here first.
    const std::vector<SignedRecord> records = signedRecords();
    ASSERT_EQ(records.size(), 12u + 20u);
    for (const SignedRecord &record : records) {
        SCOPED_TRACE(record.title);
        // Flips the first byte of the data record's content.
        expectFailure(verify(flipped(download(), record.fileId, record.dataType, 0)), FindingKind::SignatureInvalid,
                      record.title);
        // The signature record has type dataType + 1. Its length is needed to reach its last byte.
        const auto [content, length] =
                locate(download(), record.fileId, static_cast<std::uint8_t>(record.dataType + 1));
        // A changed last signature byte must also be named by the data file's title, not the
        // signature's.
        expectFailure(
                verify(flipped(download(), record.fileId, static_cast<std::uint8_t>(record.dataType + 1), length - 1)),
                FindingKind::SignatureInvalid, record.title);
    }
}

// One tampered download with the finding it must raise. Trust defaults to the European fixture
// trust and time to the download time, and the Validity cases override both.
struct TamperCase
{
    std::string name;
    // A function, so the fixture's bytes are built when the test runs, not while the test tables
    // are built at start-up.
    std::function<Bytes()> download;
    FindingKind kind;
    std::string item;
    std::function<TrustStore()> trust = [] {
        return FixturePki::shared().trust(RootKind::European);
    };
    std::chrono::sys_seconds time = fixtureDownloadTime();

    // Lets gtest print the case's name instead of dumping its members.
    friend void PrintTo(const TamperCase &c, std::ostream *out) { *out << c.name; }
};

class TamperedDownload : public testing::TestWithParam<TamperCase>
{
};

// Runs each case with its own trust store and time.
TEST_P(TamperedDownload, IsFoundAndNamed)
{
    const TamperCase &c = GetParam();
    expectFailure(verify(c.download(), c.trust(), c.time), c.kind, c.item);
}

// Short accessor for the shared fixture PKI, used in the case tables.
const FixturePki &pki()
{
    return FixturePki::shared();
}

// Trusts the first generation and only the second root certificate for the second. The fixture's
// CA Certificate G2 then has no known root (case UnknownSecondRoot).
TrustStore secondRootOnly()
{
    TrustStore store;
    store.addFirstGenerationRoot(pki().europeanPublicKey, RootKind::European);
    store.addSecondGenerationRoot(pki().secondRootCertificate, RootKind::European);
    return store;
}

// A link certificate signed with the first root key over the second root key, with the equipment
// type given in its authorisation and effective time 0. Only the authorisation differs between
// calls.
Bytes linkCertificateWithAuthorisation(std::uint8_t equipmentType)
{
    using namespace FixtureCertificates;
    return cvCertificate(pki().firstRootKey,
                         {FixturePki::FirstRootReference, secondGeneration(equipmentType),
                          FixturePki::SecondRootReference, 0, 0xFFFFFFF0},
                         pki().secondRootKey);
}

// Positions in a first-generation certificate: signature 0..127, remainder 128..185, CAR 186..193.
INSTANTIATE_TEST_SUITE_P(
        Certificates, TamperedDownload,
        testing::Values(TamperCase{"CaSignature", [] { return flipped(download(), 0xC108, FirstData, 5); },
                                   FindingKind::BrokenChain, "CA Certificate"},
                        TamperCase{"CaRemainder", [] { return flipped(download(), 0xC108, FirstData, 150); },
                                   FindingKind::BrokenChain, "CA Certificate"},
                        TamperCase{"CaAppendedReference", [] { return flipped(download(), 0xC108, FirstData, 190); },
                                   FindingKind::UnknownRoot, "CA Certificate"},
                        TamperCase{"CardSignature", [] { return flipped(download(), 0xC100, FirstData, 100); },
                                   FindingKind::BrokenChain, "Card Certificate"},
                        TamperCase{"CardRemainder", [] { return flipped(download(), 0xC100, FirstData, 128); },
                                   FindingKind::BrokenChain, "Card Certificate"},
                        TamperCase{"CardAppendedReference", [] { return flipped(download(), 0xC100, FirstData, 193); },
                                   FindingKind::BrokenChain, "Card Certificate"},
                        TamperCase{"CardCut", [] { return replaced(download(), 0xC100, FirstData, Bytes(193)); },
                                   FindingKind::Malformed, "Card Certificate"},
                        TamperCase{"SecondCaEffectiveDate", [] { return flipped(download(), 0xC108, SecondData, 130); },
                                   FindingKind::BrokenChain, "CA Certificate G2"},
                        TamperCase{"SecondCaSignature",
                                   [] {
                                       // length - 3 lands among the last bytes of CA Certificate
                                       // G2, which the case name calls its signature.
                                       const auto [at, length] = locate(download(), 0xC108, SecondData);
                                       // flipped throws logic_error if the offset is not inside
                                       // the record, so a wrong length stops the test instead of
                                       // going unnoticed.
                                       return flipped(download(), 0xC108, SecondData, length - 3);
                                   },
                                   FindingKind::BrokenChain, "CA Certificate G2"},
                        TamperCase{"CardSignExpirationDate",
                                   [] { return flipped(download(), 0xC101, SecondData, 135); },
                                   FindingKind::BrokenChain, "Card Sign Certificate G2"},
                        TamperCase{"CardSignCut",
                                   [] {
                                       // One byte short must read as Malformed, not as a bad
                                       // signature.
                                       Bytes certificate = pki().cardSignCertificate;
                                       certificate.resize(certificate.size() - 1);
                                       return replaced(download(), 0xC101, SecondData, certificate);
                                   },
                                   FindingKind::Malformed, "Card Sign Certificate G2"},
                        TamperCase{"CardSignWithTrailingJunk",
                                   [] {
                                       // One byte too many is Malformed too, so the certificate
                                       // must fill its record exactly.
                                       Bytes certificate = pki().cardSignCertificate;
                                       certificate.push_back(0x01);
                                       return replaced(download(), 0xC101, SecondData, certificate);
                                   },
                                   FindingKind::Malformed, "Card Sign Certificate G2"}),
        CaseName());

INSTANTIATE_TEST_SUITE_P(
        Chains, TamperedDownload,
        testing::Values(
                TamperCase{"CardCertificateOfAnotherCard",
                           [] { return replaced(download(), 0xC100, FirstData, pki().otherCardCertificate); },
                           FindingKind::SignatureInvalid, "Application Identification"},
                TamperCase{"CaCertificateOfAnotherMemberState",
                           [] { return replaced(download(), 0xC108, FirstData, pki().otherCaCertificate); },
                           FindingKind::BrokenChain, "Card Certificate"},
                TamperCase{"CardSignCertificateOfAnotherCard",
                           [] { return replaced(download(), 0xC101, SecondData, pki().otherCardSignCertificate); },
                           FindingKind::SignatureInvalid, "Application Identification G2"},
                TamperCase{"CardSignCertificateUnderAnotherCa",
                           [] { return replaced(download(), 0xC101, SecondData, pki().laterCardSignCertificate); },
                           FindingKind::BrokenChain, "Card Sign Certificate G2"},
                TamperCase{"MutualAuthenticationCertificateForSigning",
                           [] { return replaced(download(), 0xC101, SecondData, pki().cardMaCertificate); },
                           FindingKind::WrongAuthorisation, "Card Sign Certificate G2"},
                TamperCase{"UnknownRoots", [] { return download(); }, FindingKind::UnknownRoot, "CA Certificate",
                           [] {
                               // With an empty store, the first failure named is CA Certificate,
                               // the first-generation chain.
                               return TrustStore();
                           }},
                TamperCase{"UnknownSecondRoot", [] { return download(); }, FindingKind::UnknownRoot,
                           "CA Certificate G2", secondRootOnly},
                TamperCase{"CaUnderLaterRootWithoutLink",
                           [] { return replaced(linkedDownload(), 0xC109, SecondData, Bytes(205)); },
                           FindingKind::UnknownRoot, "CA Certificate G2"},
                TamperCase{"LinkSignature",
                           [] {
                               // The last byte of the link certificate; the chain breaks at the
                               // link itself.
                               const auto [at, length] = locate(linkedDownload(), 0xC109, SecondData);
                               return flipped(linkedDownload(), 0xC109, SecondData, length - 1);
                           },
                           FindingKind::BrokenChain, "Link Certificate G2"},
                TamperCase{"LinkFromAnUnknownRoot", [] { return linkedDownload(); }, FindingKind::UnknownRoot,
                           "Link Certificate G2",
                           [] {
                               // Only the first-generation key is trusted, so the link's root is
                               // unknown.
                               TrustStore store;
                               store.addFirstGenerationRoot(pki().europeanPublicKey, RootKind::European);
                               return store;
                           }},
                TamperCase{"LinkThatIsNoErcaCertificate",
                           [] {
                               // Equipment type 14 in place of the authorisation the link must
                               // carry gives WrongAuthorisation.
                               return replaced(linkedDownload(), 0xC109, SecondData,
                                               linkCertificateWithAuthorisation(14));
                           },
                           FindingKind::WrongAuthorisation, "Link Certificate G2"}),
        CaseName());

// The certificate issued again by `issuer` for `subject` with other dates.
Bytes withDates(const Bytes &certificate, const EcKeyPair &issuer, const EcKeyPair &subject,
                std::chrono::sys_seconds effective, std::chrono::sys_seconds expiration)
{
    // Parses the certificate and throws with the parser's problem text if that fails.
    std::string problem;
    const std::optional<CvCertificateContent> content = CvCertificateContent::parse(certificate, problem);
    if (!content)
        throw std::logic_error(problem);
    // Seconds since the epoch as 32 bits, enough for the fixture's dates, which end in 2060.
    const auto seconds = [](std::chrono::sys_seconds time) {
        return static_cast<std::uint32_t>(time.time_since_epoch().count());
    };
    // Keeps the references and authorisation, changes only the dates and signs again with the
    // issuer's key.
    return FixtureCertificates::cvCertificate(issuer,
                                              {content->authorityReference, content->holderAuthorisation,
                                               content->holderReference, seconds(effective), seconds(expiration)},
                                              subject);
}

// Card Sign Certificate G2 reissued for 2030-03-01 to 2035-03-01, while its CA expired on
// 2030-02-01.
Bytes cardSignBegunAfterItsCaExpired()
{
    // Checked at 2030-06-01, inside the card certificate's own range, so only its issuer's expiry
    // can fail it.
    return replaced(download(), 0xC101, SecondData,
                    withDates(pki().cardSignCertificate, pki().memberStateCaKey, pki().cardSignKey,
                              fixtureTime(2030, 3, 1), fixtureTime(2035, 3, 1)));
}

// A certificate that had not begun at the time of the download is a wrong time or a forgery; one
// that had ended is only a warning (see below). One that began after its issuer had ended was
// never valid in its chain, whenever the download was made.
INSTANTIATE_TEST_SUITE_P(
        Validity, TamperedDownload,
        testing::Values(TamperCase{"CardSignBegunAfterItsCaExpired", cardSignBegunAfterItsCaExpired,
                                   FindingKind::OutsideValidity, "Card Sign Certificate G2",
                                   [] { return pki().trust(RootKind::European); }, fixtureTime(2030, 6, 1)},
                        TamperCase{"CaBegunAfterItsRootExpired",
                                   [] {
                                       // CA Certificate G2 made valid from 2053, after its root
                                       // (case name), and checked at 2053-06-01 inside its own
                                       // range.
                                       return replaced(download(), 0xC108, SecondData,
                                                       withDates(pki().memberStateCaCertificate, pki().firstRootKey,
                                                                 pki().memberStateCaKey, fixtureTime(2053, 1, 1),
                                                                 fixtureTime(2060, 1, 1)));
                                   },
                                   FindingKind::OutsideValidity, "CA Certificate G2",
                                   [] { return pki().trust(RootKind::European); }, fixtureTime(2053, 6, 1)},
                        TamperCase{"LinkBegunAfterItsRootExpired",
                                   [] {
                                       // The same test for the link certificate against the first
                                       // root.
                                       return replaced(linkedDownload(), 0xC109, SecondData,
                                                       withDates(pki().linkCertificate, pki().firstRootKey,
                                                                 pki().secondRootKey, fixtureTime(2053, 1, 1),
                                                                 fixtureTime(2060, 1, 1)));
                                   },
                                   FindingKind::OutsideValidity, "Link Certificate G2",
                                   [] { return pki().trust(RootKind::European); }, fixtureTime(2053, 6, 1)},
                        TamperCase{"CaBegunAfterItsLinkExpired",
                                   [] {
                                       // The link is valid until 2041-04-01 and this CA begins on
                                       // 2042-01-01, so it began after its link had ended.
                                       return replaced(linkedDownload(), 0xC108, SecondData,
                                                       withDates(pki().laterMemberStateCaCertificate,
                                                                 pki().secondRootKey, pki().laterMemberStateCaKey,
                                                                 fixtureTime(2042, 1, 1), fixtureTime(2045, 1, 1)));
                                   },
                                   FindingKind::OutsideValidity, "CA Certificate G2",
                                   [] { return pki().trust(RootKind::European); }, fixtureTime(2042, 6, 1)},
                        TamperCase{"CardSignNotYetValid", [] { return download(); }, FindingKind::OutsideValidity,
                                   "Card Sign Certificate G2", [] { return pki().trust(RootKind::European); },
                                   fixtureTime(2024, 2, 1)},
                        TamperCase{"LinkNotYetValid", [] { return linkedDownload(); }, FindingKind::OutsideValidity,
                                   "Link Certificate G2", [] { return pki().trust(RootKind::European); },
                                   fixtureTime(2023, 6, 1)}),
        CaseName());

// Download of another card, built once, like download().
const Bytes &otherCardDownload()
{
    // Both splice halves are genuine; only their pairing is wrong.
    static const Bytes bytes = fixtureDownload({.otherCard = true});
    return bytes;
}

// Each part genuine, the whole from two cards. The other card given this card's number shows that
// the serial number alone tells them apart.
INSTANTIATE_TEST_SUITE_P(
        Splices, TamperedDownload,
        testing::Values(TamperCase{"FirstPartOfThisCardSecondOfAnother",
                                   [] { return splicedDownload(download(), otherCardDownload()); },
                                   FindingKind::OtherCard, "Identification G2"},
                        TamperCase{"FirstPartOfAnotherCardSecondOfThis",
                                   [] { return splicedDownload(otherCardDownload(), download()); },
                                   FindingKind::OtherCard, "Identification G2"},
                        TamperCase{"AnotherCardWithTheSameNumber",
                                   [] {
                                       // The other card with byte 1 of record 0x0520 changed; the
                                       // block comment calls the result this card's number.
                                       const Bytes sameNumber =
                                               fixtureDownload({.otherCard = true,
                                                                .edit = [](std::uint16_t fileId, int, Bytes content) {
                                                                    // edit is called for every file; every other file
                                                                    // passes unchanged, and the generation argument is
                                                                    // ignored.
                                                                    if (fileId == 0x0520)
                                                                        content[1] = 'C';
                                                                    return content;
                                                                }});
                                       // With the number matching, the mismatch is found only at
                                       // Card Sign Certificate G2, not at Identification G2.
                                       return splicedDownload(download(), sameNumber);
                                   },
                                   FindingKind::OtherCard, "Card Sign Certificate G2"},
                        TamperCase{"IccOfAnotherCard",
                                   [] {
                                       // Copies the other card's 0x0002 content into this
                                       // download; the first generation then fails at Card
                                       // Certificate.
                                       const auto [at, length] = locate(otherCardDownload(), 0x0002, FirstData);
                                       return replaced(
                                               download(), 0x0002, FirstData,
                                               Bytes(otherCardDownload().begin() + static_cast<std::ptrdiff_t>(at),
                                                     otherCardDownload().begin()
                                                             + static_cast<std::ptrdiff_t>(at + length)));
                                   },
                                   FindingKind::OtherCard, "Card Certificate"}),
        CaseName());

// An issuer that had expired is a failure, with both dates in one error line.
TEST(DownloadVerifier, ACertificateBegunAfterItsIssuerExpiredNamesBothDates)
{
    // At 2030-06-01 the card certificate (from 2030-03-01) is valid, but its CA ended on
    // 2030-02-01.
    const Verdict verdict =
            verify(cardSignBegunAfterItsCaExpired(), pki().trust(RootKind::European), fixtureTime(2030, 6, 1));
    EXPECT_TRUE(hasLine(verdict,
                        "- error: Card Sign Certificate G2: valid from 2030-03-01, after its issuer CA "
                        "Certificate G2 had expired on 2030-02-01"))
            << allLines(verdict);
    // Failures report no expiry, which is kept for the warning only.
    EXPECT_FALSE(verdict.certificateExpiredOn.has_value());
}

// A driver's last download often comes after the card's certificate ended: the signatures are
// still the card's, and the office must keep and send the file.
TEST(DownloadVerifier, ACertificateThatHadExpiredIsAWarningNotAFailure)
{
    // A download, the time it is checked at, and the expiry and certificate the verdict must name.
    struct Case
    {
        const char *name;
        Bytes download;
        std::chrono::sys_seconds time;
        const char *expiredOn;
        const char *certificate;
    };
    // The reported date is the earliest of the expired ones. At 2030-07-01 the card sign
    // certificate (2029-04-01) and CA G2 (2030-02-01) have both ended, and 2029-04-01 wins. At
    // 2031-06-01 2030-06-30 wins over the CA's 2031-05-01. Through the link at 2041-05-01, the
    // card's 2029-08-01 wins over the link's 2041-04-01.
    const Case cases[] = {
            {"SecondGenerationCardCertificate", download(), fixtureTime(2029, 5, 1), "2029-04-01",
             "Card Sign Certificate G2"},
            {"EarliestOfSeveral", download(), fixtureTime(2030, 7, 1), "2029-04-01", "Card Sign Certificate G2"},
            {"FirstGenerationCard", fixtureDownload({.secondGeneration = false}), fixtureTime(2030, 7, 1), "2030-06-30",
             "Card Certificate"},
            {"CardAndMemberStateCertificates", fixtureDownload({.secondGeneration = false}), fixtureTime(2031, 6, 1),
             "2030-06-30", "Card Certificate"},
            {"ThroughAnExpiredLink", linkedDownload(), fixtureTime(2041, 5, 1), "2029-08-01",
             "Card Sign Certificate G2"},
    };
    // Each case verifies and gives no findings, only the expiry date and a closing line that names
    // it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = verify(c.download, pki().trust(RootKind::European), c.time);
        EXPECT_EQ(verdict.overall, Overall::VerifiedEuropeanRoot) << allLines(verdict);
        EXPECT_TRUE(verdict.findings.empty());
        ASSERT_TRUE(verdict.certificateExpiredOn.has_value());
        EXPECT_EQ(dateText(*verdict.certificateExpiredOn), c.expiredOn);
        EXPECT_EQ(verdict.expiredCertificate, c.certificate);
        EXPECT_EQ(verdict.lines.back(),
                  std::string("----- Signatures genuine, certificate expired on ") + c.expiredOn + " (" + c.certificate
                          + ") -----");
    }

    // Expired or not, a signature that does not verify fails, and no expiry is reported.
    const Verdict tampered =
            verify(flipped(download(), 0x0504, FirstData, 0), pki().trust(RootKind::European), fixtureTime(2030, 7, 1));
    // The signature failure wins, and no expiry is reported alongside it.
    expectFailure(tampered, FindingKind::SignatureInvalid, "Driver Activity Data");
    EXPECT_FALSE(tampered.certificateExpiredOn.has_value());
}
