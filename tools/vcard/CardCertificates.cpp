#include "tools/vcard/CardCertificates.h"

#include <chrono>

namespace vcard::cardfiles {
namespace {

Bytes certificate(std::size_t size, SeededRandom &rng)
{
    FileWriter file(size);
    file.random(0, 186, rng);
    // Certification authority reference: nation, serial, additional info, CA identifier.
    file.byte(186, NationCzechia);
    file.text(187, "CZ", 2);
    file.u24(189, rng.between(1, 0xFFFFFF));
    file.u16(192, 0x0101);
    return file.take();
}

std::uint32_t timeRealOf(int year, unsigned month, unsigned day)
{
    using namespace std::chrono;
    const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
    return static_cast<std::uint32_t>(date.time_since_epoch() / seconds(1));
}

} // namespace

// EF Card_Certificate and EF CA_Certificate: the card's certificate under the test member-state
// key, and that key's certificate under the test European key, so that a download verifies up to
// the test root. An EF given another size than a certificate's holds seeded bytes. Empty when a
// certificate cannot be made.
Bytes firstGenerationCertificate(std::uint16_t fileId, std::size_t size, const CardImage &image,
                                 const GeneratorOptions &options, SeededRandom &rng)
{
    constexpr std::size_t CertificateSize = 194;
    if (size != CertificateSize)
        return certificate(size, rng);
    const TestPki *pki = TestPki::shared();
    if (!pki)
        return {};
    if (fileId == 0xC108)
        return pki->memberStateCertificate;
    const auto cardKey = CardKey::fromSeed(options.seed);
    if (!cardKey)
        return {};
    CertificateReference holder{};
    const auto icc = image.masterFiles.find(EfIcc);
    for (std::size_t i = 0; icc != image.masterFiles.end() && i < holder.size() && 1 + i < icc->second.size(); ++i)
        holder[i] = icc->second[1 + i]; // the card's extended serial number
    return rsaCertificate(pki->memberStateKey,
                          {TestPki::MemberStateReference, EquipmentType::DriverCard, timeRealOf(2030, 12, 31), holder},
                          *cardKey);
}

std::optional<SecondGenerationCertificates> secondGenerationCertificates(const TestPki &pki, CertificateChain chain,
                                                                         const Bytes &icc, const EcKey &cardKey)
{
    CertificateReference cardReference{};
    for (std::size_t i = 0; i < cardReference.size() && 1 + i < icc.size(); ++i)
        cardReference[i] = icc[1 + i]; // the card's extended serial number
    // Valid around the time the tests and the demo run.
    const std::uint32_t effective = timeRealOf(2025, 1, 1);
    const std::uint32_t expiration = timeRealOf(2030, 12, 31);
    const CertificateReference &ca = pki.caReference(chain);
    SecondGenerationCertificates certificates;
    certificates.sign = cvCertificate(
            pki.caKey(chain), {ca, EquipmentType::DriverCardSign, cardReference, effective, expiration}, cardKey);
    certificates.authentication = cvCertificate(
            pki.caKey(chain), {ca, EquipmentType::DriverCard, cardReference, effective, expiration}, cardKey);
    if (certificates.sign.empty() || certificates.authentication.empty())
        return std::nullopt;
    return certificates;
}

} // namespace vcard::cardfiles
