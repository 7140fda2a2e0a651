#pragma once

#include <QString>

// The texts of the about box, made without a display.
struct TAboutTexts {
    QString Caption;
    QString Product;
    QString ServiceFamily;
    QString ServiceDescription;
    QString Copyright;
    QString Website;
    QString Email;
    QString Version;
    QString Memory;
    QString Warning;
};

namespace about {

inline constexpr const char* ProductName = "Corvantis (Draftwell Edition)";
inline constexpr const char* MakerName = "Quarnel, Inc.";
inline constexpr int FirstYear = 2006;
// The maker's site and help desk unless the installation names others.
inline constexpr const char* DefaultWebsite = "https://www.quarnel.example/";
inline constexpr const char* DefaultEmail = "helpdesk@quarnel.example";

// "Copyright © first-current maker" with a full stop added unless it ends
// in one, then the rights sentence; one year alone when both are the same.
QString CopyrightText(int firstYear, int currentYear);

// The running system's name as the memory line gives it ("Linux",
// "Windows", "macOS", ...).
QString SystemName();

// Every label's text. `versionText` is GetFileVersionText's answer and
// `memoryText` GetPhysicalMemoryText's.
TAboutTexts MakeTexts(int currentYear, const QString& versionText, const QString& memoryText,
                      const QString& website = QString::fromLatin1(DefaultWebsite),
                      const QString& email = QString::fromLatin1(DefaultEmail),
                      const QString& systemName = SystemName());

} // namespace about
