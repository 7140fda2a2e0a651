#pragma once

// What the editors' tests share: boxes a test answers, a remote context
// served in the process, editor data of the test's own with a small
// attribute structure, and the real server with the demo catalogue.

#include "FakeServer.h"
#include "ServerProcess.h"

#include "editors/EditorData.h"
#include "editors/EditorMessageBoxes.h"

#include "appdata/ApplicationData.h"
#include "attributes/AttributeStructure.h"
#include "attributes/AttributeStructureLoader.h"
#include "session/RemoteContext.h"
#include "session/TzrSessionManager.h"
#include "session/TransportFactory.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/Envelope.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace edtest {

// Records every box; answers confirmations in order, then Yes.
class TestBoxes : public IEditorMessageBoxes {
public:
    void ShowMessage(TMessageKind kind, const QString& text) override
    {
        messages.push_back(text);
        kinds.push_back(kind);
        if (onMessage)
            onMessage();
    }
    bool Confirm(const QString& text) override
    {
        questions.push_back(text);
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<QString> messages;
    std::vector<TMessageKind> kinds;
    std::vector<QString> questions;
    std::deque<bool> answers;
    // Runs while a message is "shown", to look at the window then.
    std::function<void()> onMessage;
};

// Calls go to an in-process server whose replies the test fills in; an
// operation without a reply answers with no out-values at all.
class InProcessContext : public session::RemoteContext {
public:
    InProcessContext()
    {
        server.handle = [this](remoting::ServerCall& call) {
            operations.push_back(call.operation().name);
            const auto reply = replies.find(call.operation().name);
            if (reply != replies.end())
                reply->second(call);
        };
    }

    remoting::Channel& channel() override { return channel_; }
    remoting::Message& message() override { return message_; }
    std::string sessionId() override { return "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"; }
    void beginWait() override { ++waits; }
    void endWait() override { --waits; }

    FakeServer server;
    std::map<std::string, std::function<void(remoting::ServerCall&)>> replies;
    std::vector<std::string> operations;
    int waits = 0;

private:
    remoting::BinaryMessage message_;
    remoting::InProcessChannel channel_{[this](std::span<const uint8_t> r) { return server(r); }};
};

// Editor data without an application: size types, an attribute structure
// and settings of the test's own, calls to an in-process server.
class TestEditorData : public TEditorData {
public:
    TestEditorData() { attributes::AttributeStructureLoader::AddRootCategory(structure); }

    const zrSizeTypeArray& GetSizeTypes() override { return sizeTypes; }
    void LoadAttributeStructure() override { ++structureLoads; }
    attributes::TzrAttributeStructure& GetAttributeStructure() override { return structure; }
    QString GetAttributePath(int32_t attributeId) override
    {
        const attributes::TzrAttribute* attribute = structure.Categories().FindAttribute(attributeId);
        if (!attribute)
            return {};
        std::string path = attribute->Caption();
        for (auto* group = structure.Categories().FindGroup(attribute->ParentGroupId()); group;
             group = group->ParentGroupId() > 0 ? structure.Categories().FindGroup(group->ParentGroupId()) : nullptr)
            path = group->Group() + "\\" + path;
        return QString::fromStdString(path);
    }
    int32_t ReadInteger(const QString& name, int32_t defaultValue) override
    {
        const auto found = settings.find(name);
        return found == settings.end() ? defaultValue : found->second;
    }
    void WriteInteger(const QString& name, int32_t value) override { settings[name] = value; }
    session::RemoteContext& GetRemoteContext() override { return remote; }

    void AddSizeType(const std::string& name, const std::vector<std::string>& values)
    {
        auto type = std::make_unique<zrSizeType>();
        type->setSizeType(name);
        for (const std::string& value : values)
            type->Values()->Add(value);
        sizeTypes.Add(std::move(type));
    }

    zrSizeTypeArray sizeTypes;
    attributes::TzrAttributeStructure structure;
    std::map<QString, int32_t> settings;
    InProcessContext remote;
    int structureLoads = 0;
};

// Building a structure by hand.
inline attributes::TzrAttributeCategory& addCategory(attributes::TzrAttributeCategoryList& list, int32_t id,
                                                    int32_t parentId, const std::string& name)
{
    attributes::TzrAttributeCategory& category = list.Add();
    category.SetCategoryId(id);
    category.SetParentCategoryId(parentId);
    category.SetCategory(name);
    return category;
}

inline attributes::TzrAttributeGroup& addGroup(attributes::TzrAttributeGroupList& list, int32_t id,
                                              int32_t categoryId, int32_t parentGroupId, const std::string& name)
{
    attributes::TzrAttributeGroup& group = list.Add();
    group.SetGroupId(id);
    group.SetParentCategoryId(categoryId);
    group.SetParentGroupId(parentGroupId);
    group.SetGroup(name);
    return group;
}

inline attributes::TzrAttribute& addAttribute(attributes::TzrAttributeList& list, int32_t id, int32_t typeId,
                                             int32_t categoryId, int32_t groupId, const std::string& caption)
{
    attributes::TzrAttribute& attribute = list.Add();
    attribute.SetAttributeId(id);
    attribute.SetAttributeTypeId(typeId);
    attribute.SetParentCategoryId(categoryId);
    attribute.SetParentGroupId(groupId);
    attribute.SetCaption(caption);
    return attribute;
}

// The structure of the browser's tests (types 1 and 9 are wires):
//   Vehicle Information (0)
//     Wiring (10)
//       Doors (11)            group Driver Door (110): Lock (1101, type 1)
//       Harness (13)          own attribute Harness Colour (1301, type 1);
//                             group Spare (130): Spare Note (1302, type 2)
//       group Power (100):    Constant 12V (1001, 1), Power Location (1002, 5)
//       group Control (101):  Illumination Polarity (1011, 8)
//         group Data Bus (102): CAN Bus (1021, 9)
//       group Notes (103):    Wiring Notes (1031, 2)
//     Audio (20)
//       group Audio System (200): Factory Amplifier (2001, 3), Speaker Impedance (2002, 10)
//       own attribute Audio Notes (2009, 2)
inline void buildBrowserStructure(attributes::TzrAttributeStructure& structure)
{
    attributes::TzrAttributeCategory& root = structure.Categories().GetCategory(0);
    auto& wiring = addCategory(root.Categories(), 10, 0, "Wiring");
    auto& doors = addCategory(wiring.Categories(), 11, 10, "Doors");
    auto& driver = addGroup(doors.Groups(), 110, 11, 0, "Driver Door");
    addAttribute(driver.Attributes(), 1101, 1, 11, 110, "Lock");
    auto& harness = addCategory(wiring.Categories(), 13, 10, "Harness");
    addAttribute(harness.Attributes(), 1301, 1, 13, 0, "Harness Colour");
    auto& spare = addGroup(harness.Groups(), 130, 13, 0, "Spare");
    addAttribute(spare.Attributes(), 1302, 2, 13, 130, "Spare Note");
    auto& power = addGroup(wiring.Groups(), 100, 10, 0, "Power");
    addAttribute(power.Attributes(), 1001, 1, 10, 100, "Constant 12V");
    addAttribute(power.Attributes(), 1002, 5, 10, 100, "Power Location");
    auto& control = addGroup(wiring.Groups(), 101, 10, 0, "Control");
    addAttribute(control.Attributes(), 1011, 8, 10, 101, "Illumination Polarity");
    auto& bus = addGroup(control.Groups(), 102, 10, 101, "Data Bus");
    addAttribute(bus.Attributes(), 1021, 9, 10, 102, "CAN Bus");
    auto& notes = addGroup(wiring.Groups(), 103, 10, 0, "Notes");
    addAttribute(notes.Attributes(), 1031, 2, 10, 103, "Wiring Notes");
    auto& audio = addCategory(root.Categories(), 20, 0, "Audio");
    auto& system = addGroup(audio.Groups(), 200, 20, 0, "Audio System");
    addAttribute(system.Attributes(), 2001, 3, 20, 200, "Factory Amplifier");
    addAttribute(system.Attributes(), 2002, 10, 20, 200, "Speaker Impedance");
    addAttribute(audio.Attributes(), 2009, 2, 20, 0, "Audio Notes");
}

// A vehicle as the vehicle service sends it.
inline std::unique_ptr<zrVehicle2> makeVehicle(const std::string& make, const std::string& model, int year,
                                               const std::string& body, const std::string& trim)
{
    auto vehicle = std::make_unique<zrVehicle2>();
    vehicle->Make()->setMake(make);
    vehicle->Model()->setModel(model);
    vehicle->setYear(year);
    vehicle->BodyType()->setBodyType(body);
    vehicle->setTrim(trim);
    return vehicle;
}

// A named part of a form; fails the test when it is missing.
template <class T>
T* child(QObject& form, const char* name)
{
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The window drawn offscreen into a PNG under /tmp, to be looked at.
inline void saveScreenshot(QWidget& window, const QString& name)
{
    window.show();
    QApplication::processEvents();
    const QString folder = QDir::temp().filePath(QStringLiteral("editor-screens"));
    QDir().mkpath(folder);
    window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// ---- The real server with its demo catalogue

struct NoBoxes : appdata::Prompter {
    bool Question(const QString&) override { return true; }
    void Error(const QString&) override {}
    void Information(const QString&) override {}
    bool AbortRetry(const QString&) override { return false; }
};

struct AlwaysConnects : appdata::ConnectionProbe {
    bool CanConnect(const std::string&, uint16_t, int) override { return true; }
};

// The application data module on the demo server, logged in as the demo
// editor of "Northwind Audio", its files in a folder of its own.
class DemoApplication {
public:
    static constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

    explicit DemoApplication(const ServerProcess& server)
        : factory_([] {
                       auto message = std::make_unique<remoting::SoapMessage>();
                       message->setSendUntyped(true);
                       return message;
                   },
                   [] { return std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword); })
    {
        // The attribute cache goes to the data folder: this test's own.
        qputenv("XDG_DATA_HOME", folder_.filePath(QStringLiteral("data")).toUtf8());
        TApplicationDataOptions options;
        options.parameters = QStringList{QStringLiteral("/local"), QString::fromStdString(server.url())};
        options.prompter = std::make_shared<NoBoxes>();
        options.probe = std::make_shared<AlwaysConnects>();
        options.transportFactory = &factory_;
        options.productionServerHost = "production.invalid";
        options.programFolder = folder_.path().toStdString() + "/";
        options.registryRoot = folder_.filePath(QStringLiteral("registry.ini"));
        data = std::make_unique<TApplicationData>(options);
        data->SetBeforeSessionHandler([](TApplicationData& module) {
            module.GetSessionManager().Login(ApplicationGuid, "editor", ServerProcess::EditorPassword);
        });
        editorData = std::make_unique<TApplicationEditorData>(*data);
    }

    ~DemoApplication()
    {
        editorData.reset();
        data.reset();
    }

    // The stored product wires of a demo product.
    std::unique_ptr<zrProductWireArray> productWires(int32_t productId)
    {
        session::RemoteContext& context = data->GetRemoteContext();
        const session::WaitBracket wait(context);
        auto service = CozrProductServices::Create(context.message(), context.channel());
        const std::string sessionId = context.sessionId();
        std::unique_ptr<zrProductWireArray> wires;
        service->GetProductWires(sessionId, productId, wires);
        return wires;
    }

private:
    QTemporaryDir folder_;
    session::TransportFactory factory_;

public:
    std::unique_ptr<TApplicationData> data;
    std::unique_ptr<TApplicationEditorData> editorData;
};

} // namespace edtest
