#include "history/CardExpiry.h"

#include "download/CzechDate.h"

namespace {

// "za 2 dny", "za 5 dní": Czech counts two to four with the plural, five and more with the genitive.
QString inDays(qint64 days)
{
    return QStringLiteral("za %1 %2").arg(days).arg(days <= 4 ? QStringLiteral("dny") : QStringLiteral("dní"));
}

} // namespace

ExpiryLine cardExpiryLine(const QDate &expiry, const QDateTime &now, const QTimeZone &zone)
{
    if (!expiry.isValid())
        return {};
    const qint64 daysLeft = now.toTimeZone(zone).date().daysTo(expiry);
    if (daysLeft > ExpiryNoticeDays)
        return {QStringLiteral("platnost karty do ") + czechDate(expiry), false};
    if (daysLeft < 0)
        return {QStringLiteral("platnost karty skončila ") + czechDate(expiry), true};
    if (daysLeft == 0)
        return {QStringLiteral("platnost karty končí dnes"), true};
    if (daysLeft == 1)
        return {QStringLiteral("platnost karty končí zítra"), true};
    return {QStringLiteral("platnost karty končí ") + inDays(daysLeft), true};
}
