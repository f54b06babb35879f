/*
 * These are the upload rules, written both as C++ predicates and as SQL conditions built from
 * those same predicates. inList runs a predicate over every value of an enum and lists the stored
 * keys of the values that pass, so a WHERE and the C++ test select the same states. answerOf turns
 * a server exchange into an Answer, and next turns a state and an answer into the row's new state.
 */
#include "history/UploadPolicy.h"

#include <QStringList>

namespace UploadPolicy {

namespace {

constexpr DownloadOutcome Outcomes[] = {DownloadOutcome::Complete, DownloadOutcome::Incomplete,
                                        DownloadOutcome::NotWritten};
constexpr Overall Verdicts[] = {Overall::VerifiedEuropeanRoot, Overall::VerifiedTestRoot, Overall::Failed};

// For example, stateCondition(isWaiting) tests all eight States and keeps Waiting and Sending,
// giving "upload_state IN ('k1', 'k2')" with uploadStateKey's keys. When nothing passes, a literal
// 0 replaces what would be an empty IN ().
template<typename Value, std::size_t N, typename Rule, typename Key>
QString inList(const char *column, const Value (&values)[N], Rule rule, Key key)
{
    QStringList keys;
    for (const Value value : values)
        if (rule(value))
            keys << QLatin1Char('\'') + key(value) + QLatin1Char('\'');
    return keys.isEmpty() ? QStringLiteral("0")
                          : QStringLiteral("%1 IN (%2)").arg(QLatin1String(column), keys.join(QStringLiteral(", ")));
}

QString stateCondition(bool (*rule)(UploadState))
{
    return inList("upload_state", States, rule, uploadStateKey);
}

QString outcomeCondition(bool (*rule)(DownloadOutcome))
{
    return inList("outcome", Outcomes, rule, outcomeKey);
}

// None of the rules takes a download without a verdict: NULL never matches an IN.
QString verdictCondition(bool (*rule)(Overall))
{
    return inList("verdict", Verdicts, rule, verdictKey);
}

bool isComplete(DownloadOutcome outcome)
{
    return outcome == DownloadOutcome::Complete;
}

bool isEuropean(Overall verdict)
{
    return verdict == Overall::VerifiedEuropeanRoot;
}

bool isNotOffered(UploadState state)
{
    return state == UploadState::NotOffered;
}

} // namespace

Answer answerOf(const UploadOutcome &outcome)
{
    // The order matters. A cancelled exchange is never read as a server's answer, and a proxy
    // refusal counts only when the exchange did not complete. For example, 204 gives OtherSuccess,
    // 302 Redirect, 404 Refused, 503 ServerError, and 100 or 600 falls through to Refused.
    if (outcome.cancelled)
        return Answer::Cancelled;
    if (!outcome.completed && outcome.proxyCredentialsRefused)
        return Answer::ProxyUnauthorized;
    if (!outcome.completed)
        return Answer::NoAnswer;
    const int code = outcome.statusCode;
    if (code == 200)
        return Answer::Ok;
    if (code == 409)
        return Answer::AlreadyThere;
    if (code == 401)
        return Answer::Unauthorized;
    if (code > 200 && code < 300)
        return Answer::OtherSuccess;
    if (code >= 300 && code < 400)
        return Answer::Redirect;
    if (code >= 500 && code < 600)
        return Answer::ServerError;
    return Answer::Refused;
}

bool isAttempted(UploadState state, bool chosenNow)
{
    return isWaiting(state) || (chosenNow && state == UploadState::NotOffered);
}

UploadState next(UploadState from, Answer answer)
{
    // Passing true makes NotOffered count as attempted, so a user's first send moves on; for
    // example, NotOffered with ServerError becomes Waiting, while Sent with Ok stays Sent.
    if (!isAttempted(from, true))
        return from;
    switch (answer) {
    case Answer::Ok:
    case Answer::AlreadyThere:
        return UploadState::Sent;
    // An answer that another attempt would not change: a redirect or a refusal says something of
    // the file or the address, a 2xx other than 200 would come again.
    case Answer::OtherSuccess:
    case Answer::Redirect:
    case Answer::Refused:
        return UploadState::Failed;
    // What a later attempt can change: new credentials, a server back, a share mounted again.
    case Answer::Unauthorized:
    case Answer::ProxyUnauthorized:
    case Answer::ServerError:
    case Answer::NoAnswer:
    case Answer::Cancelled:
    case Answer::FileMissing:
    case Answer::FileUnreadable:
        return UploadState::Waiting;
    case Answer::FileMissingTooLong:
        return UploadState::Gone;
    case Answer::FileChanged:
        return UploadState::Changed;
    }
    return from;
}

bool isWaiting(UploadState state)
{
    return state == UploadState::Waiting || state == UploadState::Sending;
}

bool canQueueFromHistory(UploadState state)
{
    // Each state is listed with no default, so a new UploadState has to be placed on one side
    // here.
    switch (state) {
    case UploadState::NotOffered:
    case UploadState::Declined:
    case UploadState::Failed:
    case UploadState::Gone:
        return true;
    // Sent is settled, a waiting file is queued already, and a changed file is not the download.
    case UploadState::Sent:
    case UploadState::Waiting:
    case UploadState::Sending:
    case UploadState::Changed:
        break;
    }
    return false;
}

bool needsFileBack(UploadState state)
{
    return state == UploadState::Gone;
}

bool sendsUnasked(DownloadOutcome outcome, std::optional<Overall> verdict)
{
    return isComplete(outcome) && verdict && isEuropean(*verdict);
}

bool queuesUnasked(UploadState state, DownloadOutcome outcome, std::optional<Overall> verdict)
{
    return isNotOffered(state) && sendsUnasked(outcome, verdict);
}

QString waitingCondition()
{
    return stateCondition(isWaiting);
}

QString fromHistoryCondition()
{
    // Only complete downloads in the four queueable states match. needsFileBack has no part in
    // this SQL, so Gone rows match here and their file is checked elsewhere.
    return QStringLiteral("%1 AND %2").arg(outcomeCondition(isComplete), stateCondition(canQueueFromHistory));
}

QString unaskedCondition()
{
    // The three parts mirror queuesUnasked one for one: a not offered state, a complete outcome
    // and a European verdict.
    return QStringLiteral("%1 AND %2 AND %3")
            .arg(stateCondition(isNotOffered), outcomeCondition(isComplete), verdictCondition(isEuropean));
}

} // namespace UploadPolicy
