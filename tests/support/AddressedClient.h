#pragma once

// Remote calls to a test server from a chosen loopback address (127.x.y.z),
// so that the server counts each address apart: the real binary message in
// the server's envelope, each call over a connection of its own.

#include "Loopback.h"
#include "ServerClient.h"

#include "zrUsers_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/DeviceTokenField.h"
#include "remoting/Errors.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace loopback {

// One request from `from`, waiting at most `seconds` for each piece: the
// reply's body, or nothing.
inline std::vector<uint8_t> postFrom(int port, const std::string& from, std::span<const uint8_t> body,
                                     int seconds = 10)
{
    const int fd = connectFrom(port, from.c_str());
    if (fd < 0)
        return {};
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string head = "POST /BIN HTTP/1.1\r\nHost: test\r\nContent-Type: application/octet-stream\r\n"
                             "Connection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    std::string received;
    if (sendAll(fd, head) && sendAll(fd, {reinterpret_cast<const char*>(body.data()), body.size()})) {
        char buffer[65536];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, size_t(n));
    }
    ::close(fd);
    const size_t end = received.find("\r\n\r\n");
    const size_t length = received.find("Content-Length: ");
    if (end == std::string::npos || length > end)
        return {};
    if (received.size() - end - 4 != std::stoul(received.substr(length + 16)))
        return {};
    return {received.begin() + long(end + 4), received.end()};
}

// The fault the reply to `body`, sent from `from`, carries: "answered"
// when none, "no reply" when nothing came back.
inline std::string faultFrom(int port, const std::string& from, std::span<const uint8_t> body)
{
    const std::vector<uint8_t> reply = postFrom(port, from, body);
    if (reply.empty())
        return "no reply";
    try {
        remoting::BinaryMessage message;
        message.addEnvelope(ServerClient::envelope());
        message.load(reply);
        if (message.kind() == remoting::MessageKind::Fault)
            message.raiseFault();
    } catch (const remoting::Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "answered";
}

class AddressedClient {
public:
    // `seconds`: how long each call may wait for each piece of its reply.
    explicit AddressedClient(int port, std::string from = "127.0.0.1", int seconds = 10)
        : from_(std::move(from)),
          channel_([this, port, seconds](std::span<const uint8_t> request) {
              return postFrom(port, from_, request, seconds);
          })
    {
        message_.addEnvelope(ServerClient::envelope());
    }

    // The address of the calls from now on.
    void setFrom(std::string from) { from_ = std::move(from); }

    // Logs in and answers the session id ("" when refused).
    std::string login(const std::string& user, const std::string& password)
    {
        return login(user, password, nullptr);
    }
    // The same, asking for a device token and presenting `token` (none when
    // empty), which becomes the token the server handed back, if any.
    std::string login(const std::string& user, const std::string& password, std::string& token)
    {
        return login(user, password, &token);
    }

    remoting::BinaryMessage& message() { return message_; }
    remoting::Channel& channel() { return channel_; }

private:
    std::string login(const std::string& user, const std::string& password, std::string* token)
    {
        zrLoginInfo5 request;
        request.setUsername(user);
        request.setPassword(password);
        request.setApplicationID("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}");
        if (token)
            request.setInnerHTTPReferrer(remoting::device_token::requestField(*token));
        std::unique_ptr<zrLoginResult19> result;
        if (!CozrUserServices::Create(message_, channel_)->Login25(&request, result) || !result)
            return {};
        if (token)
            *token = result->AssocDistributorId();
        message_.setClientId(result->SessionId());
        return result->SessionId();
    }

    std::string from_;
    remoting::InProcessChannel channel_;
    remoting::BinaryMessage message_;
};

} // namespace loopback
