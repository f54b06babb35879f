#pragma once

// Where a driver card keeps its number, its expiry and its holder in EF Identification, the same
// in both applications.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace IdentificationFields {

struct Field
{
    std::size_t offset;
    std::size_t size;
};

inline constexpr Field IssuingMemberState{0, 1};
inline constexpr Field CardNumber{1, 16};
// cardExpiryDate: a TimeReal, seconds since 1970-01-01 00:00 UTC, big-endian.
inline constexpr Field CardExpiryDate{61, 4};
inline constexpr Field Surname{66, 35};
inline constexpr Field FirstNames{102, 35};

// The field's bytes up to its first zero byte, within the bytes that were read: a card that was
// pulled mid-read leaves a field short or empty.
std::span<const std::uint8_t> bytes(std::span<const std::uint8_t> identification, Field field);

// The card's expiry as a TimeReal; none when the bytes end before the field does, or when it
// holds zero (a card that records no expiry).
std::optional<std::uint32_t> cardExpiryDate(std::span<const std::uint8_t> identification);

} // namespace IdentificationFields
