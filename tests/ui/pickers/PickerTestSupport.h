#pragma once

// What the pickers' tests share: the application data module built as the
// program builds it, but with its settings in a file of the test's own and
// its calls going either to the real server with the demo catalogue or to
// a server in this process whose answers the test writes.

#include "FakeServer.h"
#include "ServerProcess.h"

#include "appdata/ApplicationData.h"
#include "controls/MessageBoxes.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Channel.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTest>
#include <QDir>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Qt text in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace pickertest {

inline constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

// Questions answered Yes; nothing shown.
class QuietPrompter : public appdata::Prompter {
public:
    bool Question(const QString&) override { return true; }
    void Error(const QString& text) override { errors.append(text); }
    void Information(const QString&) override {}
    bool AbortRetry(const QString&) override { return false; }
    QStringList errors;
};

// Records the messages a window shows instead of showing them.
class RecordingBoxes : public IMessageBoxes {
public:
    void ShowMessage(TMessageKind kind, const QString& text) override { shown.push_back({kind, text}); }
    std::vector<std::pair<TMessageKind, QString>> shown;
};

// The module with the given command line and envelope; its settings and
// window positions go to a registry file in a folder of its own.
class AppDataHarness {
public:
    AppDataHarness(QStringList parameters, std::shared_ptr<remoting::Envelope> envelope)
        : factory_(std::make_unique<session::TransportFactory>(
              [] {
                  auto message = std::make_unique<remoting::SoapMessage>();
                  message->setSendUntyped(true);
                  return message;
              },
              [envelope] { return envelope; }))
    {
        // Anything that would still reach for the user's own registry.
        qputenv("CATALOGUE_EDITOR_REGISTRY", folder_.filePath("fallback-registry.ini").toUtf8());
        options_.parameters = std::move(parameters);
        options_.prompter = prompter;
        options_.transportFactory = factory_.get();
        options_.productionServerHost = "production.invalid";
        options_.programFolder = folder_.path().toStdString() + "/";
        options_.registryRoot = RegistryFile();
    }

    std::unique_ptr<TApplicationData> Make() { return std::make_unique<TApplicationData>(options_); }
    QString RegistryFile() const { return folder_.filePath("registry.ini"); }

    std::shared_ptr<QuietPrompter> prompter = std::make_shared<QuietPrompter>();

private:
    QTemporaryDir folder_;
    std::unique_ptr<session::TransportFactory> factory_;
    TApplicationDataOptions options_;
};

// A double click as the window system delivers it: press, release, then
// the double click and its release (QTest's alone sends only the third).
inline void DoubleClick(QAbstractItemView* view, const QModelIndex& index)
{
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
}

// The real server, started once for the whole test program.
inline ServerProcess& DemoServer()
{
    static ServerProcess server(SERVER_EXECUTABLE);
    return server;
}

inline std::string ServerHook(const std::string& path, const std::string& body = {})
{
    httplib::Client http("127.0.0.1", DemoServer().port());
    auto res = path == "/_test/calls" ? http.Get(path) : http.Post(path, body, "text/plain");
    return res ? res->body : std::string();
}

// The operations the server saw since the last reset, without the logins.
inline std::vector<std::string> ServerCalls()
{
    std::vector<std::string> out;
    std::istringstream lines(ServerHook("/_test/calls"));
    for (std::string line; std::getline(lines, line);) {
        std::string operation = line.substr(0, line.find(' '));
        operation = operation.substr(operation.find('.') + 1);
        if (operation != "Login25")
            out.push_back(operation + (line.ends_with(" fault") ? " fault" : ""));
    }
    return out;
}

// A test logged in to the demo server as one of its users: "editor" works
// for "Northwind Audio" (company 2), "admin" for company 1, which sees every
// manufacturer.
class DemoServerTest : public testing::Test {
protected:
    void SetUp() override { ServerHook("/_test/reset"); }
    void TearDown() override { data.reset(); }

    void StartAs(const std::string& user = "editor")
    {
        const std::string password = user == "admin"    ? ServerProcess::AdminPassword
                                     : user == "viewer" ? ServerProcess::ViewerPassword
                                                        : ServerProcess::EditorPassword;
        static auto envelope = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
        // The module logs off through its harness's factory: it goes first.
        data.reset();
        harness = std::make_unique<AppDataHarness>(
            QStringList{"/local", QString::fromStdString(DemoServer().url()), "/NoInternetCheck"}, envelope);
        data = harness->Make();
        data->SetBeforeSessionHandler([user, password](TApplicationData& module) {
            module.GetSessionManager().Login(ApplicationGuid, user, password);
        });
    }

    std::unique_ptr<AppDataHarness> harness;
    std::unique_ptr<TApplicationData> data;
};

// A server in this process: each operation is answered by the test's
// function for it, else with nothing in its out-parameters.
class FakeServerTest : public testing::Test {
public:
    using Answer = std::function<void(remoting::ServerCall&)>;

protected:
    FakeServerTest()
        : envelope_(std::make_shared<remoting::AesEnvelope>("picker fake server")),
          harness({"/local", "http://127.0.0.1:9/BIN", "/NoInternetCheck"}, envelope_),
          channel_([this](std::span<const uint8_t> request) {
              return envelope_->seal(fake_(envelope_->open(request)));
          })
    {
        data = harness.Make();
        data->GetSessionManager().UseChannel(&channel_);
        fake_.handle = [this](remoting::ServerCall& call) {
            const std::string operation = call.operation().name;
            log.push_back(operation);
            if (const auto answer = answers.find(operation); answer != answers.end())
                answer->second(call);
        };
    }

    ~FakeServerTest() override { data.reset(); }

    static Answer Fault(const char* message = "The server could not complete the call")
    {
        return [message](remoting::ServerCall&) { throw remoting::RemoteError(message); };
    }

    static Answer Manufacturer(int32_t id, const char* name)
    {
        return [id, name](remoting::ServerCall& call) {
            auto m = std::make_unique<zrProductManufacturer>();
            m->setManufacturerID(id);
            m->setManufacturer(name);
            call.param("Manufacturer").object = std::move(m);
        };
    }

    struct CategoryNode {
        int32_t id;
        const char* name;
        std::vector<CategoryNode> children;
    };

    static std::unique_ptr<zrProductCategoryArray> Categories(const std::vector<CategoryNode>& rows, int32_t parent)
    {
        auto list = std::make_unique<zrProductCategoryArray>();
        for (const CategoryNode& row : rows) {
            auto c = std::make_unique<zrProductCategory>();
            c->setCategoryID(row.id);
            c->setParentCategoryID(parent);
            c->setCategory(row.name);
            c->setHasCategories(!row.children.empty());
            if (!row.children.empty())
                c->setCategories(Categories(row.children, row.id));
            list->Add(std::move(c));
        }
        return list;
    }

    static Answer CategoryTree(std::vector<CategoryNode> rows)
    {
        return [rows](remoting::ServerCall& call) {
            call.param("CategoryList").object = Categories(rows, 0);
            call.result().boolean = true;
        };
    }

    struct ProductRow {
        int32_t id;
        const char* partNumber;
        const char* description;
    };

    static Answer Products(std::vector<ProductRow> rows, bool withEmptySlot = false)
    {
        return [rows, withEmptySlot](remoting::ServerCall& call) {
            auto list = std::make_unique<zrProduct5Array>();
            for (const ProductRow& row : rows) {
                zrProduct5* p = list->AddNew();
                p->setProductID(row.id);
                p->setPartNumber(row.partNumber);
                p->setDescription(row.description);
                p->setCategoryID(call.param("CategoryId").integer);
                p->setManufacturerID(call.param("ManufacturerId").integer);
            }
            if (withEmptySlot) {
                list->Resize(list->Count() + 1);
                list->SetItems(list->Count() - 1, nullptr);
            }
            call.param("Products").object = std::move(list);
        };
    }

    static Answer Makes(std::vector<std::pair<int32_t, const char*>> makes)
    {
        return [makes](remoting::ServerCall& call) {
            auto list = std::make_unique<zrVehicleMakeArray>();
            for (const auto& [id, name] : makes) {
                zrVehicleMake* m = list->AddNew();
                m->setMakeID(id);
                m->setMake(name);
                m->setHasVehicles(true);
            }
            call.param("Makes").object = std::move(list);
        };
    }

    struct VehicleRow {
        int32_t id;
        const char* model;
        int32_t year;
        const char* bodyType;
        const char* trim;
    };

    std::shared_ptr<remoting::Envelope> envelope_;

public:
    AppDataHarness harness;

private:
    remoting::InProcessChannel channel_;
    FakeServer fake_;

public:
    std::unique_ptr<TApplicationData> data;
    std::map<std::string, Answer> answers;
    std::vector<std::string> log;
};

} // namespace pickertest
