/*
 * Tests TrustStore against the real European roots read from KORVAN_ROOTS_DIR and against
 * FixturePki's made-up roots. The tests check that the built-in store holds exactly one European
 * root per generation and that a real root file is taken only when every checked byte is
 * unchanged. They also check that only self-signed certificates become second-generation roots,
 * and how addRootFolder sorts a folder's files into added and ignored with a reason each. The
 * RootFolder fixture gives each test a fresh temporary folder and removes it afterwards.
 */
#include "FixturePki.h"

#include "verify/TrustStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// A file that cannot be opened yields empty bytes rather than an error; the size assertions in
// RealRootFilesAreTakenOnlyWhenIntact catch that.
Bytes readRootFile(const char *name)
{
    std::ifstream stream(std::string(KORVAN_ROOTS_DIR) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(EuropeanRoots, BuiltInStoreTrustsBothPublishedRootsAsEuropean)
{
    const TrustStore &store = TrustStore::builtIn();

    const auto &first = store.firstGenerationRoots();
    // The ASSERT ends the test before find_if could return end and be dereferenced.
    ASSERT_EQ(std::count_if(first.begin(), first.end(), [](const auto &r) { return r.kind == RootKind::European; }), 1);
    const auto european =
            std::find_if(first.begin(), first.end(), [](const auto &r) { return r.kind == RootKind::European; });
    // Comparing with FixturePki's constants makes this fail if the built-in identifiers and those
    // the fixture reuses ever drift apart.
    EXPECT_EQ(european->keyIdentifier, FixturePki::EuropeanKeyIdentifier);

    const auto &second = store.secondGenerationRoots();
    ASSERT_EQ(std::count_if(second.begin(), second.end(), [](const auto &r) { return r.kind == RootKind::European; }),
              1);
    const auto root =
            std::find_if(second.begin(), second.end(), [](const auto &r) { return r.kind == RootKind::European; });
    EXPECT_EQ(root->certificate.holderReference, FixturePki::FirstRootReference);
    EXPECT_STREQ(root->certificate.publicKey.curve().name, "brainpoolP256r1");
    EXPECT_EQ(root->certificate.effectiveDate, fixtureTime(2018, 6, 14).time_since_epoch().count()); // 00:00 UTC
    EXPECT_GT(root->certificate.expirationDate, fixtureTime(2052, 1, 1).time_since_epoch().count());
}

// The real root's self-signature is the one signature made by someone else that the tests have:
// it checks the certificate coding, the curve and the hash against the real thing.
TEST(EuropeanRoots, RealRootFilesAreTakenOnlyWhenIntact)
{
    const Bytes key = readRootFile("EC_PK.bin");
    const Bytes root = readRootFile("ERCA_Gen2_1_Root_Certificate.bin");
    // A missing file fails here with size 0 before any addition is tried.
    ASSERT_EQ(key.size(), 144u);
    ASSERT_EQ(root.size(), 205u);

    TrustStore store;
    EXPECT_TRUE(store.addFirstGenerationRoot(key, RootKind::European));
    EXPECT_TRUE(store.addSecondGenerationRoot(root, RootKind::European));

    // The holder authorisation, the public point, the effective date, the signature.
    for (const std::size_t offset : {std::size_t{30}, std::size_t{60}, std::size_t{130}, root.size() - 1}) {
        Bytes changed = root;
        changed[offset] ^= 0x01;
        EXPECT_FALSE(store.addSecondGenerationRoot(changed, RootKind::European)) << "offset " << offset;
    }
    // One byte short of 144 is refused; the two size checks then show that no refused addition
    // left an entry behind.
    EXPECT_FALSE(store.addFirstGenerationRoot(std::span(key).first(143), RootKind::European));
    EXPECT_EQ(store.firstGenerationRoots().size(), 1u);
    EXPECT_EQ(store.secondGenerationRoots().size(), 1u);
}

TEST(TrustStore, CertificatesThatAreNoSelfSignedEuropeanRootAreRefused)
{
    const FixturePki &pki = FixturePki::shared();
    TrustStore store;
    // The link and member-state CA certificates are signed by the first root, not by their own
    // key, and the 144-byte European key is no certificate at all; only the self-signed second
    // root passes.
    EXPECT_FALSE(store.addSecondGenerationRoot(pki.linkCertificate, RootKind::Test)); // signed by another root
    EXPECT_FALSE(store.addSecondGenerationRoot(pki.memberStateCaCertificate, RootKind::Test));
    EXPECT_FALSE(store.addSecondGenerationRoot(pki.europeanPublicKey, RootKind::Test));
    EXPECT_TRUE(store.addSecondGenerationRoot(pki.secondRootCertificate, RootKind::Test));
}

namespace {

class RootFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps concurrent test processes apart; removing first clears anything a
        // crashed earlier run left behind.
        m_folder = std::filesystem::temp_directory_path() / ("korvan-roots-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Writes the bytes, then applies the permissions, which default to owner read-write plus read
    // for group and others. The full path is returned because the report names files by it.
    std::string put(const std::string &name, const Bytes &bytes,
                    std::filesystem::perms perms = std::filesystem::perms::owner_read
                            | std::filesystem::perms::owner_write | std::filesystem::perms::group_read
                            | std::filesystem::perms::others_read)
    {
        const std::filesystem::path path = m_folder / name;
        std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::filesystem::permissions(path, perms);
        return path.string();
    }

    std::filesystem::path m_folder;
};

} // namespace

// A root published after the build is trusted from the folder; everything else there is named
// with the reason and left out, and nothing in the folder can pass for a root that it is not.
TEST_F(RootFolder, TrustsFitRootsAndNamesEveryFileItIgnores)
{
    const FixturePki &pki = FixturePki::shared();
    // The letter prefixes fix the files' name order, which the expected lists follow. malformed
    // has a certificate's 205 bytes, shortKey has 143, and the subdirectory i-folder appears in
    // neither list.
    const std::string key = put("a-key.bin", pki.europeanPublicKey);
    const std::string root = put("b-root.bin", pki.firstRootCertificate);
    const std::string malformed = put("c-malformed.bin", Bytes(205, 0x7F));
    const std::string link = put("d-link.bin", pki.linkCertificate);
    const std::string copy = put("e-copy.bin", pki.firstRootCertificate);
    const std::string writable = put("f-writable.bin", pki.secondRootCertificate,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                             | std::filesystem::perms::group_write);
    const std::string large = put("g-large.bin", Bytes(5000, 0));
    const std::string shortKey =
            put("h-short.bin", Bytes(pki.europeanPublicKey.begin(), pki.europeanPublicKey.end() - 1));
    std::filesystem::create_directory(m_folder / "i-folder");

    TrustStore store;
    const RootFolderReport report = store.addRootFolder(m_folder.string());

    // e-copy repeats b-root and is reported as its duplicate. f-writable is refused for its
    // group-write bit even though it holds the valid self-signed second root.
    EXPECT_EQ(report.added, (std::vector<std::string>{key, root}));
    EXPECT_EQ(report.ignored,
              (std::vector<std::string>{
                      malformed
                              + ": neither a first-generation root key (144 bytes) nor a second-generation root "
                                "certificate (not a certificate)",
                      link + ": a certificate, but not a self-signed root certificate of the European root authority",
                      copy + ": the same root as " + root,
                      writable + ": may be written by others than its owner",
                      large + ": too large to be a root (5000 bytes)",
                      shortKey
                              + ": neither a first-generation root key (144 bytes) nor a second-generation root "
                                "certificate (not a certificate)",
              }));
    ASSERT_EQ(store.firstGenerationRoots().size(), 1u);
    ASSERT_EQ(store.secondGenerationRoots().size(), 1u);
    EXPECT_EQ(store.firstGenerationRoots()[0].kind, RootKind::European);
    // origin records the file each root came from.
    EXPECT_EQ(store.firstGenerationRoots()[0].origin, key);
    EXPECT_EQ(store.secondGenerationRoots()[0].certificate.holderReference, FixturePki::FirstRootReference);
    EXPECT_EQ(store.secondGenerationRoots()[0].origin, root);
    EXPECT_EQ(store.secondGenerationRoots()[0].fingerprint.size(), 64u);
}

TEST_F(RootFolder, AMissingFolderHoldsNoRootsAndAFolderOfBuiltInRootsAddsNone)
{
    TrustStore store;
    // A folder that does not exist gives an empty report, not an ignored entry.
    const RootFolderReport missing = store.addRootFolder((m_folder / "none").string());
    EXPECT_TRUE(missing.added.empty());
    EXPECT_TRUE(missing.ignored.empty());

    const std::string copy = put("EC_PK.bin", readRootFile("EC_PK.bin"));
    // Copy-initialised from the built-in store, so adding to it leaves TrustStore::builtIn()
    // unchanged.
    TrustStore installed = TrustStore::builtIn();
    const RootFolderReport report = installed.addRootFolder(m_folder.string());
    EXPECT_TRUE(report.added.empty());
    ASSERT_EQ(report.ignored.size(), 1u);
    // The reason names the built-in file it duplicates; starts_with allows trailing text, and the
    // streamed line shows the whole reason on failure.
    EXPECT_TRUE(report.ignored[0].starts_with(copy + ": the same root as built-in EC_PK.bin")) << report.ignored[0];
}
