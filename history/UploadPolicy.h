#pragma once

// The rules of a file's way to the fleet server, in one place: what an attempt's answer makes of a
// row, which rows the queue tries and counts as waiting, which the user can queue again from the
// history, and what goes without asking. The queue, the store's SQL and the desk all ask here, so
// that none of them can drift from the others.

#include "history/DownloadRecord.h"
#include "upload/Upload.h"
#include "verify/Verdict.h"

#include <QString>

#include <chrono>
#include <optional>

namespace UploadPolicy {

// What an attempt came to: what the file on the disk was, and then what the server said.
enum class Answer {
    Ok, // 200: the only answer the program takes as "taken"
    AlreadyThere, // 409: the server has the file from an earlier attempt
    OtherSuccess, // any other 2xx: not a 200, and sending again never makes it one
    Redirect, // 3xx
    Unauthorized, // 401: the credentials, not the file
    Refused, // any other 4xx, or a code no server should send
    ServerError, // 5xx
    NoAnswer, // no server reached, or the exchange broke off before the answer's end
    Cancelled, // cut off by the program's end or by the user's own file: says nothing of the server
    FileMissing, // not on the disk, for less than MissingFileKept: a share or a disk not mounted yet
    FileMissingTooLong, // not on the disk for longer than MissingFileKept
    FileChanged, // the file on the disk is not the one downloaded
    FileUnreadable, // there, but it cannot be read now
    ProxyUnauthorized, // the office's proxy refused its credentials: the server was not reached
};

inline constexpr Answer Answers[] = {
        Answer::Ok,
        Answer::AlreadyThere,
        Answer::OtherSuccess,
        Answer::Redirect,
        Answer::Unauthorized,
        Answer::Refused,
        Answer::ServerError,
        Answer::NoAnswer,
        Answer::Cancelled,
        Answer::FileMissing,
        Answer::FileMissingTooLong,
        Answer::FileChanged,
        Answer::FileUnreadable,
        Answer::ProxyUnauthorized,
};

inline constexpr UploadState States[] = {
        UploadState::NotOffered, UploadState::Declined, UploadState::Sent, UploadState::Failed,
        UploadState::Waiting,    UploadState::Sending,  UploadState::Gone, UploadState::Changed,
};

// How long a file may be away from its folder, counted from the first attempt that missed it,
// before it is given up: long enough for a holiday with the share unmounted.
inline constexpr std::chrono::days MissingFileKept{14};

// The server's part of an exchange; never a file's answer.
Answer answerOf(const UploadOutcome &outcome);

// Whether an attempt is made from a row in this state: by the queue, or (chosenNow) because the
// user has just chosen to send it.
bool isAttempted(UploadState state, bool chosenNow);
// The state a row in `from` moves to when its attempt comes to `answer`; a state from which no
// attempt is made stays as it is.
UploadState next(UploadState from, Answer answer);
// Whether the queue goes on trying this state later (and counts it as waiting).
bool isWaiting(UploadState state);
// A complete download in this state can be queued again from the history.
bool canQueueFromHistory(UploadState state);
// ... and only once its file is back on the disk as it was downloaded.
bool needsFileBack(UploadState state);
// With AutoUpload: a download that is sent without a person's answer. Only genuine signatures up to
// the European roots (an expired certificate's warning included); test keys can be made by anyone.
bool sendsUnasked(DownloadOutcome outcome, std::optional<Overall> verdict);
// With AutoUpload: a download of an earlier moment that would have been sent without asking and
// was never offered (the program closed, or the credentials were empty). It joins the queue.
bool queuesUnasked(UploadState state, DownloadOutcome outcome, std::optional<Overall> verdict);

// The SQL condition on a row's columns that holds where the rule holds, for a WHERE.
QString waitingCondition();
QString fromHistoryCondition();
QString unaskedCondition();

} // namespace UploadPolicy
