#pragma once

#include "FakeServer.h"

#include "session/RemoteContext.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/ServerCall.h"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

// A remote context whose calls go to an in-process fake server. It keeps a
// log of what the caller asked of it and what the server received, so that
// tests can check the order of a call and its arguments.
class FakeContext : public session::RemoteContext {
public:
    static constexpr const char* Session = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

    FakeContext()
    {
        server.handle = [this](remoting::ServerCall& call) {
            calls.push_back(describe(call));
            log.push_back("call " + std::string(call.operation().name));
            const auto reply = replies.find(call.operation().name);
            if (reply != replies.end())
                reply->second(call);
        };
    }

    remoting::Channel& channel() override
    {
        log.push_back("channel");
        return channel_;
    }
    remoting::Message& message() override
    {
        log.push_back("message");
        return message_;
    }
    std::string sessionId() override
    {
        log.push_back("sessionId");
        return Session;
    }
    void beginWait() override
    {
        log.push_back("beginWait");
        ++waitDepth;
    }
    void endWait() override
    {
        log.push_back("endWait");
        --waitDepth;
    }

    // "Operation Name=value ..." with the in-parameters as the server decoded them.
    static std::string describe(remoting::ServerCall& call)
    {
        std::string text = call.operation().name;
        const auto& params = call.operation().params;
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i].direction == remoting::Direction::Out)
                continue;
            const remoting::Value& v = call[i];
            text += std::string(" ") + params[i].name + "=";
            switch (params[i].kind) {
            case remoting::Kind::Boolean: text += v.boolean ? "True" : "False"; break;
            case remoting::Kind::String: text += v.text; break;
            default: text += std::to_string(v.integer); break;
            }
        }
        return text;
    }

    FakeServer server;
    // Fills the reply of an operation; an operation without one answers
    // False and no out-values.
    std::map<std::string, std::function<void(remoting::ServerCall&)>> replies;
    std::vector<std::string> calls;
    std::vector<std::string> log;
    int waitDepth = 0;

private:
    remoting::BinaryMessage message_;
    remoting::InProcessChannel channel_{[this](std::span<const uint8_t> r) { return server(r); }};
};
