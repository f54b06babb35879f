#include "app/session/ReaderSession.h"

#include "app/errors/ErrorDisplay.h"
#include "app/workers/CardWorker.h"

namespace {

const QString NoCardText = QStringLiteral("není vložena žádná karta");
const QString ServiceLostText = QStringLiteral("Služba čipových karet není dostupná");

} // namespace

ReaderSession::ReaderSession(QObject *parent)
    : QObject(parent)
{
    connectPresence();
}

ReaderSession::~ReaderSession()
{
    stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(1300));
}

void ReaderSession::startWorker()
{
    m_worker = new CardWorker;
    connectWorker();
    m_thread.start(m_worker);
    m_thread.post([worker = m_worker] { worker->attach(); });
}

void ReaderSession::stop(std::chrono::steady_clock::time_point deadline)
{
    m_presence.close();
    // A worker that was never started runs no last call.
    m_thread.stop([worker = std::exchange(m_worker, nullptr)] { worker->release(); }, deadline);
}

// What the worker reports comes here queued, in the order it was reported.
void ReaderSession::connectWorker()
{
    CardWorker *worker = m_worker;
    connect(worker, &CardWorker::logged, this, &ReaderSession::logLine);
    connect(worker, &CardWorker::statusReported, this, &ReaderSession::setStatus);
    connect(worker, &CardWorker::cardInfoReported, this, &ReaderSession::reportCardInfo);
    connect(worker, &CardWorker::cardConnectionChanged, this,
            [this](bool connected) { setCardPanel(connected ? QStringLiteral("Karta připojena") : QString()); });
    connect(worker, &CardWorker::downloadRunStarted, this, &ReaderSession::logCleared);
    connect(worker, &CardWorker::progressReported, this, [this](int done, int total) {
        m_row.done = done;
        m_row.total = total;
        updateRow();
        emit progressChanged(done, total);
    });
    connect(worker, &CardWorker::readersListed, this, &ReaderSession::readersListed);
    connect(worker, &CardWorker::identificationFinished, this, [this](bool identified, const CardIdentity &card) {
        runGuarded([&] { identificationFinished(identified, card); });
    });
    connect(worker, &CardWorker::runFinished, this,
            [this](const DownloadRunResult &result, qint64 downloadId, const QByteArray &bytes) {
                runGuarded([&] { runFinished(result, downloadId, bytes); });
            });
    connect(worker, &CardWorker::cardHistoryFound, this, &ReaderSession::reportCardHistory);
    connect(worker, &CardWorker::historyOpened, this, &ReaderSession::historyOpened);
    connect(worker, &CardWorker::historyChanged, this, &ReaderSession::historyChanged);
    connect(worker, &CardWorker::historyLoaded, this, &ReaderSession::historyLoaded);
    connect(worker, &CardWorker::sharedHistoryAway, this, &ReaderSession::sharedHistoryAway);
}

void ReaderSession::connectPresence()
{
    connect(&m_presence, &CardPresence::cardRemoved, this, [this] { runGuarded([this] { cardRemoved(); }); });
    connect(&m_presence, &CardPresence::cardInserted, this,
            [this](bool deferred) { runGuarded([&] { cardInserted(deferred); }); });
    connect(&m_presence, &CardPresence::serviceLost, this, [this] {
        m_statusBeforeOutage = m_status;
        setStatus(ServiceLostText);
    });
    // The service's message goes, and what it covered comes back: a reader that went with the old
    // service is still for the user to read, whichever of the two was noticed first.
    connect(&m_presence, &CardPresence::serviceBack, this, [this] {
        if (m_status == ServiceLostText)
            setStatus(std::exchange(m_statusBeforeOutage, QString()));
    });
    connect(&m_presence, &CardPresence::readerEmptied, this, [this] { m_auto.readerEmptied(m_reader); });
    connect(&m_presence, &CardPresence::readersChanged, this, &ReaderSession::readersChanged);
}

void ReaderSession::watch(const QString &reader)
{
    m_paused = false;
    m_reader = reader;
    m_row.reader = reader;
    const std::uint32_t tag = m_presence.newMonitor();
    m_thread.post(
            [worker = m_worker, reader, receiver = &m_presence, tag] { worker->startMonitor(reader, receiver, tag); });
}

void ReaderSession::pause()
{
    m_paused = true;
    m_presence.forget();
    releaseCard();
    const std::uint32_t tag = m_presence.newMonitor();
    m_thread.post([worker = m_worker, receiver = &m_presence, tag] { worker->startMonitor({}, receiver, tag); });
    setCardInfo(NoCardText);
    if (m_state == SessionState::Ready)
        setState(SessionState::Idle);
}

void ReaderSession::listReaders()
{
    m_thread.post([worker = m_worker] { worker->listReaders(); });
}

void ReaderSession::releaseCard()
{
    m_thread.post([worker = m_worker] { worker->disconnectCard(); });
}

void ReaderSession::setState(SessionState state)
{
    m_state = state;
    m_presence.setBusy(isBusy());
    m_row.readEnabled = state == SessionState::Ready;
    m_row.running = state == SessionState::Running;
    if (state != SessionState::Running)
        m_row.total = 0;
    updateRow();
    emit stateChanged();
}

void ReaderSession::afterWork()
{
    if (isBusy())
        return;
    if (const std::optional<QString> text = m_auto.takeEndText(m_status))
        setDone(*text);
    if (std::exchange(m_runEnded, false)) {
        m_row.lastWord = m_status;
        updateRow();
    }
    emit workEnded();
    if (!m_closePending)
        m_presence.takePendingInsertion();
}

void ReaderSession::setStatus(const QString &text)
{
    m_status = text;
    emit statusChanged(text);
}

// A row keeps the holder through the run: what the run says on the card tab ("vyjměte kartu")
// is its last word there.
void ReaderSession::setCardInfo(const QString &text)
{
    m_cardInfo = text;
    if (m_state != SessionState::Running) {
        m_row.holder = text;
        m_row.lines = {};
        updateRow();
    }
    emit cardInfoChanged(text);
}

void ReaderSession::setCardPanel(const QString &text)
{
    emit cardPanelChanged(text);
}

void ReaderSession::setDone(const QString &text)
{
    m_row.doneText = text;
    updateRow();
    emit cardDoneChanged(text);
}

void ReaderSession::updateRow()
{
    emit rowChanged(m_row);
}

void ReaderSession::setAutoDownload(bool read, bool upload)
{
    m_auto.setRead(read);
    m_auto.setUpload(upload);
}

void ReaderSession::setDownloadClock(const std::function<QDateTime()> &clock)
{
    m_thread.post([worker = m_worker, clock] { worker->setClock(clock); });
}

void ReaderSession::setUploadSettings(const UploadCredentials &credentials, const HttpLimits &limits)
{
    m_uploadCredentials = credentials;
    m_uploadLimits = limits;
}

void ReaderSession::openHistory(const HistoryLocation &location)
{
    m_thread.post([worker = m_worker, location] { worker->openHistory(location); });
}

void ReaderSession::loadHistory()
{
    m_thread.post([worker = m_worker] { worker->loadHistory(); });
}

void ReaderSession::sharedHistoryBack()
{
    m_thread.post([worker = m_worker] { worker->sharedHistoryBack(); });
}

// --- A card: its insertion, identification and removal ---

void ReaderSession::cardInserted(bool deferred)
{
    // After work that this card waited for, that work's outcome stays in the status bar for the
    // user to read, once the card has been identified.
    if (deferred)
        m_statusToKeep = m_status;
    else
        setStatus(QString());
    m_auto.cardInserted();
    m_row.lastWord.clear();
    setDone(QString());
    setCardPanel(QStringLiteral("Karta vložena"));
    identifyCard();
}

void ReaderSession::cardRemoved()
{
    m_row.lastWord.clear();
    m_row.holder = NoCardText;
    setCardPanel(QString());
    setCardInfo(NoCardText);
    m_auto.cardRemoved();
    setDone(QString());
    if (m_state == SessionState::Ready)
        setState(SessionState::Idle);
}

void ReaderSession::identifyCard()
{
    setState(SessionState::Identifying);
    m_identificationShown = false;
    m_thread.post([worker = m_worker] { worker->identifyCard(); });
}

// An identification first tells the card tab that it reads the card; what it finds (the holder,
// or that the card is not one) is shown when it has ended, together with the state it leaves: a
// holder on the card tab promises a card that can be read, and the worker may still spend a while
// on the card's history between the two.
void ReaderSession::reportCardInfo(const QString &text)
{
    if (m_state == SessionState::Identifying && std::exchange(m_identificationShown, true)) {
        m_foundCardInfo = text;
        return;
    }
    setCardInfo(text);
}

void ReaderSession::reportCardHistory(const CardLines &lines)
{
    if (m_state == SessionState::Identifying) {
        m_foundCardHistory = lines;
        return;
    }
    // A line that comes after the card has gone belongs to nobody.
    if (cardPresent()) {
        m_row.lines = lines;
        updateRow();
        emit cardHistoryFound(lines);
    }
}

void ReaderSession::identificationFinished(bool identified, const CardIdentity &card)
{
    m_auto.cardIdentified(m_reader, card);
    const std::optional<QString> found = std::exchange(m_foundCardInfo, std::nullopt);
    const std::optional<CardLines> history = std::exchange(m_foundCardHistory, std::nullopt);
    if (!cardPresent()) {
        // Pulled while it was being identified: what the identification found is stale.
        setCardPanel(QString());
        setCardInfo(NoCardText);
    } else if (found) {
        setCardInfo(*found);
        // The view clears the line with each text, so it follows the holder.
        if (history) {
            m_row.lines = *history;
            updateRow();
            emit cardHistoryFound(*history);
        }
    }
    setState(cardPresent() && identified ? SessionState::Ready : SessionState::Idle);
    if (const std::optional<QString> kept = std::exchange(m_statusToKeep, std::nullopt);
        kept && m_state == SessionState::Ready)
        setStatus(*kept);
    afterWork();
    if (m_state != SessionState::Ready || m_closePending)
        return;
    if (const AutoDownload::AutoRun wanted = m_auto.takeRunWanted(); wanted == AutoDownload::AutoRun::Run)
        emit runWanted();
    else if (wanted == AutoDownload::AutoRun::ReadAlready)
        setDone(AutoDownload::ReadAlreadyText);
}

// --- A run and the upload that may follow ---

void ReaderSession::startRun(const QString &folder)
{
    if (m_state != SessionState::Ready)
        return;
    setState(SessionState::Running);
    m_auto.runStarted();
    setDone(QString());
    emit queueHeld(true);
    m_thread.post([worker = m_worker, folder] { worker->runDownload(folder); });
}

void ReaderSession::runFinished(const DownloadRunResult &result, qint64 downloadId, const QByteArray &bytes)
{
    emit runEnded(result, bytes);
    m_runEnded = true;
    m_offeredDownload = downloadId;
    m_offeredBytes = bytes;
    m_auto.runEnded(result.outcome == DownloadRunResult::Outcome::Complete);
    if (result.outcome == DownloadRunResult::Outcome::Complete && !m_closePending) {
        m_verification = result.verification;
        if (m_auto.uploadOn()) {
            sendWithoutAsking(result.fileName);
            return;
        }
        setState(SessionState::Asking);
        emit uploadOffered(result.fileName);
        return;
    }
    if (result.outcome == DownloadRunResult::Outcome::Complete)
        notSent(false);
    else
        emit queueHeld(false);
    setState(SessionState::Idle);
    // Nobody is there to close a box once the program is ending: the log and the status say it.
    if (result.outcome == DownloadRunResult::Outcome::WriteFailed && !m_closePending)
        emit errorOccurred(result.errorText);
    afterWork();
}

// A file whose signatures do not verify may still be wanted (the office decides), but it is said
// so, and sending it takes a deliberate "Ano".
UploadQuestion ReaderSession::uploadQuestion() const
{
    if (!m_verification.performed || m_verification.overall != Overall::Failed)
        return {QStringLiteral("Odeslat soubor na server?"), false};
    return {QStringLiteral("Podpisy souboru nejsou ověřeny (%1).\nOdeslat soubor na server?")
                    .arg(m_verification.failedItem),
            true};
}

void ReaderSession::questionAnswered(bool yes, const UploadRequest &request)
{
    if (!yes || m_closePending) {
        // A question closed by the program's end was not answered: the file can still be sent.
        notSent(!yes && !m_closePending);
        setState(SessionState::Idle);
        afterWork();
        return;
    }
    if (request.company.isEmpty() || request.user.isEmpty() || request.password.isEmpty()) {
        setStatus(QStringLiteral("Nelze odeslat soubor na server, chybí přihlašovací údaje"));
        notSent(false);
        setState(SessionState::Idle);
        afterWork();
        return;
    }
    uploadFile(request);
}

// A desk without a clerk has nobody to answer a question, and a box would hold every later card
// behind it. The half-typed text of an edit is nobody's answer either: only committed credentials.
void ReaderSession::sendWithoutAsking(const QString &fileName)
{
    const UploadCredentials &with = m_uploadCredentials;
    if (const std::optional<QString> kept = m_auto.keepsUnsent(m_verification, with)) {
        // Kept where it was written, for a person to send from the history.
        notSent(false, *kept);
        setState(SessionState::Idle);
        afterWork();
        return;
    }
    uploadFile({with.company, with.user, with.password, fileName, m_uploadLimits, 0, {}});
}

void ReaderSession::uploadFile(const UploadRequest &request)
{
    setState(SessionState::Uploading);
    UploadRequest offered = request;
    offered.downloadId = std::exchange(m_offeredDownload, 0);
    offered.data = std::exchange(m_offeredBytes, QByteArray());
    emit uploadWanted(offered);
}

void ReaderSession::uploadFinished()
{
    emit queueHeld(false);
    setState(SessionState::Idle);
    afterWork();
}

void ReaderSession::notSent(bool declined, const QString &reason)
{
    emit uploadNotSent(std::exchange(m_offeredDownload, 0), declined, reason);
    m_offeredBytes.clear();
    emit queueHeld(false);
}
