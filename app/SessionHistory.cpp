// The session's part that is the history's: the two workers' connections to it, the journal of a
// shared history, the history tab's snapshot and the queue's settings.
#include "app/CardWorker.h"
#include "app/NetworkWorker.h"
#include "app/SessionController.h"

// Both workers are started; called once the network worker is connected too.
void SessionController::connectHistory()
{
    CardWorker *card = m_cardWorker;
    NetworkWorker *network = m_networkWorker;
    // The network worker opens its own connection once the card worker has made the schema.
    connect(card, &CardWorker::historyOpened, this, [this](const HistoryLocation &location) {
        m_networkThread.post([worker = m_networkWorker, location, credentials = m_uploadCredentials,
                              limits = m_uploadLimits] { worker->openHistory(location, credentials, limits); });
    });
    connect(card, &CardWorker::historyChanged, this, &SessionController::historyChanged);
    connect(card, &CardWorker::historyLoaded, this, &SessionController::historyLoaded);
    connect(network, &NetworkWorker::historyChanged, this, &SessionController::historyChanged);
    // A shared history away: the card worker keeps its rows in the desk's journal, which the
    // network worker moves to the server once it can, and then the card worker uses it again.
    connect(card, &CardWorker::sharedHistoryAway, this,
            [this] { m_networkThread.post([worker = m_networkWorker] { worker->journalChanged(); }); });
    connect(network, &NetworkWorker::sharedHistoryState, this, [this](bool reachable, int waiting) {
        if (reachable)
            m_cardThread.post([worker = m_cardWorker] { worker->sharedHistoryBack(); });
        emit sharedHistoryState(reachable, waiting);
    });
}

// --- The history and the upload queue ---

void SessionController::openHistory(const HistoryLocation &location, const UploadCredentials &credentials,
                                    const HttpLimits &limits)
{
    m_uploadCredentials = credentials;
    m_uploadLimits = limits;
    m_cardThread.post([worker = m_cardWorker, location] { worker->openHistory(location); });
}

void SessionController::setUploadSettings(const UploadCredentials &credentials, const HttpLimits &limits)
{
    m_uploadCredentials = credentials;
    m_uploadLimits = limits;
    m_networkThread.post(
            [worker = m_networkWorker, credentials, limits] { worker->setUploadSettings(credentials, limits); });
}

void SessionController::setProxy(const QString &proxy)
{
    m_networkThread.post([worker = m_networkWorker, proxy] { worker->setProxy(proxy); });
}

void SessionController::loadHistory()
{
    m_cardThread.post([worker = m_cardWorker] { worker->loadHistory(); });
}

void SessionController::sendFromHistory(qint64 downloadId)
{
    m_networkThread.post([worker = m_networkWorker, downloadId] { worker->sendFromHistory(downloadId); });
}
