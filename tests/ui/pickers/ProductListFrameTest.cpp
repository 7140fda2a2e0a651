// The wizards' product list: distinct products in part-number order, the
// focus on the first one added, and products picked in the real browser.
#include "PickerTestSupport.h"

#include "pickers/ProductBrowseForm.h"
#include "pickers/ProductListFrame.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"

#include <QSignalSpy>
#include <QHeaderView>

#include "common/GridView.h"
#include "GridDescription.h"
#include <QPointer>
#include <QTest>
#include <QTimer>

using pickertest::DemoServerTest;

namespace {

// Holds a borrowed pointer. A part number that isn't a literal has to outlive the record.
struct Listed {
    int32_t id;
    const char* partNumber;
};

// The rows keep the order given, because the frame focuses the first new product in that order and
// not in the order shown. Descriptions are made from the part number, so "AB/12" gets "About
// AB/12".
std::unique_ptr<zrProduct5Array> Products(const std::vector<Listed>& rows)
{
    auto list = std::make_unique<zrProduct5Array>();
    for (const Listed& row : rows) {
        zrProduct5* p = list->AddNew();
        p->setProductID(row.id);
        p->setPartNumber(row.partNumber);
        p->setDescription(std::string("About ") + row.partNumber);
    }
    return list;
}

// Products() lists the records as the grid shows them, by part number, and not in the order they
// were added.
QStringList ShownPartNumbers(const TProductListFrame& frame)
{
    QStringList texts;
    for (const TProductListRecord& record : frame.Products())
        texts.append(record.PartNumber);
    return texts;
}

// The focus may sit in any column, so the part number is read from its sibling in the same row.
// With no focused row the text is empty.
QString FocusedPartNumber(const TProductListFrame& frame)
{
    const QModelIndex current = frame.ProductView()->currentIndex();
    return current.isValid() ? current.siblingAtColumn(TProductListFrameModel::PartNumberColumn).data().toString()
                             : QString();
}

QStringList SelectedPartNumbers(const TProductListFrame& frame)
{
    QStringList texts;
    const QModelIndexList rows =
        frame.ProductView()->selectionModel()->selectedRows(TProductListFrameModel::PartNumberColumn);
    for (const QModelIndex& index : rows)
        texts.append(index.data().toString());
    // A selection has no dependable order, so the texts are sorted to make the comparison stable.
    texts.sort();
    return texts;
}

// The indexes come from the view's model, so the numbers mean rows as shown. Only the selection
// changes; the focused row stays where it was, which lets tests set the two apart.
void SelectShownRows(TProductListFrame& frame, std::initializer_list<int> rows)
{
    TGridView* view = frame.ProductView();
    view->selectionModel()->clearSelection();
    for (const int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST(ProductListFrameTest, TheGridShowsPartNumberAndDescriptionInPartNumberOrder)
{
    TProductListFrame frame;
    TGridView* view = frame.ProductView();
    EXPECT_TRUE(view->isColumnHidden(TProductListFrameModel::ProductIdColumn));
    // The id column is hidden but still has a header, so all three are checked.
    const QStringList headers{"Product Id", "Part Number", "Description"};
    for (int column = 0; column < headers.size(); ++column)
        EXPECT_EQ(view->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Added in two calls, each out of order, to show that later products are sorted in among the
    // earlier ones and not put at the end.
    frame.AddProducts(*Products({{3, "NW-69C"}, {1, "00123"}}));
    frame.AddProducts(*Products({{5, "NW-4C"}, {9, "AB/12"}}));
    EXPECT_EQ(ShownPartNumbers(frame), (QStringList{"00123", "AB/12", "NW-4C", "NW-69C"}));
    // The ids follow the shown order as well: 00123 is 1, AB/12 is 9, NW-4C is 5 and NW-69C is 3.
    EXPECT_EQ(frame.ProductIds(), (QList<int32_t>{1, 9, 5, 3}));
    EXPECT_EQ(frame.Products()[1].Description, "About AB/12");
}

TEST(ProductListFrameTest, TheGridCannotBeFilteredGroupedOrRearranged)
{
    TProductListFrame frame;
    // The grid's settings are put into one line of text, so anything the user is newly allowed to
    // do changes it. Moving columns is asked of the header separately.
    EXPECT_EQ(DescribeGrid(*frame.ProductGrid()),
              "may: nothing | group: none | sort: Part Number asc | preview: none | find: none | box: hidden");
    EXPECT_FALSE(frame.ProductView()->header()->sectionsMovable());
}

TEST(ProductListFrameTest, TheFirstProductAddedBecomesTheFocusedAndOnlySelectedRow)
{
    // The focus goes to the first product in the given order that is really new. In "three to two"
    // that is E, though it is shown last; in "after a duplicate" B is passed over and X gets it.
    // The same id twice in one array makes one record.
    const struct {
        const char* name;
        std::vector<Listed> before;
        std::vector<Listed> added;
        QString focused;
        int count;
    } cases[] = {
        {"three to two", {{2, "B"}, {4, "D"}}, {{5, "E"}, {1, "A"}, {3, "C"}}, "E", 5},
        {"into an empty list", {}, {{7, "Q"}, {6, "P"}}, "Q", 2},
        {"after a duplicate", {{2, "B"}}, {{2, "B"}, {8, "X"}}, "X", 2},
        {"twice in one array", {}, {{4, "D"}, {4, "D"}}, "D", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TProductListFrame frame;
        frame.AddProducts(*Products(c.before));
        // Something else focused and selected beforehand.
        if (frame.HasProducts())
            SelectShownRows(frame, {0});
        frame.AddProducts(*Products(c.added));
        EXPECT_EQ(frame.ProductCount(), c.count);
        EXPECT_EQ(FocusedPartNumber(frame), c.focused);
        // Rows selected beforehand must be let go, so exactly one part number is left.
        EXPECT_EQ(SelectedPartNumbers(frame), QStringList{c.focused});
        EXPECT_TRUE(frame.HasSelection());
    }
}

TEST(ProductListFrameTest, AddingOnlyListedProductsChangesNothing)
{
    TProductListFrame frame;
    frame.AddProducts(*Products({{1, "A"}, {2, "B"}, {3, "C"}}));
    // Has to come before the selection, as making a row current also changes what is selected.
    // Afterwards C has the focus, and B and C are selected.
    frame.ProductView()->setCurrentIndex(frame.ProductView()->model()->index(2, 1));
    SelectShownRows(frame, {1, 2});
    // Attached after the first products went in, so it counts only the adding that follows.
    QSignalSpy changed(&frame, &TProductListFrame::ProductsChanged);

    // Products are matched by id alone. Number 2 is listed already, so its new part number is
    // ignored and the record still says B.
    frame.AddProducts(*Products({{2, "B-renamed"}, {1, "A"}}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ShownPartNumbers(frame), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(FocusedPartNumber(frame), "C");
    EXPECT_EQ(SelectedPartNumbers(frame), (QStringList{"B", "C"}));

    zrProduct5 listed;
    listed.setProductID(3);
    EXPECT_TRUE(frame.ContainsProduct(listed));
    frame.AddProduct(listed);
    EXPECT_EQ(frame.ProductCount(), 3);
    listed.setProductID(4);
    EXPECT_FALSE(frame.ContainsProduct(listed));
}

TEST(ProductListFrameTest, AWholeCategoryJoinsTheListInOneStep)
{
    TProductListFrame frame;
    frame.AddProducts(*Products({{5, "P-0005"}}));
    std::vector<std::string> numbers;
    std::vector<Listed> picked;
    // Counted down, so that the first one added, P-0600, is the last one shown and the focus can't
    // be right by chance.
    for (int i = 600; i >= 1; --i) {
        // Padded to four digits so that text order is number order: 5 gives three zeros and
        // P-0005. A number of more than four digits would make the zero count wrap around.
        numbers.push_back("P-" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i));
        picked.push_back({i, nullptr});
    }
    // The pointers are taken only once all the strings exist. While the vector still grows it can
    // move them, and a short string keeps its text inside itself, so earlier pointers would
    // dangle.
    for (size_t i = 0; i < picked.size(); ++i)
        picked[i].partNumber = numbers[i].c_str();
    // Watches the frame's own records, while the next spy watches the model behind the view, which
    // does the sorting.
    QSignalSpy inserted(&frame.Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy relaid(frame.ProductView()->model(), &QAbstractItemModel::layoutChanged);

    frame.AddProducts(*Products(picked));

    // 599 new records arrive as a single insertion. One signal per product would make the view do
    // its work 599 times.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(relaid.count(), 1) << "the grid sorts its rows once, not once per product";
    const QStringList shown = ShownPartNumbers(frame);
    ASSERT_EQ(shown.size(), 600) << "P-0005 was listed already";
    EXPECT_EQ(shown.front(), "P-0001");
    EXPECT_EQ(shown.back(), "P-0600");
    EXPECT_EQ(FocusedPartNumber(frame), "P-0600") << "the first one added";

    // All but the first and the last shown, selected and removed at once.
    TGridView* view = frame.ProductView();
    // Rows 1 to 598 are P-0002 to P-0599, selected as one range.
    view->selectionModel()->select(QItemSelection(view->model()->index(1, 0), view->model()->index(598, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The records go in unbroken runs, so 598 of them take two removals.
    QSignalSpy removed(&frame.Model(), &QAbstractItemModel::rowsRemoved);
    frame.DeleteSelected();
    EXPECT_EQ(removed.count(), 2) << "the records after the listed one and those before it";
    EXPECT_EQ(ShownPartNumbers(frame), (QStringList{"P-0001", "P-0600"}));
    // Asks by id, to show that a deleted product is forgotten there too and could be added again.
    zrProduct5 gone;
    gone.setProductID(300);
    EXPECT_FALSE(frame.ContainsProduct(gone));
}

TEST(ProductListFrameTest, EmptySlotsInThePickAreSkipped)
{
    TProductListFrame frame;
    auto products = Products({{1, "A"}, {2, "B"}});
    // Empties the second slot but keeps it in the array, so B is gone and a null is left to step
    // over.
    products->SetItems(1, nullptr);
    frame.AddProducts(*products);
    EXPECT_EQ(ShownPartNumbers(frame), QStringList{"A"});
}

TEST(ProductListFrameTest, DeleteSelectedAndClearRemoveTheRecordsAsked)
{
    TProductListFrame frame;
    frame.AddProducts(*Products({{30, "C"}, {10, "A"}, {40, "D"}, {20, "B"}}));
    QSignalSpy selection(&frame, &TProductListFrame::SelectionChanged);
    // Rows as shown: A, B, C, D.
    SelectShownRows(frame, {0, 2});
    frame.DeleteSelected();
    EXPECT_EQ(frame.ProductIds(), (QList<int32_t>{20, 40}));

    SelectShownRows(frame, {1});
    ASSERT_TRUE(frame.HasSelection());
    // Drops the signals of the selecting above, so the count below is for Clear alone. How many it
    // sends isn't fixed, only that there is one.
    selection.clear();
    frame.Clear();
    EXPECT_FALSE(frame.HasProducts());
    EXPECT_FALSE(frame.HasSelection());
    EXPECT_GE(selection.count(), 1);
    // Nothing selected: nothing deleted.
    frame.AddProducts(*Products({{1, "A"}}));
    // Needed because adding a product also selects it.
    frame.ProductView()->selectionModel()->clearSelection();
    frame.DeleteSelected();
    EXPECT_EQ(frame.ProductCount(), 1);
}

namespace {

class ProductListFrameBrowseTest : public DemoServerTest {
protected:
    // The base sets things up first, and StartAs must come before the write, as the setting
    // belongs to the session's data. Browsers opened by these tests then start in category 17,
    // which has two products.
    void SetUp() override
    {
        DemoServerTest::SetUp();
        StartAs("editor");
        settings::Write(data->GetSettings(), settings::ProductBrowseCategory, 17);
    }
};

} // namespace

TEST_F(ProductListFrameBrowseTest, ProductsPickedInTheBrowserJoinTheList)
{
    TProductListFrame frame;
    int32_t shownCategory = 0;
    // Stands in for the modal run: it gets the finished browser, acts as the user would, and
    // returns the dialog's result.
    frame.SetBrowserRunner([&shownCategory](TProductBrowseForm& browser) {
        shownCategory = browser.CurrentCategoryId();
        browser.CurrentListView()->selectAll();
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(frame.BrowseProducts());
    EXPECT_EQ(shownCategory, 17);
    EXPECT_EQ(ShownPartNumbers(frame), (QStringList{"NW-WH5501", "NW-WH5502"}));
    EXPECT_EQ(frame.Products()[0].Description, "Radio wiring harness");
    EXPECT_EQ(FocusedPartNumber(frame), "NW-WH5501");

    // Picked again: still one record each.
    EXPECT_TRUE(frame.BrowseProducts());
    EXPECT_EQ(frame.ProductCount(), 2);

    // The products are selected here too, but the answer is Rejected, so none may be taken over.
    // The list is cleared first, as otherwise records from before would hide a mistake.
    frame.SetBrowserRunner([](TProductBrowseForm& browser) {
        browser.CurrentListView()->selectAll();
        return int(QDialog::Rejected);
    });
    frame.Clear();
    EXPECT_FALSE(frame.BrowseProducts());
    EXPECT_FALSE(frame.HasProducts());
}

TEST_F(ProductListFrameBrowseTest, TheBrowserRunsModallyAndIsGoneAfterwards)
{
    TProductListFrame frame;
    frame.show();
    QPointer<TProductBrowseForm> seen;
    bool modal = false;
    // Queued before the browser opens and run by the dialog's own event loop, as BrowseProducts
    // doesn't return until the dialog is closed.
    QTimer::singleShot(0, &frame, [&seen, &modal] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* browser = qobject_cast<TProductBrowseForm*>(window); browser && browser->isVisible()) {
                // The pointer turns null by itself when the form is destroyed, which the last
                // check relies on.
                seen = browser;
                // Must be read while the dialog is still running.
                modal = browser->isModal();
                browser->CurrentListView()->selectAll();
                // Return accepts the dialog with everything selected, and so ends the wait in
                // BrowseProducts.
                QTest::keyClick(browser, Qt::Key_Return);
            }
        }
    });
    EXPECT_TRUE(frame.BrowseProducts());
    EXPECT_TRUE(modal);
    EXPECT_EQ(frame.ProductCount(), 2);
    // Freed once the products were taken.
    EXPECT_TRUE(seen.isNull());
}
