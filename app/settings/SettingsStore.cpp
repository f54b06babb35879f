/*
 * Maps StoredSettings to and from the Settings and Window sections of an IniFile. readSettings
 * loads the user's file once, decodes the credentials with DecodeSettingValue, and takes the two
 * history keys from the system-wide file where the user's file lacks them. writeSettings loads the
 * file again, sets each value through setValue (leaving out keys that would only repeat a default
 * or the administrator's value), and saves it as a whole, reporting the errno value in
 * SettingsWriteResult.
 */
#include "app/settings/SettingsStore.h"

#include "app/settings/IniFile.h"
#include "app/settings/SettingsCodec.h"
#include "upload/ProxySetting.h"

namespace {

const QString SettingsSection = QStringLiteral("Settings");
const QString WindowSection = QStringLiteral("Window");

// A missing key gives an empty string, which fails toInt, so -1; "12px" also gives -1.
int readPosition(const IniFile &ini, const QString &key)
{
    bool ok = false;
    const int position = ini.value(WindowSection, key, QString()).toInt(&ok, 10);
    return ok ? position : -1;
}

// readValue has trimmed the blanks already, so " 1 " is on; "true" or "yes" is off.
bool readSwitch(const IniFile &ini, QStringView key)
{
    return ini.value(SettingsSection, key, QString()) == u"1";
}

// An off switch that is not in the file is not added, so a file written with the defaults is not
// changed.
void writeSwitch(IniFile &ini, QStringView key, bool on)
{
    if (on || ini.value(SettingsSection, key).has_value())
        ini.setValue(SettingsSection, key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

// The history's keys: the user's own, else the administrator's for the whole PC.
struct HistoryKeys
{
    QString database;
    QString password;
};

// The fallback is used key by key and only when a key is absent. A present but empty
// "HistoryDatabase=" still wins and picks the local SQLite file even when the system file names a
// server.
HistoryKeys historyKeys(const IniFile &ini, const HistoryKeys &fallback)
{
    const std::optional<QString> password = ini.value(SettingsSection, u"HistoryPassword");
    return {ini.value(SettingsSection, u"HistoryDatabase").value_or(fallback.database),
            password ? DecodeSettingValue(*password) : fallback.password};
}

HistoryKeys systemHistoryKeys(const QString &systemFileName)
{
    // Without a system file name nothing is loaded and both keys are empty.
    if (systemFileName.isEmpty())
        return {};
    return historyKeys(IniFile::load(systemFileName), {});
}

} // namespace

StoredSettings readSettings(const QString &fileName, const QString &systemFileName)
{
    const IniFile ini = IniFile::load(fileName);
    StoredSettings settings;
    // A missing key decodes from an empty string, so the field is empty.
    settings.Company = DecodeSettingValue(ini.value(SettingsSection, u"Company", QString()));
    settings.User = DecodeSettingValue(ini.value(SettingsSection, u"User", QString()));
    settings.Password = DecodeSettingValue(ini.value(SettingsSection, u"Password", QString()));
    settings.CardReader = ini.value(SettingsSection, u"CardReader", QString());
    settings.Left = readPosition(ini, QStringLiteral("Left"));
    settings.Top = readPosition(ini, QStringLiteral("Top"));
    settings.FilePath = ini.value(SettingsSection, u"FilePath", QString());
    settings.AutoRead = readSwitch(ini, u"AutoRead");
    settings.AutoUpload = readSwitch(ini, u"AutoUpload");
    settings.AllReaders = readSwitch(ini, u"AllReaders");
    const HistoryKeys history = historyKeys(ini, systemHistoryKeys(systemFileName));
    settings.HistoryDatabase = history.database;
    settings.HistoryPassword = history.password;
    // The proxy address and its encoded password are kept under two keys and joined again here.
    settings.Proxy = JoinProxyPassword(ini.value(SettingsSection, u"Proxy", QString()),
                                       DecodeSettingValue(ini.value(SettingsSection, u"ProxyPassword", QString())));
    return settings;
}

SettingsWriteResult writeSettings(const QString &fileName, const StoredSettings &settings,
                                  const QString &systemFileName)
{
    // Read again rather than reuse the start-up copy: lines another program added meanwhile stay.
    IniFile ini = IniFile::load(fileName);
    // The return values are ignored: these constant section and key names always pass setValue's
    // name checks.
    ini.setValue(SettingsSection, u"Company", EncodeSettingValue(settings.Company));
    ini.setValue(SettingsSection, u"User", EncodeSettingValue(settings.User));
    ini.setValue(SettingsSection, u"Password", EncodeSettingValue(settings.Password));
    ini.setValue(SettingsSection, u"CardReader", settings.CardReader);
    ini.setValue(SettingsSection, u"FilePath", settings.FilePath);
    writeSwitch(ini, u"AutoRead", settings.AutoRead);
    writeSwitch(ini, u"AutoUpload", settings.AutoUpload);
    writeSwitch(ini, u"AllReaders", settings.AllReaders);
    const HistoryKeys system = systemHistoryKeys(systemFileName);
    // If the system file gives a server URI and the user kept it, the two match and the key is
    // absent, so nothing is written and a later change by the administrator still shows.
    if (ini.value(SettingsSection, u"HistoryDatabase") || settings.HistoryDatabase != system.database)
        ini.setValue(SettingsSection, u"HistoryDatabase", settings.HistoryDatabase);
    if (ini.value(SettingsSection, u"HistoryPassword") || settings.HistoryPassword != system.password)
        ini.setValue(SettingsSection, u"HistoryPassword", EncodeSettingValue(settings.HistoryPassword));
    const ProxyPasswordSplit proxy = SplitProxyPassword(settings.Proxy);
    if (!proxy.address.isEmpty() || ini.value(SettingsSection, u"Proxy"))
        ini.setValue(SettingsSection, u"Proxy", proxy.address);
    if (!proxy.password.isEmpty() || ini.value(SettingsSection, u"ProxyPassword"))
        ini.setValue(SettingsSection, u"ProxyPassword", EncodeSettingValue(proxy.password));
    // The position is always written, -1 included, so a position the platform chose is stored as
    // -1.
    ini.setValue(WindowSection, u"Left", QString::number(settings.Left));
    ini.setValue(WindowSection, u"Top", QString::number(settings.Top));

    SettingsWriteResult result;
    // save fills result.error with the errno value, and 0 when it succeeds.
    result.ok = ini.save(fileName, &result.error);
    if (!result.ok)
        result.errorText = QStringLiteral("Unable to write to ") + fileName;
    return result;
}
