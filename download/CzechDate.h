#pragma once

#include <QDate>
#include <QString>

// "12. 11. 2026": day, month and year without leading zeros, as Czech writes a date.
QString czechDate(const QDate &date);
