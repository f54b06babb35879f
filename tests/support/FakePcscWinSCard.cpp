// The SCard* entry points of the fake, standing in for pcsc-lite's at link time.
#include "support/FakePcscState.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace FakePcsc::detail {

// Defined beside the entry points on purpose: a test that links the fake from a static library
// pulls this object in through the setters it calls, so the SCard* symbols are there before the
// card layer asks for them.

std::mutex mutex;
std::condition_variable changed;
std::condition_variable linkChanged;
State state;
int onTheLink = 0;

// Splits state.readerList at its NULs and stops at the first empty name (the double NUL) or at the
// end. A list without its final terminator still yields its last name, because find's npos is
// clamped to the size. For example, "A\0B\0\0" gives {"A", "B"}. The caller must hold the mutex.
std::vector<std::string> listedReaders()
{
    std::vector<std::string> names;
    std::size_t at = 0;
    const std::string &list = state.readerList;
    while (at < list.size() && list[at] != '\0') {
        const std::size_t end = std::min(list.find('\0', at), list.size());
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// For example, a counter of 3 with a card in gives 0x30000 | SCARD_STATE_PRESENT.
DWORD readerEventState(const ReaderSlot &slot)
{
    return (slot.eventCounter << 16) | (slot.present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
}

} // namespace FakePcsc::detail

using FakePcsc::detail::changed;
using FakePcsc::detail::linkChanged;
using FakePcsc::detail::mutex;
using FakePcsc::detail::state;

namespace {

constexpr const char *ReaderListNotification = "\\\\?PnP?\\Notification";
constexpr DWORD Changed = SCARD_STATE_CHANGED;

// Every caller already holds the mutex, so the call log keeps the order in which calls took the
// lock.
void record(const char *name)
{
    state.calls.emplace_back(name);
}

// pcsc-lite's rule for "the caller's view is out of date": it compares the counter only when the
// caller passes one, and the presence bits the caller claims.
bool differs(DWORD current, DWORD event)
{
    if (current == SCARD_STATE_UNAWARE)
        return true;
    // The counter is compared only when the caller sent one. A current 0x20000|EMPTY against an
    // event 0x30000|EMPTY differs, while a plain EMPTY against the same event does not.
    if ((current >> 16) != 0 && (current >> 16) != (event >> 16))
        return true;
    if ((current & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) != 0)
        return true;
    const bool present = (event & SCARD_STATE_PRESENT) != 0;
    // Presence is judged only against the bit the caller claims, so a current state with neither
    // PRESENT nor EMPTY set (and no counter, UNKNOWN or UNAVAILABLE) never counts as changed.
    return (present && (current & SCARD_STATE_EMPTY) != 0) || (!present && (current & SCARD_STATE_PRESENT) != 0);
}

// One pass over the records: fills every dwEventState and tells whether any changed, or the
// failure that refuses the whole wait.
std::optional<LONG> look(SCARD_READERSTATE *records, DWORD count, unsigned generationAtStart, bool &anyChanged)
{
    const std::vector<std::string> readers = FakePcsc::detail::listedReaders();
    anyChanged = false;
    for (DWORD i = 0; i < count; ++i) {
        SCARD_READERSTATE &record = records[i];
        // Ignored records keep whatever dwEventState they had.
        if ((record.dwCurrentState & SCARD_STATE_IGNORE) != 0)
            continue;
        if (std::strcmp(record.szReader, ReaderListNotification) == 0) {
            const auto readerCount = static_cast<DWORD>(readers.size());
            // The notification record changes when the caller is unaware, when its high bits
            // differ from the listed count, or when the list was rewritten since the wait began.
            // For example, with two readers and a current 0x20000, the event is 0x20000 without
            // CHANGED unless the generation moved.
            const bool listChanged = record.dwCurrentState == SCARD_STATE_UNAWARE
                    || (record.dwCurrentState >> 16) != readerCount || state.readerListGeneration != generationAtStart;
            record.dwEventState = (readerCount << 16) | (listChanged ? Changed : 0);
            anyChanged = anyChanged || listChanged;
            continue;
        }
        // An unlisted name fails the whole wait; records before it have already been filled.
        if (std::find(readers.begin(), readers.end(), record.szReader) == readers.end())
            return SCARD_E_UNKNOWN_READER;
        // operator[] creates an empty slot for a listed reader that never got a card, so it reads
        // as EMPTY with counter 0.
        const DWORD event = FakePcsc::detail::readerEventState(state.slots[record.szReader]);
        const bool readerChanged = differs(record.dwCurrentState, event);
        record.dwEventState = event | (readerChanged ? Changed : 0);
        anyChanged = anyChanged || readerChanged;
    }
    return std::nullopt;
}

// Called with the lock held; the condition-variable waits release it while blocked. Each pass
// checks for a cancel, then looks at the records, and returns on a change or a failure, otherwise
// it blocks again. Any notify on `changed`, even one about another reader, causes a fresh pass.
LONG waitPerReader(std::unique_lock<std::mutex> &lock, SCARDCONTEXT hContext, DWORD dwTimeout,
                   SCARD_READERSTATE *records, DWORD count)
{
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (dwTimeout != INFINITE)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout);
    // The generation is captured once per call, so a list rewrite during this wait counts even if
    // the count stays equal. The next call starts from the new generation.
    const unsigned generationAtStart = state.readerListGeneration;
    // The wait is counted under the lock before the first block, so a cancel from SCardCancel
    // after this point finds it and is not lost.
    ++state.waiting[hContext];
    changed.notify_all();
    LONG result = SCARD_S_SUCCESS;
    for (;;) {
        bool anyChanged = false;
        // A cancel is checked before any change, so it wins when both arrive in one wakeup. The
        // records are still filled, but CHANGED is cleared so the caller does not act on them.
        if (state.cancelled.erase(hContext)) {
            look(records, count, generationAtStart, anyChanged);
            for (DWORD i = 0; i < count; ++i)
                records[i].dwEventState &= ~Changed;
            result = SCARD_E_CANCELLED;
            break;
        }
        if (const auto failure = look(records, count, generationAtStart, anyChanged)) {
            result = *failure;
            break;
        }
        if (anyChanged)
            break;
        // With INFINITE only notifications end the block; a spurious wakeup just makes another
        // pass.
        if (!deadline) {
            changed.wait(lock);
        } else if (changed.wait_until(lock, *deadline) == std::cv_status::timeout) {
            // One last look at the deadline, so a change that landed just then is reported as
            // success rather than a timeout.
            look(records, count, generationAtStart, anyChanged);
            result = anyChanged ? SCARD_S_SUCCESS : SCARD_E_TIMEOUT;
            break;
        }
    }
    // Reached on every exit from the loop, including failures and cancels.
    --state.waiting[hContext];
    return result;
}

// The card moves bytes at the reader's pace: other readers' transmissions go on meanwhile, so the
// lock is released for the wait (a condition variable's wait gives it up).
void spendLinkTime(std::size_t bytes)
{
    // With no per-byte time the transmission returns at once and is never counted on the link.
    std::unique_lock lock(mutex);
    if (state.linkTimePerByte == std::chrono::nanoseconds::zero())
        return;
    const auto start = std::chrono::steady_clock::now();
    ++FakePcsc::detail::onTheLink;
    for (;;) {
        // The end is recomputed from the current per-byte time on each pass, so setLinkTimePerByte
        // stretches or shortens a sleep already under way. For example, 10 bytes at 1 ms end at
        // start + 10 ms, and a change to 0 makes the end equal to start.
        const auto end = start + state.linkTimePerByte * static_cast<std::int64_t>(bytes);
        if (std::chrono::steady_clock::now() >= end)
            break;
        // wait_until gives up the mutex, so other readers' transmissions and the test's setters
        // run meanwhile.
        linkChanged.wait_until(lock, end);
    }
    --FakePcsc::detail::onTheLink;
}

} // namespace

extern "C" {

// Contexts are numbered upward from 0x1000 and are not reused until reset() restarts the
// numbering.
LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext)
{
    std::lock_guard lock(mutex);
    record("SCardEstablishContext");
    if (state.establishResult != SCARD_S_SUCCESS)
        return state.establishResult;
    *phContext = state.nextContext++;
    state.contexts.insert(*phContext);
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT hContext)
{
    std::lock_guard lock(mutex);
    record("SCardReleaseContext");
    return state.contexts.erase(hContext) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG SCardIsValidContext(SCARDCONTEXT hContext)
{
    std::lock_guard lock(mutex);
    return state.contexts.count(hContext) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

// The usual two-call pattern: a null buffer asks for the size, and a buffer too small gets the
// needed size with SCARD_E_INSUFFICIENT_BUFFER. The size counts every NUL, e.g. 19 for the default
// one-reader list.
LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders)
{
    std::lock_guard lock(mutex);
    record("SCardListReaders");
    // The context is checked before the scripted result, so a scripted failure reaches only valid
    // contexts.
    if (!state.contexts.count(hContext))
        return SCARD_E_INVALID_HANDLE;
    if (state.listResult != SCARD_S_SUCCESS)
        return state.listResult;
    const auto needed = static_cast<DWORD>(state.readerList.size());
    if (mszReaders == nullptr) {
        *pcchReaders = needed;
        return SCARD_S_SUCCESS;
    }
    if (needed > *pcchReaders) {
        *pcchReaders = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(mszReaders, state.readerList.data(), needed);
    *pcchReaders = needed;
    return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                  LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol)
{
    std::lock_guard lock(mutex);
    record("SCardConnect");
    // The last-argument fields are stored before any check, so even a refused connect shows what
    // it asked for.
    state.shareMode = dwShareMode;
    state.protocols = dwPreferredProtocols;
    state.connectReader = szReader ? szReader : "";
    if (!state.contexts.count(hContext))
        return SCARD_E_INVALID_HANDLE;
    // A scripted connect result applies in both models and comes before the per-reader checks.
    if (state.connectResult != SCARD_S_SUCCESS)
        return state.connectResult;
    DWORD insertion = 0;
    if (state.perReader) {
        const auto readers = FakePcsc::detail::listedReaders();
        if (std::find(readers.begin(), readers.end(), state.connectReader) == readers.end())
            return SCARD_E_UNKNOWN_READER;
        const FakePcsc::detail::ReaderSlot &slot = state.slots[state.connectReader];
        if (!slot.present)
            return SCARD_E_NO_SMARTCARD;
        // The reader's counter at this moment ties the handle to this insertion; SCardTransmit
        // compares against it.
        insertion = slot.eventCounter;
    }
    *phCard = state.nextCard++;
    state.cards[*phCard] = {state.connectReader, insertion};
    *pdwActiveProtocol = state.activeProtocol;
    return SCARD_S_SUCCESS;
}

// A reconnect moves the handle to the reader's current insertion, so after a card was pulled and
// another inserted the handle works again. onReset is copied under the lock and called after the
// lock is released, so the callback can call the fake's setters without deadlocking on the
// non-recursive mutex.
LONG SCardReconnect(SCARDHANDLE hCard, DWORD, DWORD, DWORD dwInitialization, LPDWORD pdwActiveProtocol)
{
    std::function<void()> onReset;
    {
        std::lock_guard lock(mutex);
        record("SCardReconnect");
        const auto connection = state.cards.find(hCard);
        if (connection == state.cards.end())
            return SCARD_E_INVALID_HANDLE;
        if (state.reconnectResult != SCARD_S_SUCCESS)
            return state.reconnectResult;
        if (state.perReader) {
            const FakePcsc::detail::ReaderSlot &slot = state.slots[connection->second.reader];
            if (!slot.present)
                return SCARD_E_NO_SMARTCARD;
            connection->second.insertion = slot.eventCounter;
        }
        *pdwActiveProtocol = state.activeProtocol;
        if (dwInitialization == SCARD_RESET_CARD)
            onReset = state.onReset;
    }
    if (onReset)
        onReset();
    return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition)
{
    std::lock_guard lock(mutex);
    record("SCardDisconnect");
    // The disposition is stored even when the handle is unknown.
    state.disposition = dwDisposition;
    return state.cards.erase(hCard) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

// The lock covers logging, the handle and insertion checks, recording the command and choosing the
// answer. The card function and the link time run outside the lock, so different readers overlap
// and a card function may itself call the fake. Scripted replies come before any card function, in
// queue order, whatever the reader.
LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST *pioSendPci, LPCBYTE pbSendBuffer, DWORD cbSendLength,
                   SCARD_IO_REQUEST *, LPBYTE pbRecvBuffer, LPDWORD pcbRecvLength)
{
    FakePcsc::Card card;
    std::vector<std::uint8_t> command(pbSendBuffer, pbSendBuffer + cbSendLength);
    FakePcsc::Reply reply;
    bool scripted = false;
    {
        std::lock_guard lock(mutex);
        record("SCardTransmit");
        state.sendPci = *pioSendPci;
        const auto connection = state.cards.find(hCard);
        if (connection == state.cards.end())
            return SCARD_E_INVALID_HANDLE;
        const std::string &reader = connection->second.reader;
        if (state.perReader) {
            const FakePcsc::detail::ReaderSlot &slot = state.slots[reader];
            // A counter that moved since connect means the card was pulled (and perhaps another
            // inserted); this holds until SCardReconnect.
            if (!slot.present || slot.eventCounter != connection->second.insertion)
                return SCARD_W_REMOVED_CARD;
        }
        // The command is logged only once the checks pass, so a removed-card failure leaves no
        // entry, while a scripted error reply does.
        state.commands.emplace_back(reader, command);
        if (!state.replies.empty()) {
            reply = std::move(state.replies.front());
            state.replies.pop_front();
            scripted = true;
        } else {
            const auto slot = state.slots.find(reader);
            card = slot != state.slots.end() && slot->second.card ? slot->second.card : state.card;
        }
    }
    if (!scripted)
        reply = card ? card(command) : FakePcsc::Reply{SCARD_S_SUCCESS, {0x6D, 0x00}};
    // Link time is spent for both directions even when the reply carries an error result.
    spendLinkTime(command.size() + reply.bytes.size());
    if (reply.result != SCARD_S_SUCCESS)
        return reply.result;
    // When the buffer is too small, nothing is copied and *pcbRecvLength keeps the caller's value.
    if (reply.bytes.size() > *pcbRecvLength)
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::copy(reply.bytes.begin(), reply.bytes.end(), pbRecvBuffer);
    *pcbRecvLength = static_cast<DWORD>(reply.bytes.size());
    return SCARD_S_SUCCESS;
}

// The one-card model ignores dwTimeout and the records' current states. It blocks until an event
// is queued or a cancel reaches this context.
LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE *rgReaderStates, DWORD cReaders)
{
    std::unique_lock lock(mutex);
    record("SCardGetStatusChange");
    if (!state.contexts.count(hContext))
        return SCARD_E_INVALID_HANDLE;
    if (state.perReader)
        return waitPerReader(lock, hContext, dwTimeout, rgReaderStates, cReaders);
    ++state.waiting[hContext];
    changed.notify_all();
    // The predicate form survives spurious wakeups. If a cancel and an event are both pending, the
    // cancel wins below and the event stays queued for the next wait.
    changed.wait(lock, [&] { return !state.statusEvents.empty() || state.cancelled.count(hContext); });
    --state.waiting[hContext];
    if (state.cancelled.erase(hContext)) {
        for (DWORD i = 0; i < cReaders; ++i)
            rgReaderStates[i].dwEventState &= ~Changed;
        return SCARD_E_CANCELLED;
    }
    const FakePcsc::StatusEvent event = state.statusEvents.front();
    state.statusEvents.pop_front();
    for (DWORD i = 0; i < cReaders; ++i) {
        SCARD_READERSTATE &readerState = rgReaderStates[i];
        // Real readers get the event's state verbatim, with whatever CHANGED bit it carries.
        if (std::strcmp(readerState.szReader, ReaderListNotification) != 0)
            readerState.dwEventState = event.eventState;
        else if (event.readersChanged)
            readerState.dwEventState = (((readerState.dwCurrentState >> 16) + 1) << 16) | Changed;
        else
            readerState.dwEventState = readerState.dwCurrentState & ~Changed;
    }
    // The records are filled before the result is returned, so a scripted failure still leaves
    // event states behind.
    return event.result;
}

LONG SCardCancel(SCARDCONTEXT hContext)
{
    std::lock_guard lock(mutex);
    record("SCardCancel");
    if (!state.contexts.count(hContext))
        return SCARD_E_INVALID_HANDLE;
    // As in pcsc-lite: only a wait in progress at this instant is cut short.
    if (state.waiting[hContext] > 0) {
        // The set holds one mark per context, and the first wait that erases it takes it. With
        // several waits in progress on one context, only one of them returns SCARD_E_CANCELLED.
        state.cancelled.insert(hContext);
        changed.notify_all();
    }
    return SCARD_S_SUCCESS;
}

} // extern "C"
