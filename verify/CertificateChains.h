#pragma once

// The certificate chains of a download, from the card's certificate up to a trusted root: in the
// first generation the member-state certificate under a European key and the card certificate
// under the member-state key; in the second the card signing certificate, the member-state
// certificate and a European root, through a link certificate when the member-state certificate
// was issued under a later root. Each certificate must have begun before the download; one that
// had ended is noted as expired, not failed, since the card's signatures are no less genuine. A
// certificate that begins after its issuer's has ended was never part of a valid chain, at any
// time: that fails whatever the download's time.

#include "verify/DownloadApplication.h"
#include "verify/EcPublicKey.h"
#include "verify/RsaPublicKey.h"
#include "verify/TrustStore.h"
#include "verify/VerdictBuilder.h"

#include <array>
#include <cstdint>
#include <optional>

struct ChainResult
{
    RootKind root = RootKind::European;
    // The card certificate's holder reference, once the chain vouched for it.
    std::optional<std::array<std::uint8_t, 8>> cardHolder;
};

class CertificateChains
{
public:
    CertificateChains(const TrustStore &trust, std::int64_t downloadTime, VerdictBuilder &out)
        : m_trust(trust)
        , m_time(downloadTime)
        , m_out(out)
    { }

    // The card's key when the chain holds; every problem is a finding.
    std::optional<RsaPublicKey> firstGeneration(const DownloadApplication &application, ChainResult &result);
    std::optional<EcPublicKey> secondGeneration(const DownloadApplication &application, ChainResult &result);

private:
    bool begun(std::uint32_t effective, std::uint32_t expiration, int generation, const std::string &title);
    bool issuedWhileIssuerValid(std::uint32_t effective, const std::string &title, std::uint32_t issuerExpiration,
                                const std::string &issuerTitle);
    std::string validityNote(std::uint32_t expiration) const;
    std::optional<CvCertificate> parseCertificate(const ElementaryFile &file);
    const SecondGenerationRoot *secondGenerationIssuer(const CvCertificate &certificate, bool &known) const;
    bool useRoot(const SecondGenerationRoot &root);

    const TrustStore &m_trust;
    std::int64_t m_time;
    VerdictBuilder &m_out;
};
