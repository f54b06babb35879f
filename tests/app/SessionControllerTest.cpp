// The order of a session's work without a window and without a worker: each case is a sequence
// of events (the worker's results, card notices, the user's actions) and what the session is left
// in: its state, a card waiting, the controls that can be used, the status text.
#include "app/session/SessionController.h"
#include "app/session/AutoDownload.h"
#include "app/workers/UploadRequest.h"
#include "card/WinSCard.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Each event becomes one call on the session, or one notice to its presence tracker, when
// Driver::play runs it. Card and Stale read Step::counter as the card count and Later reads it as
// minutes. Identified, Status, CardInfo and CardHistory read Step::text.
enum class Event {
    OneReader,
    TwoReaders,
    ChangeReader,
    Card, // a notice of a card under the given counter
    Empty,
    Stale, // a card, from a monitor already replaced
    Lost,
    Back,
    Identified, // the card's number in the text; none: a card without one
    NotIdentified,
    IdentifyAgain,
    Read,
    RunComplete, // no verification was made
    RunVerified,
    RunCertificateExpired, // genuine, but a certificate had expired before the download
    RunUnverified,
    RunIncomplete,
    WriteFailed,
    Yes,
    YesWithoutCredentials,
    No,
    Uploaded,
    Status, // the worker reports the text
    CardInfo, // the worker reports the card tab's text
    CardHistory, // the worker reports the line of the card's history
    Close,
    Later, // the given number of minutes pass
};

struct Step
{
    Event event;
    // This is the card event count for Card and Stale, or the minutes for Later. Every other event
    // ignores it.
    std::uint32_t counter = 0;
    // An Identified step that leaves this empty yields a card whose number is empty.
    // CardWithoutANumberIsReadAgain relies on that, because a card without a number is read again
    // after coming back.
    const char *text = "";
};

// The controls are four flags compared as a whole. These constants name the combinations the cases
// expect most often, and other combinations are spelled out in place.
constexpr EnabledControls None{};
constexpr EnabledControls PathOnly{false, false, false, true};
constexpr EnabledControls ReadAndPath{true, false, false, true};

// Cases are built positionally in this field order. The status and the card tab's text are checked
// only when a case sets them. The history line is always compared, and its empty default means no
// history line was last shown.
struct SessionCase
{
    const char *name;
    std::vector<Step> steps;
    SessionState state;
    EnabledControls controls;
    // This expects a card notice that came in during a run and is held until the run ends.
    bool cardWaiting = false;
    std::optional<QString> status = std::nullopt;
    bool closed = false;
    // The card tab: its text, and the history line last shown under it.
    std::optional<QString> cardInfo = std::nullopt;
    QString cardHistory = QString();
};

// GoogleTest prints a failing parameter with this, so only the case's name is shown.
void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Plays the steps on a session as the worker, the card monitor and the user would.
struct Driver
{
    // The request's credentials and file name are what Yes hands to the session. The run carries
    // the same file name.
    explicit Driver(SessionController &played)
        : session(played)
    {
        request.company = QStringLiteral("FIRMA");
        request.user = QStringLiteral("řidič");
        request.password = QStringLiteral("heslo");
        request.fileName = QStringLiteral("C_20240131_0905_J_NOVAK_CZ12345678901234.DDD");
        run.fileName = request.fileName;
        // The desk clock is set before start() so the session reads the driver's `now` from the
        // first event on. Later can then move time without waiting.
        session.setDeskClock([this] { return now; });
        // Every case begins after this call, so a case with no steps shows what start() alone
        // leaves: Starting with no controls.
        session.start(QString());
    }

    void play(const Step &step);

    // This is a reference to the test's session, which outlives the driver.
    SessionController &session;
    UploadRequest request;
    // One result is reused for every run step. play() resets its verification each time, so only
    // the Run* steps that set it report one.
    DownloadRunResult run;
    // A default time_point is the clock's epoch, so the cases' minutes count from zero.
    std::chrono::steady_clock::time_point now;
};

void Driver::play(const Step &step)
{
    // The monitor tag is read fresh for each step so that notices carry the current tag. Stale
    // subtracts one, which gives a tag that is not current even when the tag is 0, since unsigned
    // arithmetic wraps.
    const std::uint32_t tag = session.presence().monitorTag();
    // The braces build the notice as result, state, monitor, in that order. A zero result means
    // the notice is a state change, not an error.
    auto notice = [&](std::uint32_t state, std::uint32_t monitor, std::uint32_t result = 0) {
        session.presence().handle({result, state, monitor});
    };
    // Without this reset, a verification set by an earlier RunVerified would leak into a later
    // RunComplete or RunIncomplete.
    run.verification = {};
    switch (step.event) {
    case Event::OneReader:
        session.readersListed(true, {QStringLiteral("Reader A")});
        break;
    case Event::TwoReaders:
        session.readersListed(true, {QStringLiteral("Reader A"), QStringLiteral("Reader B")});
        break;
    case Event::ChangeReader:
        session.changeReader();
        break;
    case Event::Card:
        // The counter goes in the upper 16 bits of the event state, where PC/SC keeps the card
        // event count. Counter 3 gives 0x30000 ORed with PRESENT and CHANGED. Cases reuse a
        // counter after Lost to stand for a card that never left the reader.
        notice(step.counter << 16 | SCARD_STATE_PRESENT | SCARD_STATE_CHANGED, tag);
        break;
    case Event::Empty:
        notice(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED, tag);
        break;
    case Event::Stale:
        // This is the same card notice as Card, but stamped with a tag the tracker has already
        // replaced, so StaleMonitorNoticeDropped expects it to change nothing.
        notice(step.counter << 16 | SCARD_STATE_PRESENT | SCARD_STATE_CHANGED, tag - 1);
        break;
    case Event::Lost:
        // A lost service arrives as a failed result with an empty state, not as a state change.
        notice(0, tag, TachoCard::resultCode(SCARD_E_NO_SERVICE));
        break;
    case Event::Back:
        // A returning service sends the same notice as an empty reader.
        // ServiceBackRestoresTheStatus expects the status from before Lost to come back.
        notice(SCARD_STATE_EMPTY | SCARD_STATE_CHANGED, tag);
        break;
    case Event::Identified: {
        CardIdentity card;
        card.issuingState = 0x1a;
        card.cardNumber = QString::fromUtf8(step.text);
        session.identificationFinished(true, card);
        break;
    }
    case Event::NotIdentified:
        session.identificationFinished(false);
        break;
    case Event::IdentifyAgain:
        session.identifyCard();
        break;
    case Event::Read:
        session.startRun(QStringLiteral("/tmp"));
        break;
    // The verified variants fill in the verification and then fall through, so they also finish as
    // a Complete run.
    case Event::RunVerified:
    case Event::RunCertificateExpired:
    case Event::RunUnverified:
        run.verification.performed = true;
        // Only RunUnverified reports a failed verification. The other two reach the European root,
        // and RunCertificateExpired adds an expiry date on top of that.
        run.verification.overall = step.event == Event::RunUnverified ? Overall::Failed : Overall::VerifiedEuropeanRoot;
        if (step.event == Event::RunCertificateExpired)
            run.verification.certificateExpiredOn = QDate(2023, 12, 31);
        [[fallthrough]];
    case Event::RunComplete:
    case Event::RunIncomplete:
    case Event::WriteFailed:
        // RunIncomplete and WriteFailed pick their own outcomes. Every other run event ends
        // Complete.
        run.outcome = step.event == Event::RunIncomplete ? DownloadRunResult::Outcome::Incomplete
                : step.event == Event::WriteFailed       ? DownloadRunResult::Outcome::WriteFailed
                                                         : DownloadRunResult::Outcome::Complete;
        // Every run event reaches the session through runFinished with the one shared result.
        session.runFinished(run);
        break;
    case Event::Yes:
        session.questionAnswered(true, request);
        break;
    // The password is cleared on a copy so that later Yes steps in the same case still carry the
    // driver's full credentials.
    case Event::YesWithoutCredentials: {
        UploadRequest without = request;
        without.password.clear();
        session.questionAnswered(true, without);
        break;
    }
    case Event::No:
        session.questionAnswered(false, request);
        break;
    case Event::Uploaded:
        session.uploadFinished();
        break;
    case Event::Status:
        session.setStatus(QString::fromUtf8(step.text));
        break;
    case Event::CardInfo:
        session.reportCardInfo(QString::fromUtf8(step.text));
        break;
    case Event::CardHistory:
        // The history line is sent with an empty second part. The test records only the history
        // field.
        session.reportCardHistory({QString::fromUtf8(step.text), {}});
        break;
    case Event::Close:
        session.closeWhenIdle();
        break;
    case Event::Later:
        // Later changes only the clock. Time matters when a later card notice or identification
        // makes the session compare against the desk clock.
        now += std::chrono::minutes(step.counter);
        break;
    }
}

class SessionTable : public testing::TestWithParam<SessionCase>
{
};

// The signals are connected before the Driver is built, so anything emitted by start() or by the
// first step is seen.
TEST_P(SessionTable, EventsLeaveTheSessionIn)
{
    SessionController session;
    bool closed = false;
    QObject::connect(&session, &SessionController::closeReady, [&] { closed = true; });
    EnabledControls shown;
    QObject::connect(&session, &SessionController::controlsChanged,
                     [&](const EnabledControls &controls) { shown = controls; });
    QString cardHistory;
    // A new card-tab text wipes the recorded history. The expected history is therefore only what
    // arrived after the last card info, which is why HolderFound sends its history line last.
    QObject::connect(&session, &SessionController::cardInfoChanged, [&] { cardHistory.clear(); });
    QObject::connect(&session, &SessionController::cardHistoryFound,
                     [&](const CardLines &lines) { cardHistory = lines.history; });
    Driver driver(session);
    for (const Step &step : GetParam().steps)
        driver.play(step);
    EXPECT_EQ(session.state(), GetParam().state);
    EXPECT_EQ(session.controls(), GetParam().controls);
    // Comparing the last emitted controls with the session's own controls catches a change the
    // view was never told about.
    EXPECT_EQ(shown, GetParam().controls) << "the view was not told the controls";
    EXPECT_EQ(session.cardWaiting(), GetParam().cardWaiting);
    // Cases leave the status unset when its text is not what they test. Only an empty string or a
    // given text is compared.
    if (GetParam().status) {
        EXPECT_EQ(session.status(), *GetParam().status);
    }
    EXPECT_EQ(closed, GetParam().closed);
    if (GetParam().cardInfo) {
        EXPECT_EQ(session.cardInfo(), *GetParam().cardInfo);
    }
    EXPECT_EQ(cardHistory, GetParam().cardHistory);
}

using E = Event;
// This text is sent as a Status step and also expected afterwards. That shows a run's outcome
// message survives what follows.
const char *const Incomplete = "Čtení karty neúplné, nepodařilo se načíst soubor Places";
// One reader, a card with count 1, and an identification without a number: the shortest path to
// Ready.
const std::vector<Step> ReadyCard{{E::OneReader}, {E::Card, 1}, {E::Identified}};
// The left side is taken by value, so the shared prefixes such as ReadyCard stay unchanged when a
// case extends them.
std::vector<Step> operator+(std::vector<Step> steps, const std::vector<Step> &more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// What an identification reports for the card tab, as the worker sends it: its start, the holder
// and the card's history line, each before the identification's end.
const std::vector<Step> HolderFound{{E::OneReader},
                                    {E::Card, 1},
                                    {E::CardInfo, 0, "načítám informace..."},
                                    {E::CardInfo, 0, "JAN NOVÁK"},
                                    {E::CardHistory, 0, "naposledy vyčteno 2. 1. 2024"}};

// Fields follow SessionCase in order: name, steps, state, controls, then optionally cardWaiting,
// status, closed, cardInfo and cardHistory. In CloseDuringRunLeavesTheWaitingCard the session ends
// Idle and closed with the card still waiting, because closing skips identifying it.
const SessionCase sessionCases[] = {
        {"StartingWaitsForTheReaderList", {}, SessionState::Starting, None},
        {"OneReaderListed", {{E::OneReader}}, SessionState::Idle, PathOnly},
        {"TwoReadersCanBeChanged", {{E::TwoReaders}}, SessionState::Idle, {false, true, false, true}},
        {"ReaderBeingChosen", {{E::TwoReaders}, {E::ChangeReader}}, SessionState::Idle, {false, true, true, true}},
        {"CardInsertedIsIdentified", {{E::OneReader}, {E::Card, 1}}, SessionState::Identifying, None, false, ""},
        {"IdentifiedCardCanBeRead", ReadyCard, SessionState::Ready, ReadAndPath},
        {"UnrecognisedCard", {{E::OneReader}, {E::Card, 1}, {E::NotIdentified}}, SessionState::Idle, PathOnly},
        {"ReadyCardRemoved", ReadyCard + std::vector<Step>{{E::Empty}}, SessionState::Idle, PathOnly},
        {"CardPulledDuringIdentification",
         {{E::OneReader}, {E::Card, 1}, {E::Empty}, {E::Identified}},
         SessionState::Idle,
         PathOnly},
        // A holder on the card tab promises a card that can be read: it shows with the state.
        {"HolderWaitsForTheIdentificationsEnd", HolderFound, SessionState::Identifying, None, false, std::nullopt,
         false, QStringLiteral("načítám informace...")},
        {"HolderShownWithTheCardReady", HolderFound + std::vector<Step>{{E::Identified}}, SessionState::Ready,
         ReadAndPath, false, std::nullopt, false, QStringLiteral("JAN NOVÁK"),
         QStringLiteral("naposledy vyčteno 2. 1. 2024")},
        {"HolderOfACardPulledMeanwhileNeverShown", HolderFound + std::vector<Step>{{E::Empty}, {E::Identified}},
         SessionState::Idle, PathOnly, false, std::nullopt, false, QStringLiteral("není vložena žádná karta")},
        {"UnrecognisedCardSaysSoAtTheEnd",
         {{E::OneReader},
          {E::Card, 1},
          {E::CardInfo, 0, "načítám informace..."},
          {E::CardInfo, 0, "vložená karta nebyla rozpoznána"},
          {E::NotIdentified}},
         SessionState::Idle,
         PathOnly,
         false,
         std::nullopt,
         false,
         QStringLiteral("vložená karta nebyla rozpoznána")},
        {"NotReadyCardIsNotRead", {{E::OneReader}, {E::Read}}, SessionState::Idle, PathOnly},
        {"RunDisablesAll", ReadyCard + std::vector<Step>{{E::Read}}, SessionState::Running, None},
        {"CardInsertedDuringRunWaits", ReadyCard + std::vector<Step>{{E::Read}, {E::Card, 3}}, SessionState::Running,
         None, true},
        {"WaitingCardIdentifiedAfterTheRun", ReadyCard + std::vector<Step>{{E::Read}, {E::Card, 3}, {E::RunIncomplete}},
         SessionState::Identifying, None},
        {"RunOutcomeStaysAfterTheWaitingCard",
         ReadyCard
                 + std::vector<Step>{{E::Read},
                                     {E::Card, 3},
                                     {E::Status, 0, Incomplete},
                                     {E::RunIncomplete},
                                     {E::Identified}},
         SessionState::Ready, ReadAndPath, false, QString::fromUtf8(Incomplete)},
        {"WriteFailureEndsTheRun", ReadyCard + std::vector<Step>{{E::Read}, {E::WriteFailed}}, SessionState::Idle,
         PathOnly},
        {"CompleteRunAsks", ReadyCard + std::vector<Step>{{E::Read}, {E::RunComplete}}, SessionState::Asking, None},
        {"UploadDeclined", ReadyCard + std::vector<Step>{{E::Read}, {E::RunComplete}, {E::No}}, SessionState::Idle,
         PathOnly},
        {"UploadRuns", ReadyCard + std::vector<Step>{{E::Read}, {E::RunComplete}, {E::Yes}}, SessionState::Uploading,
         None},
        {"UploadEnds", ReadyCard + std::vector<Step>{{E::Read}, {E::RunComplete}, {E::Yes}, {E::Uploaded}},
         SessionState::Idle, PathOnly},
        {"UploadWithoutCredentials",
         ReadyCard + std::vector<Step>{{E::Read}, {E::RunComplete}, {E::YesWithoutCredentials}}, SessionState::Idle,
         PathOnly, false, QStringLiteral("Nelze odeslat soubor na server, chybí přihlašovací údaje")},
        {"ServiceLostForgetsTheCard", ReadyCard + std::vector<Step>{{E::Status, 0, "Čtení karty dokončeno"}, {E::Lost}},
         SessionState::Idle, PathOnly, false, QStringLiteral("Služba čipových karet není dostupná")},
        {"ServiceBackRestoresTheStatus",
         ReadyCard + std::vector<Step>{{E::Status, 0, "Čtení karty dokončeno"}, {E::Lost}, {E::Back}},
         SessionState::Idle, PathOnly, false, QStringLiteral("Čtení karty dokončeno")},
        {"ServiceLostDropsTheWaitingCard",
         ReadyCard + std::vector<Step>{{E::Read}, {E::Card, 3}, {E::Lost}, {E::RunIncomplete}}, SessionState::Idle,
         PathOnly},
        {"StaleMonitorNoticeDropped", {{E::OneReader}, {E::Stale, 1}}, SessionState::Idle, PathOnly},
        {"CloseWaitsForTheRunAndSkipsTheQuestion",
         ReadyCard + std::vector<Step>{{E::Read}, {E::Close}, {E::RunComplete}}, SessionState::Idle, PathOnly, false,
         std::nullopt, true},
        {"CloseDuringRunLeavesTheWaitingCard",
         ReadyCard + std::vector<Step>{{E::Read}, {E::Card, 3}, {E::Close}, {E::RunIncomplete}}, SessionState::Idle,
         PathOnly, true, std::nullopt, true},
};

INSTANTIATE_TEST_SUITE_P(Events, SessionTable, testing::ValuesIn(sessionCases), CaseName());
;

// A desk without a clerk: what starts and what is sent without a click, and what the card tab
// ends on. The window's part is played as the window plays it: a wanted run is the read button.
struct AutoCase
{
    const char *name;
    bool read;
    bool upload;
    std::vector<Step> steps;
    SessionState state;
    int runs; // started by the session itself
    int asked; // upload questions put
    QString done = QString(); // the card tab's last word; empty: none
    // The settings' credentials were committed; what an edit holds meanwhile is no one's answer.
    bool committed = true;
};

void PrintTo(const AutoCase &c, std::ostream *os)
{
    *os << c.name;
}

class AutoTable : public testing::TestWithParam<AutoCase>
{
};

// Auto-download is set before the Driver so it is already in force when start() runs. The upload
// settings come from the driver's request, so committed credentials match what a Yes would send.
TEST_P(AutoTable, RunsAndUploadsWithoutAClick)
{
    SessionController session;
    session.setAutoDownload(GetParam().read, GetParam().upload);
    Driver driver(session);
    // With committed false, no settings are given. WithoutCommittedCredentialsTheDownloadIsKept
    // then expects the file kept rather than sent.
    if (GetParam().committed)
        session.setUploadSettings({driver.request.company, driver.request.user, driver.request.password}, {});
    int runs = 0;
    int asked = 0;
    QString done;
    // The handler plays the window's part: a wanted run becomes startRun at once, inside the
    // signal. An automatic read therefore reaches Running without a Read step.
    QObject::connect(&session, &SessionController::runWanted, [&] {
        ++runs;
        session.startRun(QStringLiteral("/tmp"));
    });
    QObject::connect(&session, &SessionController::uploadOffered, [&] { ++asked; });
    // Only the last text counts. CardRemovedClearsTheLastWord expects an empty string after Empty,
    // so the session must emit the clear itself.
    QObject::connect(&session, &SessionController::cardDoneChanged, [&](const QString &text) { done = text; });
    for (const Step &step : GetParam().steps)
        driver.play(step);
    EXPECT_EQ(session.state(), GetParam().state);
    EXPECT_EQ(runs, GetParam().runs);
    EXPECT_EQ(asked, GetParam().asked);
    EXPECT_EQ(done, GetParam().done);
}

// These are the card tab's closing texts. Done follows an answered question or a sent file,
// ReadAlready follows a card recognised as already read, and KeptUnverified follows a file that
// was not sent unasked.
const QString Done = QStringLiteral("Hotovo, vyjměte kartu");
const QString ReadAlready = QStringLiteral("Karta již vyčtena, vyjměte kartu");
const QString KeptUnverified = QStringLiteral("Soubor uložen, podpisy neověřeny – neodesláno, vyjměte kartu");
// These steps are the same as ReadyCard. The auto cases use their own name for them.
const std::vector<Step> Inserted{{E::OneReader}, {E::Card, 1}, {E::Identified}};
// Card CZ1 read by itself, sent, and left in the reader.
const std::vector<Step> SentAndLeftIn{
        {E::OneReader}, {E::Card, 1}, {E::Identified, 0, "CZ1"}, {E::RunVerified}, {E::Uploaded}};
using Steps = std::vector<Step>;

// Fields are name, read, upload, steps, state, runs, asked, then optionally done and committed.
// The ten-minute rule shows in the numbers: after SentAndLeftIn, waiting 9 minutes and bringing
// CZ1 back leaves Ready with runs 1, while waiting 10 minutes reads it again and reaches Running
// with runs 2.
const AutoCase autoCases[] = {
        {"DefaultsLeaveTheCardToTheButton", false, false, Inserted, SessionState::Ready, 0, 0},
        {"DefaultsAskAndSayNothingMore", false, false,
         Inserted + Steps{{E::Read}, {E::RunVerified}, {E::Yes}, {E::Uploaded}}, SessionState::Idle, 0, 1},
        {"WithoutTheUploadSwitchAnUnverifiedDownloadAsks", true, false, Inserted + Steps{{E::RunUnverified}},
         SessionState::Asking, 1, 1},
        {"IdentifiedCardIsRead", true, false, Inserted, SessionState::Running, 1, 0},
        {"ReadCardStillAsks", true, false, Inserted + Steps{{E::RunVerified}}, SessionState::Asking, 1, 1},
        {"AnsweredQuestionEndsDone", true, false, Inserted + Steps{{E::RunVerified}, {E::No}}, SessionState::Idle, 1, 1,
         Done},
        // Whatever the outcome, a card left in the reader is read once.
        {"CardLeftInIsNotReadAgain", true, false,
         Inserted + Steps{{E::Status, 0, Incomplete}, {E::RunIncomplete}, {E::IdentifyAgain}, {E::Identified}},
         SessionState::Ready, 1, 0, QString::fromUtf8(Incomplete)},
        {"CardPutInAgainIsReadAgain", true, false,
         Inserted + Steps{{E::RunIncomplete}, {E::Empty}, {E::Card, 2}, {E::Identified}}, SessionState::Running, 2, 0},
        {"CardInsertedDuringTheRunIsReadAfterIt", true, false,
         Inserted + Steps{{E::Card, 2}, {E::RunIncomplete}, {E::Identified}}, SessionState::Running, 2, 0},
        {"ButtonStillReadsACardLeftIn", true, false,
         Inserted + Steps{{E::RunIncomplete}, {E::IdentifyAgain}, {E::Identified}, {E::Read}}, SessionState::Running, 1,
         0},
        {"UnrecognisedCardIsNotRead",
         true,
         false,
         {{E::OneReader}, {E::Card, 1}, {E::NotIdentified}},
         SessionState::Idle,
         0,
         0},
        {"VerifiedDownloadIsSent", false, true, Inserted + Steps{{E::Read}, {E::RunVerified}}, SessionState::Uploading,
         0, 0},
        {"SentDownloadEndsDone", true, true, Inserted + Steps{{E::RunVerified}, {E::Uploaded}}, SessionState::Idle, 1,
         0, Done},
        {"ExpiredCertificateStillVerifies", true, true, Inserted + Steps{{E::RunCertificateExpired}},
         SessionState::Uploading, 1, 0},
        // Nobody is there to answer: the file stays where it was written, and the card tab says why.
        {"UnverifiedDownloadIsKeptWithoutAQuestion", true, true, Inserted + Steps{{E::RunUnverified}},
         SessionState::Idle, 1, 0, KeptUnverified},
        {"UnverifiableDownloadIsKeptWithoutAQuestion", true, true, Inserted + Steps{{E::RunComplete}},
         SessionState::Idle, 1, 0, KeptUnverified},
        {"NextCardIsServedAfterAKeptDownload", true, true,
         Inserted + Steps{{E::Card, 2}, {E::RunUnverified}, {E::Identified}}, SessionState::Running, 2, 0},
        {"WithoutCommittedCredentialsTheDownloadIsKept", true, true, Inserted + Steps{{E::RunVerified}},
         SessionState::Idle, 1, 0,
         QStringLiteral("Soubor uložen, chybí přihlašovací údaje – neodesláno, vyjměte kartu"), false},
        {"IncompleteDownloadEndsOnItsReason", true, true,
         Inserted + Steps{{E::Status, 0, Incomplete}, {E::RunIncomplete}}, SessionState::Idle, 1, 0,
         QString::fromUtf8(Incomplete)},
        {"CardRemovedClearsTheLastWord", true, true, Inserted + Steps{{E::RunVerified}, {E::Uploaded}, {E::Empty}},
         SessionState::Idle, 1, 0},
        {"NoRunWhileClosing",
         true,
         true,
         {{E::OneReader}, {E::Card, 1}, {E::Close}, {E::Identified}},
         SessionState::Ready,
         0,
         0},

        // A card that never left the reader comes back as a new one: the service restarted, or
        // the same reader was chosen again. Only a card seen taken out, another card, or a while
        // is read again.
        {"ServiceRestartDoesNotReadTheCardAgain", true, true,
         SentAndLeftIn + Steps{{E::Later, 9}, {E::Lost}, {E::Card, 1}, {E::Identified, 0, "CZ1"}}, SessionState::Ready,
         1, 0, ReadAlready},
        {"SameReaderChosenAgainDoesNotReadTheCardAgain", true, true,
         SentAndLeftIn + Steps{{E::ChangeReader}, {E::ChangeReader}, {E::Card, 1}, {E::Identified, 0, "CZ1"}},
         SessionState::Ready, 1, 0, ReadAlready},
        {"ButtonStillReadsIt", true, true,
         SentAndLeftIn + Steps{{E::Lost}, {E::Card, 1}, {E::Identified, 0, "CZ1"}, {E::Read}}, SessionState::Running, 1,
         0},
        {"CardTakenOutAndPutInAgainIsRead", true, true,
         SentAndLeftIn + Steps{{E::Empty}, {E::Card, 2}, {E::Identified, 0, "CZ1"}}, SessionState::Running, 2, 0},
        {"CardTakenOutWhileTheReaderIsChosenIsRead", true, true,
         SentAndLeftIn
                 + Steps{{E::ChangeReader}, {E::Empty}, {E::ChangeReader}, {E::Card, 2}, {E::Identified, 0, "CZ1"}},
         SessionState::Running, 2, 0},
        {"AnotherCardIsRead", true, true, SentAndLeftIn + Steps{{E::Lost}, {E::Card, 1}, {E::Identified, 0, "CZ2"}},
         SessionState::Running, 2, 0},
        {"SameCardIsReadAgainAfterTenMinutes", true, true,
         SentAndLeftIn + Steps{{E::Later, 10}, {E::Lost}, {E::Card, 1}, {E::Identified, 0, "CZ1"}},
         SessionState::Running, 2, 0},
        {"IncompleteDownloadIsReadAgain",
         true,
         true,
         {{E::OneReader},
          {E::Card, 1},
          {E::Identified, 0, "CZ1"},
          {E::RunIncomplete},
          {E::Lost},
          {E::Card, 1},
          {E::Identified, 0, "CZ1"}},
         SessionState::Running,
         2,
         0},
        {"CardWithoutANumberIsReadAgain", true, true,
         Inserted + Steps{{E::RunVerified}, {E::Uploaded}, {E::Lost}, {E::Card, 1}, {E::Identified}},
         SessionState::Running, 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Settings, AutoTable, testing::ValuesIn(autoCases), CaseName());

// Test keys can be made by anyone: only a download genuine up to the European roots, an expired
// certificate's warning included, goes without a person's answer.
TEST(AutoDownloadRule, SendsUnaskedOnlyWhatVerifiesUpToTheEuropeanRoots)
{
    // Each row gives the upload switch and a verification, and states whether the rule sends it
    // without asking.
    struct Case
    {
        bool upload;
        bool performed;
        Overall overall;
        bool expired;
        bool sends;
    };
    // Only the first two rows send: upload on, verification performed, and reaching the European
    // root, with or without the expiry date. A test root, a failure, a missing verification or a
    // switched-off upload never sends.
    const Case cases[] = {
            {true, true, Overall::VerifiedEuropeanRoot, false, true},
            {true, true, Overall::VerifiedEuropeanRoot, true, true},
            {true, true, Overall::VerifiedTestRoot, false, false},
            {true, true, Overall::VerifiedTestRoot, true, false},
            {true, true, Overall::Failed, false, false},
            {true, false, Overall::VerifiedEuropeanRoot, false, false},
            {false, true, Overall::VerifiedEuropeanRoot, false, false},
    };
    for (const Case &c : cases) {
        // A fresh rule for every row keeps one row's setting from carrying into the next.
        AutoDownload rule;
        rule.setUpload(c.upload);
        DownloadVerification verification;
        verification.performed = c.performed;
        verification.overall = c.overall;
        if (c.expired)
            verification.certificateExpiredOn = QDate(2023, 12, 31);
        // The streamed inputs name the failing row, since the rows have no names.
        EXPECT_EQ(rule.sendsUnasked(verification), c.sends)
                << c.upload << c.performed << static_cast<int>(c.overall) << c.expired;
    }
}

// No Driver is used here. The session goes straight from construction to a Complete run, and the
// test reads only the question that run produces.
TEST(SessionUploadQuestion, WarnsOnlyOfAFailedVerification)
{
    struct Case
    {
        bool performed;
        Overall overall;
        bool warning;
    };
    // The first row has a Failed overall that was never performed. It still gets no warning, so
    // the warning depends on the check having been made.
    for (const Case &c : {Case{false, Overall::Failed, false}, Case{true, Overall::Failed, true},
                          Case{true, Overall::VerifiedEuropeanRoot, false}}) {
        SessionController session;
        DownloadRunResult run;
        run.outcome = DownloadRunResult::Outcome::Complete;
        run.verification.performed = c.performed;
        run.verification.overall = c.overall;
        // The failed item is set in every row, but it appears in parentheses only in the warning
        // text.
        run.verification.failedItem = QStringLiteral("CA Certificate");
        session.runFinished(run);
        const UploadQuestion question = session.uploadQuestion();
        EXPECT_EQ(question.warning, c.warning);
        EXPECT_EQ(question.text,
                  c.warning ? QStringLiteral("Podpisy souboru nejsou ověřeny (CA Certificate).\n"
                                             "Odeslat soubor na server?")
                            : QStringLiteral("Odeslat soubor na server?"));
    }
}

} // namespace
