#pragma once

// Where EF ICC, the card's chip file, keeps the card's extended serial number: the holder reference
// of the card's certificates in both applications.

#include "cardmodel/IdentificationFields.h"

namespace IccFields {

inline constexpr IdentificationFields::Field ExtendedSerialNumber{1, 8};

} // namespace IccFields
