#pragma once

// A link-time stand-in for the pcsc-lite functions the card layer calls. Tests script results and
// card answers and read back what was called. Every function may be called from several threads at
// once, each with its own context (a monitor and a card worker per reader).
//
// Two models of the readers; the first use of setCard(reader, ...), insertCard or removeCard
// switches from the first to the second until reset():
// - one card (the default): any reader connects to the global card, and each wait takes the next
//   queued StatusEvent whatever its records say;
// - per reader: each listed reader holds a card or is empty, connects and waits follow that, as
//   with pcsc-lite's daemon (see insertCard). Queued StatusEvents are not used in this model.

#include "card/WinSCard.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace FakePcsc {

struct Reply
{
    LONG result = SCARD_S_SUCCESS;
    std::vector<std::uint8_t> bytes; // response data followed by SW1 SW2
};

struct StatusEvent
{
    LONG result = SCARD_S_SUCCESS;
    DWORD eventState = 0; // of every watched reader
    // The reader list changed: the reader-list notification record gets CHANGED and the count.
    bool readersChanged = false;
};

using Card = std::function<Reply(const std::vector<std::uint8_t> &command)>;

// Everything is reset by reset(); the setters may be called while a monitor thread runs.
void reset();

void setEstablishResult(LONG result);
void setListResult(LONG result);
// Reader names; the multi-string with its terminators is built from them. rawList, when given,
// is returned as it stands (for odd listings). In the per-reader model a reader exists while the
// list names it, and the list's pseudo reader "\\\\?PnP?\\Notification" changes with it.
void setReaders(const std::vector<std::string> &names);
void setRawReaderList(const std::string &rawList);
void setConnectResult(LONG result, DWORD activeProtocol = SCARD_PROTOCOL_T0);
void setReconnectResult(LONG result);
// Called on every successful SCardReconnect that resets the card.
void setOnReset(std::function<void()> onReset);

// Answers of the card: scripted replies are used first, in order, whatever the reader; then the
// reader's own card function, else the global one, else 6D00.
void setCard(Card card);
void queueReply(Reply reply);

// The per-reader model. setCard puts a card in the reader as if it had been there from the start
// (present, no event counted; with a card already in, only its answers change). insertCard and
// removeCard are the events: the reader's state becomes SCARD_STATE_PRESENT or SCARD_STATE_EMPTY
// and its event counter (high 16 bits) goes up by one, as pcsc-lite counts them. A connect to a
// listed reader with no card fails with SCARD_E_NO_SMARTCARD, to an unlisted one with
// SCARD_E_UNKNOWN_READER; a connection made before its card was pulled gets SCARD_W_REMOVED_CARD
// from then on, until a reconnect to a card that is in again. An empty Card leaves the answers to
// the global card.
//
// SCardGetStatusChange in this model returns at once when a record's dwCurrentState differs from
// its reader's state (SCARD_STATE_UNAWARE always does; the counter is compared when the record
// carries one, as pcsc-lite does), filling every record's dwEventState and marking the changed
// ones SCARD_STATE_CHANGED. Otherwise it blocks until a reader's state changes, a cancel reaches it
// (SCARD_E_CANCELLED; as in the other model, a cancel with no wait in progress is lost) or its
// timeout passes (SCARD_E_TIMEOUT). The list's pseudo reader carries the number of readers in its
// high 16 bits, and a wait in progress also wakes for new names at the same count (one reader
// unplugged, another plugged in); a record naming an unlisted reader gives
// SCARD_E_UNKNOWN_READER. Records marked SCARD_STATE_IGNORE are left alone.
void setCard(const std::string &reader, Card card);
void insertCard(const std::string &reader, Card card);
void removeCard(const std::string &reader);

// Each SCardTransmit takes (command bytes + response bytes) x t of wall-clock time, spent without
// holding the fake's lock, so transmissions to different readers overlap as on separate readers.
// A new value applies to transmissions already under way (0 ends their wait); reset() sets 0.
void setLinkTimePerByte(std::chrono::nanoseconds t);

// The monitor's waits in the one-card model: each wait takes the next queued event; with none queued it blocks until a
// cancel arrives while it waits (a cancel with no wait in progress is lost, as in pcsc-lite) or an
// event is queued.
void queueStatusEvent(StatusEvent event);

std::vector<std::vector<std::uint8_t>> transmittedCommands(); // to every reader, in order
std::vector<std::vector<std::uint8_t>> transmittedCommands(const std::string &reader);
int transmitsOnTheLink(); // transmissions spending their link time now
std::vector<std::string> calls(); // function names in call order
int countCalls(const std::string &name);
int waitingCalls(); // waits in progress now
int openContexts();
int openCards(); // connections not yet disconnected

// Last arguments seen.
DWORD lastConnectShareMode();
DWORD lastConnectProtocols();
DWORD lastDisconnectDisposition();
SCARD_IO_REQUEST lastSendPci();
std::string lastConnectReader();

} // namespace FakePcsc
