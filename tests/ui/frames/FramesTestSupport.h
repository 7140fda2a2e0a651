#pragma once

// What the frame tests share: the real server with its demo catalogue, the
// application data module logged in as the demo editor with its data-table
// module, a temporary home for the data folder and the settings, and
// scripted answers to the frames' questions and dialogs.

#include "frames/FrameSupport.h"

#include "appdata/ApplicationData.h"
#include "datatables/DataAbstractData.h"
#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"

#include "ServerProcess.h"

#include "zrCommon_Intf.h"

#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <httplib.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace framestest {

constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

class SilentPrompter : public appdata::Prompter {
public:
    bool Question(const QString&) override { return true; }
    void Error(const QString& text) override { errors.push_back(text); }
    void Information(const QString&) override {}
    bool AbortRetry(const QString&) override { return false; }
    std::vector<QString> errors;
};

class ReachableProbe : public appdata::ConnectionProbe {
public:
    bool CanConnect(const std::string&, uint16_t, int) override { return true; }
};

// The frames' questions answered from a script; everything shown is kept.
class ScriptedPrompts : public IFramePrompts {
public:
    void ShowMessage(TMessageKind kind, const QString& text) override { messages.push_back({kind, text}); }
    bool Confirm(const QString& text) override
    {
        confirmations.push_back(text);
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString OpenPicture(const QString& folder) override
    {
        pictureFolders.push_back(folder);
        if (pictures.empty())
            return {};
        const QString path = pictures.front();
        pictures.pop_front();
        return path;
    }
    bool OpenDocument(const QString& path) override
    {
        opened.push_back(path);
        return openSucceeds;
    }

    std::deque<bool> answers;
    std::deque<QString> pictures;
    std::vector<QString> confirmations;
    std::vector<std::pair<TMessageKind, QString>> messages;
    std::vector<QString> pictureFolders;
    std::vector<QString> opened;
    bool openSucceeds = true;
};

// The program as the frames see it, logged in as the demo editor, on a
// server of its own with the demo catalogue as it was first loaded (saves
// of one test reach no other); the data folder and the settings live in a
// temporary home.
class Program {
public:
    Program()
    {
        session::SetEnvelopePassword(ServerProcess::EnvelopePassword);
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("share")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toLocal8Bit());
        auto envelope = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
        factory = std::make_unique<session::TransportFactory>(
            [] {
                auto message = std::make_unique<remoting::SoapMessage>();
                message->setSendUntyped(true);
                return message;
            },
            [envelope] { return envelope; });
        TApplicationDataOptions options;
        options.parameters = QStringList{QStringLiteral("/local"), QString::fromStdString(server.url())};
        options.prompter = prompter;
        options.probe = std::make_shared<ReachableProbe>();
        options.transportFactory = factory.get();
        options.productionServerHost = "production.invalid";
        options.programFolder = home.path().toStdString() + "/";
        options.registryRoot = QDir(home.path()).filePath(QStringLiteral("registry.ini"));
        options.createDataTables = [](TApplicationData& module) -> std::unique_ptr<appdata::DataTableModule> {
            auto tables = std::make_unique<datatables::TDataAbstractData>(
                module.GetSessionManager(), [&module]() -> int32_t { return module.GetManufacturer().ManufacturerID(); });
            return std::make_unique<appdata::OwnedDataTableModule<datatables::TDataAbstractData>>(std::move(tables));
        };
        data = std::make_unique<TApplicationData>(options);
        data->SetBeforeSessionHandler([](TApplicationData& module) {
            module.GetSessionManager().Login(ApplicationGuid, "editor", ServerProcess::EditorPassword);
        });
    }

    ~Program()
    {
        data.reset();
        SetProductPicker({});
        SetVehiclePicker({});
    }

    std::string Hook(const std::string& path, const std::string& body = {})
    {
        httplib::Client http("127.0.0.1", server.port());
        auto res = path == "/_test/calls" ? http.Get(path) : http.Post(path, body, "text/plain");
        return res ? res->body : std::string();
    }

    // How often the server ran an operation ("Service.Operation") since the last reset.
    int CallCount(const std::string& operation)
    {
        std::istringstream lines(Hook("/_test/calls"));
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.substr(0, line.find(' ')) == operation)
                ++n;
        return n;
    }

    datatables::TDataAbstractData& Tables() { return *data->GetDataAbstractDataAs<datatables::TDataAbstractData>(); }

    // What the main window does for a product it shows.
    void Load(int productId)
    {
        Tables().SetCurrentProductId(productId);
        Tables().LoadProductDetails(productId);
    }
    void Save(int productId) { Tables().SaveProductDetails(productId); }

    ServerProcess server{SERVER_EXECUTABLE};
    QTemporaryDir home;
    std::shared_ptr<SilentPrompter> prompter = std::make_shared<SilentPrompter>();
    std::unique_ptr<session::TransportFactory> factory;
    std::unique_ptr<TApplicationData> data;
};

// A frame shown at a usable size, for mouse and key events.
inline void Show(QWidget& widget, int width = 640, int height = 360)
{
    widget.resize(width, height);
    widget.show();
    QApplication::processEvents();
}

// Writes the widget to <dir>/<name>.png when FRAMES_SCREENSHOTS names a folder.
inline void Screenshot(QWidget& widget, const QString& name)
{
    const QByteArray dir = qgetenv("FRAMES_SCREENSHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QApplication::processEvents();
    widget.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
}

} // namespace framestest
