/*
 * Works out the server location from the command line, the settings and the program folder, and
 * answers questions about such a location. ChooseServerLocation yields a URL or a library path
 * without judging it; IsAcceptableLocation, IsPlainHttpToAnotherComputer and ConnectionCheckTarget
 * each examine the string afresh. The file extension is what separates a library from a URL.
 * Settings are looked up on every call, with nothing cached here.
 */
#include "appdata/ServerLocation.h"

#include "session/ServerWideEncryption.h"

#include "installation/InstallationFile.h"

#include <QUrl>

#include <filesystem>
#include <string_view>

namespace appdata {

namespace {

bool hasLibraryExtension(const std::string& location)
{
    // Only the last path component counts: the production location ends in "ZRBenchkit25.dll/BIN",
    // so its extension is empty and it is no library.
    const QString extension = QString::fromStdString(std::filesystem::path(location).extension().string());
    return extension.compare(QLatin1String(".so"), Qt::CaseInsensitive) == 0 ||
           extension.compare(QLatin1String(".dll"), Qt::CaseInsensitive) == 0;
}

bool sameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Two existing files are compared by identity, so a symbolic link to the library matches it.
    // If either is missing or the check fails, the normalised spellings decide: "/opt/a/../b.so"
    // equals "/opt/b.so".
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool equivalent = fs::equivalent(a, b, ec);
        if (!ec)
            return equivalent;
    }
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// localhost, 127.0.0.0/8 written as four decimal numbers, or ::1 (QUrl
// gives hosts in lower case, IPv6 without brackets and compressed).
bool isLoopbackHost(const QString& host)
{
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.front() != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const uint n = part.toUInt(&ok, 10);
        if (!ok || n > 255 || part.isEmpty() || part.size() > 3)
            return false;
    }
    return true;
}

std::optional<ConnectionTarget> urlTarget(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    // The scheme's port fills in only when the URL names none; port 0 is refused below.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return ConnectionTarget{url.host().toStdString(), uint16_t(port)};
}

} // namespace

std::optional<std::string> ReadProductionServerHost(const std::string& configFile)
{
    return installation::InstallationFile::value(configFile, ProductionHostKey);
}

std::string ProductionServerHost()
{
    return ReadProductionServerHost(session::EnvelopeConfigPath().string()).value_or(DefaultProductionHost);
}

bool ReadAllowPlainHttp(const std::string& configFile)
{
    const auto setting = installation::InstallationFile::value(configFile, AllowPlainHttpKey);
    const QString value = QString::fromStdString(setting.value_or(std::string()));
    return value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

bool InstallationAllowsPlainHttp()
{
    return ReadAllowPlainHttp(session::EnvelopeConfigPath().string());
}

std::string ProductionLocation(const std::string& host)
{
    return "https://" + host + ProductionPath;
}

std::string LocalServiceLibrary(const std::string& programFolder)
{
    return (std::filesystem::path(programFolder) / LocalServiceLibraryName).string();
}

bool IsCommandLineOption(const QString& parameter)
{
    // The search starts after the leading slash: "/local" is an option, "/opt/x.so" is not.
    return parameter.startsWith(QLatin1Char('/')) && parameter.indexOf(QLatin1Char('/'), 1) < 0;
}

std::string ChooseServerLocation(const QStringList& parameters, const std::string& programFolder,
                                 const std::string& productionHost)
{
    if (parameters.isEmpty() || parameters.front().compare(QLatin1String(LocalSwitch), Qt::CaseInsensitive) != 0)
        return ProductionLocation(productionHost);
    // So "/local /NoInternetCheck" falls through to the library or the default address.
    if (parameters.size() >= 2 && !IsCommandLineOption(parameters.at(1)))
        return parameters.at(1).toStdString();
    const std::string library = LocalServiceLibrary(programFolder);
    std::error_code ec;
    // An empty folder would make the path relative to the current directory. The error_code form
    // turns a failed lookup into "no library" instead of an exception.
    if (!programFolder.empty() && std::filesystem::is_regular_file(library, ec))
        return library;
    return DefaultLocalLocation;
}

bool IsAcceptableLocation(const std::string& location, const std::string& programFolder)
{
    if (!hasLibraryExtension(location))
        return true;
    // Without a program folder every library is refused.
    return !programFolder.empty() && sameFile(location, LocalServiceLibrary(programFolder));
}

bool IsPlainHttpToAnotherComputer(const std::string& location)
{
    const QUrl url(QString::fromStdString(location), QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    return !isLoopbackHost(url.host());
}

std::optional<ConnectionTarget> ConnectionCheckTarget(const std::string& location, const std::string& productionHost)
{
    if (hasLibraryExtension(location))
        return std::nullopt;
    if (auto target = urlTarget(QUrl(QString::fromStdString(location), QUrl::StrictMode)))
        return target;
    // Prefixing the scheme lets the parser split "example:8443" into host and port, while plain
    // "example" gets 443.
    if (auto target = urlTarget(QUrl(QString::fromStdString("https://" + productionHost), QUrl::StrictMode)))
        return target;
    // Last resort when the host text does not parse either: it is passed on whole.
    return ConnectionTarget{productionHost, 443};
}

} // namespace appdata
