/*
 * Reads typed values from an open registry key with a fallback to the caller's default, and writes
 * a font as a group of values. The four readers differ only in the store call they hand to readOr,
 * which holds the whole fallback rule; the font writer calls the store directly.
 */
#include "RegistryHelpers.h"

#include <QFont>
#include <QFontInfo>

namespace {

// T is deduced from defaultValue alone, so the result of read is converted to the default's type.
template <typename T, typename Read>
T readOr(const RegistryStore& reg, const QString& name, T defaultValue, Read read)
{
    // The open-key test comes first, so valueExists is asked only while a key is open.
    if (!reg.hasOpenKey() || !reg.valueExists(name))
        return defaultValue;
    // An existing value can still fail to read as the wanted type; only RegistryError becomes the
    // default, other exceptions pass through.
    try {
        return read(name);
    } catch (const RegistryError&) {
        return defaultValue;
    }
}

} // namespace

QString RegReadString(const RegistryStore& reg, const QString& name, const QString& defaultValue)
{
    return readOr(reg, name, defaultValue, [&](const QString& n) { return reg.readString(n); });
}

qint32 RegReadInteger(const RegistryStore& reg, const QString& name, qint32 defaultValue)
{
    return readOr(reg, name, defaultValue, [&](const QString& n) { return reg.readInteger(n); });
}

double RegReadFloat(const RegistryStore& reg, const QString& name, double defaultValue)
{
    return readOr(reg, name, defaultValue, [&](const QString& n) { return reg.readFloat(n); });
}

bool RegReadBool(const RegistryStore& reg, const QString& name, bool defaultValue)
{
    return readOr(reg, name, defaultValue, [&](const QString& n) { return reg.readBool(n); });
}

void RegWriteFont(RegistryStore& reg, const QString& prefix, const QFont& font, const QColor& color)
{
    const QString base = prefix + QStringLiteral(".Font.");
    // pointSize() is -1 for a font sized in pixels; QFontInfo then supplies the point size of the
    // font actually used.
    const int points = font.pointSize() > 0 ? font.pointSize() : QFontInfo(font).pointSize();
    reg.writeInteger(base + QStringLiteral("CharSet"), 1);
    // rgb() carries alpha in the top byte; the mask drops it, so opaque red 0xFFFF0000 is stored
    // as 0xFF0000 (16711680) and never turns negative.
    reg.writeInteger(base + QStringLiteral("Color"), qint32(color.rgb() & 0xFFFFFFu));
    reg.writeString(base + QStringLiteral("Name"), font.family());
    reg.writeInteger(base + QStringLiteral("Size"), points);
    reg.writeBool(base + QStringLiteral("Bold"), font.bold());
    reg.writeBool(base + QStringLiteral("Italic"), font.italic());
    reg.writeBool(base + QStringLiteral("Underline"), font.underline());
    reg.writeBool(base + QStringLiteral("StrikeOut"), font.strikeOut());
}
