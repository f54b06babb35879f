#pragma once

#include "history/CardExpiry.h"

#include <QString>

// The card tab's lines under the holder of the card just identified: its history (the last
// complete download, whether it is due) and its own expiry. Either may be empty: the history when
// the database cannot be used, the expiry when the card records none.
struct CardLines
{
    QString history;
    ExpiryLine expiry;

    friend bool operator==(const CardLines &, const CardLines &) = default;
};
