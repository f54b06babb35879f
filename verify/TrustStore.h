#pragma once

// The roots a download's certificates may chain to. The built-in store holds the European roots
// compiled into the library, and test roots only when the build was configured to embed them.
// The installed store adds the root files an administrator put into the system's roots folder
// (a root the Commission published after the build), after the same checks as the built-in ones.
// Nothing else read at run time (a card, a download, settings, the environment) can add one.
// Tests bring their own roots through a store of their own.

#include "verify/CvCertificate.h"
#include "verify/RsaPublicKey.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class RootKind { European, Test };

struct FirstGenerationRoot
{
    std::array<std::uint8_t, 8> keyIdentifier;
    RsaPublicKey key;
    RootKind kind;
    std::string origin; // "built-in EC_PK.bin", or the path of the file it was read from
    std::string fingerprint; // SHA-256 of the root file, as upper-case hex
};

struct SecondGenerationRoot
{
    CvCertificate certificate;
    RootKind kind;
    std::string origin;
    std::string fingerprint;
};

// What reading a roots folder did: the files it trusts, and each file it ignored with the reason.
struct RootFolderReport
{
    std::vector<std::string> added;
    std::vector<std::string> ignored; // "<path>: <reason>"
};

class TrustStore
{
public:
    // The roots built into the library.
    static const TrustStore &builtIn();

    // The built-in roots and those of the system's roots folder (KORVAN_ROOTS_FOLDER of the build,
    // /etc/korvan/roots by default). Reads the folder on each call.
    static TrustStore installed(RootFolderReport *report = nullptr);
    static const char *rootsFolder();

    // Every regular file of the folder, in the order of their names, as a European root: a file of
    // 144 bytes as a first-generation key, any other as a second-generation root certificate.
    // A file others than its owner may write, one too large to be a root, one that is no fit root
    // and one already trusted are ignored. A folder that does not exist holds no roots.
    RootFolderReport addRootFolder(const std::string &folder);

    // A first-generation root key as the European public key is published: key identifier
    // (8 bytes), modulus (128 bytes), exponent (8 bytes). False when it is no such key.
    bool addFirstGenerationRoot(std::span<const std::uint8_t> publicKey, RootKind kind, std::string origin = {});

    // A self-signed second-generation root certificate; false when it is none or its signature
    // does not verify with its own key.
    bool addSecondGenerationRoot(std::span<const std::uint8_t> certificate, RootKind kind, std::string origin = {});

    const std::vector<FirstGenerationRoot> &firstGenerationRoots() const { return m_first; }
    const std::vector<SecondGenerationRoot> &secondGenerationRoots() const { return m_second; }

private:
    std::vector<FirstGenerationRoot> m_first;
    std::vector<SecondGenerationRoot> m_second;
};
