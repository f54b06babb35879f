#pragma once

// What the verification of a download found: an overall result, one result per generation, every
// finding with the certificate or file it concerns, and the lines for the log.

#include "verify/TrustStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class FindingKind {
    Malformed, // the download's records, a certificate or a signature cannot be read
    OutsideValidity, // a certificate not valid at the time of the download
    UnknownRoot, // a chain that ends at no trusted root
    BrokenChain, // a certificate not issued by the one above it
    WrongAuthorisation, // a certificate whose holder authorisation does not fit its place
    SignatureInvalid, // a file whose signature does not verify with the card's key
    SignatureMissing, // a signed file without its signature
    FileMissing, // a certificate or a file that a driver card's download must hold
    OtherCard, // parts of the download that come from different cards
};

struct Finding
{
    FindingKind kind;
    int generation; // 1 or 2; 0 for the download file as a whole
    std::string item; // title of the certificate or file
    std::string text; // what is wrong, as in the log line
};

enum class GenerationStatus { Absent, Verified, Failed };

struct GenerationResult
{
    GenerationStatus status = GenerationStatus::Absent;
    RootKind root = RootKind::European; // the root the chain ends at, when verified
};

enum class Overall { VerifiedEuropeanRoot, VerifiedTestRoot, Failed };

// A root a verified chain ended at.
struct RootUsed
{
    RootKind kind;
    std::string title; // "European root FD 45 43 20 01 FF FF 01"
    std::string origin;
    std::string fingerprint;

    friend bool operator==(const RootUsed &, const RootUsed &) = default;
};

struct Verdict
{
    Overall overall = Overall::Failed;
    GenerationResult firstGeneration;
    GenerationResult secondGeneration;
    std::vector<Finding> findings; // in the order of the lines
    std::vector<std::string> lines; // one per certificate and per file, in the style of the log
    std::vector<RootUsed> rootsUsed;
    // A certificate that had expired before the download, when that is all that is wrong: the
    // signatures are genuine and the download is kept and sent like any other (a driver's last
    // download often comes after the card's end). The earliest such date and the certificate.
    std::optional<std::uint32_t> certificateExpiredOn;
    std::string expiredCertificate;
    std::string cardNumber; // as EF Identification holds it; empty when the download has none

    // The first failing item, or null when everything verified.
    const Finding *firstFailure() const { return findings.empty() ? nullptr : &findings.front(); }
};

const char *findingKindName(FindingKind kind);

// "European root FD 45 43 20 01 FF FF 01: built-in ERCA_Gen2_1_Root_Certificate.bin, SHA-256 9E4A…": an
// auditor can tell which trusted root vouched for a download and compare it with the published one.
std::string rootText(const RootUsed &root);
