// The program's part that is several readers': a session for every listed reader while every
// reader is watched, which session the card tab shows, and the rows.
#include "app/session/SessionController.h"

namespace {

const QString NoCardText = QStringLiteral("není vložena žádná karta");

} // namespace

void SessionController::setAllReaders(bool all)
{
    m_allReadersWanted = all;
    // A card being read stays with the session that reads it: the switch waits for the work.
    if (all == m_allReaders || isBusy())
        return;
    m_allReaders = all;
    if (all) {
        // The chosen reader's card is its own session's now; the primary only follows the list.
        m_primary->releaseCard();
        m_primary->forgetCard();
        m_primary->watch(QString());
        if (m_primary->cardPresent() || m_primary->state() == SessionState::Ready)
            m_primary->setState(SessionState::Idle);
    } else {
        for (ReaderSession *session : m_readerSessions)
            session->pause();
        m_primary->watch(m_readers.watchedReader());
    }
    followReaders();
}

void SessionController::followReaders()
{
    if (m_allReaders) {
        for (const QString &reader : m_readers.readers()) {
            ReaderSession *session = sessionOf(reader);
            if (session == nullptr || session == m_primary)
                addReaderSession(reader);
            else if (session->paused())
                session->watch(reader);
        }
    }
    showChanged();
}

ReaderSession *SessionController::addReaderSession(const QString &reader)
{
    auto *session = new ReaderSession(this);
    connectSession(session);
    session->setAutoDownload(m_autoRead, m_autoUpload);
    if (m_deskClock)
        session->setDeskClock(m_deskClock);
    session->setUploadSettings(m_uploadCredentials, m_uploadLimits);
    if (m_closePending)
        session->closeWhenIdle();
    if (m_workersStarted) {
        session->startWorker();
        if (m_downloadClock)
            session->setDownloadClock(m_downloadClock);
        // Before the primary has made the schema, its opening opens this one's too.
        if (m_historyLocation)
            session->openHistory(*m_historyLocation);
    }
    session->setState(SessionState::Idle);
    session->setCardInfo(NoCardText);
    m_readerSessions.push_back(session);
    session->watch(reader);
    return session;
}

QStringList SessionController::rowReaders() const
{
    if (!m_allReaders || m_readers.readers().size() < 2)
        return {};
    return m_readers.readers();
}

// The card tab shows the chosen reader's session, or the only reader's; several readers are rows.
void SessionController::showChanged()
{
    ReaderSession *shown = m_primary;
    if (m_allReaders && m_readers.readers().size() == 1) {
        if (ReaderSession *only = sessionOf(m_readers.readers().constFirst()))
            shown = only;
    }
    const bool changed = std::exchange(m_shown, shown) != shown;
    if (const QStringList rows = rowReaders(); rows != m_rows) {
        m_rows = rows;
        emit rowsChanged(rows);
        for (const QString &reader : rows) {
            if (const ReaderSession *session = sessionOf(reader))
                emit readerRowChanged(session->row());
        }
    }
    if (changed) {
        emit cardInfoChanged(shown->cardInfo());
        const ReaderRow row = shown->row();
        if (row.lines != CardLines{})
            emit cardHistoryFound(row.lines);
        emit cardDoneChanged(row.doneText);
        emit progressChanged(row.done, row.total);
    }
    updateControls();
}
