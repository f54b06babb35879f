/*
 * Formats a date in Czech style, with no leading zeros.
 */
#include "download/CzechDate.h"

QString czechDate(const QDate &date)
{
    return QStringLiteral("%1. %2. %3").arg(date.day()).arg(date.month()).arg(date.year());
}
