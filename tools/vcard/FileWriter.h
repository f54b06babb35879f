#pragma once

// What the generator's EF builders share: a writer into one EF's bytes, the card's clock and the
// values several EFs repeat. Internal to the card generator.

#include "tools/vcard/CardImage.h"
#include "tools/vcard/SeededRandom.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vcard::cardfiles {

inline constexpr std::uint8_t NationCzechia = 0x0C;
inline constexpr std::uint32_t Day = 86400;

// The card's "today" and its issue date, both from the seed, never the clock, so that the same
// seed gives the same bytes on every run.
struct CardClock
{
    std::uint32_t now;
    std::uint32_t issued;
};

// Writes into a file image; bytes beyond its end are dropped, so a file given a smaller size
// than its structure simply ends early.
class FileWriter
{
public:
    explicit FileWriter(std::size_t size)
        : m_bytes(size, 0)
    { }

    void byte(std::size_t offset, std::uint8_t value)
    {
        if (offset < m_bytes.size())
            m_bytes[offset] = value;
    }
    void u16(std::size_t offset, std::uint32_t value)
    {
        byte(offset, static_cast<std::uint8_t>(value >> 8));
        byte(offset + 1, static_cast<std::uint8_t>(value));
    }
    void u24(std::size_t offset, std::uint32_t value)
    {
        byte(offset, static_cast<std::uint8_t>(value >> 16));
        u16(offset + 1, value & 0xFFFF);
    }
    void u32(std::size_t offset, std::uint32_t value)
    {
        u16(offset, value >> 16);
        u16(offset + 2, value & 0xFFFF);
    }
    void bcd(std::size_t offset, unsigned value, std::size_t bytes)
    {
        for (std::size_t i = bytes; i-- > 0;) {
            byte(offset + i, static_cast<std::uint8_t>((value % 10) | ((value / 10 % 10) << 4)));
            value /= 100;
        }
    }
    // text, then pad up to width bytes
    void text(std::size_t offset, std::string_view value, std::size_t width, std::uint8_t pad = 0x20)
    {
        for (std::size_t i = 0; i < width; ++i)
            byte(offset + i, i < value.size() ? static_cast<std::uint8_t>(value[i]) : pad);
    }
    void random(std::size_t offset, std::size_t count, SeededRandom &rng)
    {
        for (std::size_t i = 0; i < count; ++i)
            byte(offset + i, static_cast<std::uint8_t>(rng.next() >> 56));
    }

    Bytes take() { return std::move(m_bytes); }

private:
    Bytes m_bytes;
};

} // namespace vcard::cardfiles
