#include "HistoryTestSupport.h"

#include "history/HistoryStore.h"
#include "history/UploadPolicy.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

using UploadPolicy::Answer;
using enum UploadState;

// Every state against every answer: where an attempt's answer takes a row, which rows the queue
// tries and counts, and which the history can queue again.
TEST(UploadPolicy, EveryStateAndAnswer)
{
    // The next state, in the order of UploadPolicy::Answers: 200, 409, other 2xx, 3xx, 401, other
    // 4xx, 5xx, no answer, cancelled, file missing, missing too long, file changed, unreadable,
    // the proxy's 407.
    using Next = std::array<UploadState, std::size(UploadPolicy::Answers)>;
    constexpr Next Attempted{Sent,    Sent,    Failed,  Failed, Waiting, Failed,  Waiting,
                             Waiting, Waiting, Waiting, Gone,   Changed, Waiting, Waiting};
    const auto unchanged = [](UploadState state) {
        Next next;
        next.fill(state);
        return next;
    };
    struct Row
    {
        UploadState state;
        bool byTheQueue;
        bool chosenByTheUser;
        bool waiting;
        bool fromHistory;
        Next next;
    };
    const Row rows[] = {
            {NotOffered, false, true, false, true, Attempted},
            {Declined, false, false, false, true, unchanged(Declined)},
            {Sent, false, false, false, false, unchanged(Sent)},
            {Failed, false, false, false, true, unchanged(Failed)},
            {Waiting, true, true, true, false, Attempted},
            {Sending, true, true, true, false, Attempted},
            {Gone, false, false, false, true, unchanged(Gone)},
            {Changed, false, false, false, false, unchanged(Changed)},
    };
    ASSERT_EQ(std::size(rows), std::size(UploadPolicy::States));
    for (const Row &row : rows) {
        SCOPED_TRACE(uploadStateKey(row.state).toStdString());
        EXPECT_EQ(UploadPolicy::isAttempted(row.state, false), row.byTheQueue);
        EXPECT_EQ(UploadPolicy::isAttempted(row.state, true), row.chosenByTheUser);
        EXPECT_EQ(UploadPolicy::isWaiting(row.state), row.waiting);
        EXPECT_EQ(UploadPolicy::canQueueFromHistory(row.state), row.fromHistory);
        EXPECT_EQ(UploadPolicy::needsFileBack(row.state), row.state == Gone);
        for (std::size_t i = 0; i < std::size(UploadPolicy::Answers); ++i)
            EXPECT_EQ(UploadPolicy::next(row.state, UploadPolicy::Answers[i]), row.next[i]) << "answer " << i;
    }
}

TEST(UploadPolicy, TheServersAnswers)
{
    struct Case
    {
        UploadOutcome outcome;
        Answer answer;
    };
    UploadOutcome cancelled{false, 0, "cancelled"};
    cancelled.cancelled = true;
    // The proxy's refusal of its credentials is no answer of the server's, whatever its code.
    const UploadOutcome proxyRefused{false, 0, "the proxy refused its credentials", false, 407, true};
    const UploadOutcome proxyForbids{false, 0, "the proxy refused the tunnel", false, 403, false};
    UploadOutcome cancelledAtTheProxy = proxyRefused;
    cancelledAtTheProxy.cancelled = true;
    const Case cases[] = {
            {{true, 200, {}}, Answer::Ok},           {{true, 409, {}}, Answer::AlreadyThere},
            {{true, 201, {}}, Answer::OtherSuccess}, {{true, 204, {}}, Answer::OtherSuccess},
            {{true, 299, {}}, Answer::OtherSuccess}, {{true, 301, {}}, Answer::Redirect},
            {{true, 401, {}}, Answer::Unauthorized}, {{true, 400, {}}, Answer::Refused},
            {{true, 499, {}}, Answer::Refused},      {{true, 100, {}}, Answer::Refused},
            {{true, 600, {}}, Answer::Refused},      {{true, 500, {}}, Answer::ServerError},
            {{true, 599, {}}, Answer::ServerError},  {{false, 0, "refused"}, Answer::NoAnswer},
            {cancelled, Answer::Cancelled},          {proxyRefused, Answer::ProxyUnauthorized},
            {proxyForbids, Answer::NoAnswer},        {cancelledAtTheProxy, Answer::Cancelled},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UploadPolicy::answerOf(c.outcome), c.answer) << c.outcome.statusCode;
}

// The store's SQL says what the rules say, row by row: one row of every state, outcome and verdict.
TEST(UploadPolicy, TheStoresConditionsSelectWhatTheRulesSay)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    HistoryStore store(path);
    const std::optional<Overall> verdicts[] = {Overall::VerifiedEuropeanRoot, Overall::VerifiedTestRoot,
                                               Overall::Failed, std::nullopt};
    std::vector<DownloadRecord> records;
    for (const UploadState state : UploadPolicy::States)
        for (const DownloadOutcome outcome :
             {DownloadOutcome::Complete, DownloadOutcome::Incomplete, DownloadOutcome::NotWritten})
            for (const std::optional<Overall> &verdict : verdicts) {
                DownloadRecord record = sampleDownload(QStringLiteral("CZ%1").arg(records.size()), utc(2026, 1, 2));
                record.uploadState = state;
                record.outcome = outcome;
                record.verdict = verdict;
                records.push_back(record);
            }
    ASSERT_TRUE(store.recordDownloads(records).ok());
    const std::vector<DownloadRecord> rows = store.downloads().value;
    ASSERT_EQ(rows.size(), records.size());

    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("policy-raw"));
    raw.setDatabaseName(path);
    ASSERT_TRUE(raw.open());
    const auto selected = [&](const QString &condition) {
        std::set<qint64> ids;
        QSqlQuery query(raw);
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT id FROM downloads WHERE ") + condition))
                << condition.toStdString();
        while (query.next())
            ids.insert(query.value(0).toLongLong());
        return ids;
    };
    const std::set<qint64> waiting = selected(UploadPolicy::waitingCondition());
    const std::set<qint64> fromHistory = selected(UploadPolicy::fromHistoryCondition());
    const std::set<qint64> unasked = selected(UploadPolicy::unaskedCondition());
    int queuedUnasked = 0;
    for (const DownloadRecord &row : rows) {
        SCOPED_TRACE(row.card.cardNumber.toStdString());
        EXPECT_EQ(waiting.count(row.id) == 1, UploadPolicy::isWaiting(row.uploadState));
        EXPECT_EQ(fromHistory.count(row.id) == 1, HistoryStore::canSendFromHistory(row));
        const bool queues = UploadPolicy::queuesUnasked(row.uploadState, row.outcome, row.verdict);
        EXPECT_EQ(unasked.count(row.id) == 1, queues);
        EXPECT_EQ(UploadPolicy::sendsUnasked(row.outcome, row.verdict),
                  row.outcome == DownloadOutcome::Complete && row.verdict == Overall::VerifiedEuropeanRoot);
        queuedUnasked += queues ? 1 : 0;
    }
    EXPECT_EQ(queuedUnasked, 1);
    raw.close();
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("policy-raw"));
}

} // namespace
