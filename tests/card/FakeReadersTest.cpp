// The fake PC/SC layer's per-reader model, which the readers' own monitors and workers run on:
// each reader's waits, cards and link on their own, from several threads at once.
#include "support/CaseName.h"
#include "support/FakePcsc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Shorthands for the PC/SC state bits the tests compare against.
constexpr DWORD Present = SCARD_STATE_PRESENT;
constexpr DWORD Empty = SCARD_STATE_EMPTY;
constexpr DWORD Changed = SCARD_STATE_CHANGED;
// Puts n in the upper 16 bits of a state word, where PC/SC keeps a reader's event counter:
// counter(2) is 0x20000.
constexpr DWORD counter(DWORD n)
{
    return n << 16;
}
// The PC/SC name for a wait on the reader list itself rather than on one reader.
constexpr const char *ReaderList = "\\\\?PnP?\\Notification";

// Polls the condition every millisecond and gives up after 5 s, returning false, so a missed
// wake-up fails the test instead of hanging it.
template<typename Condition>
bool waitFor(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A card that answers every command with length copies of first followed by 90 00: answering(0xA1)
// gives A1 90 00, and a length of 250 gives 252 bytes.
FakePcsc::Card answering(std::uint8_t first, std::size_t length = 1)
{
    return [=](const Bytes &) {
        Bytes bytes(length, first);
        bytes.insert(bytes.end(), {0x90, 0x00});
        return FakePcsc::Reply{SCARD_S_SUCCESS, bytes};
    };
}

SCARDCONTEXT establish()
{
    SCARDCONTEXT context = 0;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    return context;
}

struct Exchange
{
    LONG result = SCARD_S_SUCCESS;
    Bytes response;
};

// The response buffer is 300 bytes and is cut to the returned length on success or emptied on any
// failure, so a failed exchange compares as an empty response.
Exchange transmit(SCARDHANDLE card, const Bytes &command)
{
    Exchange exchange;
    exchange.response.resize(300);
    DWORD length = static_cast<DWORD>(exchange.response.size());
    const SCARD_IO_REQUEST pci{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
    exchange.result = SCardTransmit(card, &pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                    exchange.response.data(), &length);
    exchange.response.resize(exchange.result == SCARD_S_SUCCESS ? length : 0);
    return exchange;
}

// One reader's monitor: waits until cancelled, noting each state it was woken with.
class Watcher
{
public:
    // The thread starts in the constructor, so m_thread is declared last and every member run()
    // uses is built before it.
    explicit Watcher(const char *reader)
        : m_reader(reader)
        , m_thread([this] { run(); })
    { }
    // Joins the thread, so cancel() has to have ended the wait before the Watcher leaves scope, or
    // the join never returns.
    ~Watcher() { m_thread.join(); }
    // m_context is atomic because it is written on the watcher thread and read here on the test
    // thread.
    void cancel() { SCardCancel(m_context); }
    std::vector<DWORD> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    LONG lastResult()
    {
        std::lock_guard lock(m_mutex);
        return m_lastResult;
    }

private:
    // The first wait, from UNAWARE, returns at once with the current state; each later wait starts
    // from the last event state, so it blocks until the reader differs from that. Any failing
    // result, a cancel among them, is kept and ends the loop, and the context is then released.
    void run()
    {
        m_context = establish();
        SCARD_READERSTATE record{};
        record.szReader = m_reader;
        record.dwCurrentState = SCARD_STATE_UNAWARE;
        for (;;) {
            const LONG result = SCardGetStatusChange(m_context, INFINITE, &record, 1);
            std::lock_guard lock(m_mutex);
            m_lastResult = result;
            if (result != SCARD_S_SUCCESS)
                break;
            m_seen.push_back(record.dwEventState);
            // CHANGED is cleared because it only marks the report; leaving it in the current state
            // would count as a difference and wake the next wait at once.
            record.dwCurrentState = record.dwEventState & ~Changed;
        }
        SCardReleaseContext(m_context);
    }

    const char *m_reader;
    std::atomic<SCARDCONTEXT> m_context{0};
    std::mutex m_mutex;
    std::vector<DWORD> m_seen;
    LONG m_lastResult = SCARD_S_SUCCESS;
    std::thread m_thread;
};

// Readers A and B start with cards and C starts empty, so waits and connections can be compared
// across readers in both states.
class FakeReaders : public testing::Test
{
protected:
    void SetUp() override
    {
        FakePcsc::reset();
        FakePcsc::setReaders({"Reader A", "Reader B", "Reader C"});
        FakePcsc::setCard("Reader A", answering(0xA1));
        FakePcsc::setCard("Reader B", answering(0xB1));
    }
    void TearDown() override { FakePcsc::reset(); }
};

// A change of one reader wakes only the wait on that reader; its counter counts insertions and
// removals; a cancel ends only the wait of its own context.
TEST_F(FakeReaders, EachReadersWaitWakesOnlyForItsOwnReader)
{
    {
        Watcher a("Reader A");
        Watcher c("Reader C");
        // Two waiting calls means both watchers have got past their first, immediate wait and are
        // blocked.
        ASSERT_TRUE(waitFor([&] { return FakePcsc::waitingCalls() == 2; }));

        FakePcsc::removeCard("Reader A");
        // Each step waits for the watcher's new record and for both waits to be back in place, so
        // the next change cannot fall between two waits.
        ASSERT_TRUE(waitFor([&] { return a.seen().size() == 2 && FakePcsc::waitingCalls() == 2; }));
        FakePcsc::insertCard("Reader C", answering(0xC1));
        ASSERT_TRUE(waitFor([&] { return c.seen().size() == 2 && FakePcsc::waitingCalls() == 2; }));
        FakePcsc::insertCard("Reader A", answering(0xA2));
        ASSERT_TRUE(waitFor([&] { return a.seen().size() == 3 && FakePcsc::waitingCalls() == 2; }));

        a.cancel();
        ASSERT_TRUE(waitFor([&] { return a.lastResult() == SCARD_E_CANCELLED; }));
        // Cancelling A's context ended only A's wait; C's is still there.
        EXPECT_EQ(FakePcsc::waitingCalls(), 1);
        c.cancel();
        ASSERT_TRUE(waitFor([&] { return c.lastResult() == SCARD_E_CANCELLED; }));

        // The first wait, unaware, reports the state as it stands.
        EXPECT_EQ(
                a.seen(),
                (std::vector<DWORD>{Present | Changed, Empty | Changed | counter(1), Present | Changed | counter(2)}));
        // C's first record has counter 0 because nothing had happened to C before the insertion.
        EXPECT_EQ(c.seen(), (std::vector<DWORD>{Empty | Changed, Present | Changed | counter(1)}));
    }
    // Both watchers have been joined at the end of the scope, and each released its context.
    EXPECT_EQ(FakePcsc::openContexts(), 0);
}

struct LookCase
{
    const char *name;
    const char *reader;
    DWORD currentState;
    LONG expectedResult;
    DWORD expectedEventState;
};

// One look at the readers (timeout 0) after Reader A's card was pulled and put back (counter 2),
// with three readers listed.
class FakeReaderLook : public FakeReaders, public testing::WithParamInterface<LookCase>
{
};

// Reader A ends with counter 2 after one removal and one insertion; each case looks once with
// timeout 0 from its own current state.
TEST_P(FakeReaderLook, ReportsWhatDiffersFromTheCallersView)
{
    FakePcsc::removeCard("Reader A");
    FakePcsc::insertCard("Reader A", answering(0xA1));
    const LookCase &lookCase = GetParam();
    const SCARDCONTEXT context = establish();
    SCARD_READERSTATE record{};
    record.szReader = lookCase.reader;
    record.dwCurrentState = lookCase.currentState;
    EXPECT_EQ(SCardGetStatusChange(context, 0, &record, 1), lookCase.expectedResult);
    // An unknown reader leaves the event state unchecked.
    if (lookCase.expectedResult != SCARD_E_UNKNOWN_READER) {
        EXPECT_EQ(record.dwEventState, lookCase.expectedEventState);
    }
}

// Success with CHANGED comes only when the caller's presence or counter differs; a zero counter in
// the caller's view (PresenceWithoutCounter) is not treated as behind. The reader list counter
// here is 3, with three readers listed.
INSTANTIATE_TEST_SUITE_P(
        Cases, FakeReaderLook,
        testing::Values(LookCase{"Unaware", "Reader A", SCARD_STATE_UNAWARE, SCARD_S_SUCCESS,
                                 Present | Changed | counter(2)},
                        LookCase{"UpToDate", "Reader A", Present | counter(2), SCARD_E_TIMEOUT, Present | counter(2)},
                        LookCase{"CounterBehind", "Reader A", Present | counter(1), SCARD_S_SUCCESS,
                                 Present | Changed | counter(2)},
                        LookCase{"PresenceWithoutCounter", "Reader A", Present, SCARD_E_TIMEOUT, Present | counter(2)},
                        LookCase{"ThinksEmpty", "Reader B", Empty, SCARD_S_SUCCESS, Present | Changed},
                        LookCase{"UnknownReader", "Reader Z", Empty, SCARD_E_UNKNOWN_READER, 0},
                        LookCase{"ListCountBehind", ReaderList, counter(2), SCARD_S_SUCCESS, Changed | counter(3)},
                        LookCase{"ListUpToDate", ReaderList, counter(3), SCARD_E_TIMEOUT, counter(3)}),
        CaseName());

// A reader unplugged while another is plugged in leaves the count as it was: the wait still wakes.
TEST_F(FakeReaders, TheReaderListWakesAWaitWhenItsNamesChange)
{
    // The waiter starts from the list counter 3; swapping C for D keeps three readers, and the
    // wait still returns CHANGED with counter 3.
    const SCARDCONTEXT context = establish();
    SCARD_READERSTATE record{};
    record.szReader = ReaderList;
    record.dwCurrentState = counter(3);
    LONG result = SCARD_S_SUCCESS;
    // result and record are written on the waiter thread and read only after the join.
    std::thread waiter([&] { result = SCardGetStatusChange(context, INFINITE, &record, 1); });
    ASSERT_TRUE(waitFor([] { return FakePcsc::waitingCalls() == 1; }));
    FakePcsc::setReaders({"Reader A", "Reader B", "Reader D"});
    waiter.join();
    EXPECT_EQ(result, SCARD_S_SUCCESS);
    EXPECT_EQ(record.dwEventState, Changed | counter(3));
}

TEST_F(FakeReaders, TransmitsGoToTheCardInTheConnectedReader)
{
    const SCARDCONTEXT context = establish();
    SCARDHANDLE a = 0;
    SCARDHANDLE b = 0;
    SCARDHANDLE other = 0;
    DWORD protocol = 0;
    // One context holds two exclusive connections at once, one per reader.
    ASSERT_EQ(SCardConnect(context, "Reader A", SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, &a, &protocol),
              SCARD_S_SUCCESS);
    ASSERT_EQ(SCardConnect(context, "Reader B", SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, &b, &protocol),
              SCARD_S_SUCCESS);
    // Reader C is listed but empty, and Reader Z is not listed; the two failures differ.
    EXPECT_EQ(SCardConnect(context, "Reader C", SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, &other, &protocol),
              SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(SCardConnect(context, "Reader Z", SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, &other, &protocol),
              SCARD_E_UNKNOWN_READER);

    EXPECT_EQ(transmit(b, {0x00, 0xB0, 0x00, 0x00, 0x01}).response, (Bytes{0xB1, 0x90, 0x00}));
    EXPECT_EQ(transmit(a, {0x00, 0xA4, 0x02, 0x0C}).response, (Bytes{0xA1, 0x90, 0x00}));
    // Commands are logged per reader, and the call without a reader returns all of them, two here.
    EXPECT_EQ(FakePcsc::transmittedCommands("Reader A"), (std::vector<Bytes>{{0x00, 0xA4, 0x02, 0x0C}}));
    EXPECT_EQ(FakePcsc::transmittedCommands("Reader B"), (std::vector<Bytes>{{0x00, 0xB0, 0x00, 0x00, 0x01}}));
    EXPECT_EQ(FakePcsc::transmittedCommands().size(), 2u);

    // A connection to a pulled card is dead even once another card is in; a reconnect reaches the
    // new one, or the global card when the new one brings no answers of its own.
    FakePcsc::removeCard("Reader A");
    // After the pull, the old handle fails even once a card is back in the reader.
    EXPECT_EQ(transmit(a, {0x00, 0xB0, 0x00, 0x00, 0x01}).result, SCARD_W_REMOVED_CARD);
    FakePcsc::setCard(answering(0x60));
    // The inserted card brings no answers, so after the reconnect the global card set just before
    // answers with 60 90 00.
    FakePcsc::insertCard("Reader A", {});
    EXPECT_EQ(transmit(a, {0x00, 0xB0, 0x00, 0x00, 0x01}).result, SCARD_W_REMOVED_CARD);
    ASSERT_EQ(SCardReconnect(a, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, SCARD_LEAVE_CARD, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(transmit(a, {0x00, 0xB0, 0x00, 0x00, 0x01}).response, (Bytes{0x60, 0x90, 0x00}));
    EXPECT_EQ(transmit(b, {0x00, 0xB0, 0x00, 0x00, 0x01}).response, (Bytes{0xB1, 0x90, 0x00}));
    SCardReleaseContext(context);
}

// Two readers' downloads go side by side: while one transmission spends its link time, the other
// gets through to its card and onto its own link.
TEST_F(FakeReaders, LinkTimeOfOneReaderDoesNotHoldUpAnother)
{
    // Both cards answer 250 bytes, matching the Le of 0xFA in the command, so each response is 252
    // bytes.
    FakePcsc::setCard("Reader A", answering(0xA1, 250));
    FakePcsc::setCard("Reader B", answering(0xB1, 250));
    // Far longer than any test runs: the transmissions end when the link time is set back to 0.
    FakePcsc::setLinkTimePerByte(1s);
    Exchange fromA;
    Exchange fromB;
    auto download = [](const char *reader, Exchange &exchange) {
        const SCARDCONTEXT context = establish();
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        if (SCardConnect(context, reader, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0, &card, &protocol)
            == SCARD_S_SUCCESS)
            exchange = transmit(card, {0x00, 0xB0, 0x00, 0x00, 0xFA});
        SCardReleaseContext(context);
    };
    std::thread a(download, "Reader A", std::ref(fromA));
    // A must be on the link before B starts, so a count of 2 proves the two transmissions
    // overlapped rather than followed each other.
    ASSERT_TRUE(waitFor([] { return FakePcsc::transmitsOnTheLink() == 1; }));
    std::thread b(download, "Reader B", std::ref(fromB));
    // The result is kept instead of asserted, so the link time is set back and both threads are
    // joined even on failure; an early return with joinable threads would call std::terminate.
    const bool overlapped = waitFor([] { return FakePcsc::transmitsOnTheLink() == 2; });
    FakePcsc::setLinkTimePerByte(0ns);
    a.join();
    b.join();
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(fromA.response.size(), 252u);
    EXPECT_EQ(fromA.response.front(), 0xA1);
    EXPECT_EQ(fromB.response.front(), 0xB1);
    // Both transmissions have left the link once their threads are joined.
    EXPECT_EQ(FakePcsc::transmitsOnTheLink(), 0);
}

} // namespace
