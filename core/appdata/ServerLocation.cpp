#include "appdata/ServerLocation.h"

#include "session/ServerWideEncryption.h"

#include <QUrl>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace appdata {

namespace {

std::string_view trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool hasLibraryExtension(const std::string& location)
{
    const QString extension = QString::fromStdString(std::filesystem::path(location).extension().string());
    return extension.compare(QLatin1String(".so"), Qt::CaseInsensitive) == 0 ||
           extension.compare(QLatin1String(".dll"), Qt::CaseInsensitive) == 0;
}

bool sameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool equivalent = fs::equivalent(a, b, ec);
        if (!ec)
            return equivalent;
    }
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

std::optional<ConnectionTarget> urlTarget(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return ConnectionTarget{url.host().toStdString(), uint16_t(port)};
}

} // namespace

std::optional<std::string> ReadProductionServerHost(const std::string& configFile)
{
    std::ifstream in(configFile);
    if (!in)
        return std::nullopt;
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos || trim(text.substr(0, equals)) != ProductionHostKey)
            continue;
        const std::string_view value = trim(text.substr(equals + 1));
        found.reset();
        if (!value.empty())
            found = std::string(value);
    }
    return found;
}

std::string ProductionServerHost()
{
    return ReadProductionServerHost(session::EnvelopeConfigPath().string()).value_or(DefaultProductionHost);
}

std::string ProductionLocation(const std::string& host)
{
    return "http://" + host + ProductionPath;
}

std::string LocalServiceLibrary(const std::string& programFolder)
{
    return (std::filesystem::path(programFolder) / LocalServiceLibraryName).string();
}

std::string ChooseServerLocation(const QStringList& parameters, const std::string& programFolder,
                                 const std::string& productionHost)
{
    if (parameters.isEmpty() || parameters.front().compare(QLatin1String(LocalSwitch), Qt::CaseInsensitive) != 0)
        return ProductionLocation(productionHost);
    if (parameters.size() >= 2)
        return parameters.at(1).toStdString();
    const std::string library = LocalServiceLibrary(programFolder);
    std::error_code ec;
    if (!programFolder.empty() && std::filesystem::is_regular_file(library, ec))
        return library;
    return DefaultLocalLocation;
}

bool IsAcceptableLocation(const std::string& location, const std::string& programFolder)
{
    if (!hasLibraryExtension(location))
        return true;
    return !programFolder.empty() && sameFile(location, LocalServiceLibrary(programFolder));
}

std::optional<ConnectionTarget> ConnectionCheckTarget(const std::string& location, const std::string& productionHost)
{
    if (hasLibraryExtension(location))
        return std::nullopt;
    if (auto target = urlTarget(QUrl(QString::fromStdString(location), QUrl::StrictMode)))
        return target;
    if (auto target = urlTarget(QUrl(QString::fromStdString("http://" + productionHost), QUrl::StrictMode)))
        return target;
    return ConnectionTarget{productionHost, 80};
}

} // namespace appdata
