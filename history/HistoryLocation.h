#pragma once

// Where the history lives: the embedded SQLite file of this desk (the default), or a PostgreSQL
// server that every desk of the company shares, named by a libpq URI such as
// postgresql://korvan@db.firma.cz:5432/korvan?sslmode=verify-full. The password is kept apart
// from the URI, so that the URI can be logged; without one, libpq's ~/.pgpass (or PGPASSFILE)
// gives it.

#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct HistoryLocation
{
    enum class Engine { Sqlite, Postgres };

    Engine engine = Engine::Sqlite;
    // The SQLite file.
    QString path;
    // The server's parts, taken from the URI.
    QString host;
    int port = -1;
    QString database;
    QString user;
    QString password;
    // The URI's query (sslmode, sslrootcert, connect_timeout, ...), in libpq's key=value form.
    std::vector<std::pair<QString, QString>> parameters;

    static HistoryLocation sqlite(QString path);
    // The setting as written: empty for the SQLite file at sqlitePath, else a postgresql:// or
    // postgres:// URI. None, with the reason in error, when the URI cannot be used; a password
    // inside the URI is refused too, as it would end up in the log.
    static std::optional<HistoryLocation> fromSetting(const QString &setting, const QString &password,
                                                      const QString &sqlitePath, QString *error = nullptr);

    bool isShared() const { return engine == Engine::Postgres; }
    // The file's path, or the URI without any password: what the log and Nastavení show.
    QString displayName() const;
    // libpq's options beside host, port, database, user and password, as Qt's QPSQL driver takes
    // them; a limit on connecting is added unless the URI gives one.
    QString connectOptions(int connectTimeoutSeconds) const;
};
