#pragma once

// The contracts and data tables carry 8-bit text in Windows-1252; the
// editor holds Unicode. Every conversion between the two goes through here.

#include "remoting/Charset.h"

#include <QString>

#include <string>

inline QString fromWire(const std::string& text)
{
    return QString::fromStdString(remoting::cp1252ToUtf8(text));
}

// Characters Windows-1252 cannot hold become "?" (remoting::utf8ToCp1252).
inline std::string toWire(const QString& text)
{
    return remoting::utf8ToCp1252(text.toStdString());
}
