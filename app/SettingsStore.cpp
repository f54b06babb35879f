/*
 * Loads and saves the stored settings in an ini file with two sections, one for the settings
 * proper and one for the window position. readSettings fills a StoredSettings from a single load,
 * while writeSettings loads the file afresh, overwrites only the keys it knows and saves,
 * reporting whether the save worked. The company, user and password pass through the settings
 * codec both ways, so what writeSettings stores reads back the same through readSettings; the card
 * reader and file path are stored as they are.
 */
#include "app/SettingsStore.h"

#include "app/IniFile.h"
#include "app/SettingsCodec.h"

namespace {

const QString SettingsSection = QStringLiteral("Settings");
const QString WindowSection = QStringLiteral("Window");

// An absent key or a value that is not a base-10 whole number gives -1, so both "" and "12px" read
// as -1.
int readPosition(const IniFile &ini, const QString &key)
{
    bool ok = false;
    const int position = ini.value(WindowSection, key, QString()).toInt(&ok, 10);
    return ok ? position : -1;
}

// Only the exact text "1" is on; "0", "true" or a missing key all read as off.
bool readSwitch(const IniFile &ini, QStringView key)
{
    return ini.value(SettingsSection, key, QString()) == u"1";
}

// An off switch is written only when its key is already in the file: a file that never had
// AutoRead gets no "AutoRead=0", while an existing "1" turns into "0".
void writeSwitch(IniFile &ini, QStringView key, bool on)
{
    if (on || ini.value(SettingsSection, key).has_value())
        ini.setValue(SettingsSection, key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace

StoredSettings readSettings(const QString &fileName)
{
    const IniFile ini = IniFile::load(fileName);
    StoredSettings settings;
    settings.Company = DecodeSettingValue(ini.value(SettingsSection, u"Company", QString()));
    settings.User = DecodeSettingValue(ini.value(SettingsSection, u"User", QString()));
    settings.Password = DecodeSettingValue(ini.value(SettingsSection, u"Password", QString()));
    settings.CardReader = ini.value(SettingsSection, u"CardReader", QString());
    settings.Left = readPosition(ini, QStringLiteral("Left"));
    settings.Top = readPosition(ini, QStringLiteral("Top"));
    settings.FilePath = ini.value(SettingsSection, u"FilePath", QString());
    settings.AutoRead = readSwitch(ini, u"AutoRead");
    settings.AutoUpload = readSwitch(ini, u"AutoUpload");
    return settings;
}

SettingsWriteResult writeSettings(const QString &fileName, const StoredSettings &settings)
{
    // Read again rather than reuse the start-up copy: lines another program added meanwhile stay.
    IniFile ini = IniFile::load(fileName);
    ini.setValue(SettingsSection, u"Company", EncodeSettingValue(settings.Company));
    ini.setValue(SettingsSection, u"User", EncodeSettingValue(settings.User));
    ini.setValue(SettingsSection, u"Password", EncodeSettingValue(settings.Password));
    ini.setValue(SettingsSection, u"CardReader", settings.CardReader);
    ini.setValue(SettingsSection, u"FilePath", settings.FilePath);
    writeSwitch(ini, u"AutoRead", settings.AutoRead);
    writeSwitch(ini, u"AutoUpload", settings.AutoUpload);
    // Positions are written even when they are -1, so a position missing at start-up is stored as
    // "-1" after the first save.
    ini.setValue(WindowSection, u"Left", QString::number(settings.Left));
    ini.setValue(WindowSection, u"Top", QString::number(settings.Top));

    SettingsWriteResult result;
    result.ok = ini.save(fileName, &result.error);
    if (!result.ok)
        result.errorText = QStringLiteral("Unable to write to ") + fileName;
    return result;
}
