#pragma once

#include <QString>

#include <memory>
#include <vector>

// One cached setting; the name is kept as the caller wrote it.
struct TBaseSetting {
    QString Name;
};

struct TBooleanSetting : TBaseSetting {
    bool Value = false;
};

struct TStringSetting : TBaseSetting {
    QString Value;
};

struct TIntegerSetting : TBaseSetting {
    qint32 Value = 0;
};

// Date-times are held here as days since 1899-12-30, the time as fraction.
struct TFloatSetting : TBaseSetting {
    double Value = 0;
};

// The settings of one type, owned by the list, in the order they were added.
template <typename TSetting>
class TSettingList {
public:
    // Appends an empty setting and returns it.
    TSetting& Add()
    {
        items_.push_back(std::make_unique<TSetting>());
        return *items_.back();
    }
    int Count() const { return int(items_.size()); }
    TSetting& Items(int index) const { return *items_.at(size_t(index)); }
    // The first setting whose whole name matches in any letter case; -1 when none.
    int IndexOf(const QString& name) const
    {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i]->Name.compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        }
        return -1;
    }

private:
    std::vector<std::unique_ptr<TSetting>> items_;
};

using TBooleanSettingList = TSettingList<TBooleanSetting>;
using TStringSettingList = TSettingList<TStringSetting>;
using TIntegerSettingList = TSettingList<TIntegerSetting>;
using TFloatSettingList = TSettingList<TFloatSetting>;

// Named, typed user settings, kept as the values of one registry key. The
// first read of a name goes to the registry; from then on reads and writes
// stay in memory, and everything read or written is stored when the object
// is destroyed. The same name may be used with two types: they are two
// settings, and the one saved last (Boolean after Float after Integer after
// String) is what the registry keeps.
//
// A blank name raises std::invalid_argument. Used from one thread.
class TqlbSettings {
public:
    TqlbSettings() = default;
    // Saves when KeyPath is set; a failed save is reported as a warning.
    virtual ~TqlbSettings();
    TqlbSettings(const TqlbSettings&) = delete;
    TqlbSettings& operator=(const TqlbSettings&) = delete;

    // The registry file, as for RegistryStore; empty is the user's own.
    void SetRootKey(const QString& rootKey) { rootKey_ = rootKey; }
    QString RootKey() const { return rootKey_; }
    void SetKeyPath(const QString& keyPath) { keyPath_ = keyPath; }
    QString KeyPath() const { return keyPath_; }

    // The cached value, else the registry's; a missing value, or one of
    // another type or size, gives the default. Either is cached, unless the
    // key does not exist: then the default is returned and the next read
    // tries the registry again.
    bool ReadBoolean(const QString& name, bool defaultValue);
    qint32 ReadInteger(const QString& name, qint32 defaultValue);
    double ReadFloat(const QString& name, double defaultValue);
    QString ReadString(const QString& name, const QString& defaultValue);

    // Only the cache changes.
    void WriteBoolean(const QString& name, bool value);
    void WriteInteger(const QString& name, qint32 value);
    void WriteFloat(const QString& name, double value);
    void WriteString(const QString& name, const QString& value);

    // Writes every cached setting, creating the key when missing. Does
    // nothing when the key cannot be made; raises RegistryError when the
    // registry file cannot be written.
    void Save();

    const TBooleanSettingList& BooleanSettings() const { return booleans_; }
    const TIntegerSettingList& IntegerSettings() const { return integers_; }
    const TFloatSettingList& FloatSettings() const { return floats_; }
    const TStringSettingList& StringSettings() const { return strings_; }

private:
    TBooleanSettingList booleans_;
    TFloatSettingList floats_;
    TIntegerSettingList integers_;
    QString keyPath_;
    QString rootKey_;
    TStringSettingList strings_;
};
