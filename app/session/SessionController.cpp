#include "app/session/SessionController.h"

#include "app/errors/ErrorDisplay.h"
#include "app/workers/NetworkWorker.h"
#include "card/TachoCard.h"

namespace {

const QString NoCardText = QStringLiteral("není vložena žádná karta");
const QString NoReaderText = QStringLiteral("čtečka nenalezena");
constexpr std::chrono::milliseconds WorkersStopLimit{1300};

} // namespace

SessionController::SessionController(QObject *parent)
    : QObject(parent)
    , m_primary(new ReaderSession(this))
{
    m_shown = m_primary;
    connectSession(m_primary);
    connectReaders();
}

SessionController::~SessionController()
{
    stop();
}

void SessionController::startWorkers()
{
    // A window opened after an earlier one was ended by a termination starts afresh.
    TachoCard::ClearStopRequest();
    m_workersStarted = true;
    for (ReaderSession *session : sessions())
        session->startWorker();
    m_networkWorker = new NetworkWorker;
    connectNetworkWorker();
    connectHistory();
    m_networkThread.start(m_networkWorker);
}

void SessionController::endWorkNow()
{
    TachoCard::RequestStop();
    if (m_networkWorker != nullptr)
        m_networkWorker->cancel();
}

void SessionController::closeWhenIdle()
{
    m_closePending = true;
    for (ReaderSession *session : sessions())
        session->closeWhenIdle();
    if (m_networkWorker != nullptr)
        m_networkWorker->cancel();
}

void SessionController::stop()
{
    // Nothing the network does is worth waiting for at the end: what was in flight stays queued.
    if (m_networkWorker != nullptr)
        m_networkWorker->cancel();
    // One limit for all: a worker held by a read that never returns (a share that stopped
    // answering) is left behind rather than holding the end of the program.
    const auto deadline = std::chrono::steady_clock::now() + WorkersStopLimit;
    for (ReaderSession *session : sessions())
        session->stop(deadline);
    m_networkThread.stop([worker = std::exchange(m_networkWorker, nullptr)] { worker->release(); }, deadline);
}

std::vector<ReaderSession *> SessionController::sessions() const
{
    std::vector<ReaderSession *> all{m_primary};
    all.insert(all.end(), m_readerSessions.begin(), m_readerSessions.end());
    return all;
}

ReaderSession &SessionController::shown() const
{
    return *m_shown;
}

ReaderSession *SessionController::sessionOf(const QString &reader) const
{
    if (reader.isEmpty())
        return m_shown;
    for (ReaderSession *session : m_readerSessions) {
        if (session->reader() == reader)
            return session;
    }
    return m_primary->reader() == reader ? m_primary : nullptr;
}

// A session's reports reach the view when it is the card tab's; with several readers every report
// says which reader made it, and the rows show what each session holds.
void SessionController::connectSession(ReaderSession *session)
{
    auto ifShown = [this, session](auto signal) {
        return [this, session, signal](auto &&...arguments) {
            if (session == m_shown)
                emit(this->*signal)(arguments...);
        };
    };
    connect(session, &ReaderSession::stateChanged, this, &SessionController::updateControls);
    connect(session, &ReaderSession::statusChanged, this,
            [this, session](const QString &text) { emit statusChanged(fromReader(session, text)); });
    connect(session, &ReaderSession::logLine, this,
            [this, session](const QString &line) { emit logLine(fromReader(session, line)); });
    connect(session, &ReaderSession::errorOccurred, this,
            [this, session](const QString &text) { emit errorOccurred(fromReader(session, text)); });
    connect(session, &ReaderSession::cardInfoChanged, this, ifShown(&SessionController::cardInfoChanged));
    connect(session, &ReaderSession::cardPanelChanged, this, ifShown(&SessionController::cardPanelChanged));
    connect(session, &ReaderSession::progressChanged, this, ifShown(&SessionController::progressChanged));
    connect(session, &ReaderSession::cardDoneChanged, this, ifShown(&SessionController::cardDoneChanged));
    connect(session, &ReaderSession::cardHistoryFound, this, ifShown(&SessionController::cardHistoryFound));
    // A run in one reader must not wipe what the others wrote.
    connect(session, &ReaderSession::logCleared, this, [this, session] {
        if (session == m_shown && m_rows.isEmpty())
            emit logCleared();
    });
    connect(session, &ReaderSession::uploadOffered, this, [this, session](const QString &fileName) {
        emit uploadOffered(fileName, session == m_primary ? QString() : session->reader());
    });
    connect(session, &ReaderSession::runWanted, this,
            [this, session] { emit runWanted(session == m_primary ? QString() : session->reader()); });
    connect(session, &ReaderSession::runEnded, this, &SessionController::runEnded);
    connect(session, &ReaderSession::rowChanged, this, &SessionController::readerRowChanged);
    connect(session, &ReaderSession::readersChanged, this, [this] { runGuarded([this] { requestReaderList(); }); });
    connect(session, &ReaderSession::readersListed, this,
            [this](bool listed, const QStringList &readers) { runGuarded([&] { readersListed(listed, readers); }); });
    connect(session, &ReaderSession::queueHeld, this, [this, session](bool held) { holdQueue(session, held); });
    connect(session, &ReaderSession::uploadWanted, this,
            [this, session](const UploadRequest &request) { sendUpload(session, request); });
    connect(session, &ReaderSession::uploadNotSent, this, [this](qint64 id, bool declined, const QString &reason) {
        m_networkThread.post(
                [worker = m_networkWorker, id, declined, reason] { worker->uploadNotSent(id, declined, reason); });
    });
    connect(session, &ReaderSession::workEnded, this, [this] { runGuarded([this] { sessionWorkEnded(); }); });
    connectSessionHistory(session);
}

QString SessionController::fromReader(const ReaderSession *session, const QString &text) const
{
    if (text.isEmpty() || m_rows.isEmpty() || session->reader().isEmpty())
        return text;
    return session->reader() + QStringLiteral(": ") + text;
}

void SessionController::connectNetworkWorker()
{
    NetworkWorker *worker = m_networkWorker;
    connect(worker, &NetworkWorker::logged, this, &SessionController::logLine);
    // The status of an upload is its reader's: a several-reader desk's ending words are made of it.
    connect(worker, &NetworkWorker::statusReported, this, [this](const QString &text) {
        ReaderSession *session = !m_uploading.empty() && m_uploading.front() ? m_uploading.front().data() : m_shown;
        session->setStatus(text);
    });
    connect(worker, &NetworkWorker::uploadFinished, this, [this] { runGuarded([this] { uploadFinished(); }); });
    connect(worker, &NetworkWorker::uploadsWaiting, this, &SessionController::uploadsWaiting);
}

void SessionController::connectReaders()
{
    connect(&m_readers, &ReaderSelection::listChanged, this, &SessionController::readerListChanged);
    connect(&m_readers, &ReaderSelection::choosingChanged, this, [this](bool choosing) {
        m_primary->presence().setChoosingReader(choosing);
        emit choosingReaderChanged(choosing);
    });
    // With every reader watched, the chosen one is kept for when that ends; the readers' own
    // sessions watch them.
    connect(&m_readers, &ReaderSelection::watch, this, [this](const QString &reader) {
        if (!m_allReaders)
            m_primary->watch(reader);
    });
    connect(&m_readers, &ReaderSelection::cardForgotten, this, [this] { m_primary->forgetCard(); });
    connect(&m_readers, &ReaderSelection::cardReleased, this, [this] { m_primary->releaseCard(); });
    connect(&m_readers, &ReaderSelection::readersFound, this, [this] {
        if (m_primary->cardInfo() == NoReaderText)
            m_primary->setCardInfo(NoCardText);
    });
    connect(&m_readers, &ReaderSelection::logLine, this, &SessionController::logLine);
    connect(&m_readers, &ReaderSelection::status, this, [this](const QString &text) { m_primary->setStatus(text); });
    connect(&m_readers, &ReaderSelection::cardInfo, this,
            [this](const QString &text) { m_primary->setCardInfo(text); });
}

void SessionController::start(const QString &savedReader)
{
    // The reader list comes from the primary worker, which holds a PC/SC context.
    m_readers.setSavedReader(savedReader);
    m_primary->setState(SessionState::Starting);
    m_primary->listReaders();
}

bool SessionController::isBusy() const
{
    for (ReaderSession *session : sessions()) {
        if (session->isBusy())
            return true;
    }
    return false;
}

bool SessionController::isRunning() const
{
    for (ReaderSession *session : sessions()) {
        if (session->state() == SessionState::Running)
            return true;
    }
    return false;
}

EnabledControls SessionController::controls() const
{
    const bool busy = isBusy();
    EnabledControls controls;
    controls.readButton = m_shown->state() == SessionState::Ready;
    // With every reader watched there is no reader to choose.
    controls.readerButton = !busy && !m_allReaders && m_readers.readers().size() > 1;
    controls.readerList = !busy && !m_allReaders && m_readers.choosing();
    controls.pathButton = !busy;
    return controls;
}

void SessionController::updateControls()
{
    emit controlsChanged(controls());
}

// A session's work has ended: what waited for all work to end (a close, a new reader list, the
// switch to every reader) runs now.
void SessionController::sessionWorkEnded()
{
    if (isBusy())
        return;
    if (m_closePending) {
        emit closeReady();
        return;
    }
    if (m_allReadersWanted != m_allReaders)
        setAllReaders(m_allReadersWanted);
    if (m_readers.takeChangedMeanwhile())
        requestReaderList();
}

void SessionController::setAutoDownload(bool read, bool upload)
{
    m_autoRead = read;
    m_autoUpload = upload;
    for (ReaderSession *session : sessions())
        session->setAutoDownload(read, upload);
    m_networkThread.post([worker = m_networkWorker, upload] { worker->setAutoUpload(upload); });
}

void SessionController::setDownloadClock(std::function<QDateTime()> clock)
{
    m_downloadClock = clock;
    for (ReaderSession *session : sessions())
        session->setDownloadClock(clock);
    m_networkThread.post([worker = m_networkWorker, clock = std::move(clock)] { worker->setClock(clock); });
}

void SessionController::setDeskClock(AutoDownload::Clock clock)
{
    m_deskClock = clock;
    for (ReaderSession *session : sessions())
        session->setDeskClock(clock);
}

// --- The reader list ---

void SessionController::readersListed(bool listed, const QStringList &readers)
{
    m_readers.listArrived();
    if (m_primary->state() != SessionState::Starting) {
        // Work that started meanwhile may hold the card of the reader this list would replace.
        if (m_primary->isBusy()) {
            m_readers.listChangedMeanwhile();
        } else {
            m_readers.follow(listed, readers);
            followReaders();
            updateControls();
        }
        m_primary->afterWork();
        return;
    }
    m_readers.firstList(listed, readers);
    m_primary->setState(SessionState::Idle);
    followReaders();
    m_primary->afterWork();
}

// Readers came or went after the start: the list is read again once no work runs.
void SessionController::requestReaderList()
{
    if (m_readers.listWanted(m_primary->isBusy()))
        m_primary->listReaders();
}

void SessionController::changeReader()
{
    if (isBusy() || m_allReaders)
        return;
    m_readers.toggleChoice();
    updateControls();
}

// --- A run and the upload that may follow ---

void SessionController::startRun(const QString &folder, const QString &reader)
{
    if (ReaderSession *session = sessionOf(reader))
        session->startRun(folder);
}

UploadQuestion SessionController::uploadQuestion(const QString &reader) const
{
    const ReaderSession *session = sessionOf(reader);
    return session != nullptr ? session->uploadQuestion() : UploadQuestion{};
}

QString SessionController::holder(const QString &reader) const
{
    const ReaderSession *session = sessionOf(reader);
    return session != nullptr ? session->holder() : QString();
}

void SessionController::questionAnswered(bool yes, const UploadRequest &request, const QString &reader)
{
    if (ReaderSession *session = sessionOf(reader))
        session->questionAnswered(yes, request);
}

void SessionController::sendUpload(ReaderSession *session, const UploadRequest &request)
{
    m_uploading.emplace_back(session);
    // The user's file goes first: a retry in flight gives way and stays waiting.
    if (m_networkWorker != nullptr)
        m_networkWorker->cancelRetry();
    m_networkThread.post([worker = m_networkWorker, request] { worker->uploadFile(request); });
}

// The network worker does the uploads one after another, in the order they were asked for.
void SessionController::uploadFinished()
{
    QPointer<ReaderSession> session = m_shown;
    if (!m_uploading.empty()) {
        session = m_uploading.front();
        m_uploading.pop_front();
    }
    if (session)
        session->uploadFinished();
}

// The queue is held while any reader's run or question holds it.
void SessionController::holdQueue(ReaderSession *session, bool held)
{
    const bool wasHeld = !m_holding.isEmpty();
    if (held)
        m_holding.insert(session);
    else
        m_holding.remove(session);
    if (const bool nowHeld = !m_holding.isEmpty(); nowHeld != wasHeld || held)
        m_networkThread.post([worker = m_networkWorker, nowHeld] { worker->setHeld(nowHeld); });
}
