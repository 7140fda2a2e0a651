#include "RegistryStore.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

QString ProgramRegistryKey()
{
    return QStringLiteral("Software\\Brisvane Technologies, Inc.\\TARVO Corvantis (Draftwell Edition)\\");
}

QString PositionRegistryKey() { return ProgramRegistryKey() + QStringLiteral("Position\\"); }
QString PrintingRegistryKey() { return ProgramRegistryKey() + QStringLiteral("Printing\\"); }
QString UsersRegistryKey() { return ProgramRegistryKey() + QStringLiteral("Users\\"); }
QStringList KeyPathLevels(const QString& key) { return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }

QStringList UserRegistryKey(const QString& userName) { return KeyPathLevels(UsersRegistryKey()) << userName; }

namespace {

// How each type is told apart in the file: a prefix before the data.
const QString IntegerPrefix = QStringLiteral("dword:");
const QString StringPrefix = QStringLiteral("sz:");
const QString ExpandStringPrefix = QStringLiteral("expand_sz:");
const QString BinaryPrefix = QStringLiteral("hex:");

// A key created empty must still exist, and an INI group with no entries
// does not; this entry holds it. Encoded names never start with a bare "%".
const QString KeyMarker = QStringLiteral("%key");

// "/" would split a name into groups for QSettings and "\" is our own
// separator, so both are escaped inside a name; "%" escapes itself. An
// empty value name would be no entry at all.
QString encodeName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("%");
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            out += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString decodeName(const QString& stored)
{
    if (stored == QStringLiteral("%"))
        return QString();
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == QLatin1Char('%') && i + 2 < stored.size()) {
            const QString code = stored.mid(i + 1, 2).toUpper();
            if (code == QStringLiteral("25") || code == QStringLiteral("2F") || code == QStringLiteral("5C")) {
                out += QChar(code.toUShort(nullptr, 16));
                i += 2;
                continue;
            }
        }
        out += stored[i];
    }
    return out;
}

QString joinGroup(const QString& group, const QString& name)
{
    return group.isEmpty() ? name : group + QLatin1Char('/') + name;
}

bool isHex(const QString& text)
{
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return text.size() % 2 == 0;
}

QStringList childrenOf(QSettings& settings, const QString& group, bool groups)
{
    if (!group.isEmpty())
        settings.beginGroup(group);
    QStringList names = groups ? settings.childGroups() : settings.childKeys();
    if (!group.isEmpty())
        settings.endGroup();
    return names;
}

// The stored name of the child group matching a name in any letter case.
std::optional<QString> findChildGroup(QSettings& settings, const QString& group, const QString& name)
{
    const QStringList children = childrenOf(settings, group, true);
    const auto it = std::find_if(children.begin(), children.end(), [&](const QString& child) {
        return decodeName(child).compare(name, Qt::CaseInsensitive) == 0;
    });
    if (it == children.end())
        return std::nullopt;
    return *it;
}

// The registry file as it stands, to be put back should its replacement come
// out cut; nothing when there is none or it is too large to hold.
std::optional<QByteArray> readForRestore(const QString& fileName)
{
    constexpr qint64 MaxKeptBytes = qint64(64) << 20;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxKeptBytes)
        return std::nullopt;
    // read(n) takes n bytes of memory before it reads: asked for the size
    // and a byte more, a file that grew meanwhile shows by that byte.
    const qint64 size = file.size();
    QByteArray bytes = file.read(size + 1);
    if (bytes.size() > size)
        return std::nullopt;
    return bytes;
}

// The INI writer puts each value on one line of its own, "name=value" with
// any line break in the value escaped: a file that holds fewer whole lines
// of that form than values was cut short.
qsizetype wholeEntries(const QByteArray& bytes)
{
    qsizetype entries = 0;
    qsizetype start = 0;
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
        if (QByteArrayView(bytes).sliced(start, end - start).contains('='))
            ++entries;
    }
    return entries;
}

// Written aside, unbuffered and renamed, and the count of bytes checked: the
// way the file was meant to be replaced.
bool restoreFile(const QString& fileName, const QByteArray& bytes)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

} // namespace

RegistryStore::RegistryStore(const QString& fileName)
    : fileName_(fileName.isEmpty() ? DefaultFileName() : fileName)
{
    // The program's settings take some kilobytes. A file far larger is not
    // what it wrote, and would be read whole at every look-up and written
    // whole at every change (a 300 MB file held the start for minutes): it
    // is left as it is, with no key to read and none to write.
    constexpr qint64 MaxFileBytes = qint64(4) << 20;
    if (QFileInfo(fileName_).size() > MaxFileBytes) {
        static bool logged = false;
        if (!std::exchange(logged, true))
            qWarning("The registry file \"%s\" is too large to be read", qPrintable(fileName_));
        return;
    }
    settings_ = std::make_unique<QSettings>(fileName_, QSettings::IniFormat);
}

RegistryStore::~RegistryStore()
{
    try {
        closeKey();
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
}

QString RegistryStore::DefaultFileName()
{
    const QString overridden = qEnvironmentVariable("CATALOGUE_EDITOR_REGISTRY");
    if (!overridden.isEmpty())
        return overridden;
    // Not AppConfigLocation: that depends on whatever organisation and
    // application names the running program has set.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/catalogue-editor/registry.ini");
}

std::optional<QString> RegistryStore::resolveGroup(const QStringList& levels) const
{
    if (!settings_)
        return std::nullopt;
    QString path;
    for (const QString& segment : levels) {
        if (segment.isEmpty())
            return std::nullopt;
        const auto child = findChildGroup(*settings_, path, segment);
        if (!child)
            return std::nullopt;
        path = joinGroup(path, *child);
    }
    return path;
}

bool RegistryStore::openKey(const QString& key, bool canCreate)
{
    return openKey(KeyPathLevels(key), canCreate);
}

bool RegistryStore::openKey(const QStringList& levels, bool canCreate)
{
    group_.reset();
    if (!canCreate) {
        group_ = resolveGroup(levels);
        return group_.has_value();
    }
    if (!settings_ || !settings_->isWritable() || levels.contains(QString()))
        return false;
    QString path;
    for (const QString& segment : levels) {
        if (const auto child = findChildGroup(*settings_, path, segment)) {
            path = joinGroup(path, *child);
        } else {
            path = joinGroup(path, encodeName(segment));
            settings_->setValue(joinGroup(path, KeyMarker), QString());
            dirty_ = true;
        }
    }
    group_ = path;
    return true;
}

void RegistryStore::closeKey()
{
    group_.reset();
    if (!dirty_)
        return;
    dirty_ = false;
    const std::optional<QByteArray> before = readForRestore(fileName_);
    settings_->sync();
    if (settings_->status() != QSettings::NoError)
        throw RegistryError("Cannot write the registry file \"" + fileName_.toStdString() + "\"");
    // QSettings reports success when its write fails only at the closing
    // flush (a full disk), and has then put the cut file in place of the
    // whole one: every setting past the cut, the saved login among them,
    // would be lost. The last file goes back and the write counts as failed.
    QFile written(fileName_);
    const QByteArray bytes = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    if (wholeEntries(bytes) < settings_->allKeys().size()) {
        // Only a file that ends inside a line is surely a cut one: a whole
        // file another program wrote meanwhile is not replaced.
        if (before && !bytes.endsWith('\n') && !restoreFile(fileName_, *before))
            qWarning("The registry file \"%s\" could not be put back", qPrintable(fileName_));
        throw RegistryError("Cannot write the registry file \"" + fileName_.toStdString() + "\"");
    }
    // It holds enciphered passwords: for the user's eyes only.
    QFile::setPermissions(fileName_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool RegistryStore::keyExists(const QString& key) const
{
    return keyExists(KeyPathLevels(key));
}

bool RegistryStore::keyExists(const QStringList& levels) const
{
    return resolveGroup(levels).has_value();
}

bool RegistryStore::deleteKey(const QString& key)
{
    const auto group = resolveGroup(KeyPathLevels(key));
    if (!group || group->isEmpty())
        return false;
    settings_->remove(*group);
    dirty_ = true;
    if (group_ && (*group_ == *group || group_->startsWith(*group + QLatin1Char('/'))))
        group_.reset();
    return true;
}

const QString& RegistryStore::openGroup() const
{
    if (!group_)
        throw RegistryError("No registry key is open");
    return *group_;
}

QStringList RegistryStore::keyNames() const
{
    const QString& group = openGroup();
    QStringList names;
    for (const QString& child : childrenOf(*settings_, group, true))
        names << decodeName(child);
    return names;
}

QStringList RegistryStore::valueNames() const
{
    const QString& group = openGroup();
    QStringList names;
    for (const QString& child : childrenOf(*settings_, group, false)) {
        if (child != KeyMarker)
            names << decodeName(child);
    }
    return names;
}

std::optional<QString> RegistryStore::resolveValue(const QString& name) const
{
    const QString& group = openGroup();
    for (const QString& child : childrenOf(*settings_, group, false)) {
        if (child != KeyMarker && decodeName(child).compare(name, Qt::CaseInsensitive) == 0)
            return joinGroup(group, child);
    }
    return std::nullopt;
}

RegistryStore::Typed RegistryStore::typedValue(const QString& name) const
{
    Typed result;
    const auto path = resolveValue(name);
    if (!path)
        return result;
    result.type = RegistryDataType::Unknown;
    const QVariant stored = settings_->value(*path);
    // A hand-written list ("a, b") comes back as a string list: not ours.
    if (stored.typeId() != QMetaType::QString)
        return result;
    const QString text = stored.toString();
    if (text.startsWith(IntegerPrefix)) {
        bool ok = false;
        const qint64 n = text.mid(IntegerPrefix.size()).toLongLong(&ok);
        if (ok && n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<quint32>::max()) {
            result.type = RegistryDataType::Integer;
            result.integer = n;
        }
    } else if (text.startsWith(StringPrefix)) {
        result.type = RegistryDataType::String;
        result.text = text.mid(StringPrefix.size());
    } else if (text.startsWith(ExpandStringPrefix)) {
        result.type = RegistryDataType::ExpandString;
        result.text = text.mid(ExpandStringPrefix.size());
    } else if (text.startsWith(BinaryPrefix)) {
        const QString hex = text.mid(BinaryPrefix.size());
        if (isHex(hex)) {
            result.type = RegistryDataType::Binary;
            result.bytes = QByteArray::fromHex(hex.toLatin1());
        }
    }
    return result;
}

RegistryStore::Typed RegistryStore::requireValue(const QString& name, RegistryDataType type) const
{
    Typed value = typedValue(name);
    if (value.type == RegistryDataType::None)
        throw RegistryError("Registry value \"" + name.toStdString() + "\" does not exist");
    const bool matches = value.type == type
        || (type == RegistryDataType::String && value.type == RegistryDataType::ExpandString);
    if (!matches)
        throw RegistryError("Invalid data type for \"" + name.toStdString() + "\"");
    return value;
}

bool RegistryStore::valueExists(const QString& name) const
{
    return resolveValue(name).has_value();
}

RegistryDataType RegistryStore::dataType(const QString& name) const
{
    return typedValue(name).type;
}

bool RegistryStore::deleteValue(const QString& name)
{
    const auto path = resolveValue(name);
    if (!path)
        return false;
    settings_->remove(*path);
    dirty_ = true;
    return true;
}

qint32 RegistryStore::readInteger(const QString& name) const
{
    return qint32(quint32(requireValue(name, RegistryDataType::Integer).integer));
}

bool RegistryStore::readBool(const QString& name) const
{
    return requireValue(name, RegistryDataType::Integer).integer != 0;
}

double RegistryStore::readFloat(const QString& name) const
{
    const QByteArray bytes = requireValue(name, RegistryDataType::Binary).bytes;
    if (bytes.size() != qsizetype(sizeof(double)))
        throw RegistryError("Invalid data size for \"" + name.toStdString() + "\"");
    const quint64 bits = qFromLittleEndian<quint64>(bytes.constData());
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QString RegistryStore::readString(const QString& name) const
{
    return requireValue(name, RegistryDataType::String).text;
}

QByteArray RegistryStore::readBinary(const QString& name) const
{
    return requireValue(name, RegistryDataType::Binary).bytes;
}

void RegistryStore::writeRaw(const QString& name, const QString& encoded)
{
    const QString& group = openGroup();
    const auto existing = resolveValue(name);
    // A value written as it stands costs no write of the file: each write
    // waits for the disk (a login wrote values unchanged three times).
    if (existing && settings_->value(*existing).toString() == encoded)
        return;
    settings_->setValue(existing ? *existing : joinGroup(group, encodeName(name)), encoded);
    dirty_ = true;
}

void RegistryStore::writeInteger(const QString& name, qint32 value)
{
    writeRaw(name, IntegerPrefix + QString::number(value));
}

void RegistryStore::writeBool(const QString& name, bool value)
{
    writeInteger(name, value ? 1 : 0);
}

void RegistryStore::writeFloat(const QString& name, double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(sizeof bits, '\0');
    qToLittleEndian(bits, bytes.data());
    writeBinary(name, bytes);
}

void RegistryStore::writeString(const QString& name, const QString& value)
{
    writeRaw(name, StringPrefix + value);
}

void RegistryStore::writeExpandString(const QString& name, const QString& value)
{
    writeRaw(name, ExpandStringPrefix + value);
}

void RegistryStore::writeBinary(const QString& name, const QByteArray& value)
{
    writeRaw(name, BinaryPrefix + QString::fromLatin1(value.toHex()));
}
