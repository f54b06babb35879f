/*
 * Tracks one desk's self-service state: an insertion flag that takeRunWanted consumes, and a run
 * state that runStarted and runEnded set, keepsUnsent may turn to Kept, and takeEndText resets to
 * None after giving its text once. Whether a download goes without a question depends on the
 * upload switch and the verification outcome.
 */
#include "app/AutoDownload.h"

#include <utility>

const QString AutoDownload::DoneText = QStringLiteral("Hotovo, vyjměte kartu");

bool AutoDownload::takeRunWanted()
{
    // The flag is cleared even when reading is off, so switching reading on later does not start a
    // run for a card already inserted.
    return std::exchange(m_insertionUnread, false) && m_read;
}

void AutoDownload::runStarted()
{
    // With both settings off the run stays None, so takeEndText later returns nullopt.
    m_run = (m_read || m_upload) ? Run::Running : Run::None;
}

void AutoDownload::runEnded(bool complete)
{
    // Without a Running run started first, an ending changes nothing.
    if (m_run == Run::Running)
        m_run = complete ? Run::Complete : Run::NotComplete;
}

bool AutoDownload::sendsUnasked(const DownloadVerification &verification) const
{
    if (!m_upload || !verification.performed)
        return false;
    switch (verification.overall) {
    case Overall::VerifiedEuropeanRoot:
    case Overall::VerifiedTestRoot:
        return true;
    case Overall::Failed:
        break;
    }
    return false;
}

std::optional<QString> AutoDownload::takeEndText(const QString &status)
{
    switch (m_run) {
    case Run::Complete:
        m_run = Run::None;
        return DoneText;
    case Run::Kept:
        m_run = Run::None;
        return QStringLiteral("Soubor uložen, %1 – neodesláno, vyjměte kartu").arg(m_keptReason);
    case Run::NotComplete:
        m_run = Run::None;
        return status;
    case Run::None:
    case Run::Running:
        break;
    }
    return std::nullopt;
}

std::optional<QString> AutoDownload::keepsUnsent(const DownloadVerification &verification,
                                                 const UploadCredentials &credentials)
{
    std::optional<QString> reason;
    if (!verification.performed || verification.overall == Overall::Failed)
        reason = QStringLiteral("podpisy neověřeny");
    // Verified, but not up to the European roots.
    else if (!sendsUnasked(verification))
        reason = QStringLiteral("ověřen jen testovacími klíči");
    else if (credentials.company.isEmpty() || credentials.user.isEmpty() || credentials.password.isEmpty())
        reason = QStringLiteral("chybí přihlašovací údaje");
    // Only a complete run becomes Kept; the reason is returned in every case.
    if (reason && m_run == Run::Complete) {
        m_run = Run::Kept;
        m_keptReason = *reason;
    }
    return reason;
}
