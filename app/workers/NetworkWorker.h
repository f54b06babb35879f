#pragma once

#include "app/workers/UploadRequest.h"
#include "history/HistoryStore.h"
#include "history/UploadQueue.h"
#include "upload/HttpCancel.h"
#include "upload/Upload.h"
#include "upload/UploadReporter.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>

#include <functional>
#include <memory>
#include <mutex>

// The network's own worker: the user's upload and the queue's retries, on a thread of its own
// with its own connection to the history, so that no card ever waits for a server. Called only by
// queued calls, except cancel(), which any thread may call to end the exchange in flight at once.
class NetworkWorker : public QObject, private UploadReporter
{
    Q_OBJECT

public:
    NetworkWorker();
    ~NetworkWorker() override;

    // Opens the history at location (the card worker has made or migrated it) and starts the queue: every waiting
    // file now, then the schedule.
    void openHistory(const HistoryLocation &location, const UploadCredentials &credentials, const HttpLimits &limits);
    // Committed settings edits: a change of the credentials lifts a 401's hold on the queue.
    void setUploadSettings(const UploadCredentials &credentials, const HttpLimits &limits);
    // [Settings] Proxy= as last committed: every later exchange goes by it, and a change lifts a
    // 407's hold on the queue.
    void setProxy(const QString &proxy);
    // While held, the queue sends nothing but the user's own file: during a run and its question.
    void setHeld(bool held);
    // AutoUpload: the queue also takes verified downloads that were never offered.
    void setAutoUpload(bool on);
    void uploadFile(const UploadRequest &request);
    // The upload question ended without an upload: declined (the user's No) or not answered; or a
    // desk without a clerk kept the download for the reason given.
    void uploadNotSent(qint64 downloadId, bool declined, const QString &reason = {});
    // The user asked from the history tab for a download never sent to be sent: queued as a retry.
    void sendFromHistory(qint64 downloadId);
    void setClock(std::function<QDateTime()> clock);
    // Closes the history's connection on the worker's thread: the last call.
    void release();
    // A shared history: moves what this desk kept in its own file to the server, now and then
    // every JournalInterval while the server is away or rows wait.
    void moveJournalNow();
    static constexpr std::chrono::seconds JournalInterval{10};
    // A download went to the journal: the moves go on until it has reached the server.
    void journalChanged();

    // --- Thread-safe ---
    // Ends the exchange in flight and every later one at once: the program is ending. What was in
    // flight stays waiting in the queue.
    void cancel();
    // The user's own file is queued behind whatever the queue is doing: a retry in flight ends, and
    // the pass sends no further file until the user's upload has begun. Asked for at any moment of
    // a pass (between two files, or just as an exchange ends), it is never lost.
    void cancelRetry();

signals:
    void logged(const QString &line);
    void statusReported(const QString &text);
    void uploadFinished(const UploadOutcome &outcome);
    void uploadsWaiting(int count);
    // A row of the history changed: an answer, an upload attempt, rows moved in from the journal.
    void historyChanged();
    // A shared history: whether the last look reached the server, and how many downloads wait in
    // this desk's journal.
    void sharedHistoryState(bool reachable, int waiting);

private:
    void AddLog(const QString &text) override;
    void SetStatus(const QString &text) override;

    UploadOutcome sendToServer(UploadReporter &reporter, const QByteArray &data, const QString &fileName,
                               const UploadCredentials &credentials);
    // Makes the cancellation ready for the next exchange, unless the program is ending.
    void prepareExchange();
    QDateTime nowUtc() const;

    std::unique_ptr<HistoryStore> m_history;
    std::unique_ptr<UploadQueue> m_queue;
    std::unique_ptr<HistoryStore> m_journal;
    QTimer *m_journalTimer = nullptr;
    QString m_lastJournalError; // said once in the log, not at every look
    HttpLimits m_uploadLimits;
    QString m_proxy; // kept for the queue the history opens
    std::function<QDateTime()> m_clock = [] {
        return QDateTime::currentDateTimeUtc();
    };
    HttpCancel m_cancel;
    std::mutex m_cancelMutex; // a reset for the next exchange never crosses a cancel
    bool m_ending = false;
    bool m_autoUpload = false; // kept for the queue the history opens
    // Both under m_cancelMutex: a yield asked for is kept until the user's upload begins.
    bool m_retryInFlight = false;
    bool m_yieldAsked = false;
    // The exchange of the user's own upload is told to the window; a retry's goes to the log only,
    // so that it never takes the status bar from the work the user sees.
    bool m_userUpload = false;
    bool m_senderCalled = false;
};
