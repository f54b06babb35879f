/*
 * Test-facing setters and readers of the fake PC/SC layer. Each takes the shared mutex, then edits
 * or reads the detail::state that the SCard* entry points also use. Changes wake blocked entry
 * points through `changed` (card, status or list changes) or `linkChanged` (link time).
 * setCard(reader, ...), insertCard and removeCard switch the fake into the per-reader model by
 * setting state.perReader, and only reset() switches it back. The readers return values built
 * under the lock, so a test can read them while other threads are still calling in.
 */
#include "support/FakePcsc.h"
#include "support/FakePcscState.h"

#include <algorithm>

namespace FakePcsc {
namespace {

using detail::changed;
using detail::linkChanged;
using detail::mutex;
using detail::state;

// Shared body of setCard(reader, ...) and insertCard. It creates the slot if the reader has none,
// marks it present and installs the card. Only a counted insertion bumps the counter, which is
// kept to 16 bits because it is shifted into the high half of the event state (0xFFFF + 1 wraps to
// 0). A counted insertion into a reader that already holds a card still bumps the counter, so
// SCardTransmit then refuses connections made before it.
void placeCard(const std::string &reader, Card card, bool counted)
{
    std::lock_guard lock(mutex);
    state.perReader = true;
    detail::ReaderSlot &slot = state.slots[reader];
    if (counted)
        slot.eventCounter = (slot.eventCounter + 1) & 0xFFFF;
    slot.present = true;
    slot.card = std::move(card);
    // Wakes any per-reader SCardGetStatusChange so it looks at the slots again.
    changed.notify_all();
}

} // namespace

void reset()
{
    std::lock_guard lock(mutex);
    // Replaces every field at once, including perReader, slots, handles and queued replies;
    // onTheLink survives. Both condition variables are notified so blocked waits and link-time
    // sleeps re-check against the fresh state, and a link sleep now sees a per-byte time of 0 and
    // ends.
    state = detail::State{};
    changed.notify_all();
    linkChanged.notify_all();
}

void setEstablishResult(LONG result)
{
    std::lock_guard lock(mutex);
    state.establishResult = result;
}

void setListResult(LONG result)
{
    std::lock_guard lock(mutex);
    state.listResult = result;
}

// Each name is followed by a NUL and the list ends with one more, e.g. {"A", "B"} gives "A\0B\0\0"
// (5 chars). An empty vector gives a single NUL, which listedReaders reads as no readers.
void setReaders(const std::vector<std::string> &names)
{
    std::string list;
    for (const auto &name : names) {
        list += name;
        list += '\0';
    }
    list += '\0';
    setRawReaderList(list);
}

void setRawReaderList(const std::string &rawList)
{
    std::lock_guard lock(mutex);
    // The generation moves only on a real change, so rewriting the same list does not make a
    // per-reader wait report the notification record as changed.
    if (state.readerList != rawList)
        ++state.readerListGeneration;
    state.readerList = rawList;
    changed.notify_all();
}

void setConnectResult(LONG result, DWORD activeProtocol)
{
    std::lock_guard lock(mutex);
    state.connectResult = result;
    state.activeProtocol = activeProtocol;
}

void setReconnectResult(LONG result)
{
    std::lock_guard lock(mutex);
    state.reconnectResult = result;
}

void setOnReset(std::function<void()> onReset)
{
    std::lock_guard lock(mutex);
    state.onReset = std::move(onReset);
}

void setCard(Card card)
{
    std::lock_guard lock(mutex);
    state.card = std::move(card);
}

void setCard(const std::string &reader, Card card)
{
    placeCard(reader, std::move(card), false);
}

void insertCard(const std::string &reader, Card card)
{
    placeCard(reader, std::move(card), true);
}

// Removing from an empty or unknown reader still switches to the per-reader model and creates the
// slot, but counts no event and wakes no one.
void removeCard(const std::string &reader)
{
    std::lock_guard lock(mutex);
    state.perReader = true;
    detail::ReaderSlot &slot = state.slots[reader];
    if (slot.present) {
        slot.present = false;
        slot.card = nullptr;
        slot.eventCounter = (slot.eventCounter + 1) & 0xFFFF;
        changed.notify_all();
    }
}

void setLinkTimePerByte(std::chrono::nanoseconds t)
{
    std::lock_guard lock(mutex);
    state.linkTimePerByte = t;
    linkChanged.notify_all();
}

void queueReply(Reply reply)
{
    std::lock_guard lock(mutex);
    state.replies.push_back(std::move(reply));
}

void queueStatusEvent(StatusEvent event)
{
    std::lock_guard lock(mutex);
    state.statusEvents.push_back(event);
    changed.notify_all();
}

// Commands in transmit order across all readers; the reader names are dropped.
std::vector<std::vector<std::uint8_t>> transmittedCommands()
{
    std::lock_guard lock(mutex);
    std::vector<std::vector<std::uint8_t>> commands;
    for (const auto &[reader, command] : state.commands)
        commands.push_back(command);
    return commands;
}

std::vector<std::vector<std::uint8_t>> transmittedCommands(const std::string &reader)
{
    std::lock_guard lock(mutex);
    std::vector<std::vector<std::uint8_t>> commands;
    for (const auto &[to, command] : state.commands) {
        if (to == reader)
            commands.push_back(command);
    }
    return commands;
}

int transmitsOnTheLink()
{
    std::lock_guard lock(mutex);
    // Read under the lock because spendLinkTime changes the counter under the same mutex.
    return detail::onTheLink;
}

std::vector<std::string> calls()
{
    std::lock_guard lock(mutex);
    return state.calls;
}

int countCalls(const std::string &name)
{
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(state.calls.begin(), state.calls.end(), name));
}

// Sums the per-context counts that both wait paths raise before blocking and lower on return. A
// test can poll this to know a monitor is blocked before it cancels or changes a reader.
int waitingCalls()
{
    std::lock_guard lock(mutex);
    int count = 0;
    for (const auto &[context, waits] : state.waiting)
        count += waits;
    return count;
}

int openContexts()
{
    std::lock_guard lock(mutex);
    return static_cast<int>(state.contexts.size());
}

int openCards()
{
    std::lock_guard lock(mutex);
    return static_cast<int>(state.cards.size());
}

DWORD lastConnectShareMode()
{
    std::lock_guard lock(mutex);
    return state.shareMode;
}

DWORD lastConnectProtocols()
{
    std::lock_guard lock(mutex);
    return state.protocols;
}

DWORD lastDisconnectDisposition()
{
    std::lock_guard lock(mutex);
    return state.disposition;
}

SCARD_IO_REQUEST lastSendPci()
{
    std::lock_guard lock(mutex);
    return state.sendPci;
}

std::string lastConnectReader()
{
    std::lock_guard lock(mutex);
    return state.connectReader;
}

} // namespace FakePcsc
