#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

class zrVersion;

// The decisions of the update check and download, without a display.
namespace updates {

// "LastUpdateCheck" is a local date-time counted in days since
// 30 December 1899, the fraction being the time of day; 0 is never.
double LocalDays(const QDateTime& moment);
QDateTime FromLocalDays(double days);

// The weekly check is due when there was none, or when the whole days
// between the last one and now (either way round) are 7 or more.
bool IsCheckDue(double lastCheck, double now);

// "major.minor.release" of the version on offer; the build is not shown.
QString VersionText(const zrVersion* version);

// The texts the wizard shows.
QString UpdatesLabelText(const QString& versionText, bool hasWhatsNew);
QString NoUpdatesText();
QString DownloadedText();
QString VerificationFailedText();
QString FormatRemaining(const QString& text);
inline constexpr const char* CancelQuestion = "Are you sure you want to cancel the wizard at this time?";
inline constexpr const char* AlertCaption = "Updates Available";
QString AlertText();

// The remaining time of a download from the time it ran and the bytes
// received so far, at least one second; nothing while nothing arrived or
// the size is unknown.
std::optional<int64_t> EstimateRemainingMs(int64_t elapsedMs, int64_t received, int64_t total);

// Where the installer goes: the folder, "setup" and the extension of the
// file named at the end of the address. An extension that is not a short
// run of letters and digits is dropped, so nothing the server names can
// lead the file elsewhere or give it another kind.
QString SetupFileName(const QString& folder, const QString& downloadUrl);

// The address of the installer: the server's answer resolved against the
// server location ("/updates/NAME" on the same host); an absolute address
// must be http or https. Nothing, with the reason, for anything else.
std::optional<QUrl> ResolveDownloadUrl(const QString& serverLocation, const QString& downloadUrl, QString& why);
// The detached signature published beside the installer: NAME.sig.
QUrl SignatureUrl(const QUrl& package);

} // namespace updates
