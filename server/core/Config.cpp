#include "Config.h"

#include "installation/InstallationFile.h"
#include "secrets/Secrets.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace server {

namespace {

// A whole number from 0 to `largest`: one out of range is refused rather
// than cut to whatever the setting's type keeps of it (port 70000 would
// listen on 4464).
long number(const std::string& key, const std::string& value, long largest = std::numeric_limits<int>::max())
{
    size_t used = 0;
    long n = 0;
    try {
        n = std::stol(value, &used);
    } catch (...) {
        used = 0;
    }
    if (used != value.size() || n < 0)
        throw std::runtime_error("setting " + key + " needs a whole number");
    if (n > largest)
        throw std::runtime_error("setting " + key + " is above " + std::to_string(largest));
    return n;
}

// A count, size or time that 0 would turn into a server that serves
// nothing: no connection taken, every request refused or over at once,
// every session too.
long positive(const std::string& key, const std::string& value, long largest = std::numeric_limits<int>::max())
{
    const long n = number(key, value, largest);
    if (n == 0)
        throw std::runtime_error("setting " + key + " is below 1");
    return n;
}

const std::string& nonEmpty(const std::string& key, const std::string& value, const char* what)
{
    if (value.empty())
        throw std::runtime_error("setting " + key + " needs " + what);
    return value;
}

} // namespace

void ServerConfig::set(const std::string& key, const std::string& value)
{
    if (key == "envelope-password")
        envelopePassword = nonEmpty(key, value, "a password");
    // Left blank, these would not fall back to their defaults: SQLite takes
    // an empty name for a database that is thrown away when the server
    // stops, and the listener an empty address for every interface.
    else if (key == "database") {
        // SQLite would read it as a URI and open the file it names, which
        // the server would then neither lock nor keep its opened envelopes
        // beside: a second server could serve the same catalogue.
        if (value.rfind("file:", 0) == 0)
            throw std::runtime_error("setting database: the database " + value +
                                     " is an SQLite URI; give the path of the file itself (one whose name "
                                     "begins with \"file:\" as ./file:...)");
        databasePath = nonEmpty(key, value, "a file name");
    }
    else if (key == "listen")
        listenAddress = nonEmpty(key, value, "an address");
    else if (key == "port")
        port = int(number(key, value, 65535));
    else if (key == "session-timeout-minutes")
        sessionTimeoutMinutes = int(positive(key, value));
    else if (key == "max-request-bytes")
        maxRequestBytes = size_t(positive(key, value, std::numeric_limits<long>::max()));
    else if (key == "max-changes-per-update")
        maxChangesPerUpdate = size_t(positive(key, value, std::numeric_limits<long>::max()));
    else if (key == "worker-threads")
        workerThreads = int(number(key, value));
    else if (key == "request-timeout-seconds")
        requestTimeoutSeconds = int(positive(key, value));
    else if (key == "idle-timeout-seconds")
        idleTimeoutSeconds = int(number(key, value));
    else if (key == "max-connections")
        maxConnections = int(positive(key, value));
    else if (key == "max-connections-per-address")
        maxConnectionsPerAddress = int(number(key, value));
    else if (key == "reply-timeout-seconds")
        replyTimeoutSeconds = int(positive(key, value));
    else if (key == "max-buffered-request-bytes")
        maxBufferedRequestBytes = size_t(positive(key, value, std::numeric_limits<long>::max()));
    else if (key == "envelope-window-seconds")
        envelopeWindowSeconds = int(positive(key, value));
    else if (key == "updates-directory")
        updatesDirectory = value;
    else if (key.rfind("demo-password-", 0) == 0)
        demoPasswords[key.substr(14)] = value;
    else if (key == "max-remembered-envelopes")
        maxRememberedEnvelopes = size_t(positive(key, value));
    else if (key == "login-wait-seconds")
        loginWaitSeconds = int(positive(key, value, 3600));
    else if (key == "max-decoded-request-bytes")
        maxDecodedRequestBytes = size_t(positive(key, value, std::numeric_limits<long>::max()));
    else
        throw std::runtime_error("unknown setting " + key);
}

ServerConfig ServerConfig::load(const std::string& path)
{
    ServerConfig config;
    std::map<std::string, int> lines; // the line that set each key last
    using installation::InstallationFile;
    const bool readable = InstallationFile::read(path, [&](const InstallationFile::Line& line) {
        if (!line.assignment)
            throw std::runtime_error(path + ":" + std::to_string(line.number) + ": expected key = value");
        const std::string key(line.key);
        std::string value(line.value);
        try {
            config.set(key, value);
        } catch (const std::exception& e) {
            secrets::wipe(value);
            throw std::runtime_error(path + ":" + std::to_string(line.number) + ": " + e.what());
        }
        secrets::wipe(value);
        lines[key] = line.number;
    });
    if (!readable)
        throw std::runtime_error("cannot read configuration " + path);
    // Settings that make no sense together are refused at the line of the
    // later one.
    const auto refuse = [&](const char* key, const char* other, const char* why) {
        const int at = std::max(lines[key], lines[other]);
        throw std::runtime_error(path + ":" + std::to_string(at) + ": setting " + key + " is " + why + " " + other);
    };
    // A smaller budget would refuse the largest request the server takes
    // even when nothing else is arriving.
    if (config.maxBufferedRequestBytes != 0 && config.maxBufferedRequestBytes < config.maxRequestBytes)
        refuse("max-buffered-request-bytes", "max-request-bytes", "below");
    // The same for a request of one binary value of the largest size.
    if (config.maxDecodedRequestBytes != 0 && config.maxDecodedRequestBytes < config.maxRequestBytes)
        refuse("max-decoded-request-bytes", "max-request-bytes", "below");
    // Each worker serves one connection's call: the ones beyond never work,
    // and a count far beyond would only exhaust the system's threads.
    if (config.workerThreads > config.maxConnections)
        refuse("worker-threads", "max-connections", "above");
    return config;
}

size_t ServerConfig::bufferedRequestBytes() const
{
    if (maxBufferedRequestBytes != 0)
        return maxBufferedRequestBytes;
    return maxRequestBytes > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max()
                                                                     : maxRequestBytes * 2;
}

size_t ServerConfig::decodedRequestBytes() const
{
    if (maxDecodedRequestBytes != 0)
        return maxDecodedRequestBytes;
    // Below the largest value: SIZE_MAX is what a message takes for no limit.
    return maxRequestBytes > (std::numeric_limits<size_t>::max() - 1) / 2 ? std::numeric_limits<size_t>::max() - 1
                                                                           : maxRequestBytes * 2;
}

} // namespace server
