#pragma once

// The card access unit: the program's only contact with the smart-card readers, as plain routines
// over unit-level state. pcsc-lite wants one context per thread, so that state is the calling
// thread's own: each card worker has its reader, its context, its card and its exchange area, and
// its card presence monitor waits on a context of its own on a thread of its own. Several workers
// serve several readers side by side.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace TachoCard {

inline constexpr std::size_t ApduBufferSize = 0x8000;

// The exchange area: a caller fills the command, calls TransmitCommand and reads the response
// before its next exchange.
extern thread_local std::uint32_t CommandLength;
extern thread_local std::uint32_t ResponseLength;
extern thread_local std::array<std::uint8_t, ApduBufferSize> CommandBuffer;
extern thread_local std::array<std::uint8_t, ApduBufferSize> ResponseBuffer;
extern thread_local std::uint16_t StatusWord;

// Where the calling thread's card log lines go; each card worker installs its own on its thread.
// Lines are plain ASCII.
using LogSink = std::function<void(const std::string &line)>;
void setLogSink(LogSink sink);
void CardLog(const std::string &text);

// Fills CommandBuffer and CommandLength.
void setCommand(std::initializer_list<std::uint8_t> bytes);

bool ListReaders(std::vector<std::string> &items);
// A worker that never listed the readers gets its context here, before it watches one.
bool EnsureContext();
bool ConnectCard();
bool IsCardConnected();
void TransmitCommand();
// The program is ending: every later command of every worker fails at once as a cancelled one, so
// that each run stops at its next command and writes what it read. Any thread may call it; it
// holds until ClearStopRequest (a new session starting).
void RequestStop();
void ClearStopRequest();
bool DisconnectCard();
// Disconnects and forgets the card: no later command goes to it, and IsCardConnected says so.
void ReleaseCard();
void ReleaseCardContext();

// Warm reset of the held connection (still exclusive, T=0): the card returns to its master file.
bool ResetCard();

// One notice of the monitor: the result of a wait and the reader's event state it left, taken
// together, so that a receiver that handles it late still sees what that wait saw. pcsc-lite
// counts the card insertions and removals of a reader in the high 16 bits of the event state.
struct CardNotice
{
    std::uint32_t result = 0;
    std::uint32_t eventState = 0;
    // The tag given to StartCardMonitor: tells the notices of one monitor from those of the one
    // it replaced.
    std::uint32_t monitor = 0;
    // The wait saw readers come or go (or a service that came back): the list is to be read
    // again.
    bool readersChanged = false;

    std::uint32_t eventCounter() const { return eventState >> 16; }
};

// Receives the monitor's notices. PostCardState is called on the monitor thread and must only
// hand the notice over to the receiver's own thread.
class CardStateReceiver
{
public:
    virtual void PostCardState(const CardNotice &notice) = 0;

protected:
    ~CardStateReceiver() = default;
};

// Watches the reader, and the reader list of the resource manager; with an empty name, only the
// list (no reader to watch yet).
bool StartCardMonitor(const std::string &readerName, CardStateReceiver *receiver, std::uint32_t monitorTag = 0);

// The reader that the monitor watches and ConnectCard connects to.
std::string currentReaderName();

} // namespace TachoCard
