#include "Settings.h"

#include "util/RegistryHelpers.h"
#include "util/RegistryStore.h"

#include <QDebug>

#include <algorithm>
#include <stdexcept>

namespace {

// Blank as in the names users of the store may pass: nothing above a space.
bool isBlank(const QString& name)
{
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() <= u' '; });
}

void requireName(const QString& name, const char* message)
{
    if (isBlank(name))
        throw std::invalid_argument(message);
}

template <typename TSetting, typename T>
void store(TSettingList<TSetting>& list, const QString& name, const T& value)
{
    const int index = list.IndexOf(name);
    TSetting& setting = index >= 0 ? list.Items(index) : list.Add();
    if (index < 0)
        setting.Name = name;
    setting.Value = value;
}

template <typename TSetting, typename T, typename ReadValue>
T read(TSettingList<TSetting>& list, const QString& rootKey, const QString& keyPath, const QString& name,
    const T& defaultValue, const char* blankMessage, ReadValue readValue)
{
    requireName(name, blankMessage);
    const int index = list.IndexOf(name);
    if (index >= 0)
        return list.Items(index).Value;
    RegistryStore reg(rootKey);
    if (!reg.openKey(keyPath, false))
        return defaultValue;
    const T value = readValue(reg, name, defaultValue);
    store(list, name, value);
    return value;
}

} // namespace

TqlbSettings::~TqlbSettings()
{
    if (isBlank(keyPath_))
        return;
    try {
        Save();
    } catch (const std::exception& e) {
        qWarning("Settings not saved: %s", e.what());
    }
}

bool TqlbSettings::ReadBoolean(const QString& name, bool defaultValue)
{
    return read(booleans_, rootKey_, keyPath_, name, defaultValue, "No BooleanSetting name specified.", RegReadBool);
}

qint32 TqlbSettings::ReadInteger(const QString& name, qint32 defaultValue)
{
    return read(integers_, rootKey_, keyPath_, name, defaultValue, "No IntegerSetting name specified.", RegReadInteger);
}

double TqlbSettings::ReadFloat(const QString& name, double defaultValue)
{
    return read(floats_, rootKey_, keyPath_, name, defaultValue, "No DoubleSetting name specified.", RegReadFloat);
}

QString TqlbSettings::ReadString(const QString& name, const QString& defaultValue)
{
    return read(strings_, rootKey_, keyPath_, name, defaultValue, "No StringSetting name specified.", RegReadString);
}

void TqlbSettings::WriteBoolean(const QString& name, bool value)
{
    requireName(name, "No BooleanSetting name specified.");
    store(booleans_, name, value);
}

void TqlbSettings::WriteInteger(const QString& name, qint32 value)
{
    requireName(name, "No IntegerSetting name specified.");
    store(integers_, name, value);
}

void TqlbSettings::WriteFloat(const QString& name, double value)
{
    requireName(name, "No FloatSetting name specified.");
    store(floats_, name, value);
}

void TqlbSettings::WriteString(const QString& name, const QString& value)
{
    requireName(name, "No StringSetting name specified.");
    store(strings_, name, value);
}

void TqlbSettings::Save()
{
    RegistryStore reg(rootKey_);
    if (!reg.openKey(keyPath_, true))
        return;
    for (int i = 0; i < strings_.Count(); ++i)
        reg.writeString(strings_.Items(i).Name, strings_.Items(i).Value);
    for (int i = 0; i < integers_.Count(); ++i)
        reg.writeInteger(integers_.Items(i).Name, integers_.Items(i).Value);
    for (int i = 0; i < floats_.Count(); ++i)
        reg.writeFloat(floats_.Items(i).Name, floats_.Items(i).Value);
    for (int i = 0; i < booleans_.Count(); ++i)
        reg.writeBool(booleans_.Items(i).Name, booleans_.Items(i).Value);
    reg.closeKey();
}
