// The main window against a real server whose storage fails: the user
// reads the server's own words for a full disk and a damaged database, and
// keeps the edit the server could not store.
#include "MainFormTestSupport.h"
#include "ServerProcess.h"
#include "StorageFaults.h"

#include "appdata/Prompter.h"
#include "common/GridView.h"
#include "main/DetailGrid.h"
#include "main/MainForm.h"
#include "main/MainFormPrompts.h"
#include "main/ProductEditor.h"
#include "main/ProductListModel.h"

#include "login/LoginLogic.h"
#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"

#include "zrProducts_Intf.h"

#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>

// A namespace of its own: the unity build puts this file in one unit with
// the other window tests.
namespace main_form_storage {

using namespace storage_faults;

// Answers the window without a user. Message texts are kept in the order shown, both kinds of
// question get the answer that commits to nothing, and the file dialogs give an empty name.
class Prompts : public IMainFormPrompts {
public:
    void ShowMessage(TMessageKind, const QString& text) override { messages.append(text); }
    TYesNoCancel AskYesNoCancel(const QString&) override { return TYesNoCancel::Cancel; }
    bool AskYesNo(const QString&) override { return false; }
    QString GetSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString GetOpenFileName(const QString&, const QString&, const QString&) override { return {}; }
    bool OpenUrl(const QUrl&) override { return true; }
    // The message shown that holds the text, or "" when none does.
    QString Holding(const QString& text) const
    {
        // The oldest match wins. A test that finds none gets an empty string, so its comparison
        // fails and the joined messages in the failure text tell what was shown instead.
        for (const QString& message : messages)
            if (message.contains(text))
                return message;
        return {};
    }
    QStringList messages;
};

class MainFormStorageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Both XDG folders are moved into the temporary directory before a window exists, so that
        // what the program stores under them stays out of the account running the tests.
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        QDir().mkpath(dir.filePath("data"));
        QDir().mkpath(dir.filePath("program"));
        SetStringCipherKey("main-window-storage-test-cipher-key");
        session::SetEnvelopePassword(ServerProcess::EnvelopePassword);
    }
    void TearDown() override
    {
        // The window is destroyed while the cipher key is still set, because its shutdown stores
        // settings, the last password among them.
        form.reset();
        ClearStringCipherKey();
    }

    // The window on the server, started in the category.
    void Open(const ServerProcess& server, int categoryId)
    {
        {
            // The store has a block of its own, so that it is saved and gone before the window
            // opens the same registry file.
            TqlbSettings store;
            store.SetRootKey(dir.filePath("registry.ini"));
            store.SetKeyPath(ProgramRegistryKey());
            settings::Write(store, settings::LastCategory, categoryId);
            store.Save();
        }
        TMainFormOptions options;
        options.data.parameters = QStringList{"/local", QString::fromStdString(server.url())};
        options.data.transportFactory = &factory;
        options.data.prompter = std::make_shared<SilentAbortPrompter>();
        options.data.registryRoot = dir.filePath("registry.ini");
        options.data.programFolder = dir.filePath("program").toStdString() + "/";
        options.data.productionServerHost = "production.invalid";
        options.prompts = prompts;
        options.applicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";
        options.today = [] { return QDate(2024, 5, 15); };
        // No dialog appears: the login logic gets the credentials straight away. The false leaves
        // the password unsaved.
        options.showLoginDialog = [](TLoginLogic& logic) {
            TLoginField focus = TLoginField::None;
            return logic.Accept("editor", ServerProcess::EditorPassword, false, focus);
        };
        form = std::make_unique<TMainForm>(options);
        ASSERT_TRUE(form->Started());
        form->resize(1100, 760);
        form->show();
        // As the window's activation runs it: a failure is shown, not thrown.
        form->RunCommand([this] { form->FormActivate(); });
        QApplication::processEvents();
        form->UpdateActions();
    }
    void Click(const QString& partNumber)
    {
        ClickProductRow(*form, partNumber);
    }
    void Save()
    {
        // A disabled QAction ignores trigger(), and the edit just made may not have enabled Save
        // yet, so the states are updated first. The second update lets the test read the states
        // after the save.
        form->UpdateActions();
        form->findChild<QAction*>("SaveAction")->trigger();
        form->UpdateActions();
    }

    Folder folder;
    QTemporaryDir dir;
    session::TransportFactory factory{[] {
                                          auto message = std::make_unique<remoting::SoapMessage>();
                                          message->setSendUntyped(true);
                                          return message;
                                      },
                                      [] {
                                          // Messages are made anew by the function above, but the
                                          // envelope is static: made on first use and then kept
                                          // for the whole process.
                                          static auto shared =
                                              std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
                                          return std::shared_ptr<remoting::Envelope>(shared);
                                      }};
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
    std::unique_ptr<TMainForm> form;
};

// The same edit is saved twice: first under a size limit on the server's files, where the save
// must fail and leave the editor modified, then without the limit, where it must go through with
// no message.
TEST_F(MainFormStorageTest, AFullDiskIsShownAndTheEditIsKeptForTheNextSave)
{
    const std::string database = folder.file("catalogue.db");
    ServerProcess server(SERVER_EXECUTABLE, {{"database", database}});
    Open(server, 3);
    Click("NW-69C");
    form->Editor().Grid()->EditValue("DescriptionRow", "Rear deck speakers, edited");
    {
        // Room for the file of opened envelopes, written first by every
        // call; none for the database's log of changes to grow.
        const rlim_t Room = std::filesystem::file_size(database + "-envelopes-wal") + 131072;
        // With an envelope log of 100,000 bytes the limit would be 231,072 bytes, and the
        // database's own log is grown past that. The next change then has to be written beyond the
        // limit, which the assertion checks before the limit is set.
        growLog(database, Room);
        ASSERT_GT(std::filesystem::file_size(database + "-wal"), Room);
        // The limit holds for the server's process as long as this object lives; the end of the
        // block lifts it for the second save.
        ServerDiskFull full(server.pid(), Room);
        Save();
    }
    const QString shown = prompts->Holding("The server's disk is full: ");
    EXPECT_TRUE(shown.contains(" was not completed and nothing of it was stored. Ask the server's administrator to "
                               "free space."))
        << prompts->messages.join("\n").toStdString();
    EXPECT_TRUE(form->Editor().IsModified());
    EXPECT_EQ(form->Editor().Grid()->Text("DescriptionRow"), "Rear deck speakers, edited");
    // Counted in the database file itself, not through the window, so a row stored in spite of the
    // error would be seen.
    EXPECT_EQ(count(database, "SELECT count(*) FROM products WHERE description = 'Rear deck speakers, edited'"), 0);

    prompts->messages.clear();
    Save();
    EXPECT_TRUE(prompts->messages.isEmpty()) << prompts->messages.join("\n").toStdString();
    EXPECT_FALSE(form->Editor().IsModified());
    EXPECT_EQ(count(database, "SELECT count(*) FROM products WHERE description = 'Rear deck speakers, edited'"), 1);
}

// The damage is done before the server starts, on a catalogue made with the server's own program.
// The login and the start still succeed; the failure comes when the activation lists category 3,
// and RunCommand turns it into the message compared here.
TEST_F(MainFormStorageTest, ADamagedDatabaseIsShownWhenTheProductsAreListed)
{
    const std::string database = folder.file("catalogue.db");
    makeCatalogue(SERVER_EXECUTABLE, database);
    damageTable(database, "products");
    ServerProcess server(SERVER_EXECUTABLE, {{"database", database}});
    Open(server, 3);
    // Found by a fragment but compared whole, so that the prefix, the name of the failed call and
    // the advice are all checked.
    EXPECT_EQ(prompts->Holding("The server's database is damaged").toStdString(),
              "An exception was raised on the server: The server's database is damaged: "
              "zrProductServices.GetManufacturerProducts8 could not be completed and nothing was changed. Ask the "
              "server's administrator to repair it.")
        << prompts->messages.join("\n").toStdString();
}

} // namespace main_form_storage
