#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class RegistryStore;

// Named, typed user settings, kept as the values of one registry key. The
// first read of a name goes to the registry and is remembered; every write
// goes through to the registry file at once, or at the end of its Batch
// (the file is replaced whole, so a crash leaves the old or the new file),
// and the value stays in memory when it cannot be stored, to be tried
// again with the next write and when the store goes. Reading never writes.
//
// One name is one setting whatever its type: a write replaces the value and
// its type, and a read of another type than the value's gives the default,
// as the registry does. Names are compared without regard to letter case.
//
// A blank name raises std::invalid_argument. Used from one thread.
class TqlbSettings {
public:
    // What a setting holds.
    enum class Kind { Boolean, Integer, Float, String };

    // Told once, with the reason, the first time the settings cannot be
    // written; later failures are only logged.
    using WriteFailureHandler = std::function<void(const QString& reason)>;

    TqlbSettings();
    // Stores what is still pending when KeyPath is set; a failure is logged.
    virtual ~TqlbSettings();
    TqlbSettings(const TqlbSettings&) = delete;
    TqlbSettings& operator=(const TqlbSettings&) = delete;

    // The registry file, as for RegistryStore; empty is the user's own.
    void SetRootKey(const QString& rootKey) { rootKey_ = rootKey; }
    QString RootKey() const { return rootKey_; }
    void SetKeyPath(const QString& keyPath) { keyPath_ = keyPath; }
    QString KeyPath() const { return keyPath_; }
    void SetWriteFailureHandler(WriteFailureHandler handler) { onWriteFailure_ = std::move(handler); }

    // The remembered value, else the registry's; a missing value, or one of
    // another type or size, gives the default. A registry answer is
    // remembered, unless the key does not exist: then the default is
    // returned and the next read tries the registry again.
    bool ReadBoolean(const QString& name, bool defaultValue);
    qint32 ReadInteger(const QString& name, qint32 defaultValue);
    double ReadFloat(const QString& name, double defaultValue);
    QString ReadString(const QString& name, const QString& defaultValue);

    // Remembered and written through to the registry.
    void WriteBoolean(const QString& name, bool value);
    void WriteInteger(const QString& name, qint32 value);
    void WriteFloat(const QString& name, double value);
    void WriteString(const QString& name, const QString& value);

    // Writes what was written but is not stored yet, creating the key when
    // missing. Raises RegistryError when the key cannot be made or the
    // registry file cannot be written; the values stay pending then.
    void Save();
    // Written values that have not reached the registry file.
    int PendingCount() const;

    // Values of another key of the same registry file (made when missing),
    // written by `write` into the store opened on it: stored at once, or
    // with this key's values in one write of the file at the end of the
    // batch. Not tried again when the file cannot be written.
    using KeyWrite = std::function<void(RegistryStore&)>;
    void WriteKey(const QStringList& levels, KeyWrite write);

    // While one lives, writes stay pending; the outermost one stores them
    // all in one write of the file when it ends (a failure is told as for
    // any write). For a run of writes that belong together.
    class Batch {
    public:
        explicit Batch(TqlbSettings& settings);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        TqlbSettings& settings_;
    };
    // Settings held in memory, read or written.
    int Count() const { return int(settings_.size()); }

private:
    struct Setting {
        QString name; // as the caller first wrote it
        Kind kind = Kind::String;
        bool boolean = false;
        qint32 integer = 0;
        double number = 0;
        QString text;
        bool present = true;  // false: the registry had no value of this kind
        bool written = false; // the value is the program's, not the registry's
        bool pending = false; // written, not stored yet
    };

    Setting* Find(const QString& name);
    // The remembered setting of that kind, or one read from the registry;
    // null when the value is the program's of another kind or the key is missing.
    Setting* Lookup(const QString& name, Kind kind, const char* blankMessage);
    Setting& Store(const QString& name, Kind kind, const char* blankMessage);
    // Save, reporting a failure instead of raising it.
    void WriteThrough() noexcept;
    // Save; `values` false stores only the other keys' writes.
    void SaveWrites(bool values);

    QString keyPath_;
    QString rootKey_;
    std::vector<Setting> settings_;
    std::vector<std::pair<QStringList, KeyWrite>> keyWrites_;
    WriteFailureHandler onWriteFailure_;
    bool failureReported_ = false;
    int batches_ = 0;
};
