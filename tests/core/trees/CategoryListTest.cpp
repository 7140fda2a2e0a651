// The client-side category tree: the one call that loads it, what it keeps
// when the answer brings nothing, and how it finds categories by id.
#include "FakeContext.h"

#include "trees/CategoryList.h"

#include "zrProducts_Intf.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Writes a category tree as a nested literal, so that a test can show its data at a glance.
// categoryArray turns such a literal into the objects a reply or LoadFromArray takes, and shape
// later turns the loaded list back into text, so the two ends can be compared as plain data and a
// string.
struct Cat {
    int id;
    std::string name;
    std::vector<Cat> children;
};

// Appends the categories to out in order and calls itself for each one's children, passing its own
// id down as their parent. With {1, "Audio", {{2, "Speakers", {}}}} and parent 0, element 1 gets
// parent 0 and holds element 2, which gets parent 1. The recursion ends at a category with no
// children.
void fill(zrProductCategoryArray& out, const std::vector<Cat>& cats, int parent)
{
    for (const Cat& c : cats) {
        auto element = std::make_unique<zrProductCategory>();
        element->setCategoryID(c.id);
        element->setParentCategoryID(parent);
        element->setCategory(c.name);
        // The flag follows from the children, so flag and nested array agree here. A test that
        // wants them to disagree has to change the flag afterwards.
        element->setHasCategories(!c.children.empty());
        // Has to come before the move into out, because element no longer points to anything after
        // that.
        fill(*element->Categories(), c.children, c.id);
        out.Add(std::move(element));
    }
}

std::unique_ptr<zrProductCategoryArray> categoryArray(const std::vector<Cat>& cats)
{
    auto array = std::make_unique<zrProductCategoryArray>();
    // Top-level categories get parent 0, the same value shape expects for a list without an owner.
    fill(*array, cats, 0);
    return array;
}

// "id name{children} id name" with the links between levels checked on the way.
std::string shape(const TkvoCategoryList& list)
{
    std::string text;
    for (int i = 0; i < list.Count(); ++i) {
        const TkvoCategory* node = list.GetItem(i);
        EXPECT_EQ(node->ParentList(), &list);
        EXPECT_EQ(node->Children().OwnerCategory(), node);
        // A list without an owner stands for parent 0. Below that the owner's id is expected, so
        // Coaxial under Speakers must answer 2. A mismatch fails the running test but does not
        // stop the walk, and the text is still built.
        EXPECT_EQ(node->ParentCategoryId(), list.OwnerCategory() ? list.OwnerCategory()->CategoryId() : 0);
        // The blank separates siblings, so none comes before the first one, neither at the start
        // nor after an opening brace.
        if (!text.empty())
            text += " ";
        text += std::to_string(node->CategoryId()) + " " + node->Category().toStdString();
        if (node->Children().Count() > 0)
            text += "{" + shape(node->Children()) + "}";
    }
    return text;
}

// Everything that is not a wait step, in order.
std::vector<std::string> withoutWaits(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const std::string& step : log)
        if (step != "beginWait" && step != "endWait")
            out.push_back(step);
    return out;
}

// Three levels under Audio, and two top-level categories without children. The literal of category
// 12 is split in two because a hex escape takes in every hex digit that follows, and the b of
// "bles" is one.
const std::vector<Cat> DemoTree = {
    {1, "Audio", {{2, "Speakers", {{3, "Coaxial", {}}}}, {6, "Amplifiers", {}}}},
    {12, "C\xE2" "bles", {}}, // Windows-1252 on the wire
    {24, "Uncategorized", {}},
};

TEST(CategoryList, LoadFetchesTheWholeTreeInOneCall)
{
    FakeContext context;
    context.replies["GetProductCategories"] = [](remoting::ServerCall& call) {
        // Handed over before the result is set to True. The cases in AnswersThatBringNoTree show
        // that the array counts only together with that True.
        call.param("CategoryList").object = categoryArray(DemoTree);
        call.result().boolean = true;
    };
    TkvoCategoryList root(context);
    root.Load();

    EXPECT_EQ(context.calls, std::vector<std::string>{std::string("GetProductCategories SessionID=") +
                                                      FakeContext::Session +
                                                      " ParentCategoryID=0 SubCategories=True"});
    EXPECT_EQ(context.server.lastLibrary, "zrProducts");
    EXPECT_EQ(context.server.lastInterface, "zrProductServices");
    // The proxy is made on the channel before the session id is asked for,
    // all inside one wait bracket.
    EXPECT_EQ(withoutWaits(context.log),
              (std::vector<std::string>{"channel", "message", "sessionId", "call GetProductCategories"}));
    // front() and back() are undefined on an empty vector, so an empty log has to end the test
    // here.
    ASSERT_FALSE(context.log.empty());
    EXPECT_EQ(context.log.front(), "beginWait");
    EXPECT_EQ(context.log.back(), "endWait");
    // Each beginWait adds one and each endWait takes one away, so 0 means that the two were
    // balanced.
    EXPECT_EQ(context.waitDepth, 0);

    // The single byte E2 that was sent comes back as the two UTF-8 bytes C3 A2, which shows that
    // the name was decoded and not just passed through.
    EXPECT_EQ(shape(root), "1 Audio{2 Speakers{3 Coaxial} 6 Amplifiers} 12 C\xC3\xA2" "bles 24 Uncategorized");
    EXPECT_EQ(root.OwnerCategory(), nullptr);

    // Walking up from a leaf to the root.
    const TkvoCategory* coaxial = root.FindById(3);
    ASSERT_NE(coaxial, nullptr);
    ASSERT_NE(coaxial->Parent(), nullptr);
    EXPECT_EQ(coaxial->Parent()->Category(), QStringLiteral("Speakers"));
    ASSERT_NE(coaxial->Parent()->Parent(), nullptr);
    EXPECT_EQ(coaxial->Parent()->Parent()->Category(), QStringLiteral("Audio"));
    // A top-level category has no parent node, which ends the walk upwards, but it still knows the
    // list that holds it.
    EXPECT_EQ(coaxial->Parent()->Parent()->Parent(), nullptr);
    EXPECT_EQ(coaxial->Parent()->Parent()->ParentList(), &root);

    // Every level can reach the server the root reached it through.
    EXPECT_EQ(coaxial->SessionManager(), &context);
    EXPECT_EQ(coaxial->Children().SessionManager(), &context);
}

TEST(CategoryList, ParentCategoryIdIsWhatLoadAsksFor)
{
    FakeContext context;
    TkvoCategoryList list;
    list.SetSessionManager(&context);
    list.SetParentCategoryId(12);
    // No reply is set up, so the fake server answers False without an array. That is enough here,
    // as only the request is checked.
    list.Load();
    ASSERT_EQ(context.calls.size(), 1u);
    EXPECT_NE(context.calls[0].find(" ParentCategoryID=12 SubCategories=True"), std::string::npos) << context.calls[0];
}

// Each answer after a first load of the demo tree.
TEST(CategoryList, AnswersThatBringNoTree)
{
    // Each row gives the answer to a second load, whether Load must throw, and the tree expected
    // afterwards. False or a fault leaves the old tree alone, while True replaces it with whatever
    // came, even if that is nothing.
    const struct {
        const char* what;
        std::function<void(remoting::ServerCall&)> reply;
        bool raises;
        std::string shapeAfter;
    } cases[] = {
        {"False keeps the tree, even with an array",
         [](remoting::ServerCall& call) { call.param("CategoryList").object = categoryArray({{99, "Other", {}}}); },
         false, "1 Audio{2 Speakers{3 Coaxial} 6 Amplifiers} 12 C\xC3\xA2" "bles 24 Uncategorized"},
        {"False and nothing keeps the tree", [](remoting::ServerCall&) {}, false,
         "1 Audio{2 Speakers{3 Coaxial} 6 Amplifiers} 12 C\xC3\xA2" "bles 24 Uncategorized"},
        {"a fault keeps the tree",
         [](remoting::ServerCall&) -> void { throw remoting::RemoteError("the database is locked"); }, true,
         "1 Audio{2 Speakers{3 Coaxial} 6 Amplifiers} 12 C\xC3\xA2" "bles 24 Uncategorized"},
        {"True with an empty array empties it",
         [](remoting::ServerCall& call) {
             call.param("CategoryList").object = std::make_unique<zrProductCategoryArray>();
             call.result().boolean = true;
         },
         false, ""},
        {"True without an array empties it", [](remoting::ServerCall& call) { call.result().boolean = true; }, false,
         ""},
        {"True with another tree replaces it",
         [](remoting::ServerCall& call) {
             call.param("CategoryList").object = categoryArray({{7, "Marine", {{8, "Speakers", {}}}}});
             call.result().boolean = true;
         },
         false, "7 Marine{8 Speakers}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeContext context;
        TkvoCategoryList root(context);
        const auto first = categoryArray(DemoTree);
        // Fills the list without a call to the server, so the single call counted at the end is
        // the one made by Load.
        root.LoadFromArray(first.get(), root);
        context.replies["GetProductCategories"] = c.reply;
        if (c.raises)
            EXPECT_THROW(root.Load(), remoting::Exception);
        else
            EXPECT_NO_THROW(root.Load());
        EXPECT_EQ(shape(root), c.shapeAfter);
        // Also holds for the row that throws, so the wait has to be ended on the way out of a
        // failed call too.
        EXPECT_EQ(context.waitDepth, 0);
        EXPECT_EQ(context.calls.size(), 1u);
    }
}

// Sub-categories are taken only where the flag announces them; an empty
// slot in the array is no category.
TEST(CategoryList, TheFlagDecidesAndEmptySlotsAreSkipped)
{
    FakeContext context;
    context.replies["GetProductCategories"] = [](remoting::ServerCall& call) {
        auto array = categoryArray({{1, "Flagged", {{2, "Child", {}}}}, {3, "Unflagged", {{4, "Ignored", {}}}}});
        // categoryArray has set this flag because category 3 has a child. Clearing it leaves
        // category 4 in the nested array but unannounced, so it must not show up in the tree.
        array->GetItems(1)->setHasCategories(false);
        array->Add(nullptr);
        auto empty = std::make_unique<zrProductCategory>();
        empty->setCategoryID(5);
        empty->setCategory("Announced");
        // The opposite mismatch: children are announced but the nested array is empty. The
        // category must still appear, just without braces in the text.
        empty->setHasCategories(true);
        array->Add(std::move(empty));
        call.param("CategoryList").object = std::move(array);
        call.result().boolean = true;
    };
    TkvoCategoryList root(context);
    root.Load();
    EXPECT_EQ(shape(root), "1 Flagged{2 Child} 3 Unflagged 5 Announced");
    EXPECT_EQ(root.FindById(4), nullptr);
}

TEST(CategoryList, FindByIdSearchesEachLevelBeforeItsSubtrees)
{
    // Ids repeat on purpose; names tell the nodes apart.
    const auto array = categoryArray({
        {1, "A", {{5, "B", {{7, "C", {{9, "D", {}}}}}}, {6, "E", {{0, "L", {}}}}}},
        {2, "F", {{9, "G", {}}, {7, "H", {}}}},
        {3, "I", {}},
        {5, "J", {}},
        {3, "K", {}},
    });
    // No context is needed, since LoadFromArray and the searches work on local data only.
    TkvoCategoryList root;
    root.LoadFromArray(array.get(), root);

    const struct {
        int id;
        const char* found; // nullptr: none
        const char* why;
    } cases[] = {
        {5, "J", "a match on the level being scanned wins over one below it"},
        {3, "I", "on one level the first match wins"},
        {9, "D", "an earlier sibling's subtree wins, however deep the match lies"},
        {7, "C", "an earlier sibling's subtree wins over a later one's"},
        {6, "E", "found one level down"},
        {0, "L", "id 0 is an id like any other"},
        {42, nullptr, "absent"},
        {-1, nullptr, "absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const TkvoCategory* node = root.FindById(c.id);
        if (!c.found) {
            EXPECT_EQ(node, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(node, nullptr) << c.id;
        EXPECT_EQ(node->Category().toStdString(), c.found) << c.id;
    }

    // The top level holds the ids 1, 2, 3, 5, 3, so the first 3 is at index 2 and the one at index
    // 4 is not reached.
    EXPECT_EQ(root.IndexOfId(3), 2);
    EXPECT_EQ(root.IndexOfId(9), -1) << "only this level counts";

    TkvoCategoryList empty;
    EXPECT_EQ(empty.FindById(0), nullptr);
}

TEST(CategoryList, MisuseRaisesInsteadOfCrashing)
{
    TkvoCategoryList list;
    EXPECT_THROW(list.Load(), std::logic_error) << "no session manager";

    const auto array = categoryArray({{1, "Audio", {}}});
    list.LoadFromArray(array.get(), list);
    EXPECT_NO_THROW(list.GetItem(0));
    EXPECT_THROW(list.GetItem(1), std::out_of_range);
    EXPECT_THROW(list.GetItem(-1), std::out_of_range);

    // LoadFromArray fills any list; the nodes take the session manager of that list.
    FakeContext context;
    list.SetSessionManager(&context);
    TkvoCategoryList other;
    // The list the method is called on and the list it fills are different here. The first has a
    // session manager and the second has none, so a null on the new node shows which of them it
    // was taken from.
    list.LoadFromArray(array.get(), other);
    EXPECT_EQ(other.Count(), 1);
    EXPECT_EQ(other.GetItem(0)->SessionManager(), nullptr);
    EXPECT_EQ(context.waitDepth, 0);
}

} // namespace
