#pragma once

// The verdict in the words of each place that shows it: the log's closing line, the line of
// --verify, the status after a run and the history's column. One table, so that a download reads
// alike everywhere: verified, genuine with an expired certificate, verified only with test keys,
// or not verified.

#include "verify/Verdict.h"

#include <string>

enum class VerdictPlace {
    Log, // "----- Signatures verified against the European root -----"
    CommandLine, // "verified against the European root"
    Status, // ", podpisy ověřeny": follows the run's status text
    History, // "ověřeny"
};

struct VerdictWording
{
    Overall overall = Overall::Failed;
    // Of genuine signatures: a certificate had expired before the download, on this date as the
    // place writes dates; empty otherwise.
    std::string expiredOn;
    std::string expiredCertificate; // its title, for the log
    std::string failure; // what failed, as the place names it
};

std::string verdictWords(VerdictPlace place, const VerdictWording &wording);
