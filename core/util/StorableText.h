#pragma once

#include <QString>

// The catalogue stores its texts as Windows-1252: a character outside it
// would reach the server as "?". Everything that sends text the user typed
// or imported asks here first.

// The characters of the text that Windows-1252 cannot hold, each once, in
// the order they first appear; empty when the whole text can be stored.
QString UnstorableCharacters(const QString& text);

// The message that names the field and its unstorable characters, e.g.
// The Description holds characters the catalogue cannot store: "✓", "Ω".
QString UnstorableTextMessage(const QString& field, const QString& characters);
