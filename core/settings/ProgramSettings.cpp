/*
 * Reads and writes typed settings through the store, taking name and default from one definition
 * so that callers cannot pair a name with the wrong type or default. Also builds the names that
 * are only known at run time.
 */
#include "ProgramSettings.h"

namespace settings {

bool Read(TqlbSettings& store, const BooleanSettingDef& setting)
{
    return store.ReadBoolean(QString::fromLatin1(setting.Name), setting.Default);
}

qint32 Read(TqlbSettings& store, const IntegerSettingDef& setting)
{
    return store.ReadInteger(QString::fromLatin1(setting.Name), setting.Default);
}

double Read(TqlbSettings& store, const FloatSettingDef& setting)
{
    return store.ReadFloat(QString::fromLatin1(setting.Name), setting.Default);
}

QString Read(TqlbSettings& store, const StringSettingDef& setting)
{
    // Name and default are both decoded as Latin-1, so definitions must keep to that character
    // set.
    return store.ReadString(QString::fromLatin1(setting.Name), QString::fromLatin1(setting.Default));
}

void Write(TqlbSettings& store, const BooleanSettingDef& setting, bool value)
{
    store.WriteBoolean(QString::fromLatin1(setting.Name), value);
}

void Write(TqlbSettings& store, const IntegerSettingDef& setting, qint32 value)
{
    store.WriteInteger(QString::fromLatin1(setting.Name), value);
}

void Write(TqlbSettings& store, const FloatSettingDef& setting, double value)
{
    store.WriteFloat(QString::fromLatin1(setting.Name), value);
}

void Write(TqlbSettings& store, const StringSettingDef& setting, const QString& value)
{
    store.WriteString(QString::fromLatin1(setting.Name), value);
}

QString YearSettingName(const char* prefix, int year)
{
    // Pads to four digits in base 10: "SpringDefaulted" with 2024 gives "SpringDefaulted2024", and
    // year 987 would end in "0987".
    return QString::fromLatin1(prefix) + QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
}

QString CacheCrcName(const QString& cacheName)
{
    return cacheName + QStringLiteral("Crc");
}

} // namespace settings
