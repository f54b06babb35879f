/*
 * Verifies a downloaded card application's certificate chain up to a trusted root, reporting each
 * step and each failure through m_out. The first-generation path recovers two fixed-size RSA
 * certificates: the CA under the root key its appended reference names, then the card under the CA
 * key. It returns the card's RSA key. The second-generation path parses CV certificates and
 * reaches a root directly or through a link certificate. It then checks issuers, signatures,
 * authorisations and dates of the CA and signing certificates, returning the card's EC key. Both
 * paths stop at the first failure and fill result.root and result.cardHolder along the way.
 */
#include "verify/CertificateChains.h"

#include "cardmodel/CardFiles.h"
#include "verify/RsaCertificate.h"
#include "verify/VerifyText.h"

#include <algorithm>
#include <string>

namespace {

// Holder authorisations: the application identifier of each generation, then the equipment type.
constexpr std::uint8_t MemberStateType = 0; // first generation
constexpr std::uint8_t DriverCardType = 1;
constexpr std::uint8_t CompanyCardType = 4;
constexpr std::uint8_t ErcaType = 13;
constexpr std::uint8_t MemberStateCaType = 14;
constexpr std::uint8_t DriverCardSignType = 17;
constexpr std::uint8_t WorkshopCardSignType = 18;

// The holder authorisation starts with the application's name.
bool authorises(const std::array<std::uint8_t, 7> &authorisation, const std::array<std::uint8_t, 6> &application)
{
    // Compares the six application bytes with the first six of the seven. The seventh, the
    // equipment type, is checked separately.
    return std::equal(application.begin(), application.end(), authorisation.begin());
}

bool allZero(std::span<const std::uint8_t> bytes)
{
    // Also true for an empty span, so an empty link file counts as absent.
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

const char *rootNote(RootKind kind)
{
    return kind == RootKind::Test ? " with a TEST root" : "";
}

std::string rootTitle(RootKind kind, std::span<const std::uint8_t> reference)
{
    return std::string(kind == RootKind::Test ? "TEST" : "European") + " root " + hexText(reference);
}

} // namespace

bool CertificateChains::begun(std::uint32_t effective, std::uint32_t expiration, int generation,
                              const std::string &title)
{
    // A certificate not yet valid at the download time fails. One that has ended only gives an
    // expiry warning and still returns true. With effective 100 and time 90, it fails; with time
    // 200 and expiration 150, it warns and passes.
    if (m_time < effective) {
        m_out.fail(FindingKind::OutsideValidity, generation, title,
                   "not valid at the time of the download (valid from " + dateText(effective) + " until "
                           + dateText(expiration) + ")");
        return false;
    }
    if (m_time > expiration)
        m_out.expired(expiration, title);
    return true;
}

// With expiry only a warning, this is what still refuses a certificate made under a key whose
// certificate had already ended, such as a leaked member-state key used after its retirement.
bool CertificateChains::issuedWhileIssuerValid(std::uint32_t effective, const std::string &title,
                                               std::uint32_t issuerExpiration, const std::string &issuerTitle)
{
    // With an issuer that expired at 1000, effective 1000 passes and effective 1001 fails. The
    // finding is always filed under generation 2.
    if (effective <= issuerExpiration)
        return true;
    m_out.fail(FindingKind::OutsideValidity, 2, title,
               "valid from " + dateText(effective) + ", after its issuer " + issuerTitle + " had expired on "
                       + dateText(issuerExpiration));
    return false;
}

std::string CertificateChains::validityNote(std::uint32_t expiration) const
{
    // Only wording; the expiry finding itself comes from begun or the validity lambda.
    return m_time > expiration ? " (expired on " + dateText(expiration) + ", before the download)"
                               : " (valid until " + dateText(expiration) + ")";
}

std::optional<RsaPublicKey> CertificateChains::firstGeneration(const DownloadApplication &application,
                                                               ChainResult &result)
{
    const ElementaryFile *caFile = application.find(CardFiles::CaCertificate);
    const ElementaryFile *cardFile = application.find(CardFiles::CardCertificate);
    // Both absences are reported before returning, so a download missing both files gets two
    // findings.
    if (!caFile)
        m_out.fail(FindingKind::FileMissing, 1, "CA Certificate", "missing from the download");
    if (!cardFile)
        m_out.fail(FindingKind::FileMissing, 1, "Card Certificate", "missing from the download");
    if (!caFile || !cardFile)
        return std::nullopt;
    for (const ElementaryFile *file : {caFile, cardFile}) {
        if (file->data.size() != RsaCertificate::Size) {
            m_out.fail(FindingKind::Malformed, 1, file->title, "not a certificate of 194 bytes");
            return std::nullopt;
        }
    }

    // The European key the appended reference names; more than one key may share an identifier
    // (a test key made like the European one, a key added to the roots folder), so each such key
    // is tried.
    const RsaCertificate::Reference issuer = RsaCertificate::appendedAuthorityReference(caFile->data);
    std::optional<RsaCertificate> ca;
    const FirstGenerationRoot *root = nullptr;
    bool knownRoot = false;
    RsaCertificate::Problem problem = RsaCertificate::Problem::None;
    // Stops at the first key that recovers the certificate. If none does, problem holds what the
    // last matching key gave.
    for (const FirstGenerationRoot &candidate : m_trust.firstGenerationRoots()) {
        if (candidate.keyIdentifier != issuer)
            continue;
        knownRoot = true;
        ca = RsaCertificate::recover(caFile->data, candidate.key, problem);
        if (ca) {
            root = &candidate;
            break;
        }
    }
    // No root with that identifier is UnknownRoot; a known identifier whose keys all fail is
    // BrokenChain.
    if (!knownRoot) {
        m_out.fail(FindingKind::UnknownRoot, 1, caFile->title, "issued by an unknown root " + hexText(issuer));
        return std::nullopt;
    }
    if (!ca) {
        const std::string text = problem == RsaCertificate::Problem::Signature
                ? "signature does not verify with the root " + hexText(issuer)
                : RsaCertificate::problemText(problem);
        m_out.fail(FindingKind::BrokenChain, 1, caFile->title, text);
        return std::nullopt;
    }
    // Set before the authorisation check, so result.root is filled even when the chain then fails.
    result.root = root->kind;
    const RootUsed used{root->kind, rootTitle(root->kind, root->keyIdentifier), root->origin, root->fingerprint};
    m_out.rootUsed(used);
    m_out.line("- " + rootText(used));
    // The CA must carry the first-generation application identifier with equipment type 0.
    if (!authorises(ca->holderAuthorisation, CardFiles::FirstGenerationAid)
        || ca->holderAuthorisation.back() != MemberStateType) {
        m_out.fail(FindingKind::WrongAuthorisation, 1, caFile->title, "not a Member State certificate");
        return std::nullopt;
    }
    // A first-generation certificate without an end of validity gets no expiry check. Begin dates
    // are not checked on this path.
    const auto validity = [&](const RsaCertificate &certificate, const std::string &title) {
        if (!certificate.hasEndOfValidity)
            return std::string(" (no end of validity)");
        if (m_time > certificate.endOfValidity)
            m_out.expired(certificate.endOfValidity, title);
        return validityNote(certificate.endOfValidity);
    };
    m_out.line("- " + caFile->title + ": verified" + rootNote(root->kind) + validity(*ca, caFile->title));

    const RsaCertificate::Reference cardIssuer = RsaCertificate::appendedAuthorityReference(cardFile->data);
    // The appended reference must name the CA's holder before the CA key is tried, so a card from
    // another CA is reported with both references.
    if (cardIssuer != ca->holderReference) {
        m_out.fail(FindingKind::BrokenChain, 1, cardFile->title,
                   "issued by " + hexText(cardIssuer) + ", not by the CA certificate's holder "
                           + hexText(ca->holderReference));
        return std::nullopt;
    }
    std::optional<RsaCertificate> card = RsaCertificate::recover(cardFile->data, ca->publicKey, problem);
    if (!card) {
        const std::string text = problem == RsaCertificate::Problem::Signature
                ? "signature does not verify with the CA certificate's key"
                : RsaCertificate::problemText(problem);
        m_out.fail(FindingKind::BrokenChain, 1, cardFile->title, text);
        return std::nullopt;
    }
    const std::uint8_t type = card->holderAuthorisation.back();
    // Any type from 1 to 4 passes, including the values between driver and company card.
    if (!authorises(card->holderAuthorisation, CardFiles::FirstGenerationAid) || type < DriverCardType
        || type > CompanyCardType) {
        m_out.fail(FindingKind::WrongAuthorisation, 1, cardFile->title, "not a card certificate");
        return std::nullopt;
    }
    m_out.line("- " + cardFile->title + ": verified" + validity(*card, cardFile->title));
    result.cardHolder = card->holderReference;
    return card->publicKey;
}

std::optional<CvCertificate> CertificateChains::parseCertificate(const ElementaryFile &file)
{
    std::string problem;
    std::optional<CvCertificate> certificate = CvCertificate::parse(file.data, problem);
    if (!certificate)
        m_out.fail(FindingKind::Malformed, 2, file.title, "malformed: " + problem);
    return certificate;
}

// The trusted root that issued a certificate: each root with the named holder reference is tried.
// Null when none verifies; `known` tells whether any root had that reference.
const SecondGenerationRoot *CertificateChains::secondGenerationIssuer(const CvCertificate &certificate,
                                                                      bool &known) const
{
    // known is reset first. The first root whose holder reference matches and whose key verifies
    // the signature wins.
    known = false;
    for (const SecondGenerationRoot &candidate : m_trust.secondGenerationRoots()) {
        if (candidate.certificate.holderReference != certificate.authorityReference)
            continue;
        known = true;
        if (certificate.isSignedBy(candidate.certificate.publicKey))
            return &candidate;
    }
    return nullptr;
}

bool CertificateChains::useRoot(const SecondGenerationRoot &root)
{
    const std::string title = rootTitle(root.kind, root.certificate.holderReference);
    // A root not yet valid at the download time stops the chain; an expired root only gives a
    // warning.
    if (!begun(root.certificate.effectiveDate, root.certificate.expirationDate, 2, title))
        return false;
    const RootUsed used{root.kind, title, root.origin, root.fingerprint};
    m_out.rootUsed(used);
    m_out.line("- " + rootText(used));
    return true;
}

std::optional<EcPublicKey> CertificateChains::secondGeneration(const DownloadApplication &application,
                                                               ChainResult &result)
{
    const ElementaryFile *caFile = application.find(CardFiles::CaCertificate);
    const ElementaryFile *signFile = application.find(CardFiles::CardSignCertificate);
    const ElementaryFile *linkFile = application.find(CardFiles::LinkCertificate);
    // The signing file is reported before the CA file. A missing link file is allowed.
    if (!signFile)
        m_out.fail(FindingKind::FileMissing, 2, CardFiles::title(CardFiles::CardSignCertificate, 2),
                   "missing from the download");
    if (!caFile)
        m_out.fail(FindingKind::FileMissing, 2, CardFiles::title(CardFiles::CaCertificate, 2),
                   "missing from the download");
    if (!caFile || !signFile)
        return std::nullopt;
    const std::optional<CvCertificate> ca = parseCertificate(*caFile);
    if (!ca)
        return std::nullopt;
    const std::optional<CvCertificate> sign = parseCertificate(*signFile);
    if (!sign)
        return std::nullopt;
    // A card without a link certificate holds an empty (zero-filled) file.
    std::optional<CvCertificate> link;
    // A present, non-zero link file must parse even when the CA turns out to be signed by a root
    // directly.
    if (linkFile && !allZero(linkFile->data)) {
        link = parseCertificate(*linkFile);
        if (!link)
            return std::nullopt;
    }

    bool knownRoot = false;
    const SecondGenerationRoot *issuer = secondGenerationIssuer(*ca, knownRoot);
    // A known reference whose roots all fail verification is a broken chain. Only an unknown
    // reference goes on to the link path.
    if (knownRoot && !issuer) {
        m_out.fail(FindingKind::BrokenChain, 2, caFile->title,
                   "signature does not verify with the root " + hexText(ca->authorityReference));
        return std::nullopt;
    }
    if (issuer) {
        // Set before useRoot, so result.root names the root even when that root is not yet valid.
        result.root = issuer->kind;
        if (!useRoot(*issuer))
            return std::nullopt;
    } else {
        // Issued under a later root: only a link certificate from a trusted root vouches for it.
        if (!link || link->holderReference != ca->authorityReference) {
            m_out.fail(FindingKind::UnknownRoot, 2, caFile->title,
                       "issued by an unknown root " + hexText(ca->authorityReference));
            return std::nullopt;
        }
        const SecondGenerationRoot *linkIssuer = secondGenerationIssuer(*link, knownRoot);
        if (!knownRoot) {
            m_out.fail(FindingKind::UnknownRoot, 2, linkFile->title,
                       "issued by an unknown root " + hexText(link->authorityReference));
            return std::nullopt;
        }
        if (!linkIssuer) {
            m_out.fail(FindingKind::BrokenChain, 2, linkFile->title,
                       "signature does not verify with the root " + hexText(link->authorityReference));
            return std::nullopt;
        }
        result.root = linkIssuer->kind;
        if (!useRoot(*linkIssuer))
            return std::nullopt;
        // The link must carry the second-generation application identifier and the European root's
        // equipment type 13.
        if (!authorises(link->holderAuthorisation, CardFiles::SecondGenerationAid)
            || link->equipmentType() != ErcaType) {
            m_out.fail(FindingKind::WrongAuthorisation, 2, linkFile->title,
                       "not a link certificate of a European root");
            return std::nullopt;
        }
        // The issuer check runs first, so a link made after its root expired is refused even while
        // the link itself is still valid.
        if (!issuedWhileIssuerValid(link->effectiveDate, linkFile->title, linkIssuer->certificate.expirationDate,
                                    rootTitle(linkIssuer->kind, linkIssuer->certificate.holderReference))
            || !begun(link->effectiveDate, link->expirationDate, 2, linkFile->title))
            return std::nullopt;
        m_out.line("- " + linkFile->title + ": verified" + rootNote(result.root) + validityNote(link->expirationDate));
        if (!ca->isSignedBy(link->publicKey)) {
            m_out.fail(FindingKind::BrokenChain, 2, caFile->title,
                       "signature does not verify with the key of the link certificate");
            return std::nullopt;
        }
    }
    if (!authorises(ca->holderAuthorisation, CardFiles::SecondGenerationAid)
        || ca->equipmentType() != MemberStateCaType) {
        m_out.fail(FindingKind::WrongAuthorisation, 2, caFile->title, "not a Member State certificate");
        return std::nullopt;
    }
    // The CA's issue date is measured against whichever certificate signed it: the root's or the
    // link's. link is always set when issuer is null, since that branch returns otherwise.
    const bool caInTime = issuer
            ? issuedWhileIssuerValid(ca->effectiveDate, caFile->title, issuer->certificate.expirationDate,
                                     rootTitle(issuer->kind, issuer->certificate.holderReference))
            : issuedWhileIssuerValid(ca->effectiveDate, caFile->title, link->expirationDate, linkFile->title);
    if (!caInTime || !begun(ca->effectiveDate, ca->expirationDate, 2, caFile->title))
        return std::nullopt;
    m_out.line("- " + caFile->title + ": verified" + rootNote(result.root) + validityNote(ca->expirationDate));
    // A link file that was present but unused is still listed, so the report names every
    // certificate file.
    if (link && issuer)
        m_out.line("- " + linkFile->title + ": not needed");

    // Same order as for the CA: issuer reference, signature, then authorisation type 17 or 18,
    // then dates against the CA's expiration.
    if (sign->authorityReference != ca->holderReference) {
        m_out.fail(FindingKind::BrokenChain, 2, signFile->title,
                   "issued by " + hexText(sign->authorityReference) + ", not by the CA certificate's holder "
                           + hexText(ca->holderReference));
        return std::nullopt;
    }
    if (!sign->isSignedBy(ca->publicKey)) {
        m_out.fail(FindingKind::BrokenChain, 2, signFile->title,
                   "signature does not verify with the CA certificate's key");
        return std::nullopt;
    }
    if (!authorises(sign->holderAuthorisation, CardFiles::SecondGenerationAid)
        || (sign->equipmentType() != DriverCardSignType && sign->equipmentType() != WorkshopCardSignType)) {
        m_out.fail(FindingKind::WrongAuthorisation, 2, signFile->title, "not a card certificate for signing");
        return std::nullopt;
    }
    if (!issuedWhileIssuerValid(sign->effectiveDate, signFile->title, ca->expirationDate, caFile->title)
        || !begun(sign->effectiveDate, sign->expirationDate, 2, signFile->title))
        return std::nullopt;
    m_out.line("- " + signFile->title + ": verified" + validityNote(sign->expirationDate));
    // The signing certificate's holder becomes the card holder reported to the caller.
    result.cardHolder = sign->holderReference;
    return sign->publicKey;
}
