// The attribute browser: the wire filter, the look-in list, the tree and
// its selection rules in both modes, Back, Up and the stored category, and
// opening the tree down to a given attribute or group.
#include "EditorTestSupport.h"

#include "editors/AttributeBrowseForm.h"
#include "editors/AttributeTreeModel.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

using edtest::TestEditorData;

namespace {

// Drives the attribute browser over a small category structure built by the fixture and checks
// what a user would see: titles, the look-in list, tree nodes, selection and enabled actions. Each
// test gets its own data object, from which the form takes both the structure and the stored
// category, so a starting category has to be written to the settings before open() is called. The
// static helpers turn the widgets into lists of strings that are compared whole. Tests that click
// must first show the form and wait until it is exposed, while those that only call the form's
// methods leave it hidden.
class AttributeBrowseFormTest : public testing::Test {
protected:
    AttributeBrowseFormTest() { edtest::buildBrowserStructure(data.structure); }

    // The form keeps working on the fixture's data, so it must not outlive the test body. It is
    // returned hidden, and tests that need the mouse show it themselves.
    std::unique_ptr<TAttributeBrowseForm> open(bool wires = false)
    {
        auto form = std::make_unique<TAttributeBrowseForm>(nullptr, &data);
        // The constructor takes no mode: the form is made in normal mode and switched afterwards,
        // so the wire tests also cover changing the mode of a form that already exists.
        if (wires) {
            form->SetGroupsOnly(true);
            form->SetWiresOnly(true);
        }
        return form;
    }

    static QTreeView* tree(TAttributeBrowseForm& form)
    {
        return edtest::child<QTreeView>(form, "StructureTreeView");
    }

    // The names of the nodes made so far, children indented under their node.
    static QStringList nodes(TAttributeBrowseForm& form)
    {
        QStringList out;
        // A std::function, because the lambda has to call itself by name for the next level.
        std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
            const TAttributeTreeModel* model = form.TreeModel();
            // The rows are counted without Populate(), so a node that was never opened adds only
            // its own name. That lets tests see which levels exist: "Wiring" alone before it is
            // opened, "Wiring" and then "  Doors" after.
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                out << QString(depth * 2, ' ') + index.data().toString();
                walk(index, depth + 1);
            }
        };
        walk({}, 0);
        return out;
    }

    // Writes each look-in entry with two spaces per level and marks the current one, so an entry
    // of depth 1 that is current reads "  Wiring *". The depth comes from the item's data under
    // Qt::UserRole + 2 and has to match the role the form stores it in.
    static QStringList lookIn(TAttributeBrowseForm& form)
    {
        QStringList out;
        QComboBox* combo = edtest::child<QComboBox>(form, "CategoryCombobox");
        for (int i = 0; i < combo->count(); ++i)
            out << QString(combo->itemData(i, Qt::UserRole + 2).toInt() * 2, ' ') + combo->itemText(i) +
                       (i == combo->currentIndex() ? " *" : "");
        return out;
    }

    // Finds a node by the names leading to it, starting at the tree's top level. Each level is
    // populated before it is searched, so nodes that were never opened can be reached too. This
    // makes rows but expands nothing, so later isExpanded() checks still judge the form alone.
    static QModelIndex node(TAttributeBrowseForm& form, const QStringList& path)
    {
        QModelIndex index;
        for (const QString& name : path) {
            const TAttributeTreeModel* model = form.TreeModel();
            form.TreeModel()->Populate(index);
            QModelIndex found;
            for (int row = 0; row < model->rowCount(index); ++row)
                if (model->index(row, 0, index).data().toString() == name)
                    found = model->index(row, 0, index);
            // An expectation and not an assertion, as a function that returns a value cannot use
            // ASSERT. After a missing name the index is invalid, and the next name is looked for
            // at the top level again.
            EXPECT_TRUE(found.isValid()) << name.toStdString();
            index = found;
        }
        return index;
    }

    // Clicks the middle of a node as a user would. The nodes above it must be expanded already,
    // since an item under a closed node has an empty rectangle and there is no place to click.
    static void click(TAttributeBrowseForm& form, const QModelIndex& index,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTreeView* view = tree(form);
        // Scrolling comes first because visualRect() gives the place at the current scroll
        // position, which may lie outside the visible area.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
    }

    static QStringList selected(TAttributeBrowseForm& form)
    {
        QStringList out;
        for (const QModelIndex& index : tree(form)->selectionModel()->selectedIndexes())
            out << index.data().toString();
        // Sorted, so that comparisons do not depend on the order in which the selection model
        // lists its indexes.
        out.sort();
        return out;
    }

    TestEditorData data;
};

TEST(WireFilterTest, OnlyAttributeTypesOneAndNineAreWires)
{
    attributes::TzrAttributeList list;
    // Besides the two wire types the table tries their neighbours 0, 2, 8 and 10, so a range check
    // such as "1 to 9" would fail, and a negative id.
    for (const auto& [type, wire] : std::vector<std::pair<int, bool>>{{1, true}, {9, true}, {2, false}, {0, false},
                                                                       {8, false}, {10, false}, {-1, false}}) {
        attributes::TzrAttribute& attribute = list.Add();
        attribute.SetAttributeTypeId(type);
        EXPECT_EQ(TWireFilter::IsWireAttribute(attribute), wire) << "type " << type;
    }
}

// GroupHasWire searches the sub-groups as well, GroupHoldsWire only the group's own attributes.
// Control shows the difference: its wire lies in Data Bus below it, so it has one but holds none.
TEST_F(AttributeBrowseFormTest, TheWireTestsLookWhereTheirNamesSay)
{
    auto& categories = data.structure.Categories();
    const struct {
        int groupId;
        bool has;
        bool holds;
    } groups[] = {
        {100, true, true},   // Power: its own Constant 12V
        {101, true, false},  // Control: only through Data Bus
        {102, true, true},   // Data Bus: CAN Bus is type 9
        {103, false, false}, // Notes: type 2 only
    };
    for (const auto& g : groups) {
        EXPECT_EQ(TWireFilter::GroupHasWire(*categories.FindGroup(g.groupId)), g.has) << g.groupId;
        EXPECT_EQ(TWireFilter::GroupHoldsWire(*categories.FindGroup(g.groupId)), g.holds) << g.groupId;
    }
    EXPECT_TRUE(TWireFilter::CategoryHasWire(*categories.FindCategory(10)));
    EXPECT_TRUE(TWireFilter::CategoryHasWire(*categories.FindCategory(13))) << "its own attribute";
    EXPECT_FALSE(TWireFilter::CategoryHasWire(*categories.FindCategory(20)));
}

TEST_F(AttributeBrowseFormTest, OpensTheRootWhenNoCategoryIsStored)
{
    auto form = open();
    EXPECT_EQ(form->windowTitle(), "Select Point of Interest");
    EXPECT_EQ(form->CurrentCategoryId(), -1);
    // The opening itself is recorded, so the history starts with one entry. Back needs an earlier
    // entry to return to and is therefore still disabled.
    EXPECT_EQ(form->History(), QStringList{"-1"});
    EXPECT_EQ(lookIn(*form), (QStringList{"Vehicle Information *", "  Wiring", "  Audio"}));
    EXPECT_EQ(nodes(*form), (QStringList{"Wiring", "Audio"}));
    EXPECT_FALSE(edtest::child<QAction>(*form, "UpAction")->isEnabled());
    EXPECT_FALSE(edtest::child<QAction>(*form, "BackAction")->isEnabled());
    EXPECT_FALSE(edtest::child<QAction>(*form, "OpenAction")->isEnabled());
    EXPECT_EQ(edtest::child<QToolButton>(*form, "BackButton")->toolTip(), "Back to Last Category Visited");
    EXPECT_EQ(edtest::child<QToolButton>(*form, "UpButton")->toolTip(), "Up One Level");
    // Making the form asks the data for the structure just once, although both the look-in list
    // and the tree are filled from it.
    EXPECT_EQ(data.structureLoads, 1);
}

TEST_F(AttributeBrowseFormTest, ATreeLevelIsMadeWhenItIsFirstOpened)
{
    auto form = open();
    // Looking up a top-level node populates only the top level. The children listed next are
    // therefore the work of expand().
    const QModelIndex wiring = node(*form, {"Wiring"});
    tree(*form)->expand(wiring);
    EXPECT_EQ(nodes(*form), (QStringList{"Wiring", "  Doors", "  Harness", "  Power", "  Control", "  Notes", "Audio"}));
    // The open picture stays after the node is closed again.
    tree(*form)->collapse(wiring);
    // QIcon has no comparison operator, so the cache keys are compared. Copies of one icon share
    // their key, which means AttributeBrowseIcon() has to hand out the same icon the model uses.
    EXPECT_EQ(wiring.data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              AttributeBrowseIcon(OpenImage).cacheKey());
    EXPECT_EQ(node(*form, {"Audio"}).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              AttributeBrowseIcon(ClosedImage).cacheKey());
}

TEST_F(AttributeBrowseFormTest, NormalModeSelectsAttributesOnly)
{
    auto form = open();
    form->show();
    // Clicks need a window that is laid out and visible. Without it the item rectangles could not
    // be relied on, so the test stops here.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QAction* ok = edtest::child<QAction>(*form, "OpenAction");
    click(*form, node(*form, {"Wiring"}));
    EXPECT_TRUE(selected(*form).isEmpty()) << "a category";
    EXPECT_FALSE(ok->isEnabled());
    tree(*form)->expand(node(*form, {"Wiring"}));
    click(*form, node(*form, {"Wiring", "Power"}));
    EXPECT_TRUE(selected(*form).isEmpty()) << "a group";
    tree(*form)->expand(node(*form, {"Wiring", "Power"}));
    click(*form, node(*form, {"Wiring", "Power", "Constant 12V"}));
    EXPECT_EQ(selected(*form), QStringList{"Constant 12V"});
    EXPECT_TRUE(ok->isEnabled());
    // With Ctrl a group joins the selection and is dropped again.
    click(*form, node(*form, {"Wiring", "Control"}), Qt::ControlModifier);
    EXPECT_EQ(selected(*form), QStringList{"Constant 12V"});
    EXPECT_EQ(form->GetSelectedAttribute()->AttributeId(), 1001);
    // With an attribute selected the group getter answers null, so a caller has to ask for the
    // kind that fits the mode.
    EXPECT_EQ(form->GetSelectedGroup(), nullptr);
}

TEST_F(AttributeBrowseFormTest, WireModeListsOnlyWhatLeadsToWiresAndNoAttributes)
{
    data.settings[TAttributeBrowseForm::CategorySetting] = 10;
    auto form = open(true);
    EXPECT_EQ(form->windowTitle(), "Select a Wire");
    // Audio is missing because no wire can be reached from it, the same answer CategoryHasWire
    // gives for category 20.
    EXPECT_EQ(lookIn(*form), (QStringList{"Vehicle Information", "  Wiring *"}));
    // Notes leads to no wire; attributes are not listed.
    EXPECT_EQ(nodes(*form), (QStringList{"Doors", "Harness", "Power", "Control"}));
    tree(*form)->expand(node(*form, {"Control"}));
    EXPECT_EQ(nodes(*form), (QStringList{"Doors", "Harness", "Power", "Control", "  Data Bus"}));
    // Opening the category twice in a row left one entry.
    EXPECT_EQ(form->History(), QStringList{"10"});
}

TEST_F(AttributeBrowseFormTest, InWireModeANodeMayShowAButtonAndOpenToNothing)
{
    data.settings[TAttributeBrowseForm::CategorySetting] = 10;
    auto form = open(true);
    TAttributeTreeModel* model = form->TreeModel();
    const QModelIndex harness = node(*form, {"Harness"});
    const QModelIndex power = node(*form, {"Power"});
    // Until a node is opened, hasChildren() goes by an unfiltered count. The wire filter is
    // applied when the level is made, so Harness offers a button for its one group and then turns
    // out to have no rows.
    EXPECT_TRUE(model->hasChildren(harness)) << "counted before the filter: it has a group";
    EXPECT_FALSE(model->hasChildren(power)) << "attributes do not count in the groups-only mode";
    tree(*form)->expand(harness);
    EXPECT_EQ(model->rowCount(harness), 0);
    EXPECT_FALSE(model->hasChildren(harness)) << "opened to nothing, the button goes";
}

TEST_F(AttributeBrowseFormTest, WireModeSelectsOnlyGroupsThatHoldAWire)
{
    data.settings[TAttributeBrowseForm::CategorySetting] = 10;
    auto form = open(true);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Control has to be open before the loop, or Data Bus would have no rectangle to click.
    tree(*form)->expand(node(*form, {"Control"}));
    const struct {
        QStringList path;
        bool kept;
    } cases[] = {
        {{"Power"}, true},
        {{"Control"}, false}, // its only wire sits in its sub-group
        {{"Control", "Data Bus"}, true},
        {{"Doors"}, false},
    };
    for (const auto& c : cases) {
        click(*form, node(*form, c.path));
        // The cases share one form, so a refused click must also clear what the case before
        // selected: after Power is kept, clicking Control leaves nothing selected and the action
        // disabled.
        EXPECT_EQ(selected(*form), c.kept ? QStringList{c.path.last()} : QStringList{}) << c.path.join('/').toStdString();
        EXPECT_EQ(edtest::child<QAction>(*form, "OpenAction")->isEnabled(), c.kept);
    }
    // The loop ended on Doors with nothing selected, so Data Bus is clicked again before the
    // getter is read.
    click(*form, node(*form, {"Control", "Data Bus"}));
    EXPECT_EQ(form->GetSelectedGroup()->GroupId(), 102);
}

TEST_F(AttributeBrowseFormTest, GroupsOnlyWithoutTheWireFilterSelectsAnything)
{
    auto form = open();
    // Set by hand, since open(true) would turn on the wire filter too. Notes is a group without
    // any wire and Doors is a category, and both can be selected once only the groups-only mode is
    // on.
    form->SetGroupsOnly(true);
    form->OpenCategory(10);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    click(*form, node(*form, {"Notes"}));
    EXPECT_EQ(selected(*form), QStringList{"Notes"});
    click(*form, node(*form, {"Doors"}));
    EXPECT_EQ(selected(*form), QStringList{"Doors"});
}

TEST_F(AttributeBrowseFormTest, TheLookInListShowsTheChainDownToTheCurrentCategory)
{
    auto form = open();
    form->OpenCategory(11);
    // The children are listed only along the way to the current category: Wiring shows Doors and
    // Harness because Doors is current, while Audio stays a single line.
    EXPECT_EQ(lookIn(*form), (QStringList{"Vehicle Information", "  Wiring", "    Doors *", "    Harness", "  Audio"}));
    EXPECT_EQ(nodes(*form), QStringList{"Driver Door"});
    // Choosing an entry opens its category; the first entry opens the root.
    QComboBox* combo = edtest::child<QComboBox>(*form, "CategoryCombobox");
    // The item text carries no indent, which is kept apart as data, so findText() finds the entry
    // by its plain name.
    form->CategoryComboboxChange(combo->findText("Audio"));
    EXPECT_EQ(form->CurrentCategoryId(), 20);
    EXPECT_EQ(nodes(*form), (QStringList{"Audio System", "Audio Notes"}));
    form->CategoryComboboxChange(0);
    EXPECT_EQ(form->CurrentCategoryId(), -1);
    EXPECT_FALSE(edtest::child<QAction>(*form, "UpAction")->isEnabled());
}

TEST_F(AttributeBrowseFormTest, BackReturnsAlongTheHistoryAndUpClimbsToTheRoot)
{
    auto form = open();
    QAction* back = edtest::child<QAction>(*form, "BackAction");
    QAction* up = edtest::child<QAction>(*form, "UpAction");
    form->OpenCategory(10);
    form->OpenCategory(10);
    form->OpenCategory(11);
    // Four openings, counting the first one of the root, left three entries, because opening the
    // current category again adds none.
    EXPECT_EQ(form->History(), (QStringList{"-1", "10", "11"}));
    ASSERT_TRUE(back->isEnabled());
    // Back drops the last entry and opens the one before it without adding a new one: -1, 10, 11
    // becomes -1, 10.
    back->trigger();
    EXPECT_EQ(form->CurrentCategoryId(), 10);
    EXPECT_EQ(form->History(), (QStringList{"-1", "10"}));

    // Up from a top-level category opens the root as 0, and stays enabled.
    up->trigger();
    EXPECT_EQ(form->CurrentCategoryId(), 0);
    EXPECT_EQ(nodes(*form), (QStringList{"Wiring", "Audio"}));
    EXPECT_EQ(lookIn(*form).first(), "Vehicle Information *");
    EXPECT_TRUE(up->isEnabled());
    // A second Up at the root opens 0 again, which is already the last entry, so the history does
    // not grow.
    up->trigger();
    EXPECT_EQ(form->CurrentCategoryId(), 0);
    EXPECT_EQ(form->History(), (QStringList{"-1", "10", "0"}));
    // Two steps undo -1, 10, 0 down to -1. With a single entry left there is nothing to go back
    // to.
    back->trigger();
    back->trigger();
    EXPECT_EQ(form->CurrentCategoryId(), -1);
    EXPECT_FALSE(back->isEnabled());
}

TEST_F(AttributeBrowseFormTest, AStoredCategoryThatIsGoneOpensTheRootButKeepsItsId)
{
    data.settings[TAttributeBrowseForm::CategorySetting] = 999;
    auto form = open();
    // The id that was not found remains the current one, although the tree and the look-in list
    // show the root.
    EXPECT_EQ(form->CurrentCategoryId(), 999);
    EXPECT_EQ(form->History(), QStringList{"999"});
    EXPECT_EQ(nodes(*form), (QStringList{"Wiring", "Audio"}));
    EXPECT_EQ(lookIn(*form).first(), "Vehicle Information *");
    // Up from a category that cannot be found opens the root.
    edtest::child<QAction>(*form, "UpAction")->trigger();
    EXPECT_EQ(form->CurrentCategoryId(), -1);
}

TEST_F(AttributeBrowseFormTest, OkStoresTheCategoryAndCancelLeavesIt)
{
    {
        auto form = open();
        form->OpenCategory(20);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QTest::mouseClick(edtest::child<QPushButton>(*form, "CancelButton"), Qt::LeftButton);
        EXPECT_EQ(form->result(), QDialog::Rejected);
        // Uses count() because reading with [] would itself create the entry.
        EXPECT_EQ(data.settings.count(TAttributeBrowseForm::CategorySetting), 0u);
    }
    auto form = open();
    form->OpenCategory(20);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QModelIndex notes = node(*form, {"Audio Notes"});
    // Double-clicking an attribute is OK.
    QTreeView* view = tree(*form);
    // A plain click selects the attribute and so enables OK before the double click arrives.
    click(*form, notes);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(notes).center());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(data.settings[TAttributeBrowseForm::CategorySetting], 20);
    // The selection can still be read after the dialog has closed, as long as the form object
    // lives.
    EXPECT_EQ(form->GetSelectedAttribute()->AttributeId(), 2009);
}

TEST_F(AttributeBrowseFormTest, SelectAttributeOpensThePathAndSelectsIt)
{
    auto form = open();
    // The form stands at the root, so three levels have to be made and opened on the way: Wiring,
    // Control and Data Bus. The form is never shown, so selecting this way does not depend on a
    // visible window.
    form->SelectAttribute(*data.structure.Categories().FindAttribute(1021));
    EXPECT_EQ(selected(*form), QStringList{"CAN Bus"});
    EXPECT_EQ(form->GetSelectedAttribute()->AttributeId(), 1021);
    EXPECT_TRUE(tree(*form)->isExpanded(node(*form, {"Wiring"})));
    EXPECT_TRUE(tree(*form)->isExpanded(node(*form, {"Wiring", "Control"})));
    EXPECT_TRUE(tree(*form)->isExpanded(node(*form, {"Wiring", "Control", "Data Bus"})));
    EXPECT_EQ(tree(*form)->currentIndex(), node(*form, {"Wiring", "Control", "Data Bus", "CAN Bus"}));
    EXPECT_TRUE(edtest::child<QAction>(*form, "OpenAction")->isEnabled());
}

TEST_F(AttributeBrowseFormTest, SelectAttributeBelowAnotherCategorySelectsNothing)
{
    auto form = open();
    form->OpenCategory(20);
    // Attribute 1001 lies under Wiring while the tree holds only what is below Audio, so there is
    // no path to it and nothing is selected.
    form->SelectAttribute(*data.structure.Categories().FindAttribute(1001));
    EXPECT_TRUE(selected(*form).isEmpty());
    EXPECT_EQ(form->GetSelectedAttribute(), nullptr);
}

TEST_F(AttributeBrowseFormTest, APathThatCannotBeCompletedExpandsNothing)
{
    auto form = open();
    attributes::TzrAttribute stray;
    // The id belongs to a real attribute, Constant 12V in Power. Wiring staying closed shows that
    // the path follows the parent group given in the object passed in, not a search for the id,
    // and that nothing is expanded before the whole path is known.
    stray.SetAttributeId(1001);
    stray.SetParentGroupId(777); // no such group
    form->SelectAttribute(stray);
    EXPECT_FALSE(tree(*form)->isExpanded(node(*form, {"Wiring"})));
    EXPECT_TRUE(selected(*form).isEmpty());
}

TEST_F(AttributeBrowseFormTest, SelectGroupOpensItWithEverythingBelow)
{
    data.settings[TAttributeBrowseForm::CategorySetting] = 10;
    auto form = open(true);
    form->SelectGroup(*data.structure.Categories().FindGroup(102));
    EXPECT_EQ(selected(*form), QStringList{"Data Bus"});
    EXPECT_EQ(form->GetSelectedGroup()->GroupId(), 102);
    // A group that holds no wire of its own cannot stay selected.
    form->SelectGroup(*data.structure.Categories().FindGroup(101));
    EXPECT_TRUE(selected(*form).isEmpty());
    EXPECT_TRUE(tree(*form)->isExpanded(node(*form, {"Control"})));
}

} // namespace
