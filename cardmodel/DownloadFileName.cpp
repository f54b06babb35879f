/*
 * Writes and parses the fixed 16-character name prefix C_yyyymmdd_hhnn_, and stampOf accepts
 * exactly the shape that prefix produces.
 */
#include "cardmodel/DownloadFileName.h"

#include <cstdio>

namespace DownloadFileName {
namespace {

// Fails on a non-digit or on running past the text; value is reset first, and a failed read leaves
// a partial number that the caller discards.
bool digitsAt(std::string_view text, std::size_t position, std::size_t count, int &value)
{
    value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::string prefix(const Stamp &stamp)
{
    // 64 bytes fit even five negative ints of 11 characters each plus the four fixed characters.
    char text[64];
    std::snprintf(text, sizeof text, "C_%04d%02d%02d_%02d%02d_", stamp.year, stamp.month, stamp.day, stamp.hour,
                  stamp.minute);
    return text;
}

std::optional<Stamp> stampOf(std::string_view fileName)
{
    // C_yyyymmdd_hhnn_
    Stamp stamp;
    // The size check keeps indexes 10 and 15 in range; e.g. C_20250601_1230_ gives 2025, 6, 1, 12,
    // 30.
    if (fileName.size() < 16 || fileName.substr(0, 2) != "C_" || fileName[10] != '_' || fileName[15] != '_'
        || !digitsAt(fileName, 2, 4, stamp.year) || !digitsAt(fileName, 6, 2, stamp.month)
        || !digitsAt(fileName, 8, 2, stamp.day) || !digitsAt(fileName, 11, 2, stamp.hour)
        || !digitsAt(fileName, 13, 2, stamp.minute))
        return std::nullopt;
    return stamp;
}

} // namespace DownloadFileName
