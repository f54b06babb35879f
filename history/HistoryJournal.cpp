/*
 * Moves a desk's own journal onto the shared history in two passes: first the cards it has seen,
 * then its downloads from oldest to newest. Each row is written to the shared store before it is
 * removed from the local one, so a move cut off at any point leaves every row in at least one of
 * the two. The first failure stops the move, and the result always reports how many downloads are
 * still waiting locally.
 */
#include "history/HistoryJournal.h"

JournalMove moveJournal(HistoryStore &local, HistoryStore &shared)
{
    JournalMove move;
    // Every return goes through here, success included, so the waiting count is always read from
    // the local store after whatever was last removed.
    const auto stop = [&](const QString &error) {
        move.error = error;
        move.waiting = local.downloadCount().value;
        return move;
    };
    const StoreResult<std::vector<CardSeen>> cards = local.cardsSeen();
    if (!cards.ok())
        return stop(cards.error);
    for (const CardSeen &seen : cards.value) {
        // The card is noted on the server before it is removed locally, so a failure between the
        // two steps only repeats the upsert on the next move.
        if (const StoreStatus noted = shared.noteIdentified(seen.card, seen.lastSeenUtc); !noted.ok())
            return stop(noted.error);
        if (const StoreStatus removed = local.removeCard(seen.card); !removed.ok())
            return stop(removed.error);
    }
    StoreResult<std::vector<DownloadRecord>> rows = local.downloads();
    if (!rows.ok())
        return stop(rows.error);
    // Oldest first: the server's ids follow the order the downloads were made in.
    for (auto row = rows.value.rbegin(); row != rows.value.rend(); ++row) {
        // A row of a version before desks were recorded is this desk's.
        if (row->desk.isEmpty())
            row->desk = shared.desk();
        // A row already on the server, left there by a move cut off before its local removal, is
        // not inserted a second time.
        const StoreResult<bool> there = shared.hasDownload(*row);
        if (!there.ok())
            return stop(there.error);
        if (!there.value) {
            if (const StoreResult<qint64> written = shared.recordDownload(*row); !written.ok())
                return stop(written.error);
            ++move.moved;
        }
        // The row is removed here even when the server already had it, which is what clears the
        // rows left behind by an interrupted move.
        if (const StoreStatus removed = local.removeDownload(row->id); !removed.ok())
            return stop(removed.error);
    }
    // An empty error marks a move that went through to the end.
    return stop({});
}
