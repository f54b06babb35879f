#pragma once

// The DF Tachograph_G2 of a generated second-generation card. Internal to the card generator.

#include "tools/vcard/CardGenerator.h"
#include "tools/vcard/CardImage.h"
#include "tools/vcard/EcKey.h"

namespace vcard::cardfiles {

// Adds the DF Tachograph_G2 and its part of the download order to an image that holds the master
// file and the DF Tachograph: the holder's data as in the DF Tachograph, the rest made from the
// seed, the certificates from the test PKI. False when a certificate cannot be made.
bool addSecondGeneration(CardImage &image, const GeneratorOptions &options, const EcKey &cardKey);

} // namespace vcard::cardfiles
