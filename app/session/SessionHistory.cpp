// The program's part that is the history's: the workers' connections to it, the journal of a
// shared history, the history tab's snapshot and the queue's settings.
#include "app/session/SessionController.h"
#include "app/workers/NetworkWorker.h"

// Both kinds of worker are started; called once the network worker is connected too.
void SessionController::connectHistory()
{
    NetworkWorker *network = m_networkWorker;
    connect(m_primary, &ReaderSession::historyLoaded, this, &SessionController::historyLoaded);
    // The primary worker makes the schema; the network worker and every reader's worker open their
    // own connections after it.
    connect(m_primary, &ReaderSession::historyOpened, this, [this](const HistoryLocation &location) {
        m_historyLocation = location;
        for (ReaderSession *session : m_readerSessions)
            session->openHistory(location);
        m_networkThread.post([worker = m_networkWorker, location, credentials = m_uploadCredentials,
                              limits = m_uploadLimits] { worker->openHistory(location, credentials, limits); });
    });
    connect(network, &NetworkWorker::historyChanged, this, &SessionController::historyChanged);
    // A shared history away: the card workers keep their rows in the desk's journal, which the
    // network worker moves to the server once it can, and then the card workers use it again.
    connect(network, &NetworkWorker::sharedHistoryState, this, [this](bool reachable, int waiting) {
        if (reachable) {
            for (ReaderSession *session : sessions())
                session->sharedHistoryBack();
        }
        emit sharedHistoryState(reachable, waiting);
    });
}

void SessionController::connectSessionHistory(ReaderSession *session)
{
    connect(session, &ReaderSession::historyChanged, this, &SessionController::historyChanged);
    connect(session, &ReaderSession::sharedHistoryAway, this,
            [this] { m_networkThread.post([worker = m_networkWorker] { worker->journalChanged(); }); });
}

// --- The history and the upload queue ---

void SessionController::openHistory(const HistoryLocation &location, const UploadCredentials &credentials,
                                    const HttpLimits &limits)
{
    m_uploadCredentials = credentials;
    m_uploadLimits = limits;
    for (ReaderSession *session : sessions())
        session->setUploadSettings(credentials, limits);
    m_primary->openHistory(location);
}

void SessionController::setUploadSettings(const UploadCredentials &credentials, const HttpLimits &limits)
{
    m_uploadCredentials = credentials;
    m_uploadLimits = limits;
    for (ReaderSession *session : sessions())
        session->setUploadSettings(credentials, limits);
    m_networkThread.post(
            [worker = m_networkWorker, credentials, limits] { worker->setUploadSettings(credentials, limits); });
}

void SessionController::setProxy(const QString &proxy)
{
    m_networkThread.post([worker = m_networkWorker, proxy] { worker->setProxy(proxy); });
}

void SessionController::sendFromHistory(qint64 downloadId)
{
    m_networkThread.post([worker = m_networkWorker, downloadId] { worker->sendFromHistory(downloadId); });
}
