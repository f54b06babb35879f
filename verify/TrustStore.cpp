/*
 * Builds the stores of root keys and certificates that download chains are checked against.
 * builtIn parses the embedded roots once into a static store, and installed copies it and adds the
 * roots folder's files, reading them on each call. addRootFolder screens each file by type,
 * permissions, size and SHA-256 fingerprint. It then hands the file to addFirstGenerationRoot or
 * addSecondGenerationRoot, whose parse and signature checks decide whether it is trusted. Each
 * rejected file gets a reason in the report.
 */
#include "verify/TrustStore.h"

#include "verify/EmbeddedRoots.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <openssl/evp.h>

namespace {

constexpr std::uint8_t ErcaEquipmentType = 13;
constexpr std::size_t FirstGenerationKeySize = 144;
// A root certificate of any curve the cards use is some hundreds of bytes; anything much larger
// is no root, and is not read into memory whole.
constexpr std::uintmax_t LargestRootFile = 4096;

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    // Each digest byte becomes two upper-case hex digits, high nibble first; for example, 0x3A
    // becomes "3A".
    for (unsigned int i = 0; i < size; ++i) {
        text += Digits[digest[i] >> 4];
        text += Digits[digest[i] & 0x0F];
    }
    return text;
}

// Which root, if any, has this file's fingerprint.
std::optional<std::string> trustedAs(const TrustStore &store, const std::string &fingerprint)
{
    // Fingerprints of both generations are searched, so a file identical to any root already held
    // is reported as that root's duplicate.
    for (const FirstGenerationRoot &root : store.firstGenerationRoots())
        if (root.fingerprint == fingerprint)
            return root.origin;
    for (const SecondGenerationRoot &root : store.secondGenerationRoots())
        if (root.fingerprint == fingerprint)
            return root.origin;
    return std::nullopt;
}

// Why a root file cannot be trusted, or empty when it can be read at all.
std::string readRootFile(const std::filesystem::path &path, std::vector<std::uint8_t> &bytes)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error)
        return "cannot be read (" + error.message() + ")";
    // A file that group or others may write is rejected. fs::status follows symbolic links, so
    // these are the permissions of the target.
    const fs::perms writableByOthers = fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & writableByOthers) != fs::perms::none)
        return "may be written by others than its owner";
    const std::uintmax_t size = fs::file_size(path, error);
    if (error)
        return "cannot be read (" + error.message() + ")";
    if (size > LargestRootFile)
        return "too large to be a root (" + std::to_string(size) + " bytes)";
    std::ifstream stream(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof())
        return "cannot be read";
    return {};
}

std::string unfitRootReason(std::span<const std::uint8_t> bytes)
{
    // This is called only after adding failed, so a 144-byte file here had the right size but
    // numbers that made no RSA key.
    if (bytes.size() == FirstGenerationKeySize)
        return "not a first-generation root key (its modulus or exponent is no RSA key)";
    std::string problem;
    if (CvCertificate::parse(bytes, problem))
        return "a certificate, but not a self-signed root certificate of the European root authority";
    return "neither a first-generation root key (144 bytes) nor a second-generation root certificate (" + problem + ")";
}

} // namespace

const char *TrustStore::rootsFolder()
{
    return KORVAN_ROOTS_FOLDER;
}

TrustStore TrustStore::installed(RootFolderReport *report)
{
    TrustStore store = builtIn();
    RootFolderReport folder = store.addRootFolder(rootsFolder());
    if (report)
        *report = std::move(folder);
    return store;
}

RootFolderReport TrustStore::addRootFolder(const std::string &folder)
{
    namespace fs = std::filesystem;
    RootFolderReport report;
    std::error_code error;
    std::vector<fs::path> paths;
    // An error stops the iteration. A folder that does not exist is not reported; any other error
    // is noted, and the entries read so far are still used.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        paths.push_back(entry->path());
    if (error && error != std::errc::no_such_file_or_directory)
        report.ignored.push_back(folder + ": cannot be read (" + error.message() + ")");
    // Sorting by path makes the order of adding, and so which of two identical files is kept,
    // independent of directory order.
    std::sort(paths.begin(), paths.end());

    for (const fs::path &path : paths) {
        const std::string name = path.string();
        if (fs::is_directory(path, error))
            continue;
        if (!fs::is_regular_file(path, error)) {
            report.ignored.push_back(name + ": not a regular file");
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (const std::string problem = readRootFile(path, bytes); !problem.empty()) {
            report.ignored.push_back(name + ": " + problem);
            continue;
        }
        // The check is against this store as it grows, so a second identical file in the folder is
        // ignored as a duplicate of the first.
        if (const std::optional<std::string> origin = trustedAs(*this, sha256Hex(bytes))) {
            report.ignored.push_back(name + ": the same root as " + *origin);
            continue;
        }
        // Every folder file is added as a European root; only the built-in roots can be test
        // roots.
        const bool firstGeneration = bytes.size() == FirstGenerationKeySize;
        const bool added = firstGeneration ? addFirstGenerationRoot(bytes, RootKind::European, name)
                                           : addSecondGenerationRoot(bytes, RootKind::European, name);
        if (added)
            report.added.push_back(name);
        else
            report.ignored.push_back(name + ": " + unfitRootReason(bytes));
    }
    return report;
}

const TrustStore &TrustStore::builtIn()
{
    // The store is initialised once, on first use, and C++ makes that initialisation thread-safe.
    static const TrustStore store = [] {
        TrustStore roots;
        for (const EmbeddedRoot &root : embeddedRoots()) {
            const std::span<const std::uint8_t> bytes(root.bytes, root.size);
            if (root.generation == RootGeneration::First)
                roots.addFirstGenerationRoot(bytes, root.kind, std::string("built-in ") + root.fileName);
            else
                roots.addSecondGenerationRoot(bytes, root.kind, std::string("built-in ") + root.fileName);
        }
        return roots;
    }();
    return store;
}

bool TrustStore::addFirstGenerationRoot(std::span<const std::uint8_t> publicKey, RootKind kind, std::string origin)
{
    constexpr std::size_t IdentifierSize = 8;
    // The key must be exactly identifier, modulus and exponent in that order; any other length is
    // rejected without parsing.
    if (publicKey.size() != IdentifierSize + RsaPublicKey::ModulusSize + RsaPublicKey::ExponentSize)
        return false;
    std::optional<RsaPublicKey> key =
            RsaPublicKey::fromNumbers(publicKey.subspan(IdentifierSize, RsaPublicKey::ModulusSize),
                                      publicKey.subspan(IdentifierSize + RsaPublicKey::ModulusSize));
    if (!key)
        return false;
    // The fingerprint covers all the bytes, identifier included, so it matches what addRootFolder
    // computes for a whole file.
    FirstGenerationRoot root{{}, std::move(*key), kind, std::move(origin), sha256Hex(publicKey)};
    std::copy_n(publicKey.begin(), IdentifierSize, root.keyIdentifier.begin());
    m_first.push_back(std::move(root));
    return true;
}

bool TrustStore::addSecondGenerationRoot(std::span<const std::uint8_t> certificate, RootKind kind, std::string origin)
{
    std::string problem;
    std::optional<CvCertificate> root = CvCertificate::parse(certificate, problem);
    // Self-signed means the holder and authority references are equal and the signature verifies
    // with the certificate's own key. The equipment type must also be ErcaEquipmentType.
    if (!root || root->authorityReference != root->holderReference || root->equipmentType() != ErcaEquipmentType
        || !root->isSignedBy(root->publicKey))
        return false;
    m_second.push_back({std::move(*root), kind, std::move(origin), sha256Hex(certificate)});
    return true;
}
