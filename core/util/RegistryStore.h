#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

// The program's keys below the root, each with its trailing "\".
QString ProgramRegistryKey();
QString PositionRegistryKey();
QString PrintingRegistryKey();
QString UsersRegistryKey();
// The key of one stored user, as the names of its levels: the name is one
// level taken as given, blanks, "\\" and "/" included, so that every user
// name has a key of its own and none reaches another key.
QStringList UserRegistryKey(const QString& userName);
// A key path's level names ("a\\b\\" gives "a", "b").
QStringList KeyPathLevels(const QString& key);

// What a stored value is. Unknown covers text that none of the writers
// produces (a hand-edited file); every typed read refuses it.
enum class RegistryDataType { None, String, ExpandString, Integer, Binary, Unknown };

// A value of another type, a missing value, no open key or a file that
// cannot be written.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's registry: keys of "\"-separated names holding typed values,
// kept in one INI file. Key and value names are compared without regard to
// letter case and keep the case they were created with. A key path is
// always taken from the root; leading, trailing and doubled "\" are ignored.
//
// An accessor opens one key at a time. Changes reach the file when the key
// is closed (or the accessor goes); other accessors of the same process see
// them at once, other processes after that.
class RegistryStore {
public:
    // An empty file name means DefaultFileName().
    explicit RegistryStore(const QString& fileName = QString());
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // CATALOGUE_EDITOR_REGISTRY when set, else registry.ini in the user's
    // configuration folder of "catalogue-editor".
    static QString DefaultFileName();
    QString fileName() const { return fileName_; }

    // False when the key does not exist and canCreate is false, or when it
    // is to be written (canCreate) and the file cannot be.
    bool openKey(const QString& key, bool canCreate);
    // The same for a key given as its level names, each taken literally; a
    // level without a name is refused (false).
    bool openKey(const QStringList& levels, bool canCreate);
    // Writes pending changes; raises RegistryError when the file cannot be
    // written. The key is closed in any case.
    void closeKey();
    bool hasOpenKey() const { return group_.has_value(); }

    bool keyExists(const QString& key) const;
    bool keyExists(const QStringList& levels) const;
    // Removes the key with all below it; false when it did not exist.
    bool deleteKey(const QString& key);

    // Names of the open key's subkeys and values, in stored case.
    QStringList keyNames() const;
    QStringList valueNames() const;

    bool valueExists(const QString& name) const;
    RegistryDataType dataType(const QString& name) const;
    bool deleteValue(const QString& name);

    // Typed reads of the open key raise RegistryError for a missing value
    // or one of another type.
    qint32 readInteger(const QString& name) const;
    bool readBool(const QString& name) const; // an integer; non-zero is true
    double readFloat(const QString& name) const; // binary of exactly 8 bytes
    QString readString(const QString& name) const; // string or expandable string, not expanded
    QByteArray readBinary(const QString& name) const;

    void writeInteger(const QString& name, qint32 value);
    void writeBool(const QString& name, bool value); // integer 1 or 0
    void writeFloat(const QString& name, double value); // 8 bytes, little-endian IEEE
    void writeString(const QString& name, const QString& value);
    void writeExpandString(const QString& name, const QString& value);
    void writeBinary(const QString& name, const QByteArray& value);

private:
    struct Typed {
        RegistryDataType type = RegistryDataType::None;
        QString text;       // strings
        qint64 integer = 0; // integers
        QByteArray bytes;   // binary
    };

    std::optional<QString> resolveGroup(const QStringList& levels) const;
    std::optional<QString> resolveValue(const QString& name) const;
    Typed typedValue(const QString& name) const;
    Typed requireValue(const QString& name, RegistryDataType type) const;
    void writeRaw(const QString& name, const QString& encoded);
    const QString& openGroup() const;

    QString fileName_;
    std::unique_ptr<QSettings> settings_; // none for a file too large to be ours
    std::optional<QString> group_; // the open key as stored ("/"-separated)
    bool dirty_ = false;
};
