/*
 * Reads a just-written download back from disk, compares it byte for byte with the data read from
 * the card, and only then verifies its signatures against the trust store, adding the verifier's
 * lines to the log. The result holds the overall verdict, the first failed item and the date of
 * any certificate expiry. verificationStatusSuffix turns that result into the Czech text that
 * follows the run's status. A read-back failure or a mismatch returns before signature
 * verification, so overall keeps its default of Failed.
 */
#include "download/DownloadVerification.h"

#include "download/CzechDate.h"
#include "verify/DownloadVerifier.h"
#include "verify/VerdictWords.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace {

// Far above the largest card's download: a larger file is not the one just written.
constexpr qint64 MaximumFileSize = 16 * 1024 * 1024;

} // namespace

DownloadVerification verifyWrittenDownload(DownloadReporter &reporter, const QString &path,
                                           std::span<const std::uint8_t> read, const QDateTime &downloadTime,
                                           const TrustStore &trust)
{
    DownloadVerification verification;
    // Set even when the read-back fails, so the status suffix still reports a failed verdict
    // rather than nothing.
    verification.performed = true;

    QFile file(path);
    QByteArray written;
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.open(QIODevice::ReadOnly) && file.size() <= MaximumFileSize)
        written = file.readAll();
    if (file.error() != QFileDevice::NoError || !file.isOpen() || file.size() > MaximumFileSize) {
        reporter.AddLog(QStringLiteral("----- Verify signatures -----"));
        reporter.AddLog(QStringLiteral("- error: the written file cannot be read back: ") + file.errorString());
        verification.failedItem = QStringLiteral("soubor nelze znovu načíst");
        return verification;
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(written.constData()),
                                 static_cast<std::size_t>(written.size()));
    // A truncated or extended file fails here too, because the spans must match in length as well
    // as in content.
    if (!std::ranges::equal(bytes, read)) {
        reporter.AddLog(QStringLiteral("----- Verify signatures -----"));
        reporter.AddLog(QStringLiteral("- error: the written file differs from what was read from the card"));
        verification.failedItem = QStringLiteral("zapsaný soubor se liší od přečtených dat");
        return verification;
    }

    // Signatures are judged as of the download time, given in whole seconds since 1970.
    const auto time = std::chrono::sys_seconds(std::chrono::seconds(downloadTime.toSecsSinceEpoch()));
    const Verdict verdict = verifyDownload(bytes, trust, time);
    for (const std::string &line : verdict.lines)
        reporter.AddLog(QString::fromStdString(line));
    verification.overall = verdict.overall;
    if (const Finding *failure = verdict.firstFailure())
        verification.failedItem = QString::fromStdString(failure->item);
    if (verdict.certificateExpiredOn)
        verification.certificateExpiredOn =
                QDateTime::fromSecsSinceEpoch(*verdict.certificateExpiredOn, Qt::UTC).date();
    return verification;
}

QString verificationStatusSuffix(const DownloadVerification &verification)
{
    // No file was written, so nothing is appended to the status.
    if (!verification.performed)
        return {};
    VerdictWording wording;
    wording.overall = verification.overall;
    if (verification.certificateExpiredOn.isValid())
        wording.expiredOn = czechDate(verification.certificateExpiredOn).toStdString();
    wording.failure = verification.failedItem.toStdString();
    return QString::fromStdString(verdictWords(VerdictPlace::Status, wording));
}
