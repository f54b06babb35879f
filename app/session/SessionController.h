#pragma once

#include "app/session/ReaderSelection.h"
#include "app/session/ReaderSession.h"
#include "app/workers/WorkerThread.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class NetworkWorker;

// The program's side of the work, without a window: the reader list and the reader chosen, the
// reader sessions (one, watching the chosen reader; or with "Všechny čtečky" one per reader), the
// network worker, the history's connections, the queue's hold and the close. The card tab shows
// one session as it always has (the chosen reader's, or the only reader's); several readers are
// shown as rows. The view shows what it signals and hands it the user's actions.
class SessionController : public QObject
{
    Q_OBJECT

public:
    explicit SessionController(QObject *parent = nullptr);
    ~SessionController() override;

    // Starts the card and the network workers on their threads; until then no work is done.
    void startWorkers();
    // The program is ending and nobody waits for the work: every run stops at its next command
    // (what was read is written as an incomplete download), the exchange with the server in flight
    // ends at once and its file stays waiting. Any thread may call it.
    void endWorkNow();
    // Powers held cards down, ends the monitors and the workers: the last call. Only work that has
    // ended is waited for: a close waits for running work before it comes here.
    void stop();

    // The reader list is read; the settings' stored reader is watched whenever it is listed.
    void start(const QString &savedReader);

    // --- The session the card tab shows ---
    SessionState state() const { return shown().state(); }
    // Any session's work, or the network's on its behalf.
    bool isBusy() const;
    bool isRunning() const;
    EnabledControls controls() const;
    bool cardPresent() const { return shown().cardPresent(); }
    bool cardWaiting() const { return shown().cardWaiting(); }
    const QString &status() const { return shown().status(); }
    const QString &cardInfo() const { return shown().cardInfo(); }
    CardPresence &presence() { return shown().presence(); }
    ReaderSelection &readers() { return m_readers; }

    // --- The user's actions and what the view sets ---
    void setStatus(const QString &text) { shown().setStatus(text); }
    void setCardInfo(const QString &text) { shown().setCardInfo(text); }
    void identifyCard() { shown().identifyCard(); }
    // A run of the identified card into folder; reader: the row's, empty: the card tab's.
    void startRun(const QString &folder, const QString &reader = {});
    UploadQuestion uploadQuestion(const QString &reader = {}) const;
    void questionAnswered(bool yes, const UploadRequest &request, const QString &reader = {});
    void uploadFile(const UploadRequest &request) { shown().uploadFile(request); }
    // The holder of the card in reader, for a question that names it.
    QString holder(const QString &reader) const;
    void changeReader();
    void pickReader(int index) { m_readers.pick(index); }
    void setAutoDownload(bool read, bool upload);
    // Every reader watched, each by a session of its own; off: the chosen reader only.
    void setAllReaders(bool all);
    bool allReaders() const { return m_allReaders; }
    // The readers shown as rows; empty while the card tab shows one session.
    QStringList rowReaders() const;
    // A close (the window's, a termination request) as soon as running work has ended. A run is
    // finished first (whoever closes mid-run wants the download); an exchange with the server
    // ends at once and its file stays waiting.
    void closeWhenIdle();
    void setDownloadClock(std::function<QDateTime()> clock);
    // The clock that tells how long ago a card still in the reader was downloaded.
    void setDeskClock(AutoDownload::Clock clock);

    // --- The history (the card workers') and the upload queue (the network worker's) ---
    void openHistory(const HistoryLocation &location, const UploadCredentials &credentials, const HttpLimits &limits);
    void setUploadSettings(const UploadCredentials &credentials, const HttpLimits &limits);
    // [Settings] Proxy=, at the start (before openHistory) and when committed.
    void setProxy(const QString &proxy);
    void loadHistory() { m_primary->loadHistory(); }
    // A download of the history that was never sent goes to the upload queue.
    void sendFromHistory(qint64 downloadId);

    // --- The card worker's results for the card tab's session; public so that a session can be
    // driven without one ---
    void readersListed(bool listed, const QStringList &readers);
    void reportCardInfo(const QString &text) { shown().reportCardInfo(text); }
    void reportCardHistory(const CardLines &lines) { shown().reportCardHistory(lines); }
    void identificationFinished(bool identified, const CardIdentity &card = {})
    {
        shown().identificationFinished(identified, card);
    }
    void runFinished(const DownloadRunResult &result, qint64 downloadId = 0, const QByteArray &bytes = {})
    {
        shown().runFinished(result, downloadId, bytes);
    }
    void uploadFinished();

signals:
    // --- The card tab's session ---
    void controlsChanged(const EnabledControls &controls);
    void statusChanged(const QString &text);
    void cardInfoChanged(const QString &text);
    void cardPanelChanged(const QString &text);
    void logLine(const QString &line);
    void logCleared();
    void progressChanged(int done, int total);
    void readerListChanged(const QStringList &readers, int current);
    void choosingReaderChanged(bool choosing);
    // A complete download was written: the user is asked whether to send it. reader: the row's,
    // empty for the card tab's session.
    void uploadOffered(const QString &fileName, const QString &reader = {});
    // The setting for a desk without a clerk: the identified card is to be read as the read button
    // reads it (the row's button when reader is not empty).
    void runWanted(const QString &reader = {});
    // What the card tab ends on after such a run; empty: nothing.
    void cardDoneChanged(const QString &text);
    void errorOccurred(const QString &text);
    // Work that a close waited for has ended.
    void closeReady();
    void cardHistoryFound(const CardLines &lines);
    // --- Several readers: the rows and what each shows ---
    void rowsChanged(const QStringList &readers);
    void readerRowChanged(const ReaderRow &row);

    // --- The history and the upload queue, as the workers keep them ---
    void uploadsWaiting(int count);
    void historyChanged();
    // A shared history: whether the server was reached at the last look, and how many of this
    // desk's downloads wait in its journal.
    void sharedHistoryState(bool reachable, int waiting);
    void historyLoaded(const HistorySnapshot &snapshot);
    // Every finished run, with the download's bytes as written.
    void runEnded(const DownloadRunResult &result, const QByteArray &bytes);

private:
    // The session the card tab shows: the chosen reader's, or with every reader watched the only
    // reader's; with several, the one that lists the readers (it watches none).
    ReaderSession &shown() const;
    ReaderSession *sessionOf(const QString &reader) const;
    void connectSession(ReaderSession *session);
    void connectNetworkWorker();
    // The history's connections between the workers (SessionHistory.cpp).
    void connectHistory();
    void connectSessionHistory(ReaderSession *session);
    void connectReaders();
    void updateControls();
    void sessionWorkEnded();
    void requestReaderList();
    // Every listed reader has its session while every reader is watched (SessionReaders.cpp).
    void followReaders();
    ReaderSession *addReaderSession(const QString &reader);
    void showChanged();
    // The text a several-reader desk shows for the session: which reader said it.
    QString fromReader(const ReaderSession *session, const QString &text) const;
    void holdQueue(ReaderSession *session, bool held);
    void sendUpload(ReaderSession *session, const UploadRequest &request);
    std::vector<ReaderSession *> sessions() const;

    ReaderSession *m_primary = nullptr;
    // One per reader, while every reader is watched; a reader that went keeps its session, idle,
    // for when it comes back.
    std::vector<ReaderSession *> m_readerSessions;
    ReaderSession *m_shown = nullptr;
    QStringList m_rows;
    bool m_allReaders = false;
    bool m_allReadersWanted = false;
    bool m_workersStarted = false;
    WorkerThread m_networkThread{QStringLiteral("network worker")};
    NetworkWorker *m_networkWorker = nullptr;
    // The credentials and limits the network worker opens the queue with, once the history is made;
    // the committed ones after that, which a download sent without the question goes with too.
    UploadCredentials m_uploadCredentials;
    HttpLimits m_uploadLimits;
    std::optional<HistoryLocation> m_historyLocation;
    std::function<QDateTime()> m_downloadClock;
    AutoDownload::Clock m_deskClock;
    bool m_autoRead = false;
    bool m_autoUpload = false;
    ReaderSelection m_readers;
    // The sessions whose uploads the network worker has in hand, in the order it does them.
    std::deque<QPointer<ReaderSession>> m_uploading;
    QSet<ReaderSession *> m_holding;
    bool m_closePending = false;
};
