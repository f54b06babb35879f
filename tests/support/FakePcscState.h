#pragma once

// What the fake PC/SC functions share between the test's setters and the SCard* entry points.
// Everything here is guarded by `mutex`.

#include "support/FakePcsc.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace FakePcsc::detail {

// A reader as pcsc-lite's daemon sees it: whether a card sits in it and how many insertions and
// removals it has counted (the high 16 bits of its event state).
struct ReaderSlot
{
    bool present = false;
    DWORD eventCounter = 0;
    Card card; // empty: the global card answers
};

// A connection stays with the card that was in the reader when it was made: pulling that card
// ends it for good, even when another card goes in.
struct Connection
{
    std::string reader;
    DWORD insertion = 0; // the reader's event counter at connect time
};

struct State
{
    LONG establishResult = SCARD_S_SUCCESS;
    LONG listResult = SCARD_S_SUCCESS;
    std::string readerList{"Fake Reader 00 00\0\0", 19};
    // Bumped on every change of the list, so that a wait in progress notices a change that leaves
    // the count as it was (one reader gone, another come).
    unsigned readerListGeneration = 0;
    LONG connectResult = SCARD_S_SUCCESS;
    DWORD activeProtocol = SCARD_PROTOCOL_T0;
    LONG reconnectResult = SCARD_S_SUCCESS;
    std::function<void()> onReset;
    Card card;
    std::deque<Reply> replies;
    std::deque<StatusEvent> statusEvents;
    bool perReader = false; // a per-reader function was used: waits and connects follow the readers
    std::map<std::string, ReaderSlot> slots;
    std::chrono::nanoseconds linkTimePerByte{0};
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> commands; // reader, command
    std::vector<std::string> calls;
    std::set<SCARDCONTEXT> contexts;
    std::map<SCARDHANDLE, Connection> cards;
    std::map<SCARDCONTEXT, int> waiting;
    std::set<SCARDCONTEXT> cancelled;
    SCARDCONTEXT nextContext = 0x1000;
    SCARDHANDLE nextCard = 0x2000;
    DWORD shareMode = 0;
    DWORD protocols = 0;
    DWORD disposition = 0;
    SCARD_IO_REQUEST sendPci{};
    std::string connectReader;
};

extern std::mutex mutex;
extern std::condition_variable changed; // a status, a cancel or the reader list changed
extern std::condition_variable linkChanged; // the link time changed or the fake was reset
extern State state;
// Transmissions now spending their link time; outside State, since a reset must not lose count
// of those still under way.
extern int onTheLink;

std::vector<std::string> listedReaders();
DWORD readerEventState(const ReaderSlot &slot);

} // namespace FakePcsc::detail
