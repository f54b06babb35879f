#pragma once

// One download run as the history keeps it, and the words its states are stored and shown in.

#include "history/CardIdentity.h"
#include "verify/Verdict.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

enum class DownloadOutcome { Complete, Incomplete, NotWritten };

enum class UploadState {
    NotOffered, // not complete, the question still open, or kept unasked (uploadError says why)
    Declined, // the user answered No
    Sent, // the server answered; uploadStatus holds its code (200, 409, or a refusal)
    Failed, // the server answered with a code that another attempt would not change: a refusal,
            // a redirect, or a 2xx other than 200
    Waiting, // in the queue: an attempt failed, 5xx, or 401 until the credentials change
    Sending, // an attempt in flight; found so by a later run, it was cut off by a crash
    Gone, // the file was missing from the disk for too long; sendable again once it is back
    Changed, // the file on the disk is not the one downloaded
};

struct DownloadRecord
{
    qint64 id = 0;
    QDateTime timeUtc;
    CardIdentity card;
    int generation = 0; // 1 or 2; 0 when not known
    int version = 0; // of a second-generation card: 1 or 2
    QString fileName; // bare name
    QString folder;
    qint64 size = 0; // of the written file
    QByteArray sha256; // of the written file; empty when nothing was written
    DownloadOutcome outcome = DownloadOutcome::NotWritten;
    std::optional<Overall> verdict; // none when the file was not verified
    QDate certificateExpiredOn; // of a verified download whose certificate had expired; invalid otherwise
    UploadState uploadState = UploadState::NotOffered;
    int uploadStatus = 0; // the server's last status code, 0 when it never answered
    int uploadAttempts = 0;
    QDateTime nextAttemptUtc; // of a waiting file; invalid otherwise
    QString uploadError; // why the last attempt failed, or why a file not offered was kept; never a credential
    QDateTime fileMissingSinceUtc; // the first attempt that did not find the file; invalid while found
    QString desk; // the host name of the desk that downloaded it; empty for a row of an older version
    QString reader; // the reader the card was in
    QString claimedBy; // the desk sending the file, while an attempt is in flight
    QDateTime claimedUntilUtc; // when that desk's claim ends, should it die while sending

    QString filePath() const;
};

// The words the database holds: readable with the sqlite3 tool, and stable across versions.
QString outcomeKey(DownloadOutcome outcome);
std::optional<DownloadOutcome> outcomeFromKey(const QString &key);
QString verdictKey(Overall verdict);
std::optional<Overall> verdictFromKey(const QString &key);
QString uploadStateKey(UploadState state);
std::optional<UploadState> uploadStateFromKey(const QString &key);

// What the history tab shows.
QString outcomeText(DownloadOutcome outcome);
QString verdictText(std::optional<Overall> verdict, const QDate &certificateExpiredOn = {});
QString uploadStateText(const DownloadRecord &record);
// "1", "2 v1", "2 v2"; empty when not known.
QString generationText(int generation, int version);
