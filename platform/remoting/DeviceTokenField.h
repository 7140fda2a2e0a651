#pragma once

// How a device token travels in a login (Login25): the request's
// InnerHTTPReferrer carries the mark, which asks the server for a token,
// followed by the token the client kept, if any; the server answers a new
// token in the result's AssocDistributorId, and only to a request that
// asked. Both fields are otherwise unused at login, so a client that does
// not know of tokens sends and receives what it always did.

#include <optional>
#include <string>
#include <string_view>

namespace remoting::device_token {

inline constexpr std::string_view Mark = "device-token:";

// The request field that asks for a token and presents `kept` (may be empty).
inline std::string requestField(std::string_view kept)
{
    std::string field(Mark);
    field += kept;
    return field;
}

// Whether a request's field asks for a token, and the token it presents
// ("" when none).
inline std::optional<std::string_view> presented(std::string_view field)
{
    if (field.substr(0, Mark.size()) != Mark)
        return std::nullopt;
    return field.substr(Mark.size());
}

} // namespace remoting::device_token
