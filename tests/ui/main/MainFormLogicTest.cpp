// The main window's decisions that need no window: the category history,
// the search box's states, skin names and menu places, the seasonal skin,
// layout revisions, the vehicle export's file name, the support mail link,
// the installation's application id and the product list's cells.
#include "main/MainFormLogic.h"
#include "main/ProductListModel.h"
#include "common/Grid.h"
#include "main/StartupConfig.h"
#include "reports/ReportModels.h"

#include "frames/FrameSupport.h"

#include "zrCommon_Intf.h"

#include "installation/InstallationFile.h"

#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <set>

namespace {

TEST(CategoryHistoryTest, BackWalksTheVisitedCategoriesInReverse)
{
    // Visit appends a category unless it equals the last entry; the last entry is the category on
    // show. The second Visit(4) therefore adds nothing, and three entries remain from four calls.
    TCategoryHistory history;
    EXPECT_FALSE(history.CanGoBack());
    history.Visit(3);
    history.Visit(4);
    history.Visit(4); // the current one again: no second entry
    history.Visit(7);
    EXPECT_EQ(history.Entries(), QStringList({"3", "4", "7"}));

    // Back drops the current entry and returns the one before it: from 3, 4, 7 it removes 7 and
    // answers 4, which stays in the list as the new current category.
    EXPECT_EQ(history.Back(), 4);
    EXPECT_EQ(history.Entries(), QStringList({"3", "4"}));
    EXPECT_TRUE(history.CanGoBack());
    EXPECT_EQ(history.Back(), 3);
    // One entry is the category on show, not a place to return to, so going back needs at least
    // two.
    EXPECT_FALSE(history.CanGoBack());
    // Nothing left to go back to: nothing changes.
    EXPECT_EQ(history.Back(), -1);
    EXPECT_EQ(history.Entries(), QStringList({"3"}));
}

TEST(CategoryHistoryTest, ARevisitedCategoryIsAppendedAgain)
{
    TCategoryHistory history;
    history.Visit(-1);
    history.Visit(3);
    history.Visit(-1);
    // Only a repeat of the last entry is skipped. The second -1 follows a 3, so it is kept. Since
    // -1 can be a visited category and is also Back's answer when nothing is left, a caller has to
    // ask CanGoBack to tell the two apart.
    EXPECT_EQ(history.Entries(), QStringList({"-1", "3", "-1"}));
}

using Shown = TSearchBoxState::Shown;
using Tag = TSearchBoxState::Tag;
using Colour = TSearchBoxState::Colour;

TEST(SearchBoxStateTest, StartsIdleWithThePrompt)
{
    TSearchBoxState box;
    EXPECT_EQ(box.State(), Tag::Idle);
    EXPECT_EQ(box.Text(), "Enter Part Number");
    EXPECT_EQ(box.TextColour(), Colour::GreyText);
    // The prompt is ordinary text of the box, so the search must stay off by state; a test for
    // non-empty text alone would let the prompt be searched.
    EXPECT_FALSE(box.CanSearch());
}

TEST(SearchBoxStateTest, FocusClearsThePromptAndSearchWaitsForTyping)
{
    TSearchBoxState box;
    box.FocusIn();
    EXPECT_TRUE(box.Text().isEmpty());
    EXPECT_TRUE(box.UpperCase());
    EXPECT_FALSE(box.CanSearch());
    // FocusIn alone leaves the box waiting; it is the change of text that moves it to Typed and
    // turns the search on.
    box.TextChanged("NW-");
    EXPECT_EQ(box.State(), Tag::Typed);
    EXPECT_TRUE(box.CanSearch());
    box.TextChanged("   ");
    EXPECT_FALSE(box.CanSearch()) << "blank text cannot be searched";
}

TEST(SearchBoxStateTest, TypedTextSurvivesLeavingAndComingBack)
{
    TSearchBoxState box;
    box.FocusIn();
    box.TextChanged("NW-4C");
    box.FocusOut();
    EXPECT_EQ(box.Text(), "NW-4C");
    // Upper-casing belongs to the focused box only. With it left on, a prompt or message shown
    // after the focus is gone would appear in capitals.
    EXPECT_FALSE(box.UpperCase());
    box.FocusIn();
    EXPECT_EQ(box.Text(), "NW-4C");
    // Kept, but searching again needs a change.
    EXPECT_FALSE(box.CanSearch());
}

TEST(SearchBoxStateTest, LeavingAnUntouchedBoxShowsThePromptAgain)
{
    TSearchBoxState box;
    box.FocusIn();
    // With nothing typed, FocusOut returns to the prompt and its grey colour. In the test before,
    // the same call kept "NW-4C" because text had been entered.
    box.FocusOut();
    EXPECT_EQ(box.Text(), "Enter Part Number");
    EXPECT_EQ(box.TextColour(), Colour::GreyText);
}

TEST(SearchBoxStateTest, ResultsAndEscape)
{
    TSearchBoxState box;
    box.FocusIn();
    box.TextChanged("NW-4C");
    // Found keeps the typed text and changes only its colour, while NotFound below puts a message
    // in place of the text. Both leave the box in the Result state, where the search is off until
    // the text changes.
    box.SetSearchState(Shown::Found);
    EXPECT_EQ(box.Text(), "NW-4C");
    EXPECT_EQ(box.TextColour(), Colour::Found);
    EXPECT_EQ(box.State(), Tag::Result);
    EXPECT_FALSE(box.CanSearch());

    box.SetSearchState(Shown::NotFound);
    EXPECT_EQ(box.Text(), "No Matches Found");
    EXPECT_EQ(box.TextColour(), Colour::NotFound);
    // A result is cleared when the box gets the focus.
    box.FocusIn();
    EXPECT_TRUE(box.Text().isEmpty());

    box.TextChanged("X");
    // Escape discards the typed "X" and goes straight to the idle prompt, unlike FocusOut, which
    // would have kept it.
    box.Escape();
    EXPECT_EQ(box.Text(), "Enter Part Number");
    EXPECT_EQ(box.State(), Tag::Idle);
}

TEST(SkinNamesTest, DisplayNamesAndBack)
{
    // Two kinds of names are mixed here: those with a display name of their own, such as
    // "Xmas2008Blue", and those split into words where digits or a capital begin, as
    // "Some2008Skin" becomes "Some 2008 Skin". The lower-case row shows that the lookup of special
    // names ignores case.
    const struct {
        const char* name;
        const char* display;
    } cases[] = {
        {"Office2007Blue", "Office 2007 Blue"},
        {"Office2010Silver", "Office 2010 Silver"},
        {"Xmas2008Blue", "Winter Holiday"},
        {"Summer2008", "Summer"},
        {"xmas2008blue", "Winter Holiday"},
        {"LiquidSky", "Liquid Sky"},
        {"Caramel", "Caramel"},
        {"Some2008Skin", "Some 2008 Skin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skins::SkinDisplayName(c.name), c.display) << c.name;
        // Two rows share the display name "Winter Holiday" but differ in letter case, and the way
        // back can give only one spelling, so both sides are compared in lower case.
        EXPECT_EQ(skins::SkinNameOfDisplayName(c.display).toLower(), QString(c.name).toLower()) << c.display;
    }
}

TEST(SkinNamesTest, MenuPlaces)
{
    // For the Office skins the submenu already tells the year, so the caption drops it: "Office
    // 2007 Blue" goes to the Office2007 menu as "Office Blue". The other skins keep their display
    // name as caption.
    const struct {
        const char* display;
        skins::TSkinMenu menu;
        const char* caption;
    } cases[] = {
        {"Office 2007 Blue", skins::TSkinMenu::Office2007, "Office Blue"},
        {"Office 2010 Black", skins::TSkinMenu::Office2010, "Office Black"},
        {"Winter Holiday", skins::TSkinMenu::Seasonal, "Winter Holiday"},
        {"Summer", skins::TSkinMenu::Seasonal, "Summer"},
        {"Pumpkin", skins::TSkinMenu::Seasonal, "Pumpkin"},
        {"Caramel", skins::TSkinMenu::Skins, "Caramel"},
        {"Liquid Sky", skins::TSkinMenu::Skins, "Liquid Sky"},
    };
    for (const auto& c : cases) {
        const skins::TSkinPlace place = skins::PlaceOf(c.display);
        EXPECT_EQ(place.Menu, c.menu) << c.display;
        EXPECT_EQ(place.Caption, c.caption) << c.display;
    }
}

TEST(SeasonalSkinTest, EachSeasonOnceAYear)
{
    // The rows sit on the edges of the seasons: 14 February has a skin and the 15th has none, 31
    // October has one and the 30th has none, and 30 June and 1 July share one summer setting, so
    // the change of month does not set the skin twice.
    const struct {
        QDate day;
        const char* skin; // empty: none
        const char* setting;
    } cases[] = {
        {QDate(2024, 12, 1), "Xmas2008Blue", "ChristmasDefaulted2024"},
        {QDate(2024, 6, 30), "Summer2008", "SummerDefaulted2024"},
        {QDate(2024, 7, 1), "Summer2008", "SummerDefaulted2024"},
        {QDate(2024, 2, 14), "Valentine", "ValentineDefaulted2024"},
        {QDate(2024, 2, 15), "", ""},
        {QDate(2024, 10, 31), "Pumpkin", "HalloweenDefaulted2024"},
        {QDate(2024, 10, 30), "", ""},
        {QDate(2024, 3, 1), "Springtime", "SpringDefaulted2024"},
        {QDate(2024, 4, 30), "Springtime", "SpringDefaulted2024"},
        {QDate(2024, 5, 15), "", ""},
        {QDate(2024, 1, 10), "", ""},
    };
    for (const auto& c : cases) {
        // The callback tells whether a setting with the given name is already stored. Answering
        // false stands for a user who has had no seasonal skin yet.
        const auto none = [](const QString&) { return false; };
        const auto season = skins::SeasonalSkinFor(c.day, none);
        if (QString(c.skin).isEmpty()) {
            EXPECT_FALSE(season) << c.day.toString().toStdString();
            continue;
        }
        // The result is dereferenced below, so a missing season has to end the test here instead
        // of only being recorded.
        ASSERT_TRUE(season) << c.day.toString().toStdString();
        EXPECT_EQ(season->Skin, c.skin);
        EXPECT_EQ(season->SettingName, c.setting);
        // Once set for the year, the season leaves the user's skin alone.
        const std::string setting = c.setting;
        // The callback says yes to this one name only. If the function asked for another name, say
        // one without the year, it would still offer the skin and the check would fail.
        EXPECT_FALSE(skins::SeasonalSkinFor(c.day, [&](const QString& name) { return name.toStdString() == setting; }));
    }
}

TEST(LayoutRevisionTest, EmptyOrCurrentInAnyCase)
{
    const QString current = layout::ToolbarRevision;
    // A layout stored without a revision counts as current, so it is not rejected; only a
    // different, non-empty revision is.
    EXPECT_TRUE(IsCurrentLayoutRevision("", current));
    EXPECT_TRUE(IsCurrentLayoutRevision(current.toLower(), current));
    EXPECT_FALSE(IsCurrentLayoutRevision("{00000000-0000-0000-0000-000000000000}", current));
}

TEST(VehicleExportFileNameTest, ProposedName)
{
    // The date is written month-day-year without leading zeros, so 7 March 2008 becomes 3-7-2008.
    // Dashes are needed because slashes would split the file name into folders.
    EXPECT_EQ(VehicleExportFileName("/home/u/Exports", "Northwind Audio", "NW-4C", QDate(2008, 3, 7)),
              "/home/u/Exports/Northwind Audio NW-4C Vehicles 3-7-2008.xlsx");
    // A folder that already ends with a slash gets no second one.
    EXPECT_EQ(VehicleExportFileName("/tmp/", "M", "P", QDate(2008, 12, 25)), "/tmp/M P Vehicles 12-25-2008.xlsx");
    // A part number with a slash must not name a folder.
    EXPECT_EQ(VehicleExportFileName("/tmp", "Northwind Audio", "AB/12", QDate(2008, 3, 7)),
              "/tmp/Northwind Audio AB_12 Vehicles 3-7-2008.xlsx");
    // Slashes become underscores and dots stay, so "../../etc/x" turns into ".._.._etc_x". What
    // remains is a single file name below /tmp, and the ".." at its start is followed by a space,
    // so it names no parent folder.
    EXPECT_EQ(VehicleExportFileName("/tmp", "..", "../../etc/x", QDate(2008, 3, 7)),
              "/tmp/.. .._.._etc_x Vehicles 3-7-2008.xlsx");
}

TEST(SupportMailLinkTest, SubjectPercentEncodedBodyKept)
{
    // The body arrives already percent-encoded and is passed through. Encoding it again would turn
    // %0D%0A into %250D%250A, and the mail would show those characters instead of a line break.
    EXPECT_EQ(SupportMailLink("support@example.com", "Application Support Inquiry", "%0D%0ASincerely,"),
              "mailto:support@example.com?subject=Application%20Support%20Inquiry&body=%0D%0ASincerely,");
    // Characters with a meaning in a link are the hard ones: a bare & would end the subject and a
    // bare # would start a fragment, so they must become %26 and %23.
    const QString link = SupportMailLink("a@b.c", "Q&A #2 \"x\" <y>?", "");
    EXPECT_EQ(link, "mailto:a@b.c?subject=Q%26A%20%232%20%22x%22%20%3Cy%3E%3F&body=");
    // The mail program gets the subject back exactly as written.
    EXPECT_EQ(QUrlQuery(QUrl(link)).queryItemValue("subject", QUrl::FullyDecoded), "Q&A #2 \"x\" <y>?");
    // An address cannot add parameters of its own.
    EXPECT_FALSE(SupportMailLink("a@b.c?cc=x@y.z", "S", "").contains("?cc="));
}

// Gives a test its own temporary folder, which is removed with the fixture, so configuration files
// of one test are not seen by another.
class StartupConfigTest : public testing::Test {
protected:
    std::filesystem::path Write(const std::string& text)
    {
        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "editor.conf";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned. A second call within one test overwrites the same
        // file, which the loop over malformed texts relies on.
        std::ofstream(file) << text;
        return file;
    }
    QTemporaryDir dir;
};

TEST_F(StartupConfigTest, ApplicationIdFromTheInstallation)
{
    // Starts as the opposite of the expected answer, so the check below fails if the function
    // leaves the flag untouched. The tests of the default start from false for the same reason.
    bool fallback = true;
    const auto file = Write("# installation\nenvelope-password = x\napplication-id = "
                            "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}\n");
    EXPECT_EQ(startup::ApplicationGuid(file, &fallback), "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}");
    EXPECT_FALSE(fallback);
}

TEST_F(StartupConfigTest, DefaultWhenMissingOrMalformed)
{
    // In turn: no such key, an empty value, an id without braces, an id with a Z where a
    // hexadecimal digit belongs, and a valid id on a commented-out line. Each must give the
    // default and report it.
    const std::string cases[] = {
        "envelope-password = x\n",
        "application-id =\n",
        "application-id = 6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90\n",
        "application-id = {6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A9Z}\n",
        "# application-id = {6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}\n",
    };
    for (const std::string& text : cases) {
        bool fallback = false;
        EXPECT_EQ(startup::ApplicationGuid(Write(text), &fallback), startup::DefaultApplicationGuid) << text;
        EXPECT_TRUE(fallback) << text;
    }
    bool fallback = false;
    EXPECT_EQ(startup::ApplicationGuid(dir.filePath("missing.conf").toStdString(), &fallback),
              startup::DefaultApplicationGuid);
    EXPECT_TRUE(fallback);
}

TEST_F(StartupConfigTest, ConfigValues)
{
    // The text covers the reader's rules: a line is split at its first equals sign, so "a=b"
    // survives in the address; blanks around key and value are dropped; of a repeated key the last
    // line wins.
    const auto file = Write("website-url = https://example.com/a=b\n  key  =  spaced value  \nkey2=\nkey3 = first\n"
                            "key3 = last\n");
    EXPECT_EQ(installation::InstallationFile::value(file, "website-url"), "https://example.com/a=b");
    EXPECT_EQ(installation::InstallationFile::value(file, "key"), "spaced value");
    // A key with nothing after the equals sign is reported like an absent one, so callers need
    // only one test for "not configured".
    EXPECT_FALSE(installation::InstallationFile::value(file, "key2"));
    EXPECT_EQ(installation::InstallationFile::value(file, "key3"), "last");
    EXPECT_FALSE(installation::InstallationFile::value(file, "absent"));
}

// ---- The product list's cells

std::unique_ptr<zrProduct13> product(int id, const std::string& part, const std::string& description,
                                     const std::string& created, bool universal = false)
{
    auto p = std::make_unique<zrProduct13>();
    p->setProductID(id);
    p->setPartNumber(part);
    p->setDescription(description);
    p->setCreateDate(created);
    // The same text serves as creation and update date, so tests that sort by UpdateDateColumn
    // steer the order through the created argument.
    p->setUpdatedate(created);
    p->setUniversal(universal);
    return p;
}

TEST(ProductListModelTest, CellsOfAProduct)
{
    // The model reads the caller's array through a pointer and does not copy it. The array is
    // declared first so that it is destroyed after the model.
    zrProduct13Array products;
    products.Add(product(7, "NW-4C", "4\" coaxial speakers", "2024-03-07 14:05:00", true));
    products.Add(product(9, "CS-300\xAE", "", "not a date"));
    TProductListModel model;
    model.SetProducts(&products);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Part Number");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Universal");

    EXPECT_EQ(model.index(0, TProductListModel::PartNumberColumn).data().toString(), "NW-4C");
    EXPECT_EQ(model.index(0, TProductListModel::DescriptionColumn).data().toString(), "4\" coaxial speakers");
    EXPECT_EQ(model.index(0, TProductListModel::CreateDateColumn).data(Qt::EditRole).toDateTime(),
              QDateTime(QDate(2024, 3, 7), QTime(14, 5)));
    EXPECT_EQ(model.index(0, TProductListModel::UniversalColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model.index(0, 0).data(TProductListModel::ProductIdRole).toInt(), 7);

    // Windows-1252 from the server, a missing description, a date no format reads.
    EXPECT_EQ(model.index(1, TProductListModel::PartNumberColumn).data().toString(), QString::fromUtf8("CS-300®"));
    EXPECT_EQ(model.index(1, TProductListModel::DescriptionColumn).data().toString(), "** No Description");
    EXPECT_EQ(model.index(1, TProductListModel::CreateDateColumn).data().toString(), "not a date");
    EXPECT_FALSE(model.index(1, TProductListModel::CreateDateColumn).data(Qt::EditRole).toDateTime().isValid());
    EXPECT_EQ(model.index(1, TProductListModel::UniversalColumn).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    EXPECT_EQ(model.RowOfProductId(9), 1);
    // An id that is not in the list gives -1, which is no valid row, so callers must check before
    // using the result.
    EXPECT_EQ(model.RowOfProductId(8), -1);
    // Detaching the array empties the model: the row count falls to 0 and Product answers null
    // instead of reaching into the old array.
    model.SetProducts(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.Product(0), nullptr);
}

TEST(ProductListModelTest, AppendedRowsAppear)
{
    zrProduct13Array products;
    products.Add(product(1, "A", "a", ""));
    TProductListModel model;
    model.SetProducts(&products);
    products.Add(product(2, "B", "b", ""));
    // The argument is the index of the first new row, not the number of rows added. The array must
    // already hold the new products, since the model finds the end of the run from it.
    model.RowsAppended(1);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, 0).data().toString(), "B");
}

// The list sorts on values the model works out once per row; a changed,
// added or removed row must not leave another row's values behind.
TEST(ProductListModelTest, SortsByDateAndFollowsChangedRows)
{
    zrProduct13Array products;
    products.Add(product(1, "A", "a", "2024-05-01 08:00:00"));
    products.Add(product(2, "B", "b", "2023-12-31 23:59:59"));
    products.Add(product(3, "C", "c", "2024-01-15 12:00:00"));
    TProductListModel model;
    model.SetProducts(&products);
    QSortFilterProxyModel sorter;
    sorter.setSourceModel(&model);
    // Sorting has to use the edit role, which gives real date values; the display role gives text
    // in the user's format, which does not sort by time.
    sorter.setSortRole(Qt::EditRole);
    // Joins the part numbers in sorted order, so one string shows the whole order: B from 2023, C
    // from January 2024 and A from May 2024 give "BCA".
    auto order = [&] {
        QString parts;
        for (int row = 0; row < sorter.rowCount(); ++row)
            parts += sorter.index(row, TProductListModel::PartNumberColumn).data().toString();
        return parts;
    };
    sorter.sort(TProductListModel::UpdateDateColumn, Qt::AscendingOrder);
    EXPECT_EQ(order(), "BCA");

    products.GetItems(0)->setUpdatedate("2022-06-01 00:00:00");
    products.GetItems(0)->setPartNumber("A2");
    // The array does not tell the model about edits, so this call must follow them. It discards
    // the row's old values and lets the sorter move it: with a date in 2022 the first product now
    // comes before B and C.
    model.RowChanged(0);
    EXPECT_EQ(order(), "A2BC");

    // Each column keeps its values apart: one worked out for only some rows
    // must stay in step with the rest when a row goes.
    EXPECT_EQ(model.index(2, TProductListModel::DescriptionColumn).data().toString(), "c");
    // Qt requires the announcement before the data changes and the closing call after it, so the
    // deletion must stand between the two. Otherwise the sorter's row mapping no longer fits the
    // list.
    model.BeginRemoveRow(1);
    products.Delete(1);
    model.EndRemoveRow();
    EXPECT_EQ(order(), "A2C");
    EXPECT_EQ(model.index(1, TProductListModel::PartNumberColumn).data().toString(), "C");
    EXPECT_EQ(model.index(1, TProductListModel::DescriptionColumn).data().toString(), "c");
    // This description was not read before the removal, so it is worked out only now, beside the
    // already known "c" that moved from row 2 to row 1.
    EXPECT_EQ(model.index(0, TProductListModel::DescriptionColumn).data().toString(), "a");

    products.Add(product(4, "D", "d", "2021-01-01 00:00:00"));
    // The list held two rows, so the new one has index 2. Its date in 2021 is the earliest, which
    // puts D in front.
    model.RowsAppended(2);
    EXPECT_EQ(order(), "DA2C");
    EXPECT_EQ(model.index(2, TProductListModel::UpdateDateColumn).data(Qt::EditRole).toDateTime(),
              QDateTime(QDate(2021, 1, 1), QTime(0, 0)));
}

// Deleted products leave the list in one step per run of rows, and the
// values worked out for the rows after them stay with their rows.
TEST(ProductListModelTest, ARangeOfRowsGoesInOneStep)
{
    zrProduct13Array products;
    const char* dates[] = {"2024-05-01 08:00:00", "2023-12-31 23:59:59", "2024-01-15 12:00:00",
                           "2020-02-02 02:02:02", "2022-06-01 00:00:00"};
    for (int i = 0; i < 5; ++i)
        products.Add(product(i + 1, std::string(1, char('A' + i)), std::string(1, char('a' + i)), dates[i]));
    TProductListModel model;
    model.SetProducts(&products);
    QSortFilterProxyModel sorter;
    sorter.setSourceModel(&model);
    sorter.setSortRole(Qt::EditRole);
    // Sorting reads the update date of the rows, so those values are already worked out when the
    // rows are removed below.
    sorter.sort(TProductListModel::UpdateDateColumn, Qt::AscendingOrder);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    // Rows 1 to 3 are B, C and D; A and E remain. Unlike BeginRemoveRow and EndRemoveRow, this
    // call also deletes the products from the array, as the count at the end confirms.
    ASSERT_TRUE(model.removeRows(1, 3));

    EXPECT_EQ(removed.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, TProductListModel::PartNumberColumn).data().toString(), "E");
    EXPECT_EQ(model.index(1, TProductListModel::UpdateDateColumn).data(Qt::EditRole).toDateTime(),
              QDateTime(QDate(2022, 6, 1), QTime(0, 0)));
    // E moved from row 4 to row 1 and must keep its date of 2022, which sorts it before A from
    // 2024. With a neighbour's date left behind the order could differ.
    EXPECT_EQ(sorter.index(0, TProductListModel::PartNumberColumn).data().toString(), "E");
    // Two rows are left, so a run of two from row 1 would reach row 2, which does not exist. The
    // call refuses the whole run and does not remove the part that fits.
    EXPECT_FALSE(model.removeRows(1, 2)) << "past the end";
    ASSERT_TRUE(model.removeRows(1, 1)); // the last row
    EXPECT_EQ(products.Count(), 1);
    EXPECT_EQ(model.index(0, TProductListModel::PartNumberColumn).data().toString(), "A");
}

// A long list keeps its worked-out values in blocks of rows; removed runs
// and appended rows across the blocks leave every row with its own values,
// also where only some rows of a column were worked out.
TEST(ProductListModelTest, ALongListKeepsEachRowsValuesThroughRemovals)
{
    zrProduct13Array products;
    for (int i = 0; i < 1200; ++i)
        products.Add(product(i + 1, "P" + std::to_string(i), "d" + std::to_string(i), "2024-05-01 08:00:00"));
    TProductListModel model;
    model.SetProducts(&products);
    // Compares the model with the array row by row. An ASSERT inside a lambda leaves only the
    // lambda, so the later steps still run after a failure, and the text in when tells which step
    // it was.
    auto check = [&](const char* when) {
        ASSERT_EQ(model.rowCount(), products.Count()) << when;
        for (int row = 0; row < model.rowCount(); ++row) {
            const zrProduct13* product = products.GetItems(row);
            ASSERT_EQ(model.index(row, TProductListModel::PartNumberColumn).data().toString().toStdString(),
                      product->PartNumber())
                << when << ", row " << row;
            ASSERT_EQ(model.index(row, TProductListModel::DescriptionColumn).data().toString().toStdString(),
                      product->Description())
                << when << ", row " << row;
        }
    };
    // The results are dropped on purpose: reading a cell makes the model work out its value. Part
    // numbers are read for every row, descriptions only for multiples of 7 and rows above 1000, so
    // one column is full and the other has gaps.
    for (int row = 0; row < model.rowCount(); ++row) {
        model.index(row, TProductListModel::PartNumberColumn).data();
        if (row % 7 == 0 || row > 1000)
            model.index(row, TProductListModel::DescriptionColumn).data();
    }
    // Removes rows 200 to 532 and leaves 867. Old row 539, whose description was read, becomes row
    // 206, while its neighbours' descriptions are still to be worked out, so a wrong shift would
    // show at once.
    ASSERT_TRUE(model.removeRows(200, 333));
    check("after a run across blocks");
    model.BeginRemoveRow(0);
    products.Delete(0);
    model.EndRemoveRow();
    check("after the first row");
    for (int i = 0; i < 300; ++i)
        products.Add(product(5000 + i, "N" + std::to_string(i), "n" + std::to_string(i), ""));
    // 866 rows remained before the 300 were added, so the first new row is 866, which is the total
    // of 1166 less 300.
    model.RowsAppended(products.Count() - 300);
    check("after appended rows");
}

// The server's format, and what the reader falls back to for the rest.
TEST(ProductListModelTest, ReadsDateTexts)
{
    struct Case {
        const char* text;
        // An empty initializer makes an invalid date, the expected answer for text that cannot be
        // read. The others are built without a zone and so mean local time, while server stamps
        // are read as UTC; the two agree where the local offset is zero.
        QDateTime expected;
    } const cases[] = {
        {"2024-03-07 14:05:09", QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9))},
        {"  2024-03-07 14:05:09 ", QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9))},
        {"2024-03-07T14:05:09", QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9))}, // ISO 8601
        {"2024-03-07", QDateTime(QDate(2024, 3, 7), QTime(0, 0))},
        {"2024-02-30 10:00:00", {}}, // no such day
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TProductListModel::ParseDateTime(QString::fromLatin1(c.text)), c.expected) << c.text;
}

namespace {

// Sets the process's time zone for a test and puts the previous one back.
class ScopedTimeZone {
public:
    ScopedTimeZone() : before_(qgetenv("TZ")) {}
    ~ScopedTimeZone()
    {
        // A null array means TZ was not set at all, which differs from TZ set to an empty text.
        // Writing an empty value back would not restore the unset state.
        if (before_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", before_);
        tzset();
    }
    void Set(const char* zone)
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so a changed TZ must be announced with tzset
        // before local times are computed again.
        tzset();
    }

private:
    QByteArray before_;
};

} // namespace

// A date in the user's short date and long time, which ends with a zone
// name; the list and the History rows show it as a date, whichever the zone.
TEST(ProductListModelTest, ReadsANewProductsStamp)
{
    ScopedTimeZone zone;
    const QLocale locale;
    for (const char* name : {"UTC", "Europe/Berlin", "Asia/Tokyo"}) {
        zone.Set(name);
        // Built inside the loop, after the zone is set, because it means local time. The stamp
        // must come back as this same local time and not be taken as UTC like the server's format.
        const QDateTime now(QDate(2026, 12, 15), QTime(7, 13, 32));
        const QString stamp =
            locale.toString(now.date(), QLocale::ShortFormat) + ' ' + locale.toString(now.time(), QLocale::LongFormat);
        EXPECT_EQ(TProductListModel::ParseDateTime(stamp), now) << stamp.toStdString();
    }
}

// The server writes its times in UTC: the list and the editor show the
// moment in the user's time zone, as the reports do.
TEST(ProductListModelTest, ServerTimesAreUtcAndShownInLocalTime)
{
    ScopedTimeZone zone;
    zone.Set("Asia/Tokyo");
    const QDateTime moment(QDate(2024, 3, 7), QTime(14, 5, 9), QTimeZone::utc());
    // Without zone data the system may fall back to another offset, and the expected 23:05:09,
    // which is 14:05:09 plus nine hours, would fail for a reason outside the code. The test is
    // skipped then.
    if (moment.toLocalTime().offsetFromUtc() != 9 * 3600)
        GTEST_SKIP() << "no time zone data for Asia/Tokyo";

    EXPECT_EQ(TProductListModel::ParseDateTime("2024-03-07 14:05:09"), moment);
    EXPECT_EQ(TProductListModel::ParseDateTime("2024-03-07 14:05:09").toLocalTime().time(), QTime(23, 5, 9));
    zrProduct13Array products;
    products.Add(product(7, "NW-4C", "", "2024-03-07 14:05:09"));
    TProductListModel model;
    model.SetProducts(&products);
    const QModelIndex created = model.index(0, TProductListModel::CreateDateColumn);
    EXPECT_EQ(created.data(Qt::EditRole).toDateTime(), moment);
    // Only the time part is looked for, so the check does not depend on how the date around it is
    // written.
    EXPECT_TRUE(created.data().toString().contains(QLocale().toString(QTime(23, 5, 9), QLocale::ShortFormat)))
        << created.data().toString().toStdString();
    EXPECT_EQ(ReportDateTime("2024-03-07 14:05:09"), moment) << "the reports agree";
}

TEST(ProductFilesTest, ServerFileNamesAreReducedToAPlainNameWithAKnownExtension)
{
    using productfiles::PictureExtensions;
    // An empty result means the name is refused. Folder parts are cut off first and the rest is
    // judged, so "../elsewhere/123.jpg" passes as "123.jpg" while "../../x.desktop" fails on its
    // extension.
    const struct {
        const char* name;
        const char* safe;
        const char* why;
    } cases[] = {
        {"123.jpg", "123.jpg", "the server's own naming"},
        {"Front.JPEG", "Front.JPEG", "letter case of the extension does not matter"},
        {"../../private/secret.txt", "", "a folder walk to a file that is no picture"},
        {"../../x.desktop", "", "a launcher"},
        {"../elsewhere/123.jpg", "123.jpg", "the folder part goes"},
        {"..\\..\\123.png", "123.png", "backslashes count as separators too"},
        {"/etc/passwd", "", "an absolute name"},
        {"..", "", "the parent folder"},
        {".jpg", "", "an extension alone names no file"},
        {"picture.jpg.exe", "", "only the last extension counts"},
        {"a\nb.jpg", "", "control characters"},
        {"C:evil.jpg", "", "a drive letter"},
        {"", "", "no name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(productfiles::SafeFileName(QString::fromLatin1(c.name), PictureExtensions), QString::fromLatin1(c.safe))
            << c.why;
    EXPECT_EQ(productfiles::SafeFileName("guide.pdf", productfiles::InstructionsExtensions), "guide.pdf");
    // The extension list decides: the same kind of name that passes as a picture is refused where
    // instructions are expected.
    EXPECT_EQ(productfiles::SafeFileName("guide.jpg", productfiles::InstructionsExtensions), "");
}

TEST(YearCheckTest, YearsAreWholeNumbersAndTheStartIsNotAfterTheEnd)
{
    const QString notNumber = "must be a whole number";
    const QString afterEnd = "cannot be after the End Year";
    // Either year may be empty, and blanks around a number are ignored. The order is compared only
    // when both are numbers, and a wrong order is reported at the start year alone: 2024 with 2020
    // leaves the end without an error.
    const struct {
        const char* start;
        const char* end;
        QString startError; // a part of the text; empty: none
        QString endError;
    } cases[] = {
        {"1995", "2023", {}, {}},   {"", "", {}, {}},           {"2020", "", {}, {}},
        {"", "2020", {}, {}},       {"2020", "2020", {}, {}},   {" 1995 ", "2023", {}, {}},
        {"abc", "2023", notNumber, {}}, {"1995", "20x3", {}, notNumber}, {"19.5", "", notNumber, {}},
        {"-1", "", notNumber, {}},  {"12345", "", notNumber, {}}, {"2024", "2020", afterEnd, {}},
        {"abc", "xyz", notNumber, notNumber},
    };
    for (const auto& c : cases) {
        const TYearErrors errors = CheckYears(QString::fromLatin1(c.start), QString::fromLatin1(c.end));
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        // Both checks are needed: every text contains the empty text, so the second alone would
        // accept an unexpected message where none should appear.
        EXPECT_EQ(errors.Start.isEmpty(), c.startError.isEmpty()) << errors.Start.toStdString();
        EXPECT_TRUE(errors.Start.contains(c.startError));
        EXPECT_EQ(errors.End.isEmpty(), c.endError.isEmpty()) << errors.End.toStdString();
        EXPECT_TRUE(errors.End.contains(c.endError));
    }
}

} // namespace

// The product grid groups the server's UTC stamps by the day the user sees:
// a stamp late on the 7th in UTC is already the 8th in Auckland.
TEST(ProductListModelTest, GroupsByTheLocalDayRelativeToToday)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Pacific/Auckland");
    tzset();
    // Fixes the grid's idea of today, so the group names do not depend on the day the test runs.
    // The empty date at the end takes this setting back for the tests that follow.
    SetGridToday(QDate(2025, 1, 8));
    {
        // The block destroys the grid, the model and the products before the day and the time zone
        // are put back.
        zrProduct13Array products;
        // Auckland is 13 hours ahead in January: 12:00 UTC on the 7th is 01:00 on the 8th, so
        // Today; 10:00 is 23:00 on the 7th, so Yesterday; and 12:00 on the 8th falls on the 9th,
        // so Tomorrow.
        products.Add(product(1, "A", "a", "2025-01-07 12:00:00"));
        products.Add(product(2, "B", "b", "2025-01-07 10:00:00"));
        products.Add(product(3, "C", "c", "not a date"));
        products.Add(product(4, "D", "d", "2025-01-08 12:00:00"));
        TProductListModel model;
        model.SetProducts(&products);
        TGrid grid;
        grid.SetSourceModel(&model);
        grid.SetGroupColumns({TProductListModel::CreateDateColumn});
        QStringList groups;
        // With a group column set, the top-level rows are the groups and not the products, so each
        // row here gives a caption and the number of records below it. Products without a readable
        // date form a group of their own, placed first.
        for (int row = 0; row < grid.Rows()->rowCount(); ++row) {
            const QModelIndex group = grid.Rows()->index(row, 0);
            groups << QStringLiteral("%1 (%2)").arg(group.data().toString()).arg(grid.Rows()->GroupRecordCount(group));
        }
        EXPECT_EQ(groups, (QStringList{"Created: (No date) (1)", "Created: Yesterday (1)", "Created: Today (1)",
                                       "Created: Tomorrow (1)"}));
    }
    SetGridToday({});
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}
