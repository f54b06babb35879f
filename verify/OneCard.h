#pragma once

// Whether the parts of a download come from one card. Each part verifies on its own, so a file
// spliced from the first application of one genuine card and the second of another would pass
// every signature: the card number of both applications, the card's extended serial number and
// the holder references of the card certificates (which are that serial number) must agree.

#include "verify/CertificateChains.h"
#include "verify/DownloadApplication.h"
#include "verify/VerdictBuilder.h"

#include <string>

void checkOneCard(const DownloadApplication &first, const DownloadApplication &second, const ChainResult &firstChain,
                  const ChainResult &secondChain, VerdictBuilder &out);

// The card number as EF Identification holds it, first application first; empty when neither has
// one. Characters that are not printable are shown as '?'.
std::string downloadCardNumber(const DownloadApplication &first, const DownloadApplication &second);
