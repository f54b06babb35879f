#pragma once

// What a desk on a shared history keeps in its own SQLite file, and how it reaches the server. The
// file holds the downloads and cards recorded while the server could not be reached and, until
// the desk first reaches the server, the history the desk had before it was shared. Moving it in
// writes each row to the server once: a row the server already holds (the same desk, time, card
// and file) is not written again, whatever cut off an earlier move, and a row leaves the desk's
// file only once the server has it.

#include "history/HistoryStore.h"

#include <QString>

struct JournalMove
{
    int moved = 0; // downloads written to the server in this move
    int waiting = 0; // downloads still in the desk's file
    QString error; // why the move stopped; empty when everything went
};

JournalMove moveJournal(HistoryStore &local, HistoryStore &shared);
