/*
 * Maps the download enums to the fixed keys the database stores and back, through one small table
 * per enum, and turns a record's outcome, verdict, upload state and card generation into the texts
 * the history tab shows. Two shared templates search the key tables, so a new enum value needs a
 * row in its table here and a matching entry in that column's CHECK list in the schema.
 */
#include "history/DownloadRecord.h"

#include "download/CzechDate.h"
#include "download/DownloadFile.h"
#include "verify/VerdictWords.h"

#include <array>
#include <utility>

namespace {

// A linear scan of a key table; a value that has no row gives a null QString.
template<typename Enum, std::size_t N>
QString keyOf(const std::array<std::pair<Enum, const char *>, N> &table, Enum value)
{
    for (const auto &[entry, key] : table)
        if (entry == value)
            return QString::fromLatin1(key);
    return {};
}

// The match is exact and case-sensitive. An unknown key gives no value and the caller picks the
// fallback, as readDownload does for the outcome and the upload state.
template<typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, const char *>, N> &table, const QString &key)
{
    for (const auto &[entry, text] : table)
        if (key == QLatin1String(text))
            return entry;
    return std::nullopt;
}

constexpr std::array<std::pair<DownloadOutcome, const char *>, 3> OutcomeKeys{{
        {DownloadOutcome::Complete, "complete"},
        {DownloadOutcome::Incomplete, "incomplete"},
        {DownloadOutcome::NotWritten, "not_written"},
}};

constexpr std::array<std::pair<Overall, const char *>, 3> VerdictKeys{{
        {Overall::VerifiedEuropeanRoot, "european_root"},
        {Overall::VerifiedTestRoot, "test_root"},
        {Overall::Failed, "failed"},
}};

// Eight rows, one per UploadState value, and each key is also listed in the upload_state CHECK
// constraint of the downloads table.
constexpr std::array<std::pair<UploadState, const char *>, 8> UploadStateKeys{{
        {UploadState::NotOffered, "not_offered"},
        {UploadState::Declined, "declined"},
        {UploadState::Sent, "sent"},
        {UploadState::Failed, "failed"},
        {UploadState::Waiting, "waiting"},
        {UploadState::Sending, "sending"},
        {UploadState::Gone, "gone"},
        {UploadState::Changed, "changed"},
}};

} // namespace

QString DownloadRecord::filePath() const
{
    return downloadFilePath(folder, fileName);
}

QString outcomeKey(DownloadOutcome outcome)
{
    return keyOf(OutcomeKeys, outcome);
}

std::optional<DownloadOutcome> outcomeFromKey(const QString &key)
{
    return valueOf(OutcomeKeys, key);
}

QString verdictKey(Overall verdict)
{
    return keyOf(VerdictKeys, verdict);
}

std::optional<Overall> verdictFromKey(const QString &key)
{
    return valueOf(VerdictKeys, key);
}

QString uploadStateKey(UploadState state)
{
    return keyOf(UploadStateKeys, state);
}

std::optional<UploadState> uploadStateFromKey(const QString &key)
{
    return valueOf(UploadStateKeys, key);
}

QString outcomeText(DownloadOutcome outcome)
{
    switch (outcome) {
    case DownloadOutcome::Complete:
        return QStringLiteral("úplné");
    case DownloadOutcome::Incomplete:
        return QStringLiteral("neúplné");
    case DownloadOutcome::NotWritten:
        return QStringLiteral("nezapsáno");
    }
    // Reached only for a value outside the enum, and the cell stays empty.
    return {};
}

// No verdict means the file was not verified, and it shows nothing. An expired certificate's date
// is passed to the wording in Czech date form, and verdictWords builds the text for the history
// place.
QString verdictText(std::optional<Overall> verdict, const QDate &certificateExpiredOn)
{
    if (!verdict)
        return {};
    VerdictWording wording;
    wording.overall = *verdict;
    if (certificateExpiredOn.isValid())
        wording.expiredOn = czechDate(certificateExpiredOn).toStdString();
    return QString::fromStdString(verdictWords(VerdictPlace::History, wording));
}

QString uploadStateText(const DownloadRecord &record)
{
    switch (record.uploadState) {
    case UploadState::NotOffered:
        // Kept by a desk without a clerk: the reason it was not sent.
        return record.uploadError.isEmpty() ? QStringLiteral("nenabídnuto")
                                            : QStringLiteral("neodesláno (%1)").arg(record.uploadError);
    case UploadState::Declined:
        return QStringLiteral("odmítnuto");
    case UploadState::Sent:
        // A 409 gets its own wording. Any other code, such as 200, is shown in brackets after the
        // sent text.
        return record.uploadStatus == 409 ? QStringLiteral("odesláno (server již měl)")
                                          : QStringLiteral("odesláno (%1)").arg(record.uploadStatus);
    case UploadState::Failed:
        // The server answered, but not that it took the file: "failed" would say it refused it.
        if (record.uploadStatus > 200 && record.uploadStatus < 300)
            return QStringLiteral("nepotvrzeno (%1)").arg(record.uploadStatus);
        // Any other code, such as 403 or 302, is shown as a failure with that code.
        return QStringLiteral("selhalo (%1)").arg(record.uploadStatus);
    case UploadState::Waiting:
    // A file in flight shows the same text as a queued one, so the tab does not tell the two
    // apart.
    case UploadState::Sending:
        return QStringLiteral("čeká na odeslání");
    case UploadState::Gone:
        return QStringLiteral("soubor chybí");
    case UploadState::Changed:
        return QStringLiteral("soubor změněn");
    }
    // Reached only for a value outside the enum, and the cell stays empty.
    return {};
}

// Generation 2 with version 2 gives "2 v2" and with version 0 just "2". Generation 1 ignores the
// version, and 0 or any other number gives an empty text.
QString generationText(int generation, int version)
{
    if (generation == 1)
        return QStringLiteral("1");
    if (generation == 2)
        return version > 0 ? QStringLiteral("2 v%1").arg(version) : QStringLiteral("2");
    return {};
}
