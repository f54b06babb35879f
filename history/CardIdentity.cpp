/*
 * Turns the bytes of EF Identification into a CardIdentity, either straight from that file's
 * content or from the first data record of it that a download holds. Each text field is trimmed of
 * its surrounding spaces, and the expiry is read as seconds since 1970 and kept only as a calendar
 * date.
 */
#include "history/CardIdentity.h"

#include "cardmodel/CardFiles.h"
#include "cardmodel/DownloadRecords.h"
#include "download/DownloadFormat.h"

#include <QDateTime>
#include <QTimeZone>

using namespace DownloadFormat;

namespace {

// A field without the spaces around it: the history keys cards by what they say, not by the fill.
QString fieldText(const std::uint8_t *identification, std::size_t count, IdentificationFields::Field field)
{
    return identificationText(identification, count, field).trimmed();
}

} // namespace

QString CardIdentity::holder() const
{
    // Joins with a single space only when both parts are there, so a missing part leaves no stray
    // space; both empty gives an empty holder.
    if (firstNames.isEmpty())
        return surname;
    if (surname.isEmpty())
        return firstNames;
    return firstNames + u' ' + surname;
}

CardIdentity cardIdentityFromIdentification(const std::uint8_t *identification, std::size_t count)
{
    CardIdentity identity;
    // Too short to reach the card number: every field stays at its default, so known() is false.
    if (count <= IdentificationFields::CardNumber.offset)
        return identity;
    identity.issuingState = identification[IdentificationFields::IssuingMemberState.offset];
    identity.cardNumber = fieldText(identification, count, IdentificationFields::CardNumber);
    identity.surname = fieldText(identification, count, IdentificationFields::Surname);
    identity.firstNames = fieldText(identification, count, IdentificationFields::FirstNames);
    // Converted in UTC so the date does not shift with the office's zone; without a recorded
    // expiry the date stays invalid.
    if (const std::optional<std::uint32_t> expiry =
                IdentificationFields::cardExpiryDate(std::span(identification, count)))
        identity.expiry = QDateTime::fromSecsSinceEpoch(*expiry, QTimeZone::utc()).date();
    return identity;
}

CardIdentity cardIdentityFromDownload(QByteArrayView download)
{
    // The records before any damage still tell whose download it is.
    std::string problem;
    const std::vector<DownloadRecords::Record> records =
            DownloadRecords::read(std::span(reinterpret_cast<const std::uint8_t *>(download.data()),
                                            static_cast<std::size_t>(download.size())),
                                  problem);
    // Only the first data record of EF Identification counts; any later one is ignored.
    for (const DownloadRecords::Record &record : records)
        if (record.fileId == CardFiles::Identification && DownloadRecords::isData(record))
            return cardIdentityFromIdentification(record.content.data(), record.content.size());
    return {};
}
