#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// Tokens the server hands an editor at a successful login, bound to the
// user name, so that the name's later logins from that editor are known
// wherever it connects from: the login throttle counts them apart from
// the failures at the name and lets them go first. A token proves no
// password. Only this server can make one: each holds its time of issue
// and a random id under an HMAC of the server's key, which lives in a
// file the server makes beside its database.
class DeviceTokens {
public:
    // The wall clock in seconds since 1970: tokens outlive a restart.
    using Seconds = std::function<int64_t()>;
    // A token is good this long after it was issued.
    static constexpr int64_t LifeSeconds = int64_t(30) * 24 * 3600;
    static constexpr size_t KeySize = 32;

    // `keyPath` is where the key is kept: read from there, or made there
    // (mode 0600) when the file is missing or unusable. With an empty path,
    // or when the file cannot be made, a key for this run alone: tokens
    // handed out then are void after a restart. The key is read at first
    // use and never logged.
    DeviceTokens(std::string keyPath, Seconds now);
    ~DeviceTokens();
    DeviceTokens(const DeviceTokens&) = delete;
    DeviceTokens& operator=(const DeviceTokens&) = delete;

    // The key file of a database; empty for one kept in memory.
    static std::string keyPathFor(const std::string& databasePath);

    // A new token for the name (letter case aside), as text.
    std::string make(std::string_view userName);
    // The token's own id, which its logins are counted by, when `token` is
    // one this server made for the name (letter case aside) less than
    // LifeSeconds ago; nothing otherwise (made for another name, altered,
    // made under another key, too old, not a token at all).
    std::optional<std::string> check(std::string_view token, std::string_view userName);

private:
    using Key = std::array<uint8_t, KeySize>;
    const Key& key();

    const std::string keyPath_;
    const Seconds now_;
    std::once_flag loaded_;
    Key key_{};
};

} // namespace server
