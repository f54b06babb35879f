#pragma once

// The beginning of a download file's name: "C_", the local date and time of the download as
// yyyymmdd_hhnn, and "_". A run writes it; --verify reads it back as the time of the download,
// since a copied archive keeps its names but not its files' times.

#include <optional>
#include <string>
#include <string_view>

namespace DownloadFileName {

struct Stamp
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// "C_20250601_1230_"
std::string prefix(const Stamp &stamp);

// The date and time at the start of a name, as written (not checked to be a real date); none
// when the name does not begin so.
std::optional<Stamp> stampOf(std::string_view fileName);

} // namespace DownloadFileName
