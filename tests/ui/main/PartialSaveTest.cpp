// A save that stores the product's record and then fails: what the record
// carried is on the server, so it is no longer pending, and only the rest
// would go with the next save.
#include "WindowAtServer.h"

#include "main/CategoryTreeModel.h"

#include "appdata/ApplicationData.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

namespace {

class PartialSaveTest : public WindowAtServer {
protected:
    static void Fail(const std::string& operation)
    {
        httplib::Client http("127.0.0.1", server->port());
        http.Post("/_test/fail", operation, "text/plain");
    }
    static bool HasId(const zrIntegerArray& ids, int id)
    {
        for (int i = 0; i < ids.Count(); ++i)
            if (ids.GetItems(i) == id)
                return true;
        return false;
    }
};

// The wires fail after the record went with a category checked: the
// category is stored and pending no more, so the editor has nothing left to
// send and does not ask for another save.
TEST_F(PartialSaveTest, ACategoryStoredWithTheRecordIsNoLongerPending)
{
    TMainForm& form = *Open(3).form;
    WindowPrompts& prompts = *windows.front()->prompts;
    ClickProductRow(form, "NW-4C");
    const int id = form.CurrentProductId();
    constexpr int Subwoofers = 5;
    TCategoryTreeModel* checks = form.Editor().CategoryCheckModel();
    const QModelIndex subwoofers = checks->FindCategory(Subwoofers);
    ASSERT_TRUE(subwoofers.isValid());
    checks->setData(subwoofers, Qt::Checked, Qt::CheckStateRole);
    ASSERT_TRUE(form.Editor().CategoriesChanged());
    ASSERT_TRUE(form.Editor().IsModified());

    Fail("SetProductWires");
    Trigger(form, "SaveAction");
    ASSERT_FALSE(prompts.messages.isEmpty());
    const QString message = prompts.messages.last();
    EXPECT_TRUE(message.contains("The product NW-4C was saved, but not all of its details")) << message.toStdString();
    EXPECT_FALSE(message.contains("Save again")) << message.toStdString();

    const std::unique_ptr<zrProduct10> stored = form.Data()->GetProduct(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(HasId(*stored->CategoryIds(), Subwoofers));
    EXPECT_TRUE(form.Editor().CategoryChanges().isEmpty());
    EXPECT_FALSE(form.Editor().CategoriesChanged());
    EXPECT_FALSE(form.Editor().IsModified());
}

} // namespace
