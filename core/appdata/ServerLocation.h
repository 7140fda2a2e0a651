#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

// Where the program finds its server, decided once at start from the
// command line and the installation, and what the start-up connection check
// has to reach for it.
namespace appdata {

inline constexpr const char* LocalSwitch = "/local";
inline constexpr const char* NoInternetCheckSwitch = "/NoInternetCheck";
// "/local" without a URL and without the service library next to the program.
inline constexpr const char* DefaultLocalLocation = "http://127.0.0.1:8099/BIN";
// The production endpoint's path on the production host.
inline constexpr const char* ProductionPath = "/zrt/dwl/ZRBenchkit25.dll/BIN";
// The in-process server, installed next to the program.
inline constexpr const char* LocalServiceLibraryName = "catalogue-service.so";
// The installation setting that names the production host ("host" or
// "host:port"), in the configuration file that holds the envelope password.
inline constexpr const char* ProductionHostKey = "production-server-host";
// Used when the installation names no production host.
inline constexpr const char* DefaultProductionHost = "localhost";
// The installation setting that lets the program talk plain http to a
// server on another computer ("yes"); loopback needs no permission.
inline constexpr const char* AllowPlainHttpKey = "allow-plain-http";

// The production host of this installation.
std::string ProductionServerHost();
// The "production-server-host" value of the installation's settings file,
// or nothing when the file, the key or a value is missing.
std::optional<std::string> ReadProductionServerHost(const std::string& configFile);
// Whether the installation's configuration file says "allow-plain-http =
// yes" (or true, or 1); anything else, or nothing, is no.
bool InstallationAllowsPlainHttp();
bool ReadAllowPlainHttp(const std::string& configFile);

// "https://" + host + ProductionPath: the production server is reached over
// verified TLS only.
std::string ProductionLocation(const std::string& host);

// The program's own service library: programFolder + LocalServiceLibraryName.
std::string LocalServiceLibrary(const std::string& programFolder);

// A command-line option rather than a value: a word led by "/" with no
// other "/" in it ("/local", "/NoInternetCheck"). Paths and URLs always
// hold more than one.
bool IsCommandLineOption(const QString& parameter);

// The location for the parameters (without the program name): when the
// first is "/local" in any letter case, the second unless it is an option
// (an option is never a location), else the service library next to the
// program when that file exists, else DefaultLocalLocation; without
// "/local" first, the production location.
std::string ChooseServerLocation(const QStringList& parameters, const std::string& programFolder,
                                 const std::string& productionHost);

// True for a URL location that sends plain http to another computer: a
// loopback host (localhost, 127.0.0.0/8, ::1) is this computer. Locations
// that are not http URLs (https, a library) answer false.
bool IsPlainHttpToAnotherComputer(const std::string& location);

// Only the program's own service library may be loaded into the process: a
// location naming any other ".so" or ".dll" file (existing or not) is
// refused, since loading it would run its code.
bool IsAcceptableLocation(const std::string& location, const std::string& programFolder);

// What the connection check connects to: the host and port of the server
// the program will talk to. A library location needs no network (nothing);
// a location that is no usable URL falls back to the production host, on
// the https port unless the host names another.
struct ConnectionTarget {
    std::string host;
    uint16_t port = 80;
    friend bool operator==(const ConnectionTarget&, const ConnectionTarget&) = default;
};
std::optional<ConnectionTarget> ConnectionCheckTarget(const std::string& location, const std::string& productionHost);

} // namespace appdata
