#pragma once

// The values the program keeps in its settings file, read in one piece at start-up and written in
// one piece at shut-down.

#include <QString>

struct StoredSettings
{
    // The credentials as the user typed them; the file holds their encoded form.
    QString Company;
    QString User;
    QString Password;
    QString CardReader; // the reader's name as the PC/SC layer lists it
    QString FilePath; // the download folder; empty when none was saved
    int Left = -1; // -1: keep the position the platform chose
    int Top = -1;
    // A desk where drivers serve themselves: a card put in is read, and a download whose
    // signatures verify is sent, without a click. Stored as 0/1; anything but 1 is off.
    bool AutoRead = false;
    bool AutoUpload = false;
    // Every reader attached is watched, each card read side by side; off: the chosen reader.
    bool AllReaders = false;
    // Where the history lives: empty for this desk's SQLite file, else a postgresql:// URI of the
    // company's server, and its role's password (kept encoded as Password is; empty: libpq's
    // ~/.pgpass). An administrator sets both once for every user of a PC in the system-wide file,
    // which a user's own file overrides key by key.
    QString HistoryDatabase;
    QString HistoryPassword;
    // The office's HTTP proxy for uploads: empty for the environment's (https_proxy ...),
    // "direct" for none, else http://[user[:password]@]host:port. The file keeps the address in
    // Proxy= and its password apart in ProxyPassword=, encoded as Password is.
    QString Proxy;
};

// Never fails: a missing or damaged file, a missing entry and a "Left" or "Top" that is not a
// whole number all give the defaults above for what cannot be read. The history's two keys, when
// the user's file lacks them, come from systemFileName.
StoredSettings readSettings(const QString &fileName, const QString &systemFileName = {});

struct SettingsWriteResult
{
    bool ok = false;
    int error = 0; // errno value of the failed write
    QString errorText; // "Unable to write to " + the file's path, for the error display
};

// Writes the values, keeping every other line of the file. AutoRead, AutoUpload and AllReaders are written
// only when on or already in the file: a file written with the defaults stays as it always was.
// Proxy and ProxyPassword are written only when set or already in the file.
// The history's keys are written only when already in the file or different from what
// systemFileName gives: the administrator's value is never copied into the user's file, where it
// would hide a later change. The file is replaced as a whole or not at all: after a failure the
// previous file is still there, unchanged.
SettingsWriteResult writeSettings(const QString &fileName, const StoredSettings &settings,
                                  const QString &systemFileName = {});
