#pragma once

// "korvan --due": the drivers whose next download is due within the days given, or overdue,
// across the whole history the settings name, for an office's cron job to mail. One line per
// card, tab-separated: card number, holder, last complete download (local date and desk), due date,
// days left (negative when overdue); a card never downloaded completely has "-" for the three
// and comes first; then by due date.

#include "history/HistoryStore.h"

#include <QDateTime>

#include <iosfwd>

// Prints the lines for the history in store; 0, or 2 with the reason on err when it cannot be read.
int printDueCards(HistoryStore &store, int days, const QDateTime &now, std::ostream &out, std::ostream &err);

// The whole command: the settings' history, read without changing it.
int runDueCommand(int days, std::ostream &out, std::ostream &err);
