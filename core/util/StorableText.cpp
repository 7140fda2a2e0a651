/*
 * Sorts and adjusts characters by whether Windows-1252 holds them, with remoting::cp1252Holds
 * making each decision.
 */
#include "StorableText.h"

#include "remoting/Charset.h"

#include <QStringList>

QString UnstorableCharacters(const QString& text)
{
    QString found;
    // Code points are walked, not UTF-16 units, so a character beyond U+FFFF is reported whole,
    // not as two surrogate halves.
    for (const char32_t c : text.toUcs4()) {
        if (remoting::cp1252Holds(c))
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        if (!found.contains(character))
            found += character;
    }
    return found;
}

QString StorableUpperCase(const QString& text)
{
    QString upper = text;
    for (QChar& c : upper) {
        if (c.isSurrogate())
            continue;
        const QChar capital = c.toUpper();
        // A capital is refused only when it would turn a storable letter unstorable; a letter
        // already outside the set is still capitalised.
        if (!remoting::cp1252Holds(c.unicode()) || remoting::cp1252Holds(capital.unicode()))
            c = capital;
    }
    return upper;
}

QString UnstorableTextMessage(const QString& field, const QString& characters)
{
    QStringList quoted;
    for (const char32_t c : characters.toUcs4())
        quoted << QStringLiteral("\"%1\"").arg(QString::fromUcs4(&c, 1));
    return QStringLiteral("The %1 holds characters the catalogue cannot store: %2. Please replace them.")
        .arg(field, quoted.join(QStringLiteral(", ")));
}
