#pragma once

// What the application data module's tests share: fakes for the message
// boxes and the connection attempt, a transport factory of the test's own,
// and a process set up so that nothing touches the user's files.

#include "appdata/ApplicationData.h"

#include "session/TransportFactory.h"

#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Answers the message boxes from a script; records what was shown.
class FakePrompter : public appdata::Prompter {
public:
    struct Shown {
        std::string kind;
        QString text;
    };

    bool Question(const QString& text) override
    {
        shown.push_back({"question", text});
        return next(true);
    }
    void Error(const QString& text) override { shown.push_back({"error", text}); }
    void Information(const QString& text) override { shown.push_back({"information", text}); }
    bool AbortRetry(const QString& text) override
    {
        shown.push_back({"abort-retry", text});
        return next(false);
    }

    // Answers in order; when they run out, the fallback of the call
    // (Yes for a question, Abort for Abort/Retry).
    std::deque<bool> answers;
    std::vector<Shown> shown;

private:
    bool next(bool fallback)
    {
        if (answers.empty())
            return fallback;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Answers connection attempts from a script; records where they went.
class FakeProbe : public appdata::ConnectionProbe {
public:
    struct Attempt {
        std::string host;
        uint16_t port;
        int timeoutMs;
    };

    bool CanConnect(const std::string& host, uint16_t port, int timeoutMs) override
    {
        attempts.push_back({host, port, timeoutMs});
        if (results.empty())
            return fallback;
        const bool result = results.front();
        results.pop_front();
        return result;
    }

    std::deque<bool> results;
    bool fallback = true;
    std::vector<Attempt> attempts;
};

inline std::unique_ptr<session::TransportFactory> makeFactory(std::shared_ptr<remoting::Envelope> envelope)
{
    return std::make_unique<session::TransportFactory>(
        [] {
            auto message = std::make_unique<remoting::SoapMessage>();
            message->setSendUntyped(true);
            return message;
        },
        [envelope] { return envelope; });
}

// The module as a test builds it: fakes for everything that would need a
// display or the network, its own factory, a given command line.
struct Harness {
    explicit Harness(QStringList parameters = {"/local", "http://127.0.0.1:1/BIN"},
                     std::shared_ptr<remoting::Envelope> envelope = std::make_shared<remoting::AesEnvelope>("harness"))
        : factory(makeFactory(std::move(envelope)))
    {
        options.parameters = std::move(parameters);
        options.prompter = prompter;
        options.probe = probe;
        options.transportFactory = factory.get();
        options.productionServerHost = "production.invalid";
        options.programFolder = programFolder.path().toStdString() + "/";
        // Settings are written when the module goes: each harness its own.
        options.registryRoot = programFolder.filePath("registry.ini");
    }

    std::unique_ptr<TApplicationData> make() { return std::make_unique<TApplicationData>(options); }

    std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::unique_ptr<session::TransportFactory> factory;
    QTemporaryDir programFolder;
    TApplicationDataOptions options;
};

} // namespace testsupport
