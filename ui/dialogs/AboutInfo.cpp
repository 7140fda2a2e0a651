/*
 * Composes the texts of the about box from plain values, without touching any widget. The year,
 * version, memory and system name come in as arguments, so the same input gives the same result;
 * only the system name helper asks the machine.
 */
#include "AboutInfo.h"

#include <QSysInfo>

namespace about {

// For 2006 and 2024 the years read "2006-2024". A current year equal to or before the first, as
// from a wrong clock, gives "2006" alone.
QString CopyrightText(int firstYear, int currentYear)
{
    const QString years = currentYear > firstYear ? QStringLiteral("%1-%2").arg(firstYear).arg(currentYear)
                                                  : QString::number(firstYear);
    QString notice = QStringLiteral("Copyright \u00A9 %1 %2").arg(years, QString::fromLatin1(MakerName));
    // "Quarnel, Inc." already ends in a full stop, so none is added; a maker name without one
    // would get it here.
    if (!notice.endsWith(QLatin1Char('.')))
        notice += QLatin1Char('.');
    return notice + QStringLiteral("  All rights reserved.");
}

QString SystemName()
{
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macOS");
    if (kernel.isEmpty())
        return QSysInfo::productType();
    // Other kernels are reported in lower case, so only the first letter is raised: "linux"
    // becomes "Linux".
    return kernel.left(1).toUpper() + kernel.mid(1);
}

TAboutTexts MakeTexts(int currentYear, const QString& versionText, const QString& memoryText, const QString& website,
                      const QString& email, const QString& systemName)
{
    TAboutTexts texts;
    texts.Caption = QStringLiteral("About %1").arg(QString::fromLatin1(ProductName));
    texts.Product = QString::fromLatin1(ProductName);
    texts.ServiceFamily = QStringLiteral("Part of the Quarnel Fitment Data Services family");
    texts.ServiceDescription =
        QStringLiteral("Maintains a manufacturer's product catalogue and the vehicles each product fits, "
                       "for the installers and retailers who use the fitment guides.");
    texts.Copyright = CopyrightText(FirstYear, currentYear);
    texts.Website = website;
    texts.Email = email;
    // The version, system and memory texts are joined on, not put through arg(), so a percent sign
    // in them stays as it is.
    texts.Version = QStringLiteral("Version ") + versionText;
    texts.Memory = QStringLiteral("Physical memory available to ") + systemName + QStringLiteral(": ") + memoryText;
    texts.Warning = QStringLiteral(
        "Warning: This computer program is protected by copyright law and international treaties. "
        "Unauthorized reproduction or distribution of this program, or any portion of it, may result in "
        "severe civil and criminal penalties.");
    return texts;
}

} // namespace about
