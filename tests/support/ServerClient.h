/*
 * Lets a test talk to a running server as the editor does, through one channel and one message
 * shared by its calls. login() stores the session id in that message, so it comes before calls
 * that need a session. hook() goes round both and uses plain HTTP.
 */
#pragma once

#include "ServerProcess.h"

#include "zrUsers_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Envelope.h"
#include "remoting/HttpChannel.h"

#include <httplib.h>

#include <memory>
#include <string>

// The client side of the editor's remote calls, against a test server:
// the real HTTP channel, binary message and envelope.
struct ServerClient {
    // The address is read once, here. After a server restart, which changes the port, a new client
    // is needed for remote calls, while hook() asks for the port each time.
    explicit ServerClient(const ServerProcess& server)
        : server(server), channel(server.url())
    {
        message.addEnvelope(envelope());
    }

    static std::shared_ptr<remoting::Envelope> envelope()
    {
        // Built on first use and shared by every client in the process; the password is the one
        // ServerProcess writes into the server's configuration.
        static auto shared = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
        return shared;
    }

    // Logs in and answers the session id ("" when refused).
    std::string login(const std::string& user, const std::string& password,
                      std::unique_ptr<zrLoginResult19>* resultOut = nullptr)
    {
        zrLoginInfo5 request;
        request.setUsername(user);
        request.setPassword(password);
        request.setApplicationID("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}");
        std::unique_ptr<zrLoginResult19> result;
        // On failure neither the message's session id nor resultOut is touched.
        if (!CozrUserServices::Create(message, channel)->Login25(&request, result) || !result)
            return {};
        // Copied before the result is moved away below.
        const std::string id = result->SessionId();
        message.setClientId(id);
        if (resultOut)
            *resultOut = std::move(result);
        return id;
    }

    // The server's test hooks.
    std::string hook(const std::string& path, const std::string& body = {})
    {
        httplib::Client http("127.0.0.1", server.port());
        // Only these two paths with an empty body are fetched with GET; anything else is posted. A
        // failed request gives "", just as an empty answer does.
        const bool read = body.empty() && (path == "/_test/calls" || path == "/_test/logins");
        auto res = read ? http.Get(path) : http.Post(path, body, "text/plain");
        return res ? res->body : std::string();
    }

    // Held by reference, so the server must outlive the client.
    const ServerProcess& server;
    remoting::HttpChannel channel;
    remoting::BinaryMessage message;
};
