#pragma once

#include "RegistryStore.h"

#include <QColor>
#include <QString>

class QFont;

// Tolerant readers of the open key: a missing value, or one of another type
// or size, yields the default. None of them raises.
QString RegReadString(const RegistryStore& reg, const QString& name, const QString& defaultValue);
qint32 RegReadInteger(const RegistryStore& reg, const QString& name, qint32 defaultValue);
double RegReadFloat(const RegistryStore& reg, const QString& name, double defaultValue);
bool RegReadBool(const RegistryStore& reg, const QString& name, bool defaultValue);

// Writes a font's attributes as values named prefix + ".Font.CharSet",
// ".Font.Color", ".Font.Name", ".Font.Size" (points), ".Font.Bold",
// ".Font.Italic", ".Font.Underline" and ".Font.StrikeOut". A Qt font has no
// colour of its own, so the caller passes the one shown with it; its value
// is 0xRRGGBB. Fonts here have no character set: 1 (the default) is written.
void RegWriteFont(RegistryStore& reg, const QString& prefix, const QFont& font, const QColor& color = Qt::black);
