#pragma once

// The certificate EFs of a generated card: real certificates under the test PKI, so that a
// download verifies up to the test roots. Internal to the card generator.

#include "tools/vcard/CardGenerator.h"
#include "tools/vcard/FileWriter.h"
#include "tools/vcard/TestPki.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vcard::cardfiles {

// EF Card_Certificate (C100) or EF CA_Certificate (C108) of the DF Tachograph; `image` already
// holds EF ICC, whose serial number names the card.
Bytes firstGenerationCertificate(std::uint16_t fileId, std::size_t size, const CardImage &image,
                                 const GeneratorOptions &options, SeededRandom &rng);

struct SecondGenerationCertificates
{
    Bytes sign; // EF CardSignCertificate
    Bytes authentication; // EF CardMA_Certificate
};

// The card's two certificates under the member-state CA of `chain`, for the card named by EF ICC.
// No value when one cannot be made.
std::optional<SecondGenerationCertificates> secondGenerationCertificates(const TestPki &pki, CertificateChain chain,
                                                                         const Bytes &icc, const EcKey &cardKey);

} // namespace vcard::cardfiles
