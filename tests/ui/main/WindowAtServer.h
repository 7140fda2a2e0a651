#pragma once

// The main window against the real server with its demo catalogue, as the
// tests of whole user stories need it: one server for the test program, a
// window per editor (each with a session of its own), and the few helpers
// such stories use.

#include "MainFormTestSupport.h"
#include "ServerProcess.h"

#include "common/Grid.h"
#include "common/GridView.h"
#include "main/DetailGrid.h"
#include "main/MainForm.h"
#include "main/MainFormPrompts.h"
#include "main/ProductEditor.h"
#include "main/ProductList.h"
#include "main/ProductListModel.h"

#include "login/LoginLogic.h"
#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"

#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

// What the window asks and tells the user, answered from queues the test
// fills (Cancel and No when empty).
class WindowPrompts : public IMainFormPrompts {
public:
    void ShowMessage(TMessageKind, const QString& text) override { messages.append(text); }
    TYesNoCancel AskYesNoCancel(const QString& text) override
    {
        questions.append(text);
        if (answers.empty())
            return TYesNoCancel::Cancel;
        const TYesNoCancel answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool AskYesNo(const QString& text) override
    {
        questions.append(text);
        if (yesNo.empty())
            return false;
        const bool answer = yesNo.front();
        yesNo.pop_front();
        return answer;
    }
    QString GetSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString GetOpenFileName(const QString&, const QString&, const QString& folder) override
    {
        openFolders.append(folder);
        return openFile;
    }
    bool OpenUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }

    QStringList messages;
    QStringList questions;
    std::deque<TYesNoCancel> answers;
    std::deque<bool> yesNo;
    QString openFile;
    QStringList openFolders;
    QList<QUrl> opened;
};

// A suite of window tests against one server with its demo catalogue: each
// test has a folder of its own (layouts, settings, spelling files), the
// session's keys, and the server's data as the demo left it.
class WindowSuiteAtServer : public testing::Test {
protected:
    explicit WindowSuiteAtServer(const char* cipherKey) : cipherKey_(cipherKey) {}

    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        QDir().mkpath(dir.filePath("data"));
        QDir().mkpath(dir.filePath("program"));
        SetStringCipherKey(cipherKey_);
        session::SetEnvelopePassword(ServerProcess::EnvelopePassword);
        Hook("/_test/reset");
    }

    // After the fixture's windows are closed.
    void TearDown() override { ClearStringCipherKey(); }

    static std::string Hook(const std::string& path, const std::string& body = {})
    {
        httplib::Client http("127.0.0.1", server->port());
        auto res = path == "/_test/calls" ? http.Get(path) : http.Post(path, body, "text/plain");
        return res ? res->body : std::string();
    }

    // How often the server ran the operation since the last reset.
    static int Calls(const std::string& operation)
    {
        std::istringstream lines(Hook("/_test/calls"));
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            const std::string name = line.substr(0, line.find(' '));
            if (name.substr(name.find('.') + 1) == operation)
                ++count;
        }
        return count;
    }

    // The editor's transport: SOAP messages in the server-wide envelope.
    static std::unique_ptr<remoting::Message> NewSoapMessage()
    {
        auto message = std::make_unique<remoting::SoapMessage>();
        message->setSendUntyped(true);
        return message;
    }
    static std::shared_ptr<remoting::Envelope> SharedEnvelope()
    {
        static auto shared = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
        return shared;
    }

    // A window's options as an editor at this server starts it, logging in
    // as the editor, with the category last opened written to its settings.
    TMainFormOptions WindowOptions(int categoryId, session::TransportFactory& transport,
                                   std::shared_ptr<IMainFormPrompts> prompts) const
    {
        {
            TqlbSettings store;
            store.SetRootKey(dir.filePath("registry.ini"));
            store.SetKeyPath(ProgramRegistryKey());
            settings::Write(store, settings::LastCategory, categoryId);
            store.WriteString(QStringLiteral("CommonFolder"), dir.filePath("common") + "/");
            store.Save();
        }
        TMainFormOptions options;
        options.data.parameters = QStringList{"/local", QString::fromStdString(server->url())};
        options.data.transportFactory = &transport;
        options.data.prompter = std::make_shared<SilentAbortPrompter>();
        options.data.registryRoot = dir.filePath("registry.ini");
        options.data.programFolder = dir.filePath("program").toStdString() + "/";
        options.data.productionServerHost = "production.invalid";
        options.prompts = std::move(prompts);
        options.applicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";
        options.today = [] { return QDate(2024, 5, 15); };
        options.websiteUrl = QString();
        options.applicationSupportMail = QString();
        options.vehicleSupportMail = QString();
        options.showLoginDialog = [](TLoginLogic& logic) {
            TLoginField focus = TLoginField::None;
            return logic.Accept("editor", ServerProcess::EditorPassword, false, focus);
        };
        return options;
    }

    static inline ServerProcess* server = nullptr;
    QTemporaryDir dir;

private:
    const char* cipherKey_;
};

class WindowAtServer : public WindowSuiteAtServer {
protected:
    WindowAtServer() : WindowSuiteAtServer("window-at-server-test-cipher-key") {}

    void TearDown() override
    {
        windows.clear();
        WindowSuiteAtServer::TearDown();
    }

    // A window started, shown and activated with the category's products
    // listed; each has its own session and prompts.
    struct Window {
        // The window goes first: its session logs off through the transport.
        std::unique_ptr<session::TransportFactory> transport;
        std::shared_ptr<WindowPrompts> prompts = std::make_shared<WindowPrompts>();
        std::unique_ptr<TMainForm> form;
    };

    // `adjust` changes the options first (how the login dialog answers...).
    Window& Open(int categoryId, const std::function<void(TMainFormOptions&)>& adjust = {})
    {
        auto window = std::make_unique<Window>();
        window->transport = std::make_unique<session::TransportFactory>(NewSoapMessage, SharedEnvelope);
        TMainFormOptions options = WindowOptions(categoryId, *window->transport, window->prompts);
        if (adjust)
            adjust(options);
        window->form = std::make_unique<TMainForm>(options);
        EXPECT_TRUE(window->form->Started());
        window->form->resize(1100, 760);
        window->form->show();
        window->form->FormActivate();
        QApplication::processEvents();
        window->form->UpdateActions();
        windows.push_back(std::move(window));
        return *windows.back();
    }

    static TGridView* ProductView(TMainForm& form) { return form.findChild<TGridView*>("ProductView"); }
    static QAction* Action(TMainForm& form, const char* name) { return form.findChild<QAction*>(name); }
    // The user runs a command: its state is as the idle update left it.
    static void Trigger(TMainForm& form, const char* name)
    {
        form.UpdateActions();
        Action(form, name)->trigger();
        QApplication::processEvents();
        form.UpdateActions();
    }
    static QString FocusedPartNumber(TMainForm& form)
    {
        const QModelIndex current = ProductView(form)->currentIndex();
        return current.isValid() ? current.siblingAtColumn(TProductListModel::PartNumberColumn).data().toString()
                                 : QString();
    }

    std::vector<std::unique_ptr<Window>> windows;
};
