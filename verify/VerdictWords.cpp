/*
 * Picks one wording from a table of four places by five verdict kinds, then fills in its fields.
 * kindOf maps the overall result, plus whether an expiry date is set, to a column. verdictWords
 * takes the row by the place's enumerator value, so the rows must stay in VerdictPlace's order. It
 * then replaces each placeholder in turn.
 */
#include "verify/VerdictWords.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace {

// KindCount sizes each row of Words, so a new kind needs a wording in every row.
enum Kind { Verified, Genuine, TestRoot, TestRootGenuine, Failed, KindCount };

// {date}, {certificate} and {failure} stand for the wording's fields. A build for tests trusts
// test keys: its verdict must never read as the European one.
constexpr std::array<std::array<std::string_view, KindCount>, 4> Words{{
        {"----- Signatures verified against the European root -----",
         "----- Signatures genuine, certificate expired on {date} ({certificate}) -----",
         "----- Signatures verified against a TEST root, not the European root -----",
         "----- Signatures genuine against a TEST root, not the European root; certificate expired on {date} "
         "({certificate}) -----",
         "----- Verification failed: {failure} -----"},
        {"verified against the European root", "signatures genuine, certificate expired on {date}",
         "verified against a TEST root", "signatures genuine against a TEST root, certificate expired on {date}",
         "FAILED: {failure}"},
        {", podpisy ověřeny", ", podpisy pravé, platnost certifikátu skončila {date}",
         ", podpisy ověřeny jen testovacími klíči",
         ", podpisy ověřeny jen testovacími klíči, platnost certifikátu skončila {date}",
         ", podpisy neověřeny: {failure}"},
        {"ověřeny", "pravé, certifikát platil do {date}", "ověřeny (testovací kořen)",
         "ověřeny (testovací kořen), certifikát platil do {date}", "neověřeny"},
}};

Kind kindOf(const VerdictWording &wording)
{
    // Only the date decides: a failed verdict ignores it, and a verified one with an empty date
    // reads as fully verified.
    const bool expired = !wording.expiredOn.empty();
    switch (wording.overall) {
    case Overall::VerifiedEuropeanRoot:
        return expired ? Genuine : Verified;
    case Overall::VerifiedTestRoot:
        return expired ? TestRootGenuine : TestRoot;
    case Overall::Failed:
        break;
    }
    return Failed;
}

void fill(std::string &text, std::string_view field, const std::string &value)
{
    // Only the first occurrence is replaced. A wording without the field, such as History's
    // failure wording, simply leaves the value unused.
    if (const std::size_t at = text.find(field); at != std::string::npos)
        text.replace(at, field.size(), value);
}

} // namespace

std::string verdictWords(VerdictPlace place, const VerdictWording &wording)
{
    std::string text(Words[static_cast<std::size_t>(place)][kindOf(wording)]);
    fill(text, "{date}", wording.expiredOn);
    fill(text, "{certificate}", wording.expiredCertificate);
    fill(text, "{failure}", wording.failure);
    return text;
}
