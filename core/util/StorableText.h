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

// Upper case as the catalogue's texts know it: letter for letter, so the text
// keeps its length and a cursor stays where it was, and never into a
// character they cannot hold ("ß" and "µ" stay as they are).
QString StorableUpperCase(const QString& text);
