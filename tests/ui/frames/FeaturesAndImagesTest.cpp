// The feature names dialog, the product's feature grid and the pictures
// frame against the real server: what is listed, what is refused, what a
// save sends, and the local picture copies kept by checksum.
#include "FramesTestSupport.h"
#include "FullDisk.h"

#include "frames/ProductFeatureValuesFrame.h"
#include "frames/ProductFeaturesDialog.h"
#include "frames/ProductFeaturesFrame.h"
#include "frames/ProductImagesFrame.h"

#include "settings/Settings.h"
#include "util/FileCrc32.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeView>

#include <algorithm>
#include <set>

#include <signal.h>
#include <sys/wait.h>

using framestest::Program;
using framestest::ScriptedPrompts;

namespace {

// The tests that load this product rely on the demo catalogue giving it at least one picture and
// some features, "USB Input" among them; they assert this before they go on.
constexpr int Receiver = 12;

// Takes the texts in display order and exactly as shown, blanks included, so a test can check both
// the sorting and the untrimmed form of a typed name.
QStringList ListedNames(const QListWidget& list)
{
    QStringList names;
    for (int i = 0; i < list.count(); ++i)
        names << list.item(i)->text();
    return names;
}

// Walks the client's own data table, so the result includes names not yet sent. To see what the
// server holds, a test closes the table and loads it again first. The walk moves the table's
// current row and leaves it at the end.
QStringList StoredNames(datatables::TDataAbstractData& tables)
{
    QStringList names;
    auto& features = tables.GetProductFeatures();
    for (features.first(); !features.eof(); features.next())
        names << fromWire(features.GetProductFeature());
    return names;
}

// ---- feature names

class FeatureNamesTest : public testing::Test {
protected:
    // The dialog fills its list on construction, so the tests read it with no further call. The
    // frame needs its scripted prompts before the first action that reports or asks something.
    void SetUp() override
    {
        dialog = std::make_unique<TProductFeatures>(*program.data, nullptr);
        frame().SetPrompts(prompts);
    }
    TProductFeaturesFrame& frame() { return *dialog->ProductFeaturesFrame1(); }
    QListWidget& list() { return *frame().ProductFeaturesListbox(); }
    QLineEdit& edit() { return *frame().findChild<QLineEdit*>(QStringLiteral("ProductFeatureTextEdit")); }
    QLabel& removeLabel() { return *frame().findChild<QLabel*>(QStringLiteral("RemoveProductFeatureLabel")); }
    // Calls the click handler directly instead of sending a mouse event, so its effects on the
    // list, the table and the messages are complete on return.
    void Add(const QString& text)
    {
        edit().setText(text);
        frame().AddProductFeatureButtonClick();
    }

    // Declared before the dialog, and so destroyed after it: the dialog is built on the data
    // module that this object owns.
    Program program;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::unique_ptr<TProductFeatures> dialog;
};

TEST_F(FeatureNamesTest, NamesAreAddedAsTypedStoredTrimmedAndSentByClose)
{
    const QStringList demo = ListedNames(list());
    ASSERT_FALSE(demo.isEmpty());
    EXPECT_EQ(list().currentRow(), 0);
    EXPECT_TRUE(removeLabel().isEnabled());

    Add(QStringLiteral("   "));
    EXPECT_EQ(list().count(), demo.size()) << "a blank name is ignored";

    // The list keeps the blanks around the name while the table stores it trimmed, so the same
    // name has to be looked up in two forms below.
    Add(QStringLiteral("  Night Vision "));
    EXPECT_TRUE(ListedNames(list()).contains(QStringLiteral("  Night Vision ")));
    EXPECT_EQ(list().currentItem()->text(), QStringLiteral("  Night Vision "));
    EXPECT_TRUE(edit().text().isEmpty());
    EXPECT_TRUE(StoredNames(program.Tables()).contains(QStringLiteral("Night Vision")));

    // A name added and removed again before Close never reaches the server.
    Add(QStringLiteral("Short Lived"));
    // One entry answers one question. With an empty script Confirm returns false, and the name
    // would stay.
    prompts->answers = {true};
    frame().RemoveProductFeatureLabelClick();
    EXPECT_EQ(prompts->confirmations.back(), QStringLiteral("Remove the selected feature?"));
    EXPECT_FALSE(StoredNames(program.Tables()).contains(QStringLiteral("Short Lived")));

    dialog->CloseButtonClick();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(prompts->messages.empty());

    // Read back from the server.
    program.Tables().ProductFeaturesTable.close();
    // The table was closed first, so the names checked below come from this load and not from the
    // rows the dialog worked on.
    program.Tables().LoadProductFeatures();
    const QStringList stored = StoredNames(program.Tables());
    EXPECT_TRUE(stored.contains(QStringLiteral("Night Vision")));
    EXPECT_FALSE(stored.contains(QStringLiteral("Short Lived")));
    // The three entries leave exactly one more name: the blank one was ignored, "Short Lived" was
    // removed again, and "Night Vision" remains.
    EXPECT_EQ(stored.size(), demo.size() + 1);
}

TEST_F(FeatureNamesTest, ACloseThatCannotSendAsksAndMayLeaveTheChangesPending)
{
    // Shown here, unlike in the other tests, because the visibility checks below tell a dialog
    // that stayed open from one that closed.
    dialog->show();
    Add(QStringLiteral("Night Vision"));
    // Makes the server fail this operation from now on; posting an empty body to the same path
    // further down lifts the failure again.
    program.Hook("/_test/fail", "UpdateData");

    // No: the dialog stays, for another try.
    prompts->answers = {false};
    dialog->CloseButtonClick();
    ASSERT_EQ(prompts->confirmations.size(), 1u);
    EXPECT_TRUE(prompts->confirmations[0].contains(QStringLiteral("The changes were not sent. Close anyway?")))
        << prompts->confirmations[0].toStdString();
    EXPECT_TRUE(prompts->messages.empty()) << "one box, no report of a success";
    EXPECT_TRUE(dialog->isVisible());

    // Esc asks the same; Yes leaves without claiming anything was stored.
    prompts->answers = {true};
    // Sent as a key press so that the dialog's own way of handling Escape is exercised, not the
    // button's handler. The second confirmation shows that this path asks as well.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(prompts->confirmations.size(), 2u);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);

    // The next opening shows the pending name and its Close sends it.
    program.Hook("/_test/fail", "");
    // The unsent name lives in the program's table and not in the dialog, which is why it outlasts
    // the old one. The new dialog has a new frame, so the prompts must be handed over again.
    dialog = std::make_unique<TProductFeatures>(*program.data, nullptr);
    frame().SetPrompts(prompts);
    EXPECT_TRUE(ListedNames(list()).contains(QStringLiteral("Night Vision")));
    dialog->CloseButtonClick();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    program.Tables().ProductFeaturesTable.close();
    program.Tables().LoadProductFeatures();
    EXPECT_TRUE(StoredNames(program.Tables()).contains(QStringLiteral("Night Vision")));
}

TEST_F(FeatureNamesTest, ANameThatExistsInAnyLetterCaseIsRefusedWhenEntered)
{
    const QStringList demo = ListedNames(list());
    ASSERT_FALSE(demo.isEmpty());
    const QString existing = demo.first();
    const int stored = StoredNames(program.Tables()).size();
    // For a first name "Abc" the loop types "abc", "ABC" and "  Abc ", so both the letter case and
    // the surrounding blanks have to be disregarded in the comparison.
    for (const QString& typed : {existing.toLower(), existing.toUpper(), QStringLiteral("  ") + existing + " "}) {
        SCOPED_TRACE(typed.toStdString());
        // Each round counts its own refusal; without the clear, the second round would find two
        // messages.
        prompts->messages.clear();
        Add(typed);
        EXPECT_EQ(list().count(), demo.size());
        EXPECT_EQ(StoredNames(program.Tables()).size(), stored) << "nothing is pending for the server";
        ASSERT_EQ(prompts->messages.size(), 1u);
        // The message quotes the name as it is already listed, not as it was typed.
        EXPECT_EQ(prompts->messages[0].second, QStringLiteral("The feature \"%1\" already exists.").arg(existing));
        EXPECT_EQ(edit().text(), typed) << "the text stays to be corrected";
    }
    // A name added in this opening counts as well.
    Add(QStringLiteral("Night Vision"));
    // Drops the refusal left by the last round of the loop, so the count below is that of the next
    // entry alone.
    prompts->messages.clear();
    Add(QStringLiteral("night vision"));
    EXPECT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(list().count(), demo.size() + 1);
    dialog->CloseButtonClick();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(FeatureNamesTest, NamesAreListedInOrderWhateverTheirLetterCase)
{
    // The three names tell the two orders apart: comparing by character code would put "Zone
    // Control" before "aux input" and "hands-free", because capitals come before small letters
    // there.
    Add(QStringLiteral("aux input"));
    Add(QStringLiteral("Zone Control"));
    Add(QStringLiteral("hands-free"));
    QStringList expected = ListedNames(list());
    std::sort(expected.begin(), expected.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(ListedNames(list()), expected);
    // The name added last is selected where it was sorted in, which is not the end of the list:
    // "Zone Control" comes after it.
    EXPECT_EQ(list().currentItem()->text(), QStringLiteral("hands-free"));

    // Reopened, the stored names come in the same order.
    dialog->CloseButtonClick();
    dialog = std::make_unique<TProductFeatures>(*program.data, nullptr);
    frame().SetPrompts(prompts);
    EXPECT_EQ(ListedNames(list()), expected);
}

TEST_F(FeatureNamesTest, ANameRemovedAndAddedInOtherLettersIsStoredByClose)
{
    const int weatherproof = int(ListedNames(list()).indexOf(QStringLiteral("Weatherproof")));
    // indexOf gives -1 for a missing name, and selecting row -1 would leave nothing for the
    // removal to act on.
    ASSERT_GE(weatherproof, 0);
    list().setCurrentRow(weatherproof);
    prompts->answers = {true};
    frame().RemoveProductFeatureLabelClick();
    // The old spelling has left the list, so this is no duplicate. When Close runs, a removal and
    // an addition that differ in the case of one letter are pending together.
    Add(QStringLiteral("WeatherProof"));
    dialog->CloseButtonClick();
    // The streamed text is evaluated only when the expectation fails, and then there is a message,
    // so front() is valid.
    EXPECT_TRUE(prompts->messages.empty()) << prompts->messages.front().second.toStdString();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    program.Tables().ProductFeaturesTable.close();
    program.Tables().LoadProductFeatures();
    const QStringList stored = StoredNames(program.Tables());
    // contains() compares case-sensitively by default, so this check and the next one really tell
    // the two spellings apart.
    EXPECT_TRUE(stored.contains(QStringLiteral("WeatherProof")));
    EXPECT_FALSE(stored.contains(QStringLiteral("Weatherproof")));
}

TEST_F(FeatureNamesTest, RemovingAsksAndSelectsTheItemThatTakesItsPlace)
{
    const int count = list().count();
    // Two names are needed so that one remains to be selected after the last is removed. With five
    // names row 4 goes, four remain, and row 3 is selected, which is count - 2.
    ASSERT_GE(count, 2);

    // No: nothing changes.
    list().setCurrentRow(count - 1);
    // After the refusal the last row must still be selected, because the next removal acts on it
    // without selecting it anew.
    prompts->answers = {false};
    frame().RemoveProductFeatureLabelClick();
    EXPECT_EQ(list().count(), count);

    // The last item removed: the new last one is selected.
    prompts->answers = {true};
    frame().RemoveProductFeatureLabelClick();
    EXPECT_EQ(list().count(), count - 1);
    EXPECT_EQ(list().currentRow(), count - 2);
    EXPECT_EQ(StoredNames(program.Tables()).size(), count - 1);

    // Down to none: nothing selected, "Remove Selected" disabled.
    while (list().count() > 0) {
        // Each pass supplies the one answer its question uses up. Without it the removal would be
        // declined, the count would stay the same and the loop would not end.
        prompts->answers = {true};
        frame().RemoveProductFeatureLabelClick();
    }
    EXPECT_TRUE(list().selectedItems().isEmpty());
    EXPECT_FALSE(removeLabel().isEnabled());
}

// ---- the product's features

class FeatureValuesTest : public testing::Test {
protected:
    // The frame is really shown because the keyboard test needs a visible widget that can take the
    // focus and receive keys.
    void SetUp() override
    {
        frame.SetPrompts(prompts);
        framestest::Show(frame);
    }
    // The product's rows are loaded into the data tables first; BindData then connects the grid to
    // them.
    void Load(int productId)
    {
        program.Load(productId);
        frame.BindData();
    }
    TDataGridView& grid() { return *frame.ProductFeatureValuesView(); }
    // Takes a record number, not a row of the view, and finds the column by its field name, so
    // neither sorting nor the order of the columns affects the result.
    QString Feature(int record)
    {
        return grid().Records().index(record, grid().Records().ColumnOf("ProductFeature")).data(Qt::EditRole).toString();
    }

    Program program;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TProductFeaturesValues frame;
};

TEST_F(FeatureValuesTest, ANameAnotherRowHoldsIsRefusedInAnyLetterCase)
{
    Load(Receiver);
    ASSERT_FALSE(frame.FeatureNames().isEmpty());
    QStringList sorted = frame.FeatureNames();
    sorted.sort(Qt::CaseInsensitive);
    EXPECT_EQ(frame.FeatureNames(), sorted);

    // A row of its own for a name the product does not have yet.
    QString unused;
    // Does not stop at the first hit, so the last name that no row holds is used. If the product
    // held all of them, the result would stay empty and the assertion below would end the test.
    for (const QString& name : frame.FeatureNames()) {
        bool held = false;
        for (int r = 0; r < grid().RecordCount(); ++r)
            held = held || Feature(r) == name;
        if (!held)
            unused = name;
    }
    ASSERT_FALSE(unused.isEmpty());
    const int before = grid().RecordCount();
    frame.AddFeature();
    ASSERT_EQ(grid().RecordCount(), before + 1);
    // Reads the table's current row, so this also relies on AddFeature leaving the table on the
    // row it has just added.
    EXPECT_TRUE(program.Tables().GetProductFeatureValues().Getvalue()) << "every new row is True";

    QString error;
    // The refusal needs an earlier row to clash with. The name of row 0 is tried in capitals for
    // the new row, so an exact comparison would let it through.
    if (before > 0) {
        EXPECT_FALSE(frame.ProductFeatureColumnPropertiesValidate(Feature(0).toUpper(), error));
        EXPECT_EQ(error, QStringLiteral("That feature is already assigned to the product."));
    }
    // Cleared so that the empty text afterwards proves that an accepted name sets no error.
    error.clear();
    EXPECT_TRUE(frame.ProductFeatureColumnPropertiesValidate(unused, error));
    EXPECT_TRUE(error.isEmpty());
}

// Messages shown as the program shows them: a modal box that takes the
// focus from the editor, closed as soon as it is up.
class ModalPrompts : public ScriptedPrompts {
public:
    void ShowMessage(TMessageKind kind, const QString& text) override
    {
        // Recorded before the box opens, so the message is kept whatever happens while the box is
        // up.
        ScriptedPrompts::ShowMessage(kind, text);
        QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, QApplication::activeWindow());
        // Set before exec(), which blocks until the box closes. The box is also the timer's
        // context object, so the callback cannot run once the box it refers to is gone. Events
        // still waiting are handled before the box is accepted.
        QTimer::singleShot(50, &box, [&box] {
            QApplication::processEvents();
            box.accept();
        });
        // Runs an event loop of its own while the refusing code is still on the call stack. The
        // editor therefore loses the focus in the middle of its validation, which message
        // recording alone would not bring about.
        box.exec();
    }
};

TEST_F(FeatureValuesTest, ANameRefusedFromTheKeyboardKeepsTheEditorOpen)
{
    auto modal = std::make_shared<ModalPrompts>();
    frame.SetPrompts(modal);
    frame.activateWindow();
    Load(Receiver);
    // Both conditions matter for the key typed below: the name must be offered by the editor and
    // already be held by another row, or no refusal would follow.
    ASSERT_TRUE(frame.FeatureNames().contains(QStringLiteral("USB Input")));
    bool held = false;
    for (int r = 0; r < grid().RecordCount(); ++r)
        held = held || Feature(r) == QStringLiteral("USB Input");
    ASSERT_TRUE(held) << "the receiver has USB input in the demo catalogue";

    frame.AddFeature();
    // A QPointer turns null when its object is destroyed, so the later checks on it tell whether
    // the grid has closed the editor.
    QPointer<QComboBox> editor = frame.findChild<QComboBox*>(QStringLiteral("ProductFeatureEditor"));
    ASSERT_TRUE(editor);
    editor->setFocus();
    // Typing picks the first name that starts so: one the product holds.
    QTest::keyClicks(editor, QStringLiteral("u"));
    // An editor closed through deleteLater() would exist until its deferred deletion is delivered.
    // Delivering it here makes such a closing visible to the checks below.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    ASSERT_FALSE(modal->messages.empty());
    EXPECT_EQ(modal->messages[0].second, QStringLiteral("That feature is already assigned to the product."));
    ASSERT_TRUE(editor) << "the editor stays open after the refusal";
    EXPECT_TRUE(editor->isVisible());
    // Enter on the refused name refuses it again and keeps the editor.
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    // A total of two also shows that the first refusal was reported once, and not a second time
    // when the box took the focus.
    EXPECT_EQ(modal->messages.size(), 2u);
    ASSERT_TRUE(editor);
    // The user goes on to a name the product does not have.
    editor->setFocus();
    // A combo box joins keys typed within this interval into one search text. Without the pause
    // the "w" could extend the "u" to "uw", which matches neither name, instead of starting a new
    // search.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QTest::keyClicks(editor, QStringLiteral("w"));
    QApplication::processEvents();
    // The new row is the last record. It takes the picked name without Enter, so the choice is
    // written as soon as it is accepted.
    EXPECT_EQ(Feature(grid().RecordCount() - 1), QStringLiteral("Weatherproof"));
}

TEST_F(FeatureValuesTest, RemovingARowAsksNothing)
{
    Load(Receiver);
    const int before = grid().RecordCount();
    ASSERT_GT(before, 0) << "the receiver has features in the demo catalogue";
    // RemoveFeature acts on the focused record, so one is focused first.
    grid().FocusRecord(0);
    frame.RemoveFeature();
    EXPECT_EQ(grid().RecordCount(), before - 1);
    // Had the frame asked, the empty script would have answered no and the row would have stayed.
    EXPECT_TRUE(prompts->confirmations.empty());
}

// ---- pictures

class ImagesFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        frame.SetPrompts(prompts);
        framestest::Show(frame, 720, 300);
    }
    // The frame reads the document rows from the data tables, so they are loaded before it. Tests
    // call this again after a save to see what the server kept.
    void Load(int productId)
    {
        program.Load(productId);
        frame.LoadImages();
    }
    // A picture file of about `bytes` bytes (exactly, when padded).
    QString Picture(const QString& name, QColor colour, qint64 padTo = 0)
    {
        // Small and of one colour, so a test can recognise a picture by a single pixel.
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = QDir(pictures.path()).filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        if (padTo > 0) {
            // A PNG ends at its end chunk, so zero bytes appended after it change the file size
            // but not the picture. A file of n bytes gets padTo - n of them; padTo therefore has
            // to be larger than the plain picture file.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::Append));
            file.write(QByteArray(padTo - file.size(), '\0'));
        }
        return path;
    }
    // Goes by the rows as shown and maps each to its record, because the records need not be
    // stored in display order. The two helpers below work the same way.
    std::vector<int> Orders()
    {
        std::vector<int> orders;
        for (int row = 0; row < frame.Documents().rowCount(); ++row)
            orders.push_back(frame.Documents().Records()[size_t(frame.RecordOfRow(row))].Order);
        return orders;
    }
    QStringList FileNames()
    {
        QStringList names;
        for (int row = 0; row < frame.Documents().rowCount(); ++row)
            names << frame.Documents().Records()[size_t(frame.RecordOfRow(row))].FileName;
        return names;
    }
    // The ids tell which picture stands where, which the Order values cannot: after a move these
    // read the same from top to bottom.
    std::vector<int> Ids()
    {
        std::vector<int> ids;
        for (int row = 0; row < frame.Documents().rowCount(); ++row)
            ids.push_back(frame.Documents().Records()[size_t(frame.RecordOfRow(row))].DocumentId);
        return ids;
    }
    // Changes the view's current index, as a user's click would, and the frame fetches and
    // previews in response. Focusing the row that is already current changes nothing, so a test
    // that needs a new fetch goes to another row first.
    void Focus(int row)
    {
        frame.DocumentsView()->setCurrentIndex(frame.DocumentsView()->model()->index(row, 1));
    }

    Program program;
    QTemporaryDir pictures;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TProductImagesFrame frame;
};

TEST_F(ImagesFrameTest, TheLocalCopyIsNamedByTheDocument)
{
    // The path is the folder, the id and at most the extension: 123 with "front.JPG" gives
    // 123.JPG, its case kept. The rest of the name is left out, so "../../evil.sh/x" cannot lead
    // elsewhere. An extension with a blank in it is dropped, and id 0 gives no path.
    const struct {
        int id;
        const char* fileName;
        const char* path;
    } cases[] = {
        {123, "front.JPG", "/data/Product Images/123.JPG"},
        {7, "no extension", "/data/Product Images/7"},
        {8, "../../evil.sh/x", "/data/Product Images/8"},
        {9, "a.j pg", "/data/Product Images/9"},
        {0, "new.jpg", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TProductImagesFrame::LocalCopyPath(QStringLiteral("/data/"), c.id, QString::fromLatin1(c.fileName)),
                  QString::fromLatin1(c.path))
            << c.fileName;
}

TEST_F(ImagesFrameTest, PicturesAreSizeCheckedOrderedMovedAndFetchedBackByChecksum)
{
    Load(Receiver);
    // Counted first, so the test works however many pictures the demo catalogue gives the product.
    // New rows start at this index.
    const int stored = frame.Documents().rowCount();

    // One byte over the limit is refused; exactly the limit is taken.
    prompts->pictures = {Picture("big.png", Qt::red, TProductImagesFrame::MaxImageSize + 1)};
    frame.NewImage();
    EXPECT_EQ(frame.Documents().rowCount(), stored);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_TRUE(prompts->messages[0].second.startsWith(QStringLiteral("Images must be less than ")));

    // Each NewImage takes the next path, so first.png is added before second.png.
    prompts->pictures = {Picture("first.png", Qt::blue, TProductImagesFrame::MaxImageSize),
                         Picture("second.png", Qt::green)};
    frame.NewImage();
    frame.NewImage();
    ASSERT_EQ(frame.Documents().rowCount(), stored + 2);
    EXPECT_EQ(prompts->messages.size(), 1u);
    // The folder of the picked file is remembered in the settings, with a slash at the end.
    EXPECT_EQ(program.data->GetSettings().ReadString(QStringLiteral("ImageDirectory"), QString()),
              QDir(pictures.path()).absolutePath() + QLatin1Char('/'));
    // With two stored pictures the four rows must carry 0, 5, 10 and 15.
    std::vector<int> expected;
    for (int i = 0; i < stored + 2; ++i)
        expected.push_back(5 * i);
    EXPECT_EQ(Orders(), expected) << "a new picture goes last, in steps of five";
    // A new picture is previewed from the picked file and never downloaded.
    const TDocumentRecord& added = frame.Documents().Records()[size_t(frame.FocusedRecordIndex())];
    // Zero means that the server has computed no checksum for this picture yet.
    EXPECT_EQ(added.RemoteChecksum, 0);
    EXPECT_EQ(added.DocumentName, QStringLiteral("New Product Image"));
    EXPECT_TRUE(frame.PreviewShown());

    // The last one moved up trades places with the one before.
    std::vector<int> ids = Ids();
    Focus(stored + 1);
    frame.MoveImageUp();
    EXPECT_EQ(Orders(), expected);
    EXPECT_EQ(frame.FocusedRowIndex(), stored);
    // With two stored pictures the focus goes from row 3 to row 2 and the ids in these rows change
    // places. The Order values stay with the positions: still 0, 5, 10, 15.
    std::swap(ids[size_t(stored)], ids[size_t(stored) + 1]);
    EXPECT_EQ(Ids(), ids);
    program.Save(Receiver);

    // Loaded again: the server computed the checksums, nothing is here yet,
    // so the focused picture is fetched into the data folder and shown.
    Load(Receiver);
    ASSERT_EQ(frame.Documents().rowCount(), stored + 2);
    EXPECT_EQ(Orders(), expected);
    EXPECT_EQ(FileNames().mid(stored), (QStringList{QStringLiteral("second.png"), QStringLiteral("first.png")}));
    const QString dataFolder = program.data->GetDataFolder();
    for (int row = 0; row < frame.Documents().rowCount(); ++row) {
        const TDocumentRecord& r = frame.Documents().Records()[size_t(frame.RecordOfRow(row))];
        EXPECT_GT(r.RemoteChecksum, 0);
        EXPECT_EQ(r.LocalFilePath, TProductImagesFrame::LocalCopyPath(dataFolder, r.DocumentId, r.FileName));
    }
    Focus(stored + 1);
    const TDocumentRecord& fetched = frame.Documents().Records()[size_t(frame.FocusedRecordIndex())];
    ASSERT_TRUE(QFileInfo::exists(fetched.LocalFilePath));
    EXPECT_EQ(fetched.LocalChecksum, fetched.RemoteChecksum);
    // Computed from the file on disk, so it checks the copy itself and not just the two values in
    // the record. The unsigned CRC is widened to 64 bits to compare with the record without
    // turning negative.
    EXPECT_EQ(int64_t(GetFileCrc32(QFile::encodeName(fetched.LocalFilePath).toStdString())), fetched.RemoteChecksum);
    EXPECT_TRUE(frame.PreviewShown());

    // A copy that matches is not fetched again.
    const int downloads = program.CallCount("zrDocumentServices.GetDocumentById");
    // This row has not been focused since the reload, so it accounts for the one extra download.
    // Going back to the row after it finds a matching copy and adds none.
    Focus(stored);
    Focus(stored + 1);
    EXPECT_EQ(program.CallCount("zrDocumentServices.GetDocumentById"), downloads + 1) << "only the other picture";
}

TEST_F(ImagesFrameTest, APictureThatCannotBeFetchedNeverLeavesAnotherInThePreview)
{
    Load(Receiver);
    prompts->pictures = {Picture("red.png", Qt::red), Picture("blue.png", Qt::blue)};
    frame.NewImage();
    frame.NewImage();
    program.Save(Receiver);
    Load(Receiver);
    const int last = frame.Documents().rowCount() - 1;
    ASSERT_GE(last, 1);
    Focus(last - 1);
    ASSERT_TRUE(frame.PreviewShown());
    // Makes sure that the red picture is really on show; otherwise the checks at the end could not
    // reveal one left behind.
    ASSERT_EQ(frame.Preview()->Image().pixelColor(0, 0), QColor(Qt::red));

    // The server goes away before the other picture is fetched.
    kill(program.server.pid(), SIGTERM);
    // Waits until the server process has ended, so that it cannot still answer the fetch that
    // follows.
    waitpid(program.server.pid(), nullptr, 0);
    prompts->messages.clear();
    Focus(last);
    EXPECT_EQ(prompts->messages.size(), 1u) << "the failure is reported";
    EXPECT_FALSE(frame.PreviewShown()) << "no copy of the focused picture is here";
    EXPECT_TRUE(frame.Preview()->Image().isNull());
}

TEST_F(ImagesFrameTest, APictureCutShortByAFullDiskLeavesNoCopy)
{
    Load(Receiver);
    prompts->pictures = {Picture("padded.png", Qt::red, 5000)};
    frame.NewImage();
    program.Save(Receiver);
    Load(Receiver);
    const int last = frame.Documents().rowCount() - 1;
    ASSERT_GE(last, 1);
    // Moves the focus off the last row, so that focusing it below is a change and starts a fetch.
    // This is why at least two pictures are required.
    Focus(0);
    const TDocumentRecord& r = frame.Documents().Records()[size_t(frame.RecordOfRow(last))];
    // A copy already present would match its checksum and nothing would be written, so it is
    // removed before the disk is filled.
    QFile::remove(r.LocalFilePath);
    {
        // In force only within this block: the fetch runs under the limit, and the checks
        // afterwards run without it.
        FullDisk full(100);
        Focus(last);
    }
    EXPECT_FALSE(QFileInfo::exists(r.LocalFilePath)) << QFileInfo(r.LocalFilePath).size() << " bytes left";
    EXPECT_FALSE(frame.PreviewShown());
}

TEST_F(ImagesFrameTest, AFileThatIsNoPictureIsRefusedForANewOrAReplacedPicture)
{
    Load(Receiver);
    const int stored = frame.Documents().rowCount();
    // The replacement half of the test needs a stored picture to focus.
    ASSERT_GT(stored, 0);
    const QString text = QDir(pictures.path()).filePath(QStringLiteral("notes.jpg"));
    const QString empty = QDir(pictures.path()).filePath(QStringLiteral("empty.png"));
    for (const QString& path : {text, empty}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (path == text)
            file.write("no picture at all\n");
    }
    // A picture cut short, and a small file announcing 60000 x 60000 pixels:
    // their headers read well, their pictures do not.
    const QString cut = QDir(pictures.path()).filePath(QStringLiteral("cut.png"));
    {
        QImage picture(300, 300, QImage::Format_RGB32);
        // A varied pattern gives the PNG a good amount of pixel data, so half of the file holds
        // the complete header but just a part of the picture.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.left(bytes.size() / 2));
    }
    // A JPEG cut short even decodes: its missing part comes out grey.
    const QString cutJpeg = QDir(pictures.path()).filePath(QStringLiteral("cut.jpg"));
    {
        QImage picture(300, 300, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPEG"));
        QFile file(cutJpeg);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.left(bytes.size() * 2 / 3));
        // Closing writes out what is still buffered, so the reader on the next line sees the whole
        // shortened file.
        file.close();
        // Proves that decoding alone does not reveal this file: the frame has to notice the
        // missing end in some other way.
        ASSERT_FALSE(QImageReader(cutJpeg).read().isNull());
    }
    const QString huge = QDir(pictures.path()).filePath(QStringLiteral("huge.png"));
    {
        // Builds one PNG chunk: the length of the data, the type, the data and a CRC. The length
        // leaves out the type, and the CRC covers type and data but not the length. QDataStream
        // writes big-endian by default, as PNG requires.
        const auto chunk = [](const QByteArray& type, const QByteArray& data) {
            QByteArray out;
            QDataStream stream(&out, QIODevice::WriteOnly);
            stream << quint32(data.size());
            out += type + data;
            quint32 crc = 0xFFFFFFFFu;
            for (const char c : type + data) {
                crc ^= quint8(c);
                // One step for each bit. If the lowest bit is 1, the mask becomes all ones and the
                // polynomial is mixed in; if it is 0, the mask is 0 and the value is just shifted.
                for (int k = 0; k < 8; ++k)
                    crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
            QByteArray tail;
            QDataStream(&tail, QIODevice::WriteOnly) << quint32(~crc);
            return out + tail;
        };
        QByteArray header;
        // The 13 header bytes: width and height with four bytes each, then 8 bits per pixel,
        // greyscale, and the standard compression, filter and no interlacing.
        QDataStream(&header, QIODevice::WriteOnly) << quint32(60000) << quint32(60000) << quint8(8) << quint8(0)
                                                   << quint8(0) << quint8(0) << quint8(0);
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given because the signature is raw bytes. qCompress puts four length bytes
        // before the zlib stream, and mid(4) removes them. The 60001 zeros are one row, a filter
        // byte and 60000 pixels, where the header announces 60000 rows.
        file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                   chunk("IDAT", qCompress(QByteArray(60001, '\0')).mid(4)) + chunk("IEND", {}));
    }
    for (const QString& path : {cut, huge})
        ASSERT_TRUE(QImageReader(path).canRead()) << path.toStdString();
    for (const QString& path : {text, empty, cut, cutJpeg, huge}) {
        prompts->messages.clear();
        prompts->pictures = {path};
        frame.NewImage();
        EXPECT_EQ(frame.Documents().rowCount(), stored) << path.toStdString();
        ASSERT_EQ(prompts->messages.size(), 1u) << path.toStdString();
        EXPECT_TRUE(prompts->messages[0].second.startsWith(
            QStringLiteral("The picture %1 cannot be read: ").arg(QFileInfo(path).fileName())));

        Focus(0);
        // A copy, not a reference: UpdateImage works on this same record, and a reference would
        // compare the record with itself.
        const TDocumentRecord before = frame.Documents().Records()[size_t(frame.FocusedRecordIndex())];
        prompts->pictures = {path};
        frame.UpdateImage();
        const TDocumentRecord& after = frame.Documents().Records()[size_t(frame.FocusedRecordIndex())];
        EXPECT_EQ(after.LocalFilePath, before.LocalFilePath) << path.toStdString();
        // The messages were not cleared after NewImage, so the second one is the refusal of the
        // replacement.
        EXPECT_EQ(prompts->messages.size(), 2u) << path.toStdString();
    }
    // The refusals leave nothing behind in either table that a later save would send.
    EXPECT_FALSE(program.Tables().ProductDocumentsTable.hasPendingChanges());
    EXPECT_FALSE(program.Tables().ProductDocumentDetailsTable.hasPendingChanges());
}

TEST_F(ImagesFrameTest, APictureWithAVeryLongFileNameIsSavedUnderAShortenedOne)
{
    Load(Receiver);
    const int stored = frame.Documents().rowCount();
    // Longer than the documents table holds, well within what a file system allows.
    const QString name = QStringLiteral("Installed in the dash of a %1.png").arg(QString(180, QLatin1Char('x')));
    // The name has 27 + 180 + 4 = 211 characters.
    ASSERT_GT(name.size(), 150);
    prompts->pictures = {Picture(name, Qt::red)};
    frame.NewImage();
    ASSERT_EQ(frame.Documents().rowCount(), stored + 1);
    EXPECT_NO_THROW(program.Save(Receiver)) << "the server refuses the name, and every save after";

    Load(Receiver);
    ASSERT_EQ(frame.Documents().rowCount(), stored + 1);
    const QString saved = FileNames().last();
    EXPECT_LE(saved.size(), 150);
    // Without its extension the saved name must be the beginning of the original. Cut to exactly
    // 150, it would keep the first 146 characters and then ".png".
    EXPECT_TRUE(name.startsWith(saved.chopped(4))) << saved.toStdString();
    EXPECT_TRUE(saved.endsWith(QStringLiteral(".png"))) << "the local copy keeps its type";
    Focus(stored);
    EXPECT_TRUE(frame.PreviewShown());
}

TEST_F(ImagesFrameTest, ShowImageSaysWhenNoProgramOpensThePicture)
{
    Load(Receiver);
    prompts->pictures = {Picture("shown.png", Qt::red)};
    frame.NewImage();
    prompts->openSucceeds = false;
    frame.ShowImage();
    // The desktop was asked once; the error is the answer to its failure and not a refusal
    // beforehand.
    ASSERT_EQ(prompts->opened.size(), 1u);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].first, TMessageKind::Error);
    EXPECT_EQ(prompts->messages[0].second, QStringLiteral("The file \"shown.png\" could not be opened: no program on "
                                                          "this computer is set up to open PNG files."));
}

TEST_F(ImagesFrameTest, AStoredFileThatIsNoPictureIsNeverHandedToTheDesktop)
{
    // The server names the file; a launcher or a script is not opened, even
    // with picture bytes in it.
    Load(Receiver);
    // Picture() always writes PNG data whatever the name says, so the file passes as a new picture
    // and its name alone is left as a reason to refuse it.
    prompts->pictures = {Picture("launcher.desktop", Qt::red)};
    frame.NewImage();
    program.Save(Receiver);
    Load(Receiver);
    const int last = frame.Documents().rowCount() - 1;
    Focus(last);
    const TDocumentRecord& stored = frame.Documents().Records()[size_t(frame.FocusedRecordIndex())];
    ASSERT_EQ(stored.FileName, QStringLiteral("launcher.desktop"));
    // Rules out that the refusal below merely comes from a missing file.
    ASSERT_TRUE(QFileInfo(stored.LocalFilePath).isFile()) << "the local copy was fetched";
    prompts->messages.clear();
    frame.ShowImage();
    EXPECT_TRUE(prompts->opened.empty());
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].first, TMessageKind::Error);
    EXPECT_TRUE(prompts->messages[0].second.contains(QStringLiteral("only pictures are shown")));
}

TEST_F(ImagesFrameTest, DeletingAsksAndDropsTheLinkOnSave)
{
    Load(Receiver);
    prompts->pictures = {Picture("one.png", Qt::blue)};
    frame.NewImage();
    // Saved and loaded again first, so that the deletion concerns a picture the server knows and
    // not one that is merely pending.
    program.Save(Receiver);
    Load(Receiver);
    const int count = frame.Documents().rowCount();
    ASSERT_GT(count, 0);

    Focus(count - 1);
    prompts->answers = {false};
    frame.DeleteImage();
    EXPECT_EQ(frame.Documents().rowCount(), count);
    prompts->answers = {true};
    frame.DeleteImage();
    EXPECT_EQ(prompts->confirmations.back(), QStringLiteral("Delete the selected document?"));
    EXPECT_EQ(frame.Documents().rowCount(), count - 1);
    // The row left the list at once; the reload after this save shows that the deletion reached
    // the server too.
    program.Save(Receiver);
    Load(Receiver);
    EXPECT_EQ(frame.Documents().rowCount(), count - 1);
}

TEST_F(ImagesFrameTest, APictureThatReplacesAStoredOneIsNeverOverwrittenByTheServersCopy)
{
    Load(Receiver);
    prompts->pictures = {Picture("stored.png", Qt::red)};
    frame.NewImage();
    program.Save(Receiver);
    Load(Receiver);
    const int last = frame.Documents().rowCount() - 1;
    ASSERT_GE(last, 1);
    Focus(last);
    // The move changes the picture's row, so the id is kept to recognise it afterwards.
    const int id = frame.Documents().Records()[size_t(frame.FocusedRecordIndex())].DocumentId;

    // "Update Image": the picked file stands for the picture until the save.
    const QString picked = Picture("mine.png", Qt::yellow);
    QFile pickedFile(picked);
    ASSERT_TRUE(pickedFile.open(QIODevice::ReadOnly));
    // The content is kept to compare byte by byte later. The file is closed afterwards so that the
    // second open reads from its start.
    const QByteArray mine = pickedFile.readAll();
    pickedFile.close();
    prompts->pictures = {picked};
    frame.UpdateImage();

    // A move loads the rows again: the server's checksum is the old one's,
    // yet neither the picked file nor the row is given the old picture.
    frame.MoveImageUp();
    const TDocumentRecord& moved = frame.Documents().Records()[size_t(frame.FocusedRecordIndex())];
    ASSERT_EQ(moved.DocumentId, id);
    EXPECT_EQ(moved.LocalFilePath, picked);
    ASSERT_TRUE(pickedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(pickedFile.readAll(), mine);
    // The local checksum must be that of the picked file, although the server's one still belongs
    // to the old picture.
    EXPECT_EQ(moved.LocalChecksum, int64_t(GetFileCrc32(QFile::encodeName(picked).toStdString())));
}

TEST_F(ImagesFrameTest, APictureAddedAfterADeletionGoesAfterTheLast)
{
    Load(Receiver);
    // The third picture stays in the script until the NewImage that follows the deletion.
    prompts->pictures = {Picture("a.png", Qt::red), Picture("b.png", Qt::green), Picture("c.png", Qt::blue)};
    frame.NewImage();
    frame.NewImage();
    const int count = frame.Documents().rowCount();
    ASSERT_GE(count, 2);
    Focus(0);
    prompts->answers = {true};
    frame.DeleteImage();
    frame.NewImage();
    const std::vector<int> orders = Orders();
    ASSERT_EQ(int(orders.size()), count);
    // An Order worked out from the row count would clash: 0, 5, 10 without the first leaves 5 and
    // 10, and two rows times five gives 10 again. Five more than the last gives 15.
    EXPECT_EQ(std::set<int>(orders.begin(), orders.end()).size(), orders.size()) << "no Order twice";
    EXPECT_EQ(FileNames().last(), QStringLiteral("c.png"));
    EXPECT_EQ(orders.back(), orders[orders.size() - 2] + 5);
    // Stored and loaded again, it stays last.
    program.Save(Receiver);
    Load(Receiver);
    EXPECT_EQ(FileNames().last(), QStringLiteral("c.png"));
}

} // namespace
