/*
 * Checks that the two applications of a download belong to one card, and reads the card number to
 * report. checkOneCard first compares the card numbers of both Identification files. It then takes
 * a reference serial, from first-generation ICC or else from the first chain's card holder, and
 * compares each card certificate's holder with it. Each mismatch becomes an OtherCard finding.
 */
#include "verify/OneCard.h"

#include "cardmodel/CardFiles.h"
#include "cardmodel/IccFields.h"
#include "cardmodel/IdentificationFields.h"
#include "verify/CvCertificate.h"
#include "verify/VerifyText.h"

#include <algorithm>
#include <optional>
#include <span>

namespace {

using Reference = std::array<std::uint8_t, 8>;

std::optional<std::span<const std::uint8_t>> whole(const ElementaryFile *file, IdentificationFields::Field field)
{
    // A file too short to hold the whole field counts as absent, so a truncated file skips the
    // comparisons that need it.
    if (!file || file->data.size() < field.offset + field.size)
        return std::nullopt;
    return file->data.subspan(field.offset, field.size);
}

std::string printable(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Reading stops at the first zero byte, and other non-printable bytes show as '?'. For
        // example, the bytes 'A','B',0x01,'C',' ',' ' give "AB?C" once trailing spaces are
        // trimmed.
        if (byte == 0)
            break;
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string quoted(std::span<const std::uint8_t> cardNumber)
{
    return "\"" + printable(cardNumber) + "\"";
}

} // namespace

void checkOneCard(const DownloadApplication &first, const DownloadApplication &second, const ChainResult &firstChain,
                  const ChainResult &secondChain, VerdictBuilder &out)
{
    const ElementaryFile *firstIdentification = first.find(CardFiles::Identification);
    const ElementaryFile *secondIdentification = second.find(CardFiles::Identification);
    const auto firstNumber = whole(firstIdentification, IdentificationFields::CardNumber);
    const auto secondNumber = whole(secondIdentification, IdentificationFields::CardNumber);
    // This compares only when both applications have a whole card number, and the finding is
    // placed on the second generation.
    if (firstNumber && secondNumber && !std::ranges::equal(*firstNumber, *secondNumber))
        out.fail(FindingKind::OtherCard, 2, secondIdentification->title,
                 "card number " + quoted(*secondNumber) + " is not the card number " + quoted(*firstNumber) + " of "
                         + firstIdentification->title);

    // The serial number in EF ICC names the card; without it the certificates must name one card
    // between them.
    std::optional<Reference> serial;
    std::string serialSource;
    if (const auto bytes = whole(first.find(CardFiles::Icc), IccFields::ExtendedSerialNumber)) {
        serial.emplace();
        std::ranges::copy(*bytes, serial->begin());
        serialSource = "the card's extended serial number " + hexText(*serial) + " in ICC";
    } else if (firstChain.cardHolder) {
        serial = firstChain.cardHolder;
        serialSource = "the holder " + hexText(*serial) + " of Card Certificate";
    }
    // With no serial from either source, no holder is compared.
    if (!serial)
        return;
    const auto compare = [&](const Reference &holder, int generation, const std::string &title) {
        if (holder != *serial)
            out.fail(FindingKind::OtherCard, generation, title,
                     "holder " + hexText(holder) + " is not " + serialSource);
    };
    if (firstChain.cardHolder)
        compare(*firstChain.cardHolder, 1, CardFiles::title(CardFiles::CardCertificate, 1));
    if (secondChain.cardHolder)
        compare(*secondChain.cardHolder, 2, CardFiles::title(CardFiles::CardSignCertificate, 2));
    // The certificate for mutual authentication is not used for signatures, but it names the card
    // as well.
    if (const ElementaryFile *authentication = second.find(CardFiles::CardCertificate)) {
        std::string problem;
        // An authentication certificate that fails to parse is skipped here without a finding.
        if (const auto certificate = CvCertificate::parse(authentication->data, problem))
            compare(certificate->holderReference, 2, authentication->title);
    }
}

std::string downloadCardNumber(const DownloadApplication &first, const DownloadApplication &second)
{
    // The first application's number wins; the second's is used only when the first has no whole
    // one.
    for (const DownloadApplication *application : {&first, &second}) {
        const auto number = whole(application->find(CardFiles::Identification), IdentificationFields::CardNumber);
        if (number)
            return printable(*number);
    }
    return {};
}
