#pragma once

// What the tests of the dialogs, reports and update wizard share: the real
// server with its demo catalogue, the application data module logged in as
// the demo editor of "Northwind Audio" (with the data-table module), fakes
// for the message boxes, and pictures of windows for a look by eye.

#include "ServerProcess.h"

#include "appdata/ApplicationData.h"
#include "datatables/DataAbstractData.h"
#include "dialogs/DialogPrompts.h"
#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"

#include "zrCommon_Intf.h"

#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Readable failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace uitest {

inline constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

// Records messages; answers confirmations from a script (Yes when it runs out).
class FakePrompts : public IDialogPrompts {
public:
    struct Shown {
        TMessageKind kind;
        QString text;
    };
    void ShowMessage(TMessageKind kind, const QString& text) override { shown.push_back({kind, text}); }
    bool Confirm(const QString& text) override
    {
        questions.push_back(text);
        if (onConfirm)
            onConfirm();
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool showed(TMessageKind kind) const
    {
        for (const auto& s : shown)
            if (s.kind == kind)
                return true;
        return false;
    }
    std::vector<Shown> shown;
    std::vector<QString> questions;
    std::deque<bool> answers;
    std::function<void()> onConfirm;
};

class SilentPrompter : public appdata::Prompter {
public:
    bool Question(const QString&) override { return true; }
    void Error(const QString&) override {}
    void Information(const QString&) override {}
    bool AbortRetry(const QString&) override { return false; }
};

class AlwaysReachable : public appdata::ConnectionProbe {
public:
    bool CanConnect(const std::string&, uint16_t, int) override { return true; }
};

// The server's test hooks.
inline std::string hook(const ServerProcess& server, const std::string& path, const std::string& body = {})
{
    httplib::Client http("127.0.0.1", server.port());
    auto res = path == "/_test/calls" ? http.Get(path) : http.Post(path, body, "text/plain");
    return res ? res->body : std::string();
}

// The operations ("Interface.Operation") the server saw since the last
// reset, without the logins.
inline std::vector<std::string> calls(const ServerProcess& server)
{
    std::vector<std::string> out;
    std::istringstream lines(hook(server, "/_test/calls"));
    for (std::string line; std::getline(lines, line);) {
        const std::string operation = line.substr(0, line.find(' '));
        if (operation != "zrUserServices.Login25")
            out.push_back(operation);
    }
    return out;
}

inline size_t count(const std::vector<std::string>& seen, const std::string& operation)
{
    return size_t(std::count(seen.begin(), seen.end(), operation));
}

// The application data module of the running program, on the test's
// server and in the test's own folders; the editor logs in on first use.
// It talks the binary message to a location ending in "/BIN", as the
// server's own is, and SOAP to any other.
class ServerApp {
public:
    explicit ServerApp(const ServerProcess& server, const std::string& user = "editor",
                       const std::string& password = ServerProcess::EditorPassword,
                       const std::string& path = "/BIN")
    {
        // The user's data folders are the test's, never the tester's own.
        qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", folder.filePath("config").toLocal8Bit());
        session::SetEnvelopePassword(ServerProcess::EnvelopePassword);
        auto envelope = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
        factory = std::make_unique<session::TransportFactory>(
            [] {
                auto message = std::make_unique<remoting::SoapMessage>();
                message->setSendUntyped(true);
                return message;
            },
            [envelope] { return envelope; });
        TApplicationDataOptions options;
        options.parameters = QStringList{"/local", QString::fromStdString(server.url(path))};
        options.prompter = std::make_shared<SilentPrompter>();
        options.probe = std::make_shared<AlwaysReachable>();
        options.transportFactory = factory.get();
        options.productionServerHost = "production.invalid";
        options.programFolder = folder.path().toStdString() + "/";
        options.registryRoot = folder.filePath("registry.ini");
        options.createDataTables = [](TApplicationData& data) -> std::unique_ptr<appdata::DataTableModule> {
            auto tables = std::make_unique<datatables::TDataAbstractData>(
                data.GetSessionManager(), [&data] { return data.GetManufacturer().ManufacturerID(); });
            return std::make_unique<appdata::OwnedDataTableModule<datatables::TDataAbstractData>>(std::move(tables));
        };
        data = std::make_unique<TApplicationData>(options);
        data->SetBeforeSessionHandler([user, password](TApplicationData& module) {
            module.GetSessionManager().Login(ApplicationGuid, user, password);
        });
    }

    datatables::TDataAbstractData& Tables() const { return *data->GetDataAbstractDataAs<datatables::TDataAbstractData>(); }

    QTemporaryDir folder;
    std::unique_ptr<session::TransportFactory> factory;
    std::unique_ptr<TApplicationData> data;
};

// Writes a picture of the window to $UI_SCREENSHOT_DIR/name.png when that
// variable is set; tests do not depend on it.
inline void screenshot(QWidget& window, const QString& name)
{
    const char* dir = std::getenv("UI_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    window.adjustSize();
    window.show();
    QApplication::processEvents();
    window.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

} // namespace uitest
