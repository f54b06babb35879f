#include "history/HistoryLocation.h"

#include <QUrl>
#include <QUrlQuery>

HistoryLocation HistoryLocation::sqlite(QString path)
{
    HistoryLocation location;
    location.path = std::move(path);
    return location;
}

std::optional<HistoryLocation> HistoryLocation::fromSetting(const QString &setting, const QString &password,
                                                            const QString &sqlitePath, QString *error)
{
    // Blank or whitespace-only text selects SQLite, so clearing the setting falls back to the
    // desk's own file.
    const QString text = setting.trimmed();
    if (text.isEmpty())
        return sqlite(sqlitePath);
    // Fills error only when the caller asked for a reason, and always returns no location.
    const auto refuse = [error](const QString &why) -> std::optional<HistoryLocation> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    // Strict mode makes a malformed URI invalid instead of quietly repairing it, so it is refused
    // here rather than failing later when the connection opens.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
        return refuse(QStringLiteral("HistoryDatabase is not a postgresql:// address"));
    // The password is accepted only through its own argument; a URI carrying one would expose it
    // wherever the URI is shown.
    if (!url.password().isEmpty())
        return refuse(QStringLiteral("HistoryDatabase holds a password; it belongs in HistoryPassword"));
    HistoryLocation location;
    location.engine = Engine::Postgres;
    location.host = url.host();
    // When the URI names no port, -1 is kept, which leaves the choice to the driver's default.
    location.port = url.port(-1);
    // Drops the path's leading slash: "/history" gives the database name "history".
    location.database = url.path().mid(1);
    location.user = url.userName();
    location.password = password;
    const QUrlQuery query(url);
    // Query items are applied in order after the URI's own parts, so host, port, dbname or user
    // given here win. A repeated key takes its last value, except in parameters, where every
    // occurrence is kept.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("password"))
            return refuse(QStringLiteral("HistoryDatabase holds a password; it belongs in HistoryPassword"));
        // A socket folder given as host=/path (libpq's form for a server on this machine).
        if (key == QLatin1String("host"))
            location.host = value;
        else if (key == QLatin1String("port"))
            location.port = value.toInt();
        else if (key == QLatin1String("dbname"))
            location.database = value;
        else if (key == QLatin1String("user"))
            location.user = value;
        else
            location.parameters.emplace_back(key, value);
    }
    // The name may come from the path or from dbname; a URI with neither is refused.
    if (location.database.isEmpty())
        return refuse(QStringLiteral("HistoryDatabase names no database"));
    return location;
}

QString HistoryLocation::displayName() const
{
    if (engine == Engine::Sqlite)
        return path;
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    // A host starting with '/' is a socket folder, which cannot stand in a URI's authority. It is
    // moved to a host= query item instead, the same form fromSetting reads back.
    url.setHost(host.startsWith(u'/') ? QString() : host);
    url.setPort(port);
    url.setPath(u'/' + database);
    QUrlQuery query;
    if (host.startsWith(u'/'))
        query.addQueryItem(QStringLiteral("host"), host);
    // Only the stored parts are written back, and the password is not among them, so the text is
    // fit for the log.
    for (const auto &[key, value] : parameters)
        query.addQueryItem(key, value);
    url.setQuery(query);
    return url.toString();
}

QString HistoryLocation::connectOptions(int connectTimeoutSeconds) const
{
    QStringList options;
    QStringList given;
    for (const auto &[key, value] : parameters) {
        given << key;
        // Qt hands the options to libpq separated by spaces: a value with one is quoted.
        QString quoted = value;
        // Backslashes are doubled before quotes are escaped; in the other order the backslash
        // added for a quote would be doubled as well. The value a'b becomes 'a\'b'.
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
        options << QStringLiteral("%1='%2'").arg(key, quoted);
    }
    // A server that goes away in the middle of a statement (a cable pulled, a host powered off)
    // sends no reset: without these the statement would wait for the system's TCP timeout.
    const std::pair<const char *, QString> limits[] = {
            {"connect_timeout", QString::number(connectTimeoutSeconds)},
            {"keepalives_idle", QStringLiteral("5")},
            {"keepalives_interval", QStringLiteral("2")},
            {"keepalives_count", QStringLiteral("3")},
            {"tcp_user_timeout", QString::number(connectTimeoutSeconds * 2000)},
    };
    // A limit the URI already sets is not added a second time, so the user's own value stands.
    for (const auto &[key, value] : limits) {
        if (!given.contains(QLatin1String(key)))
            options << QStringLiteral("%1=%2").arg(QLatin1String(key), value);
    }
    // The QPSQL driver takes its connect options separated by semicolons.
    return options.join(u';');
}
