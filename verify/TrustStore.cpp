#include "verify/TrustStore.h"

#include "verify/EmbeddedRoots.h"

#include <algorithm>
#include <string>

#include <openssl/evp.h>

namespace {

constexpr std::uint8_t ErcaEquipmentType = 13;

std::string sha256Hex(std::span<const std::uint8_t> bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += Digits[digest[i] >> 4];
        text += Digits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace

const TrustStore &TrustStore::builtIn()
{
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
    if (publicKey.size() != IdentifierSize + RsaPublicKey::ModulusSize + RsaPublicKey::ExponentSize)
        return false;
    std::optional<RsaPublicKey> key =
            RsaPublicKey::fromNumbers(publicKey.subspan(IdentifierSize, RsaPublicKey::ModulusSize),
                                      publicKey.subspan(IdentifierSize + RsaPublicKey::ModulusSize));
    if (!key)
        return false;
    FirstGenerationRoot root{{}, std::move(*key), kind, std::move(origin), sha256Hex(publicKey)};
    std::copy_n(publicKey.begin(), IdentifierSize, root.keyIdentifier.begin());
    m_first.push_back(std::move(root));
    return true;
}

bool TrustStore::addSecondGenerationRoot(std::span<const std::uint8_t> certificate, RootKind kind, std::string origin)
{
    std::string problem;
    std::optional<CvCertificate> root = CvCertificate::parse(certificate, problem);
    if (!root || root->authorityReference != root->holderReference || root->equipmentType() != ErcaEquipmentType
        || !root->isSignedBy(root->publicKey))
        return false;
    m_second.push_back({std::move(*root), kind, std::move(origin), sha256Hex(certificate)});
    return true;
}
