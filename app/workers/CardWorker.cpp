#include "app/workers/CardWorker.h"

#include "history/CardExpiry.h"
#include "history/DueRule.h"
#include "history/FileFingerprint.h"

namespace {

DownloadOutcome historyOutcome(DownloadRunResult::Outcome outcome)
{
    switch (outcome) {
    case DownloadRunResult::Outcome::Complete:
        return DownloadOutcome::Complete;
    case DownloadRunResult::Outcome::Incomplete:
        return DownloadOutcome::Incomplete;
    case DownloadRunResult::Outcome::NoFile:
    case DownloadRunResult::Outcome::WriteFailed:
        break;
    }
    return DownloadOutcome::NotWritten;
}

} // namespace

CardWorker::CardWorker() = default;

CardWorker::~CardWorker() = default;

// The card layer's lines are its thread's: a worker's go to its own log.
void CardWorker::attach()
{
    TachoCard::setLogSink([this](const std::string &line) { AddLog(QString::fromLatin1(line)); });
}

// Each report is a signal: queued to the session's thread, they arrive in the order they were
// made, and those still queued when the session goes are dropped with it.
void CardWorker::AddLog(const QString &text)
{
    emit logged(text);
}

void CardWorker::SetStatus(const QString &text)
{
    emit statusReported(text);
}

void CardWorker::SetCardInfo(const QString &text)
{
    emit cardInfoReported(text);
}

void CardWorker::cardConnected(bool connected)
{
    emit cardConnectionChanged(connected);
}

void CardWorker::identificationStarted()
{
    m_identified = false;
}

void CardWorker::cardIdentified()
{
    m_identified = true;
}

void CardWorker::runStarted()
{
    m_identified = false;
    emit downloadRunStarted();
}

void CardWorker::setProgress(int done, int total)
{
    emit progressReported(done, total);
}

void CardWorker::listReaders()
{
    std::vector<std::string> readers;
    const bool listed = TachoCard::ListReaders(readers);
    QStringList names;
    for (const std::string &reader : readers)
        names.append(QString::fromUtf8(reader));
    emit readersListed(listed, names);
}

void CardWorker::startMonitor(const QString &readerName, TachoCard::CardStateReceiver *receiver, std::uint32_t tag)
{
    m_readerName = readerName;
    if (!readerName.isEmpty())
        TachoCard::EnsureContext();
    TachoCard::StartCardMonitor(readerName.toStdString(), receiver, tag);
}

void CardWorker::disconnectCard()
{
    TachoCard::DisconnectCard();
}

void CardWorker::identifyCard()
{
    m_identifiedCard = {};
    m_download.IdentifyCard();
    if (m_identified)
        noteIdentifiedCard();
    emit identificationFinished(m_identified, m_identifiedCard);
}

void CardWorker::noteIdentifiedCard()
{
    m_identifiedCard =
            cardIdentityFromDownload(QByteArrayView(m_download.DownloadBuffer.data(), m_download.DownloadLength));
    const QDateTime now = nowUtc();
    // The expiry is the card's own word: it is shown whether or not the history can be used.
    CardLines lines;
    lines.expiry = cardExpiryLine(m_identifiedCard.expiry, now);
    const std::optional<QString> history =
            m_history && m_identifiedCard.known() ? historyLine(now) : std::optional<QString>();
    lines.history = history.value_or(QString());
    if (!lines.history.isEmpty() || !lines.expiry.text.isEmpty())
        emit cardHistoryFound(lines);
    if (history)
        emit historyChanged();
    tellIfAway();
}

std::optional<QString> CardWorker::historyLine(const QDateTime &now)
{
    if (const StoreStatus noted = m_history->noteIdentified(m_identifiedCard, now); !noted.ok()) {
        // One line is enough: the lookup would fail the same way.
        AddLog(noted.error);
        return std::nullopt;
    }
    const StoreResult<std::optional<QDateTime>> last =
            m_history->lastCompleteDownload(m_identifiedCard.issuingState, m_identifiedCard.cardNumber);
    if (!last.ok()) {
        AddLog(last.error);
        return std::nullopt;
    }
    return cardHistoryLine(last.value, now);
}

void CardWorker::runDownload(const QString &folder)
{
    // The roots folder is read once, at the first run: a root added later counts from the next start.
    if (!m_trust) {
        RootFolderReport report;
        m_trust = std::make_unique<TrustStore>(TrustStore::installed(&report));
        for (const std::string &ignored : report.ignored)
            AddLog(QStringLiteral("- ignored root file ") + QString::fromStdString(ignored));
        m_download.trust = m_trust.get();
    }
    const DownloadRunResult result = m_download.runDownload(folder);
    const qint64 downloadId = recordRun(result, folder);
    emit runFinished(result, downloadId,
                     QByteArrayView(m_download.DownloadBuffer.data(), m_download.DownloadLength).toByteArray());
}

qint64 CardWorker::recordRun(const DownloadRunResult &result, const QString &folder)
{
    if (!m_history)
        return 0;
    const QByteArrayView bytes(m_download.DownloadBuffer.data(), m_download.DownloadLength);
    DownloadRecord record;
    record.timeUtc = nowUtc();
    record.card = cardIdentityFromDownload(bytes);
    // A run that could not read EF Identification still belongs to the card identified before.
    if (!record.card.known())
        record.card = m_identifiedCard;
    record.generation = result.cardGeneration;
    record.version = result.cardVersion;
    record.fileName = result.fileName;
    record.folder = folder;
    record.reader = m_readerName;
    record.outcome = historyOutcome(result.outcome);
    if (record.outcome != DownloadOutcome::NotWritten) {
        // The bytes written; the queue sends the file only while the disk still holds these.
        const FileFingerprint fingerprint = fingerprintOf(bytes);
        record.size = fingerprint.size;
        record.sha256 = fingerprint.sha256;
    }
    if (result.verification.performed) {
        record.verdict = result.verification.overall;
        record.certificateExpiredOn = result.verification.certificateExpiredOn;
    }
    const DeskHistory::Recorded recorded = m_history->recordDownload(record);
    if (!recorded.error.isEmpty())
        AddLog(recorded.error);
    tellIfAway();
    if (recorded.id == 0)
        return 0;
    emit historyChanged();
    return recorded.id;
}

void CardWorker::openHistory(const HistoryLocation &location)
{
    m_history = std::make_unique<DeskHistory>(location, HistoryStore::defaultPath());
    if (const StoreStatus opened = m_history->open(); !opened.ok())
        AddLog(opened.error);
    emit historyOpened(location);
    tellIfAway();
}

void CardWorker::tellIfAway()
{
    if (m_history && m_history->isAway())
        emit sharedHistoryAway();
}

void CardWorker::sharedHistoryBack()
{
    if (m_history)
        m_history->serverBack();
}

void CardWorker::loadHistory()
{
    HistorySnapshot snapshot;
    if (!m_history) {
        emit historyLoaded(snapshot);
        return;
    }
    StoreResult<std::vector<DriverRow>> drivers = m_history->drivers(nowUtc());
    StoreResult<std::vector<DownloadRecord>> downloads = m_history->downloads();
    snapshot.drivers = std::move(drivers.value);
    snapshot.downloads = std::move(downloads.value);
    snapshot.error = !drivers.ok() ? drivers.error : downloads.error;
    if (!snapshot.error.isEmpty())
        AddLog(snapshot.error);
    emit historyLoaded(snapshot);
    tellIfAway();
}

QDateTime CardWorker::nowUtc() const
{
    return m_download.clock().toUTC();
}

void CardWorker::release()
{
    TachoCard::ReleaseCardContext();
    TachoCard::setLogSink(nullptr);
    // The database connection belongs to this thread: it is closed here, not where the worker is
    // deleted.
    m_history.reset();
}

void CardWorker::setClock(std::function<QDateTime()> clock)
{
    m_download.clock = std::move(clock);
}
