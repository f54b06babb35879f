#pragma once

// The EFs that say what the generated card is and whose: ICC and IC in the master file, then
// Application_Identification, Identification with its holder (a Czech driver whose names are
// Windows-1250 bytes), Card_Download and Driving_Licence_Info. Internal to the card generator.

#include "tools/vcard/CardGenerator.h"
#include "tools/vcard/FileWriter.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace vcard::cardfiles {

Bytes icc(std::size_t size, SeededRandom &rng, const CardClock &clock);
Bytes icChip(std::size_t size, SeededRandom &rng);
// `sizes` holds the size chosen for every EF of the DF Tachograph.
Bytes applicationIdentification(std::size_t size, const std::map<std::uint16_t, std::size_t> &sizes);
Bytes identification(std::size_t size, const GeneratorOptions &options, SeededRandom &rng, const CardClock &clock);
Bytes cardDownload(std::size_t size, const CardClock &clock);
Bytes drivingLicence(std::size_t size, SeededRandom &rng);

} // namespace vcard::cardfiles
