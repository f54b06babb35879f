/*
 * Turns verdict parts into text: a fixed lowercase name for each finding kind, and one line naming
 * a root by its title, its origin when known, and its SHA-256 fingerprint.
 */
#include "verify/Verdict.h"

const char *findingKindName(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Malformed:
        return "malformed";
    case FindingKind::OutsideValidity:
        return "outside validity";
    case FindingKind::UnknownRoot:
        return "unknown root";
    case FindingKind::BrokenChain:
        return "broken chain";
    case FindingKind::WrongAuthorisation:
        return "wrong authorisation";
    case FindingKind::SignatureInvalid:
        return "signature invalid";
    case FindingKind::SignatureMissing:
        return "signature missing";
    case FindingKind::FileMissing:
        return "file missing";
    case FindingKind::OtherCard:
        return "other card";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "unknown";
}

std::string rootText(const RootUsed &root)
{
    std::string text = root.title + ": ";
    if (!root.origin.empty())
        text += root.origin + ", ";
    return text + "SHA-256 " + root.fingerprint;
}
