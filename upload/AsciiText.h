#pragma once

// The few character rules of the texts the upload reads and writes (addresses, header lines,
// proxy settings): ASCII only, whatever the locale says.

#include <cstdint>
#include <optional>
#include <string_view>

namespace AsciiText {

inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// -1 for a character that is not a hexadecimal digit.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A TCP port: 1 to 65535 in decimal digits only, no sign and no blanks.
inline std::optional<std::uint16_t> parsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

} // namespace AsciiText
