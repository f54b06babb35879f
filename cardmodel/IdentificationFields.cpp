/*
 * Extracts fields of EF Identification from however many bytes were read, without reading past
 * them.
 */
#include "cardmodel/IdentificationFields.h"

#include <algorithm>

namespace IdentificationFields {

std::span<const std::uint8_t> bytes(std::span<const std::uint8_t> identification, Field field)
{
    if (field.offset >= identification.size())
        return {};
    // The field is clamped to the bytes present and cut at its first zero byte; e.g. with 30 bytes
    // read, CardNumber can keep up to 16 bytes, but Surname, at offset 66, is empty.
    const std::span<const std::uint8_t> whole =
            identification.subspan(field.offset, std::min(field.size, identification.size() - field.offset));
    return whole.first(static_cast<std::size_t>(std::find(whole.begin(), whole.end(), 0) - whole.begin()));
}

std::optional<std::uint32_t> cardExpiryDate(std::span<const std::uint8_t> identification)
{
    // Unlike bytes, a partial expiry is refused: all four bytes must be present, and they are
    // assembled big-endian.
    if (identification.size() < CardExpiryDate.offset + CardExpiryDate.size)
        return std::nullopt;
    std::uint32_t seconds = 0;
    for (const std::uint8_t byte : identification.subspan(CardExpiryDate.offset, CardExpiryDate.size))
        seconds = seconds << 8 | byte;
    if (seconds == 0)
        return std::nullopt;
    return seconds;
}

} // namespace IdentificationFields
