// The module's folders, the category-name look-up and the shared look and
// grid helpers: everything that needs no server.
#include "AppDataTestSupport.h"

#include "settings/Settings.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"

#include "zrProducts_Intf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdlib>

using testsupport::Harness;

namespace {

// Sets an environment variable for its lifetime.
class ScopedEnv {
public:
    // Saves the present value, then overwrites it. The old text is copied into a std::string
    // because the pointer from getenv may no longer be valid after setenv.
    ScopedEnv(const char* name, const QString& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, qPrintable(value), 1);
    }
    ~ScopedEnv()
    {
        // An empty old_ means the variable did not exist, so it is removed again instead of being
        // left behind as "". One that was set to an empty text has a value in old_ and gets that
        // back.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own lifetime, possibly
    // over a value set since.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* name_;
    std::optional<std::string> old_;
};

// Starts without a slash and ends with one, so the expected paths below are built as base + "/" +
// DataBelow.
const QString DataBelow = "Quarnel, Inc./Corvantis (Draftwell Edition)/";

} // namespace

// Each row builds its own state of the two base folders, points the XDG variables at them and asks
// the same module again. The answer therefore has to follow the environment at the time of the
// call, not the one found when the module was made.
TEST(Folders, DataFolderIsTheUsersOwnNeverTheProgramFolder)
{
    QTemporaryDir root;
    const QString local = root.filePath("local"), roaming = root.filePath("roaming");
    Harness harness;
    const auto data = harness.make();
    const struct {
        bool localExists, roamingExists;
        QString expected;
    } cases[] = {
        {true, true, local + "/" + DataBelow},
        {false, true, roaming + "/" + DataBelow},
        // Neither exists yet (a new user): the local data folder is made,
        // as a read-only installation cannot take the files.
        {false, false, local + "/" + DataBelow},
        {true, false, local + "/" + DataBelow},
    };
    for (const auto& c : cases) {
        // Both bases go first, because GetDataFolder makes folders itself. Without this the row
        // where neither exists would still find the roaming folder of the row before it.
        QDir(local).removeRecursively();
        QDir(roaming).removeRecursively();
        if (c.localExists)
            QDir().mkpath(local);
        if (c.roamingExists)
            QDir().mkpath(roaming);
        // Declared inside the loop, so both variables have their old values back before the next
        // row starts.
        ScopedEnv dataHome("XDG_DATA_HOME", local), configHome("XDG_CONFIG_HOME", roaming);
        const QString folder = data->GetDataFolder();
        EXPECT_EQ(folder, c.expected);
        // The loop makes no more than the bare base folders, so the call itself must have made the
        // levels of DataBelow under them.
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
}

// The setting is used when it names a folder outside the program locations, otherwise the module
// falls back on its data folder. A trailing slash is added when missing and not doubled when
// present: "shared" becomes "shared/", while "with/slash/" stays as it is.
TEST(Folders, CommonFolderIsTheSettingUnlessProgramsLiveThere)
{
    QTemporaryDir root;
    Harness harness;
    const auto data = harness.make();
    const QString program = QString::fromStdString(*harness.options.programFolder);
    const QString dataFolder = data->GetDataFolder();
    const struct {
        std::optional<QString> setting;
        QString expected;
    } cases[] = {
        {std::nullopt, dataFolder},
        {program, dataFolder},
        {root.filePath("shared"), root.filePath("shared") + "/"},
        {root.filePath("with/slash/"), root.filePath("with/slash/")},
        {"/opt/editor", dataFolder},
        {"/usr/local/share/editor/", dataFolder},
        {root.filePath("Program Files/Editor"), dataFolder},
        {"", dataFolder},
    };
    for (const auto& c : cases) {
        // A new harness for each row, so that the value written for one row is not written to the
        // module of the next. It takes over the program folder of the outer harness, or the row
        // that sets CommonFolder to that folder would name some other place.
        Harness fresh;
        fresh.options.programFolder = harness.options.programFolder;
        const auto module = fresh.make();
        // Without a value nothing is written at all, which is a different case from the row that
        // writes an empty text. Both end at the data folder.
        if (c.setting)
            module->GetSettings().WriteString("CommonFolder", *c.setting);
        const QString folder = module->GetCommonFolder();
        EXPECT_EQ(folder, c.expected) << (c.setting ? c.setting->toStdString() : "no setting");
        // The test never makes "shared" or "with/slash", so GetCommonFolder has to create what it
        // returns.
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
}

TEST(Folders, WhereProgramsAreInstalled)
{
    // The match is on whole folder names: "/opt" counts with or without a slash after it, but
    // "/optional/editor/" and "/usrlocal/" merely begin with the same letters. The Windows form is
    // matched whatever its case and the direction of its slashes.
    const struct {
        const char* path;
        bool under;
    } cases[] = {
        {"C:\\Program Files\\Editor\\", true}, {"c:/program files (x86)/editor/", true},
        {"/opt/editor/", true},                {"/opt", true},
        {"/usr/bin/", true},                   {"/usr", true},
        {"/home/editor/bin/", false},          {"/optional/editor/", false},
        {"/usrlocal/", false},                 {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TApplicationData::IsUnderProgramFiles(c.path), c.under) << c.path;
    EXPECT_EQ(TApplicationData::GetCommonFilesFolder(),
              QString::fromStdString(GetProgramFilesPath()) + "Common Files/Brisvane Technologies, Inc./");
}

// The tree is Audio (1) with Speakers (3) and Amplifiers (4) below it, Coaxial (30) below
// Speakers, and Security (2) beside Audio. Finding 30 takes a descent of two levels, and finding 2
// takes a return to the top afterwards.
TEST(Categories, NameLookupWalksTheLoadedTree)
{
    Harness harness;
    const auto data = harness.make();
    zrProductCategoryArray top;
    auto add = [](zrProductCategoryArray& list, int32_t id, const char* name) {
        auto category = std::make_unique<zrProductCategory>();
        category->setCategoryID(id);
        category->setCategory(name);
        // Read before the move, which leaves category null. The caller uses the pointer to hang
        // children below an entry that the list now owns.
        zrProductCategory* added = category.get();
        list.Add(std::move(category));
        return added;
    };
    zrProductCategory* audio = add(top, 1, "Audio");
    audio->setHasCategories(true);
    zrProductCategory* speakers = add(*audio->Categories(), 3, "Speakers");
    speakers->setHasCategories(true);
    add(*speakers->Categories(), 30, "Coaxial");
    add(*audio->Categories(), 4, "Amplifiers");
    add(top, 2, "Security");
    data->GetCategories().LoadFromArray(&top, data->GetCategories());

    const struct {
        int32_t id;
        QString name;
    } cases[] = {{1, "Audio"}, {30, "Coaxial"}, {4, "Amplifiers"}, {2, "Security"}, {99, "as passed"},
                 {0, "as passed"}, {-1, "as passed"}};
    for (const auto& c : cases) {
        // Set anew for each row: an unknown id must leave the caller's text alone, and a name left
        // from an earlier hit would hide whether it did.
        QString name = "as passed";
        data->GetCategoryName(c.id, name);
        EXPECT_EQ(name, c.name) << c.id;
    }
}

TEST(Look, LinkColourAndGroupBoxesFollowTheLook)
{
    Harness harness;
    const auto data = harness.make();

    QWidget dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* outer = new QGroupBox("outer");
    // One box sits inside another and one on a tab page, so a style given to the dialog's direct
    // children alone would miss two of the three.
    auto* inner = new QGroupBox("inner", outer);
    auto* tabs = new QTabWidget;
    auto* page = new QWidget;
    auto* onPage = new QGroupBox("on a page", page);
    tabs->addTab(page, "page");
    layout->addWidget(outer);
    layout->addWidget(tabs);
    const QGroupBox* boxes[] = {outer, inner, onPage};

    const struct {
        appdata::LookKind kind;
        QColor link;
        bool flat;
    } cases[] = {
        {appdata::LookKind::Office11, QColor(0, 61, 178), true},
        {appdata::LookKind::Standard, QColor(0, 0, 255), false},
        {appdata::LookKind::UltraFlat, QColor(0, 0, 255), false},
        {appdata::LookKind::Flat, QColor(0, 0, 255), false},
    };
    // The order of the rows matters. A new QGroupBox is not flat, so the Office11 row proves that
    // the flag is set, and the Standard row after it proves that it is cleared again on the same
    // boxes.
    for (const auto& c : cases) {
        data->SetLookKind(c.kind);
        EXPECT_EQ(data->GetLinkColor(), c.link);
        // Called after SetLookKind in each round, since the style applied depends on the look
        // chosen at that moment.
        data->ApplyGroupBoxStyle(dialog);
        for (const QGroupBox* box : boxes)
            EXPECT_EQ(box->isFlat(), c.flat) << box->title().toStdString();
    }
}

TEST(Look, SupportMailBodyIsOnePercentEncodedLine)
{
    // Text already in the argument must be overwritten, not added to; the full comparison below
    // would fail if any of it stayed.
    QString body = "replaced";
    TApplicationData::BuildSupportMailBody(body);
    // Only what a URL query carries as it is: no blank, no "&", "#" or "?",
    // no HTML entity; every line break a "%0D%0A".
    const QRegularExpression encoded("^([A-Za-z0-9._~-]|%[0-9A-F]{2})*$");
    EXPECT_TRUE(encoded.match(body).hasMatch()) << body.toStdString();
    // The empty strings at both ends count: two in front give two leading line breaks, and the
    // last one makes the version line end in a break too.
    const QString expected =
        QStringList{"", "", "Sincerely,", "", "Your Name", "Your Company Name", "Your Address",
                    "Your City, State Postal Code", "Your Country", "", "Phone: Your Phone Number", "",
                    "Application: Corvantis (Draftwell Edition)",
                    "Application Version: " + QString::fromStdString(GetFileVersionText(GetAppFileName())), ""}
            .join("\r\n");
    EXPECT_EQ(QUrl::fromPercentEncoding(body.toLatin1()), expected);
    // Checks the encoded form itself, as decoding would accept a bare comma just as well as "%2C".
    EXPECT_TRUE(body.startsWith("%0D%0A%0D%0ASincerely%2C%0D%0A")) << body.toStdString();
}

TEST(Look, MeasureFontIsArialTenBold)
{
    const QFont font = TApplicationData::MeasureFont();
    // family() gives the name asked for, not the font the system puts in its place, so this holds
    // on a machine without Arial.
    EXPECT_EQ(font.family(), "Arial");
    EXPECT_EQ(font.pointSize(), 10);
    EXPECT_TRUE(font.bold());
    // Widths depend on the fonts installed, so they are compared with each other and not with
    // fixed numbers.
    EXPECT_GT(TApplicationData::MeasureTextWidth("Part Number"), TApplicationData::MeasureTextWidth("Part"));
    EXPECT_EQ(TApplicationData::MeasureTextWidth(""), 0);
}

// ---- Grid helpers on a tree view grouped like a grid.

namespace {

// Group "A" > sub-group "A1" > rows "a1", "a2"; sub-group "A2" > row "a3";
// group "B" > row "b1".
std::unique_ptr<QStandardItemModel> groupedModel()
{
    auto model = std::make_unique<QStandardItemModel>();
    auto* a = new QStandardItem("A");
    auto* a1 = new QStandardItem("A1");
    a1->appendRow(new QStandardItem("a1"));
    a1->appendRow(new QStandardItem("a2"));
    auto* a2 = new QStandardItem("A2");
    a2->appendRow(new QStandardItem("a3"));
    a->appendRow(a1);
    a->appendRow(a2);
    auto* b = new QStandardItem("B");
    b->appendRow(new QStandardItem("b1"));
    // Each item belongs to its parent once appended, and A and B to the model from here on, so the
    // returned pointer is all a caller has to keep.
    model->appendRow(a);
    model->appendRow(b);
    return model;
}

} // namespace

TEST(Grid, FocusFirstRecordOpensTheGroupsAboveTheFirstRow)
{
    auto model = groupedModel();
    QTreeView view;
    view.setModel(model.get());
    // Group B is selected beforehand, so that the single selected row at the end shows the old
    // selection was replaced and not extended.
    view.selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select);
    TApplicationData::FocusFirstRecord(view);

    // The variable a1 is the sub-group "A1"; the record with the text "a1" is its first child.
    const QModelIndex a = model->index(0, 0), a1 = model->index(0, 0, a), b = model->index(1, 0);
    EXPECT_TRUE(view.isExpanded(a));
    EXPECT_TRUE(view.isExpanded(a1));
    EXPECT_FALSE(view.isExpanded(b));
    EXPECT_EQ(view.currentIndex().data().toString(), "a1");
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    // Stops the test here on an empty list, as the next line reads its first entry.
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toString(), "a1");
}

TEST(Grid, FocusFirstRecordShowsTheGroupRowsAboveItEvenWhenFocusedWhileHidden)
{
    // A tab's grid is filled while another tab is shown: when it shows, the
    // first record's group rows are on screen, not scrolled off above it.
    auto model = groupedModel();
    QStandardItem* b = model->item(1);
    // Adds b2 to b61. Far more rows than fit in 150 pixels are needed, or the scroll bar would
    // stand at 0 whatever FocusFirstRecord did.
    for (int i = 0; i < 60; ++i)
        b->appendRow(new QStandardItem(QStringLiteral("b%1").arg(i + 2)));
    QTreeView view;
    view.setModel(model.get());
    view.resize(200, 150);
    view.expandAll();
    view.show();
    view.scrollToBottom();
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        view.setVisible(shown);
        // Both rounds start from the bottom, so the hidden one cannot profit from the position the
        // shown one ended in.
        view.scrollToBottom();
        TApplicationData::FocusFirstRecord(view);
        view.show();
        // Showing the view leaves layout work to the event loop; it has to run before positions on
        // screen mean anything.
        QCoreApplication::processEvents();
        EXPECT_EQ(view.currentIndex().data().toString(), "a1");
        EXPECT_GE(view.visualRect(model->index(0, 0)).top(), 0);
        EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    }
}

TEST(Grid, FocusFirstRecordWithoutGroupsOrRows)
{
    QStandardItemModel flat;
    flat.appendRow(new QStandardItem("first"));
    flat.appendRow(new QStandardItem("second"));
    QTreeView view;
    view.setModel(&flat);
    view.setCurrentIndex(flat.index(1, 0));
    TApplicationData::FocusFirstRecord(view);
    EXPECT_EQ(view.currentIndex().data().toString(), "first");

    QStandardItemModel empty;
    QTreeView emptyView;
    emptyView.setModel(&empty);
    TApplicationData::FocusFirstRecord(emptyView);
    EXPECT_FALSE(emptyView.currentIndex().isValid());

    // A view without a model has no selection model either, so the check is simply that the call
    // returns.
    QTreeView noModel;
    TApplicationData::FocusFirstRecord(noModel);
}

TEST(Grid, ExpandAndCollapseAreOfferedByTheRowsShown)
{
    auto model = groupedModel();
    QTreeView view;
    view.setModel(model.get());
    const QModelIndex a = model->index(0, 0), a1 = model->index(0, 0, a);

    // The flag picks the question: true asks whether a shown group can be opened, false whether
    // one can be shut. A new tree view has all its groups shut, hence yes and no.
    EXPECT_TRUE(TApplicationData::CanExpandOrCollapse(view, true));
    EXPECT_FALSE(TApplicationData::CanExpandOrCollapse(view, false));

    view.expand(a);
    EXPECT_TRUE(TApplicationData::CanExpandOrCollapse(view, true)); // A1, A2 and B are shut
    EXPECT_TRUE(TApplicationData::CanExpandOrCollapse(view, false));

    view.expandAll();
    EXPECT_FALSE(TApplicationData::CanExpandOrCollapse(view, true));
    EXPECT_TRUE(TApplicationData::CanExpandOrCollapse(view, false));

    // A sub-group left open below a shut group is not shown: nothing to collapse.
    view.collapseAll();
    view.expand(a1);
    EXPECT_FALSE(TApplicationData::CanExpandOrCollapse(view, false));

    // Rows without children offer neither, whatever the state of the view.
    QStandardItemModel flat;
    flat.appendRow(new QStandardItem("row"));
    QTreeView flatView;
    flatView.setModel(&flat);
    EXPECT_FALSE(TApplicationData::CanExpandOrCollapse(flatView, true));
    EXPECT_FALSE(TApplicationData::CanExpandOrCollapse(flatView, false));
}
