#pragma once

// What the tests of the export, catalogue and accessory wizards share: one
// demo server per test suite, a logged-in application data module per
// test, scripted prompts, a stand-in main window that counts refreshes, and
// demo products looked up by part number.

#include "dialogs/UiTestSupport.h"

#include "common/MainWindowAccess.h"
#include "wizards/WizardFrame.h"

#include "controls/ImageEx.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace batchwizards {

class FakeMainWindow : public IMainWindow {
public:
    FakeMainWindow()
    {
        QObject::connect(&refresh, &QAction::triggered, [this] { ++refreshes; });
    }
    QAction* RefreshAction() const override { return &refresh; }
    int CurrentCategoryId() const override { return categoryId; }
    int CurrentProductId() const override { return -1; }
    QWidget* PopupParent() const override { return nullptr; }

    mutable QAction refresh;
    int refreshes = 0;
    int categoryId = -1;
};

class BatchWizardTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

protected:
    void SetUp() override
    {
        uitest::hook(*server, "/_test/reset");
        app = std::make_unique<uitest::ServerApp>(*server);
        SetMainForm(&main);
    }
    void TearDown() override
    {
        SetMainForm(nullptr);
        app.reset();
    }

    TApplicationData& data() const { return *app->data; }
    // Step pauses return at once; onPause, when set, runs in the n-th one
    // (from 1), as the user could act while a step waits.
    TWizardOptions options()
    {
        return {&prompts, [this](int) {
                    ++pauses;
                    if (onPause)
                        onPause(pauses);
                }};
    }
    std::vector<std::string> calls() const { return uitest::calls(*server); }
    void resetCalls() const { uitest::hook(*server, "/_test/reset"); }
    void failOperation(const std::string& operation) const { uitest::hook(*server, "/_test/fail", operation); }

    // The demo products, in the order given.
    std::unique_ptr<zrProduct5Array> products(std::initializer_list<const char*> partNumbers) const
    {
        auto array = std::make_unique<zrProduct5Array>();
        for (const char* partNumber : partNumbers) {
            std::unique_ptr<zrProduct5> product = data().FindProductByPartNumber(QString::fromUtf8(partNumber));
            if (!product)
                ADD_FAILURE() << "no demo product " << partNumber;
            else
                array->Add(std::move(product));
        }
        return array;
    }
    int32_t productId(const char* partNumber) const
    {
        const std::unique_ptr<zrProduct5> product = data().FindProductByPartNumber(QString::fromUtf8(partNumber));
        return product ? product->ProductID() : -1;
    }

    // As the main window does: the list is reloaded when the wizard closed
    // after changing products.
    void connectMainWindow(TWizardFrame& wizard)
    {
        QObject::connect(&wizard, &TWizardFrame::ProductsChanged, &main.refresh, &QAction::trigger);
    }

    static QString header(const TWizardFrame& wizard) { return wizard.HeaderCaption(); }
    // After a failed run: still on the progress page, the error shown, Back
    // and Cancel enabled, Next not.
    void expectFailedRun(const TWizardFrame& wizard)
    {
        EXPECT_EQ(wizard.ActivePage(), wizard.ProgressSheet());
        EXPECT_TRUE(wizard.RunFailed());
        EXPECT_TRUE(prompts.showed(TMessageKind::Error));
        EXPECT_FALSE(wizard.NextAction()->isEnabled());
        EXPECT_TRUE(wizard.BackAction()->isEnabled());
        EXPECT_TRUE(wizard.CancelAction()->isEnabled());
    }

    static inline ServerProcess* server = nullptr;
    std::unique_ptr<uitest::ServerApp> app;
    uitest::FakePrompts prompts;
    FakeMainWindow main;
    int pauses = 0;
    std::function<void(int pause)> onPause;
};

} // namespace batchwizards
