/*
 * Holds the state of self-service reading: whether an insertion is still unread, the card
 * identified last, the current run and its outcome, and the recent complete download in each
 * reader. The calls follow the card: cardInserted and cardIdentified, then takeRunWanted,
 * runStarted and runEnded, then keepsUnsent, and last takeEndText, which hands out the tab's final
 * text once.
 */
#include "app/session/AutoDownload.h"

#include "history/UploadPolicy.h"

#include <algorithm>
#include <utility>

const QString AutoDownload::DoneText = QStringLiteral("Hotovo, vyjměte kartu");
const QString AutoDownload::ReadAlreadyText = QStringLiteral("Karta již vyčtena, vyjměte kartu");

namespace {

bool sameCard(const CardIdentity &a, const CardIdentity &b)
{
    // An unknown first card never matches, so a card without a number is never taken as already
    // downloaded.
    return a.known() && a.issuingState == b.issuingState && a.cardNumber == b.cardNumber;
}

} // namespace

void AutoDownload::readerEmptied(const QString &reader)
{
    std::erase_if(m_downloaded, [&](const Downloaded &entry) { return entry.reader == reader; });
}

void AutoDownload::cardIdentified(const QString &reader, const CardIdentity &card)
{
    m_reader = reader;
    m_card = card;
}

// A card that never left the reader comes back as a new insertion when the smart-card service
// restarts or the reader is chosen again: only its number tells it from the next driver's.
bool AutoDownload::downloadedLately(const QString &reader, const CardIdentity &card) const
{
    const auto now = m_clock();
    return std::any_of(m_downloaded.begin(), m_downloaded.end(), [&](const Downloaded &entry) {
        // The age must be under ten minutes: a card downloaded in reader A at 10:00 and left there
        // counts as recent until just before 10:10 and is read again from then on.
        return entry.reader == reader && sameCard(entry.card, card) && now - entry.at < RecentDownload;
    });
}

AutoDownload::AutoRun AutoDownload::takeRunWanted()
{
    // The pending insertion is cleared on every call, even with the read switch off, so a second
    // call for the same insertion returns None.
    if (!std::exchange(m_insertionUnread, false) || !m_read)
        return AutoRun::None;
    return downloadedLately(m_reader, m_card) ? AutoRun::ReadAlready : AutoRun::Run;
}

void AutoDownload::runStarted()
{
    m_runReader = m_reader;
    m_runCard = m_card;
    // With both switches off the run stays None, and takeEndText then has nothing to say for it.
    m_run = (m_read || m_upload) ? Run::Running : Run::None;
}

void AutoDownload::runEnded(bool complete)
{
    if (complete && m_runCard.known()) {
        // Dropping the reader's earlier entry before adding the new one keeps at most one entry
        // per reader in the list.
        readerEmptied(m_runReader);
        m_downloaded.push_back({m_runReader, m_runCard, m_clock()});
    }
    if (m_run == Run::Running)
        m_run = complete ? Run::Complete : Run::NotComplete;
}

bool AutoDownload::sendsUnasked(const DownloadVerification &verification) const
{
    // Only a complete download's verdict is asked for.
    return m_upload && verification.performed
            && UploadPolicy::sendsUnasked(DownloadOutcome::Complete, verification.overall);
}

std::optional<QString> AutoDownload::takeEndText(const QString &status)
{
    // Each outcome is handed out once and resets the run to None; None and Running give nullopt.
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
    // The checks run in this order and the first that holds gives the reason: no or failed
    // verification, then not sendable unasked, then any missing credential.
    if (!verification.performed || verification.overall == Overall::Failed)
        reason = QStringLiteral("podpisy neověřeny");
    // Verified, but not up to the European roots.
    else if (!sendsUnasked(verification))
        reason = QStringLiteral("ověřen jen testovacími klíči");
    else if (credentials.company.isEmpty() || credentials.user.isEmpty() || credentials.password.isEmpty())
        reason = QStringLiteral("chybí přihlašovací údaje");
    // Only a run that ended complete becomes Kept, so its end text names the reason; the reason is
    // returned whatever state the run is in.
    if (reason && m_run == Run::Complete) {
        m_run = Run::Kept;
        m_keptReason = *reason;
    }
    return reason;
}
