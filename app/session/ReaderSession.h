#pragma once

#include "app/session/AutoDownload.h"
#include "app/session/CardPresence.h"
#include "app/session/SessionState.h"
#include "app/workers/CardLines.h"
#include "app/workers/UploadRequest.h"
#include "app/workers/WorkerThread.h"
#include "download/CardDownload.h"
#include "history/HistoryLocation.h"
#include "history/HistorySnapshot.h"
#include "history/UploadQueue.h"
#include "upload/HttpClient.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class CardWorker;

// How the upload question is put for the download just written.
struct UploadQuestion
{
    QString text;
    // Its signatures do not verify: sending it takes a deliberate "Ano".
    bool warning = false;
};

// What a reader's row on the card tab shows when several readers are watched.
struct ReaderRow
{
    QString reader;
    QString holder;
    int done = 0;
    int total = 0; // 0: no run in progress
    bool readEnabled = false;
    QString doneText; // a desk without a clerk's last word after a run, or why not
    QString lastWord; // the status a run (and its upload) ended on
    CardLines lines;
    bool running = false;
};

// One reader's card session: its card worker on a thread of its own (pcsc-lite wants one context
// per thread), the card's presence, its identification, its run and the question about its
// download. A card pulled, slow or failing here holds no other reader. What belongs to the whole
// program (the network, the reader list, the settings) it asks for by signals.
class ReaderSession : public QObject
{
    Q_OBJECT

public:
    explicit ReaderSession(QObject *parent = nullptr);
    ~ReaderSession() override;

    // Starts the card worker; until then no work is done.
    void startWorker();
    bool workerStarted() const { return m_worker != nullptr; }
    // Powers a held card down, ends the monitor and the worker, by deadline at the latest.
    void stop(std::chrono::steady_clock::time_point deadline);

    // The monitor watches reader from now on; none when empty.
    void watch(const QString &reader);
    const QString &reader() const { return m_reader; }
    // Its reader is not watched for now (every reader is watched no more); watch takes it up again.
    void pause();
    bool paused() const { return m_paused; }
    void listReaders();
    // The card of the reader watched so far counts no more / its connection ends.
    void forgetCard() { m_presence.forget(); }
    void releaseCard();

    SessionState state() const { return m_state; }
    bool isBusy() const { return ::isBusy(m_state); }
    void setState(SessionState state);
    bool cardPresent() const { return m_presence.present(); }
    bool cardWaiting() const { return m_presence.insertionPending(); }
    const QString &status() const { return m_status; }
    const QString &cardInfo() const { return m_cardInfo; }
    // The holder identified, kept through a run; "není vložena žádná karta" without a card.
    const QString &holder() const { return m_row.holder; }
    CardPresence &presence() { return m_presence; }
    ReaderRow row() const { return m_row; }

    void setStatus(const QString &text);
    void setCardInfo(const QString &text);
    void identifyCard();
    void startRun(const QString &folder);
    UploadQuestion uploadQuestion() const;
    void questionAnswered(bool yes, const UploadRequest &request);
    void uploadFile(const UploadRequest &request);
    void uploadFinished();
    void setAutoDownload(bool read, bool upload);
    void setDeskClock(AutoDownload::Clock clock) { m_auto.setClock(std::move(clock)); }
    void setDownloadClock(const std::function<QDateTime()> &clock);
    void setUploadSettings(const UploadCredentials &credentials, const HttpLimits &limits);
    // A close as soon as the work has ended: a run is finished first, no question is put.
    void closeWhenIdle() { m_closePending = true; }
    // Work has ended: what waited for it (a close, a card inserted meanwhile) runs now.
    void afterWork();

    // --- The history, this worker's connection to it ---
    void openHistory(const HistoryLocation &location);
    void loadHistory();
    void sharedHistoryBack();

    // --- The card worker's results; public so that a session can be driven without one ---
    void reportCardInfo(const QString &text);
    void reportCardHistory(const CardLines &lines);
    void identificationFinished(bool identified, const CardIdentity &card = {});
    void runFinished(const DownloadRunResult &result, qint64 downloadId = 0, const QByteArray &bytes = {});

signals:
    void stateChanged();
    void statusChanged(const QString &text);
    void cardInfoChanged(const QString &text);
    void cardPanelChanged(const QString &text);
    void logLine(const QString &line);
    void logCleared();
    void progressChanged(int done, int total);
    void uploadOffered(const QString &fileName);
    void runWanted();
    void cardDoneChanged(const QString &text);
    void errorOccurred(const QString &text);
    void cardHistoryFound(const CardLines &lines);
    void runEnded(const DownloadRunResult &result, const QByteArray &bytes);
    void rowChanged(const ReaderRow &row);

    // --- What the program does for it ---
    void readersListed(bool listed, const QStringList &readers);
    void readersChanged();
    // The queue sends nothing but the user's own file during a run and its question.
    void queueHeld(bool held);
    void uploadWanted(const UploadRequest &request);
    void uploadNotSent(qint64 downloadId, bool declined, const QString &reason);
    // The session's work has ended (before a card that waited for it is taken).
    void workEnded();
    void historyOpened(const HistoryLocation &location);
    void historyChanged();
    void historyLoaded(const HistorySnapshot &snapshot);
    void sharedHistoryAway();

private:
    void connectWorker();
    void connectPresence();
    void cardInserted(bool deferred);
    void cardRemoved();
    void notSent(bool declined, const QString &reason = {});
    void sendWithoutAsking(const QString &fileName);
    void setCardPanel(const QString &text);
    void setDone(const QString &text);
    void updateRow();

    SessionState m_state = SessionState::Starting;
    WorkerThread m_thread{QStringLiteral("card worker")};
    CardWorker *m_worker = nullptr;
    QString m_reader;
    bool m_paused = false;
    CardPresence m_presence;
    AutoDownload m_auto;
    UploadCredentials m_uploadCredentials;
    HttpLimits m_uploadLimits;
    DownloadVerification m_verification;
    qint64 m_offeredDownload = 0;
    QByteArray m_offeredBytes;
    QString m_status;
    QString m_cardInfo;
    std::optional<QString> m_statusToKeep;
    bool m_identificationShown = false;
    std::optional<QString> m_foundCardInfo;
    std::optional<CardLines> m_foundCardHistory;
    QString m_statusBeforeOutage;
    bool m_closePending = false;
    bool m_runEnded = false;
    ReaderRow m_row;
};
