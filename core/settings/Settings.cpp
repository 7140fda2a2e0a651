/*
 * Keeps typed settings in memory in front of one registry key. Reads pass through Lookup, which
 * asks the registry only when memory has no answer of the wanted kind. Writes pass through Store,
 * which marks the entry pending, and then WriteThrough, which holds back while a Batch is open and
 * otherwise calls SaveWrites. Writes for other keys wait in keyWrites_ and go out in the same
 * pass, ahead of the settings. An entry stops being pending only after the store has closed
 * without an exception.
 */
#include "Settings.h"

#include "util/RegistryStore.h"

#include <QDebug>

#include <algorithm>
#include <utility>
#include <stdexcept>

namespace {

// Blank as in the names users of the store may pass: nothing above a space.
bool isBlank(const QString& name)
{
    // all_of is true for an empty range, so an empty name or path counts as blank too.
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() <= u' '; });
}

void requireName(const QString& name, const char* message)
{
    if (isBlank(name))
        throw std::invalid_argument(message);
}

} // namespace

TqlbSettings::TqlbSettings() = default;

TqlbSettings::~TqlbSettings()
{
    const bool values = !isBlank(keyPath_) && PendingCount() > 0;
    if (!values && keyWrites_.empty())
        return;
    // An exception leaving a destructor would end the program, so a failure goes to the log only;
    // onWriteFailure_ is not called here.
    try {
        SaveWrites(values);
    } catch (const std::exception& e) {
        qWarning("Settings not saved: %s", e.what());
    }
}

TqlbSettings::Setting* TqlbSettings::Find(const QString& name)
{
    const auto it = std::find_if(settings_.begin(), settings_.end(), [&](const Setting& s) {
        return s.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // Points into settings_, so a later push_back may leave it dangling; use it before another
    // name is added.
    return it == settings_.end() ? nullptr : &*it;
}

TqlbSettings::Setting* TqlbSettings::Lookup(const QString& name, Kind kind, const char* blankMessage)
{
    requireName(name, blankMessage);
    Setting* found = Find(name);
    // Also true for an entry with present false, which lets the Read methods give the default
    // without opening the registry.
    if (found && found->kind == kind)
        return found;
    // What the program wrote stands until it writes again; the registry
    // holds the same value, of that other kind.
    if (found && found->written)
        return nullptr;
    RegistryStore reg(rootKey_);
    if (!reg.openKey(keyPath_, false))
        return nullptr;
    Setting read;
    read.kind = kind;
    try {
        switch (kind) {
        case Kind::Boolean: read.boolean = reg.readBool(name); break;
        case Kind::Integer: read.integer = reg.readInteger(name); break;
        case Kind::Float: read.number = reg.readFloat(name); break;
        case Kind::String: read.text = reg.readString(name); break;
        }
    } catch (const RegistryError&) {
        // Missing, or of another type or size: remembered as no value, so
        // that the caller's default answers without asking again.
        read.present = false;
    }
    // An entry read earlier as another kind is overwritten but keeps its first spelling. Reading
    // one name as Integer, then String, then Integer therefore asks the registry three times.
    if (found) {
        read.name = found->name;
        *found = read;
    } else {
        read.name = name;
        settings_.push_back(read);
        found = &settings_.back();
    }
    return found;
}

TqlbSettings::Setting& TqlbSettings::Store(const QString& name, Kind kind, const char* blankMessage)
{
    requireName(name, blankMessage);
    Setting* setting = Find(name);
    if (!setting) {
        settings_.push_back(Setting{});
        setting = &settings_.back();
        setting->name = name;
    }
    // The reset wipes the name with the old value, so the spelling is set aside first. It also
    // turns present back to true, so a name once remembered as missing answers with the value the
    // caller fills in through the returned reference.
    const QString kept = setting->name;
    *setting = Setting{};
    setting->name = kept;
    setting->kind = kind;
    setting->written = true;
    setting->pending = true;
    return *setting;
}

bool TqlbSettings::ReadBoolean(const QString& name, bool defaultValue)
{
    const Setting* s = Lookup(name, Kind::Boolean, "No BooleanSetting name specified.");
    return s && s->present ? s->boolean : defaultValue;
}

qint32 TqlbSettings::ReadInteger(const QString& name, qint32 defaultValue)
{
    const Setting* s = Lookup(name, Kind::Integer, "No IntegerSetting name specified.");
    return s && s->present ? s->integer : defaultValue;
}

double TqlbSettings::ReadFloat(const QString& name, double defaultValue)
{
    const Setting* s = Lookup(name, Kind::Float, "No DoubleSetting name specified.");
    return s && s->present ? s->number : defaultValue;
}

QString TqlbSettings::ReadString(const QString& name, const QString& defaultValue)
{
    const Setting* s = Lookup(name, Kind::String, "No StringSetting name specified.");
    return s && s->present ? s->text : defaultValue;
}

void TqlbSettings::WriteBoolean(const QString& name, bool value)
{
    Store(name, Kind::Boolean, "No BooleanSetting name specified.").boolean = value;
    WriteThrough();
}

void TqlbSettings::WriteInteger(const QString& name, qint32 value)
{
    Store(name, Kind::Integer, "No IntegerSetting name specified.").integer = value;
    WriteThrough();
}

void TqlbSettings::WriteFloat(const QString& name, double value)
{
    Store(name, Kind::Float, "No FloatSetting name specified.").number = value;
    WriteThrough();
}

void TqlbSettings::WriteString(const QString& name, const QString& value)
{
    Store(name, Kind::String, "No StringSetting name specified.").text = value;
    WriteThrough();
}

int TqlbSettings::PendingCount() const
{
    // Counts entries, not writes: three writes to one name inside a Batch give 1.
    return int(std::count_if(settings_.begin(), settings_.end(), [](const Setting& s) { return s.pending; }));
}

void TqlbSettings::WriteKey(const QStringList& levels, KeyWrite write)
{
    keyWrites_.emplace_back(levels, std::move(write));
    WriteThrough();
}

void TqlbSettings::Save()
{
    // Does not look at batches_, so a Save inside a Batch stores at once.
    SaveWrites(true);
}

void TqlbSettings::SaveWrites(bool values)
{
    const bool pending = values && PendingCount() > 0;
    if (!pending && keyWrites_.empty())
        return;
    RegistryStore reg(rootKey_);
    // Whatever becomes of the write, these are not tried again.
    const auto keyWrites = std::exchange(keyWrites_, {});
    // Runs in the order queued, each write on its own key. If one throws, the rest of the queue is
    // dropped with it, while the settings stay pending.
    for (const auto& [levels, write] : keyWrites) {
        if (!reg.openKey(levels, true))
            throw RegistryError("Cannot write the registry file \"" + reg.fileName().toStdString() + "\"");
        write(reg);
    }
    if (!pending) {
        reg.closeKey();
        return;
    }
    if (!reg.openKey(keyPath_, true))
        throw RegistryError("Cannot write the registry file \"" + reg.fileName().toStdString() + "\"");
    for (const Setting& s : settings_) {
        if (!s.pending)
            continue;
        switch (s.kind) {
        case Kind::Boolean: reg.writeBool(s.name, s.boolean); break;
        case Kind::Integer: reg.writeInteger(s.name, s.integer); break;
        case Kind::Float: reg.writeFloat(s.name, s.number); break;
        case Kind::String: reg.writeString(s.name, s.text); break;
        }
    }
    // Raises when the file cannot be replaced; nothing counts as stored then.
    reg.closeKey();
    for (Setting& s : settings_)
        s.pending = false;
}

TqlbSettings::Batch::Batch(TqlbSettings& settings) : settings_(settings)
{
    ++settings_.batches_;
}

TqlbSettings::Batch::~Batch()
{
    // Nested batches count down: with two open, the inner one goes from 2 to 1 and stores nothing,
    // the outer from 1 to 0 and stores all. WriteThrough is noexcept, so no exception leaves this
    // destructor.
    if (--settings_.batches_ == 0)
        settings_.WriteThrough();
}

void TqlbSettings::WriteThrough() noexcept
{
    // Without a key path only the other keys' values are stored.
    const bool values = !isBlank(keyPath_);
    // Settings written without a key path stay pending; the first write outside a Batch after
    // SetKeyPath takes them along.
    if (batches_ > 0 || (!values && keyWrites_.empty()))
        return;
    try {
        SaveWrites(values);
    } catch (const std::exception& e) {
        qWarning("Settings not saved: %s", e.what());
        if (failureReported_ || !onWriteFailure_)
            return;
        // Set before the call, so a handler that itself writes a setting and fails again is not
        // entered a second time.
        failureReported_ = true;
        try {
            onWriteFailure_(QString::fromStdString(e.what()));
        } catch (...) {
            // Telling the user must not undo the change in memory.
        }
    }
}
