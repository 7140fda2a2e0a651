/*
 * Helper functions behind the update wizard, working on values alone with no network or display.
 * They turn date-times into day counts and back, decide whether a check is due, word the wizard's
 * texts, estimate the rest of a download and derive names and addresses from the server's answer.
 * No call depends on an earlier one through shared state. For a download, ResolveDownloadUrl first
 * yields the package address, and SignatureUrl builds on its result, while SetupFileName picks the
 * local target from the server's raw text.
 */
#include "UpdateLogic.h"

#include "zrUpdates_Intf.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace updates {

namespace {

// Kept in UTC so that every day between two moments measures exactly 86400000 ms; a local zone
// would bring in daylight-saving jumps.
const QDateTime DayZero(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());

} // namespace

double LocalDays(const QDateTime& moment)
{
    // The local wall-clock time counted as if it were UTC, so that the
    // fraction is the local time of day.
    const QDateTime local = moment.toLocalTime();
    // Noon on 1 January 1900 local time is two and a half days after day zero and gives 2.5,
    // whatever the time zone.
    const QDateTime wall(local.date(), local.time(), QTimeZone::utc());
    return double(DayZero.msecsTo(wall)) / 86400000.0;
}

QDateTime FromLocalDays(double days)
{
    // Rounding to the nearest millisecond absorbs the error of binary fractions, which plain
    // truncation could turn into a time one millisecond early.
    const QDateTime wall = DayZero.addMSecs(qint64(std::llround(days * 86400000.0)));
    // Date and time are read back as local time, which undoes the relabelling as UTC in LocalDays.
    return QDateTime(wall.date(), wall.time());
}

bool IsCheckDue(double lastCheck, double now)
{
    if (lastCheck == 0)
        return true;
    // A gap of 6.9 days truncates to 6 and is not due; 7.2 gives 7 and is. Without fabs, a last
    // check stored in the future, as after the clock was set back, would hold up the check until a
    // week past that date.
    return std::trunc(std::fabs(now - lastCheck)) >= 7;
}

QString VersionText(const zrVersion* version)
{
    if (!version)
        return QStringLiteral("0.0.0");
    return QStringLiteral("%1.%2.%3").arg(version->Major()).arg(version->Minor()).arg(version->Release());
}

QString UpdatesLabelText(const QString& versionText, bool hasWhatsNew)
{
    QString text = QStringLiteral("There are updates available for your application.  The latest version available is %1.")
                       .arg(versionText);
    if (hasWhatsNew)
        text += QStringLiteral("  You can review the changes in recent versions below.");
    text += QStringLiteral("\n\nClick the Next button below to download the latest updates.");
    return text;
}

QString NoUpdatesText()
{
    return QStringLiteral("There are no updates available for your application.  The version you are using is the "
                          "latest version.\n\nClick the Finish button below to exit the wizard.");
}

QString DownloadedText()
{
    return QStringLiteral("Updates for your application have been successfully downloaded.\n\nClick the Finish button "
                          "below to exit the application and install the downloaded updates.");
}

QString VerificationFailedText()
{
    return QStringLiteral("The downloaded update could not be verified and has been deleted.  Nothing will be "
                          "installed.\n\nClick the Finish button below to exit the wizard.");
}

QString FormatRemaining(const QString& text)
{
    return QStringLiteral("Estimated time remaining: %1").arg(text.isEmpty() ? QStringLiteral("unknown") : text);
}

QString AlertText()
{
    return QStringLiteral("New updates are available for %1. Click here to see what's new and download updates.")
        .arg(QStringLiteral("Corvantis (Draftwell Edition)"));
}

std::optional<int64_t> EstimateRemainingMs(int64_t elapsedMs, int64_t received, int64_t total)
{
    if (received <= 0 || total <= 0 || elapsedMs < 0)
        return std::nullopt;
    // With 2,000,000 of 10,000,000 bytes after 10,000 ms, each byte took 0.005 ms, so the other
    // 8,000,000 need 40,000 ms. If more arrives than was announced, the rest counts as 0 and the
    // result is the 1000 ms minimum.
    const double remaining = double(elapsedMs) / double(received) * double(std::max<int64_t>(total - received, 0));
    return std::max<int64_t>(int64_t(remaining), 1000);
}

QString SetupFileName(const QString& folder, const QString& downloadUrl)
{
    const QString path = QUrl(downloadUrl).path();
    // The path carries no query or fragment, so "/updates/app.exe?v=1.2" leaves "app.exe". Without
    // a slash lastIndexOf gives -1 and the whole path is taken.
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    QString extension = dot >= 0 ? last.mid(dot + 1) : QString();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    if (!plain.match(extension).hasMatch())
        extension.clear();
    QString name = folder;
    // An empty folder gets no slash, or the name would become "/setup" in the root directory.
    if (!name.isEmpty() && !name.endsWith(QLatin1Char('/')))
        name += QLatin1Char('/');
    name += QStringLiteral("setup");
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    return name;
}

std::optional<QUrl> ResolveDownloadUrl(const QString& serverLocation, const QString& downloadUrl, QString& why)
{
    const QString text = downloadUrl.trimmed();
    if (text.isEmpty()) {
        why = QStringLiteral("The update server named no download address.");
        return std::nullopt;
    }
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        why = QStringLiteral("The download address \"%1\" is not valid.").arg(text);
        return std::nullopt;
    }
    // A text without a scheme counts as relative. One like "/updates/app.exe" takes scheme, host
    // and port from the server location and replaces its path.
    if (url.isRelative()) {
        const QUrl base(serverLocation.trimmed(), QUrl::StrictMode);
        const QString scheme = base.scheme().toLower();
        if (!base.isValid() || base.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            why = QStringLiteral("The download address \"%1\" cannot be resolved against the server location.").arg(text);
            return std::nullopt;
        }
        url = base.resolved(url);
    }
    // Tested after resolving, so absolute and resolved addresses meet the same rule; a file or ftp
    // address is refused here.
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        why = QStringLiteral("The download address \"%1\" is not an http or https address.").arg(text);
        return std::nullopt;
    }
    url.setFragment(QString());
    return url;
}

QUrl SignatureUrl(const QUrl& package)
{
    QUrl url = package;
    // Only the path grows, so a query stays behind it: "app.exe?v=2" becomes "app.exe.sig?v=2".
    url.setPath(package.path() + QStringLiteral(".sig"));
    return url;
}

} // namespace updates
