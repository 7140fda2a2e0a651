// The product service against the real server and its demo catalogue,
// through the editor's own proxies.
#include "CatalogueSession.h"

#include "Letters.h"
#include "zrVehicles_Intf.h"

#include "contracts.h"

#include "remoting/Errors.h"
#include "remoting/ServerCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

namespace {

// Texts travel in Windows-1252: "Côte d'Ivoire", "°" and "®".
const std::string Cote = "C\xf4te d'Ivoire";
// One byte each, the way the proxies hand texts over. The UTF-8 forms have two bytes and would not
// compare equal.
const std::string Degree = "\xb0";
const std::string Registered = "\xae";

// Manufacturers of the demo catalogue. The tests' editor belongs to Northwind; Kestrel and
// CoteSignal serve as the others, whose products are reached through the admin session.
constexpr int Northwind = 2;
constexpr int Kestrel = 3;
constexpr int CoteSignal = 5;
constexpr int Uncategorized = 24;
constexpr int Coaxial = 3, Component = 4, Alarms = 21;
constexpr int RadioSolution = 3027, AmplifierSolution = 3031;

// One server process serves all tests of the suite, so what a test stores is still there for the
// next. Tests therefore use part numbers of their own and look for their products by id or part
// number, instead of expecting a list to hold nothing else.
struct ProductServiceTest : testing::Test {
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
};

ServerProcess* ProductServiceTest::server = nullptr;

// Takes the length from the string, so zero bytes within the text are kept.
remoting::BinaryStream bytes(const std::string& text)
{
    return remoting::BinaryStream(text.data(), text.size());
}

// A new product of manufacturer 2 with one of everything.
std::unique_ptr<zrProduct13> newProduct(const std::string& partNumber)
{
    // The id -1 marks a product that is not stored yet; the server answers the real one. Tests
    // change single fields of this record and rely on the others, among them Coaxial as its
    // category, Alarms as a second one, and exactly one size, specification and attribute value.
    auto p = std::make_unique<zrProduct13>();
    p->setProductID(-1);
    p->setManufacturerID(Northwind);
    p->setCategoryID(Coaxial);
    p->CategoryIds()->Add(Alarms);
    p->setPartNumber(partNumber);
    p->setDescription("Marine speakers " + Registered);
    p->setLargeDescription("Tested in " + Cote + " from -40 " + Degree + "C");
    p->setApplicationNotes("Boats only");
    p->setLink("https://example.com/" + partNumber);
    p->setUPC("00718000123");
    p->setStartYear("2001");
    p->setEndYear("2024");
    p->setVehicleGuides(true);
    p->setOrderForms(true);
    p->setActive(true);
    // Raw amounts count ten-thousandths. The five differ and include the smallest step, a negative
    // amount and a large one, so an exchanged, rounded or clipped price shows when it is read
    // back.
    p->setMSRPPrice(remoting::Currency::fromRaw(1299950)); // 129.9950
    p->setMAPPrice(remoting::Currency::fromRaw(123456));   // 12.3456
    p->setStorePrice(remoting::Currency::fromRaw(1));      // 0.0001
    p->setOnlinePrice(remoting::Currency::fromRaw(-5));
    p->setSpecialPrice(remoting::Currency::fromRaw(99990000));
    auto* size = p->Sizes()->AddNew();
    size->setSizeType("Speaker Size");
    size->setSize("6.5\"");
    size->setDepth(2.5);
    auto* spec = p->Specs()->AddNew();
    spec->setProductSpec("Rated to 85 " + Degree + "C");
    spec->setOrder(1);
    auto* value = p->AttributeValues()->AddNew();
    value->setAttributeId(502);
    value->setAttributeValue("4 ohm");
    return p;
}

// Answers the new product's id. It starts as -1, so a call that sets nothing does not look like a
// success. Null for a file means that none is sent.
int addProduct(CatalogueSession& s, const zrProduct13& p, const remoting::BinaryStream* image = nullptr,
               const remoting::BinaryStream* pdf = nullptr)
{
    int32_t id = -1;
    s.products()->AddProduct8(s.session, &p, image, pdf, id);
    return id;
}

// The server's clock as it writes update dates.
std::string utcNowText()
{
    // Written in the same form as the stored dates, so the two can be compared as plain strings.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// For a product that is deleted or hidden from the session, the answer is a record with ProductID
// 0 and not a null pointer, so tests check the id.
std::unique_ptr<zrProduct10> getProduct(CatalogueSession& s, int id)
{
    std::unique_ptr<zrProduct10> p;
    s.products()->GetProduct2(s.session, id, p);
    return p;
}

// Fetches the whole list of the category and picks one product from it. This is how tests get a
// zrProduct13, the record a save takes, while getProduct answers a zrProduct10. Null means that
// the product is not in that category's list.
std::unique_ptr<zrProduct13> listed(CatalogueSession& s, int category, int manufacturer, int id)
{
    std::unique_ptr<zrProduct13Array> list;
    s.products()->GetManufacturerProducts8(s.session, category, manufacturer, list);
    for (const zrProduct13* p : *list)
        if (p->ProductID() == id) {
            // A copy, because the list and the records in it are gone when the function returns.
            auto copy = std::make_unique<zrProduct13>();
            copy->Assign(p);
            return copy;
        }
    return nullptr;
}

// Answers the bytes, or "<none>" when the server has no such file.
std::string document(CatalogueSession& s, zrDocumentType type, const std::string& name)
{
    std::unique_ptr<remoting::BinaryStream> stream;
    if (!s.documents()->GetDocument(s.session, type, name, stream))
        return "<none>";
    // Keeps a call that reports success without a stream apart from a missing file and from an
    // empty one.
    return stream ? stream->toString() : "<absent>";
}

std::vector<int> ids(const zrIntegerArray* array)
{
    return array ? array->values() : std::vector<int>{};
}

// A template because the calls answer arrays of different product records. The set drops
// duplicates, so a test that cares how often a product comes has to count in the array itself.
template <class Array>
std::set<std::string> partNumbers(const Array& list)
{
    std::set<std::string> out;
    for (const auto* p : list)
        out.insert(p->PartNumber());
    return out;
}

// Several manufacturers can have the same part number, so the match is narrowed by manufacturer.
// It throws when nothing fits, which ends the test with the missing part number in the message.
int demoProduct(CatalogueSession& admin, int manufacturer, const std::string& partNumber)
{
    std::unique_ptr<zrProduct5Array> list;
    admin.products()->GetProductsByPartNumber2(admin.session, partNumber, list);
    for (const zrProduct5* p : *list)
        if (p->ManufacturerID() == manufacturer)
            return p->ProductID();
    throw std::runtime_error("no demo product " + partNumber);
}

} // namespace

TEST_F(ProductServiceTest, AddedProductIsReadBackWithEveryDetailAndItsFiles)
{
    auto editor = editorOf(*server);
    const char raw[] = "\xff\xd8\xff\xe0 picture \0 bytes \xff\xd9";
    // The length is given because the picture has a zero byte in the middle; only the literal's
    // closing zero is left off.
    const remoting::BinaryStream picture(raw, sizeof raw - 1);
    const auto pdf = bytes("%PDF-1.4 instructions %%EOF");
    const auto sent = newProduct("RT-100");
    const int id = addProduct(editor, *sent, &picture, &pdf);
    ASSERT_GT(id, 0);

    const auto read = getProduct(editor, id);
    ASSERT_EQ(read->ProductID(), id);
    EXPECT_EQ(read->ManufacturerID(), Northwind);
    EXPECT_EQ(read->Manufacturer(), "Northwind Audio");
    EXPECT_EQ(read->CategoryID(), Coaxial);
    const auto categories = ids(read->CategoryIds());
    // Compared as a set, since this test does not depend on the order. The record that was sent
    // named only Alarms in its list, and Coaxial comes from its primary category.
    EXPECT_EQ(std::set<int>(categories.begin(), categories.end()), (std::set<int>{Coaxial, Alarms}));
    EXPECT_EQ(read->PartNumber(), "RT-100");
    EXPECT_EQ(read->Description(), sent->Description());
    EXPECT_EQ(read->LargeDescription(), sent->LargeDescription());
    EXPECT_EQ(read->ApplicationNotes(), "Boats only");
    EXPECT_EQ(read->Link(), sent->Link());
    EXPECT_EQ(read->StartYear(), "2001");
    EXPECT_EQ(read->EndYear(), "2024");
    EXPECT_TRUE(read->VehicleGuides());
    EXPECT_FALSE(read->FitGuides());
    EXPECT_TRUE(read->OrderForms());
    EXPECT_TRUE(read->Active());
    EXPECT_FALSE(read->Universal());
    EXPECT_FALSE(read->CreateDate().empty());
    EXPECT_EQ(read->MSRPPrice().raw, 1299950);
    EXPECT_EQ(read->MAPPrice().raw, 123456);
    EXPECT_EQ(read->StorePrice().raw, 1);
    EXPECT_EQ(read->OnlinePrice().raw, -5);
    EXPECT_EQ(read->SpecialPrice().raw, 99990000);
    ASSERT_EQ(read->Sizes()->Count(), 1);
    EXPECT_EQ(read->Sizes()->GetItems(0)->Size(), "6.5\"");
    EXPECT_EQ(read->Sizes()->GetItems(0)->Depth(), 2.5);
    ASSERT_EQ(read->Specs()->Count(), 1);
    EXPECT_EQ(read->Specs()->GetItems(0)->ProductSpec(), "Rated to 85 " + Degree + "C");
    EXPECT_GT(read->Specs()->GetItems(0)->ProductSpecId(), 0);
    ASSERT_EQ(read->AttributeValues()->Count(), 1);
    EXPECT_EQ(read->AttributeValues()->GetItems(0)->AttributeId(), 502);

    // Listed in both of its categories, with what only the list record carries.
    for (int category : {Coaxial, Alarms}) {
        const auto inList = listed(editor, category, Northwind, id);
        ASSERT_TRUE(inList) << category;
        EXPECT_EQ(inList->UPC(), "00718000123");
        EXPECT_EQ(inList->MAPPrice().raw, 123456);
        EXPECT_EQ(inList->LargeDescription(), sent->LargeDescription());
    }
    // The product is in neither of its categories' sibling here, so listed answers null.
    EXPECT_FALSE(listed(editor, Component, Northwind, id));

    // The files are there under the names the product carries.
    ASSERT_FALSE(read->Image().empty());
    ASSERT_FALSE(read->Instructions().empty());
    EXPECT_EQ(document(editor, dtProductImage, read->Image()), picture.toString());
    EXPECT_EQ(document(editor, dtProductDocument, read->Instructions()), pdf.toString());
    // The two kinds of file are kept apart: a picture's name asked for as a document finds
    // nothing.
    EXPECT_EQ(document(editor, dtProductDocument, read->Image()), "<none>");
}

TEST_F(ProductServiceTest, SavingKeepsReplacesOrRemovesTheFiles)
{
    auto editor = editorOf(*server);
    const auto picture = bytes("first picture");
    const auto pdf = bytes("first pdf");
    const int id = addProduct(editor, *newProduct("FILES-1"), &picture, &pdf);
    auto product = listed(editor, Coaxial, Northwind, id);
    ASSERT_TRUE(product);
    // The names are kept now, because later steps ask for the old files after the product has
    // stopped naming them.
    const std::string imageName = product->Image();
    const std::string pdfName = product->Instructions();

    // Nothing sent: both stay.
    product->setDescription("changed");
    editor.products()->SetProduct8(editor.session, product.get(), nullptr, nullptr);
    auto read = getProduct(editor, id);
    EXPECT_EQ(read->Description(), "changed");
    EXPECT_EQ(read->Image(), imageName);
    EXPECT_EQ(document(editor, dtProductImage, imageName), "first picture");
    EXPECT_EQ(document(editor, dtProductDocument, pdfName), "first pdf");

    // A new picture replaces the old one; an empty PDF removes the PDF.
    // Each save sends the product as stored last, as the editor does.
    const auto second = bytes("second picture");
    // An empty stream is not the same as a null pointer: null leaves the stored file alone, an
    // empty stream removes it.
    const remoting::BinaryStream empty;
    product = listed(editor, Coaxial, Northwind, id);
    editor.products()->SetProduct8(editor.session, product.get(), &second, &empty);
    read = getProduct(editor, id);
    EXPECT_EQ(document(editor, dtProductImage, read->Image()), "second picture");
    EXPECT_EQ(read->Instructions(), "");
    // Asked under the old name: the file itself has to be gone, not just its name on the product.
    EXPECT_EQ(document(editor, dtProductDocument, pdfName), "<none>");

    product = listed(editor, Coaxial, Northwind, id);
    editor.products()->SetProduct8(editor.session, product.get(), &empty, nullptr);
    read = getProduct(editor, id);
    EXPECT_EQ(read->Image(), "");
    EXPECT_EQ(document(editor, dtProductImage, imageName), "<none>");
}

TEST_F(ProductServiceTest, ASaveOfARecordReadBeforeAnotherSaveIsRefused)
{
    // Two editors have the same product open; the first one saves.
    auto first = editorOf(*server);
    auto second = editorOf(*server);
    const int id = addProduct(first, *newProduct("TWICE-1"));
    // Both editors now hold the same update date. The server compares that date with the stored
    // one when a record is saved.
    auto mine = listed(first, Coaxial, Northwind, id);
    auto theirs = listed(second, Coaxial, Northwind, id);
    ASSERT_TRUE(mine && theirs);
    // The server stores whole seconds: the save comes in a later one.
    while (utcNowText() == theirs->Updatedate())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mine->setDescription("first save");
    first.products()->SetProduct8(first.session, mine.get(), nullptr, nullptr);
    // The rest of the test depends on this: with an unchanged date the second save could not be
    // told from one that is up to date.
    ASSERT_NE(getProduct(first, id)->Updatedate(), theirs->Updatedate()) << "the first save stored a new date";

    // The second, from what it read before, would put the old description back.
    theirs->setEndYear("2030");
    // Only the conflict is caught. Any other error leaves the block and fails the test, and so
    // does a save that goes through.
    try {
        second.products()->SetProduct8(second.session, theirs.get(), nullptr, nullptr);
        ADD_FAILURE() << "a record read before another save was stored";
    } catch (const zrConflict& e) {
        // Told by its code, with the product as the user knows it.
        EXPECT_EQ(e.Reason(), "ProductChanged");
        EXPECT_EQ(e.ProductId(), id);
        EXPECT_EQ(e.PartNumber(), "TWICE-1");
        // Zero, since no vehicle is involved in this conflict.
        EXPECT_EQ(e.VehicleId(), 0);
    }
    // The refused save left nothing behind: neither its old description nor its new end year.
    auto read = getProduct(first, id);
    EXPECT_EQ(read->Description(), "first save");
    EXPECT_EQ(read->EndYear(), "2024");

    // Read again, it saves; a record without a date is taken as it is.
    theirs = listed(second, Coaxial, Northwind, id);
    theirs->setEndYear("2030");
    second.products()->SetProduct8(second.session, theirs.get(), nullptr, nullptr);
    read = getProduct(first, id);
    EXPECT_EQ(read->Description(), "first save");
    EXPECT_EQ(read->EndYear(), "2030");
    // This copy dates from before both saves and would be refused with its old date. Emptying the
    // date switches the comparison off.
    mine->setUpdatedate(std::string());
    mine->setStartYear("1999");
    first.products()->SetProduct8(first.session, mine.get(), nullptr, nullptr);
    EXPECT_EQ(getProduct(first, id)->StartYear(), "1999");
}

TEST_F(ProductServiceTest, EveryWriteChangesTheUpdateDateEvenWithinOneSecond)
{
    // The server stores whole seconds. A copy read between two saves of the
    // same second would carry the second save's date unless every write
    // moves it on, and saving it would put the first save's values back.
    auto first = editorOf(*server);
    auto second = editorOf(*server);
    const int id = addProduct(first, *newProduct("SAME-SECOND-1"));
    // Start as a second begins, so that what follows shares it.
    const std::string started = utcNowText();
    while (utcNowText() == started)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    auto mine = listed(first, Coaxial, Northwind, id);
    ASSERT_TRUE(mine);
    mine->setDescription("first save");
    first.products()->SetProduct8(first.session, mine.get(), nullptr, nullptr);
    // Read between the two saves, the very copy that is dangerous when both saves carry the same
    // second.
    auto theirs = listed(second, Coaxial, Northwind, id);
    // The first save changed the stored date, so the first editor has to read the product again
    // before it can save a second time.
    mine = listed(first, Coaxial, Northwind, id);
    ASSERT_TRUE(theirs && mine);
    mine->setDescription("second save");
    first.products()->SetProduct8(first.session, mine.get(), nullptr, nullptr);
    // The dates run from year to second with fixed widths, so comparing them as strings compares
    // them as times.
    EXPECT_GT(getProduct(first, id)->Updatedate(), theirs->Updatedate());

    theirs->setEndYear("2030");
    EXPECT_THROW(second.products()->SetProduct8(second.session, theirs.get(), nullptr, nullptr),
                 remoting::RemoteError);
    EXPECT_EQ(getProduct(first, id)->Description(), "second save");
    EXPECT_EQ(getProduct(first, id)->EndYear(), "2024");

    // Imports, with and without the fields named, move it on too.
    const std::function<void()> imports[] = {
        [&] {
            auto rows = std::make_unique<zrProduct13Array>();
            auto* row = rows->AddNew();
            row->setPartNumber("SAME-SECOND-1");
            row->setManufacturerID(Northwind);
            row->setDescription("imported");
            // The same pointer carries the rows to the server and the answer back, which is why
            // the array is moved into it.
            std::unique_ptr<zrProduct13Array> answer = std::move(rows);
            first.products()->AddUpdateProductsByPart4(first.session, answer);
        },
        [&] {
            auto rows = std::make_unique<zrProduct13Array>();
            zrStringArray fields;
            auto* row = rows->AddNew();
            row->setPartNumber("SAME-SECOND-1");
            row->setManufacturerID(Northwind);
            row->setDescription("imported by name");
            fields.Add("PartNumber,Description");
            std::unique_ptr<zrProduct13Array> answer = std::move(rows);
            int32_t added = -1;
            first.products()->AddUpdateProductsByPart5(first.session, &fields, answer, added);
        },
    };
    for (const auto& import : imports) {
        // Read anew before each import, so the second is measured against the date the first one
        // left, even when both fall into one second.
        const std::string before = getProduct(first, id)->Updatedate();
        import();
        EXPECT_GT(getProduct(first, id)->Updatedate(), before);
    }
}

TEST_F(ProductServiceTest, APartNumberIsFoundWhateverItsLetterCase)
{
    // The editor's search box sends capitals; imported part numbers may
    // be in any letter case.
    auto editor = editorOf(*server);
    // Stored in small letters and searched for in capitals, the way the search box sends it.
    const int lower = addProduct(editor, *newProduct("nw-imported-7"));
    const int small = addProduct(editor, *newProduct("ab-twice"));
    const int capital = addProduct(editor, *newProduct("AB-TWICE"));
    // Windows-1252 on the wire: "café-7", "nw-ÿœšž", "straße-µ".
    const int accented = addProduct(editor, *newProduct("caf\xE9-7"));
    // In this code page the capitals of these letters are not a fixed distance away: FF becomes
    // 9F, while 9C, 9A and 9E become 8C, 8A and 8E. The E9 of the product above becomes C9.
    const int latin = addProduct(editor, *newProduct("nw-\xFF\x9C\x9A\x9E"));
    // The literal is split because the "e" would otherwise count as a hex digit of the escape.
    const int sharp = addProduct(editor, *newProduct("stra\xDF" "e-\xB5"));
    // Letter case is all that is overlooked. The beginning of a part number finds nothing, a
    // letter without its accent finds nothing, and "SS" does not stand for the sharp s. Where two
    // products differ only in case, both are found.
    const struct {
        const char* typed;
        std::vector<int> found; // the exact match first
    } cases[] = {
        {"NW-IMPORTED-7", {lower}},
        {"nw-imported-7", {lower}},
        {"Nw-Imported-7", {lower}},
        {"AB-TWICE", {capital, small}},
        {"ab-twice", {small, capital}},
        {"NW-IMPORTED-", {}},
        {"CAF\xC9-7", {accented}},
        {"caf\xE9-7", {accented}},
        {"CAFE-7", {}},
        {"NW-\x9F\x8C\x8A\x8E", {latin}},
        {"STRA\xDF" "E-\xB5", {sharp}},
        {"STRASSE-\xB5", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::unique_ptr<zrProduct5Array> found;
        editor.products()->GetProductsByPartNumber2(editor.session, c.typed, found);
        ASSERT_TRUE(found);
        // Kept in the order of the answer, because the exact match has to come first.
        std::vector<int> ids;
        for (const zrProduct5* p : *found)
            ids.push_back(p->ProductID());
        EXPECT_EQ(ids, c.found);
    }
}

TEST_F(ProductServiceTest, DeletingTwiceIsHarmlessAndTheProductIsGone)
{
    auto editor = editorOf(*server);
    const int a = addProduct(editor, *newProduct("DEL-A"));
    const int b = addProduct(editor, *newProduct("DEL-B"));

    // The editor deletes one by one, then all of them at once.
    editor.products()->DeleteProduct(editor.session, a);
    // Holds one product that is already deleted and one that is not, so the first call does both
    // at once and the second has nothing left to delete.
    zrIntegerArray both;
    both.Add(a);
    both.Add(b);
    EXPECT_TRUE(editor.products()->DeleteProducts(editor.session, &both));
    EXPECT_TRUE(editor.products()->DeleteProducts(editor.session, &both));

    for (int id : {a, b}) {
        // An id of 0 is the answer for a product that no longer exists.
        EXPECT_EQ(getProduct(editor, id)->ProductID(), 0) << id;
        EXPECT_FALSE(listed(editor, Coaxial, Northwind, id)) << id;
    }
    std::unique_ptr<zrProduct5Array> found;
    editor.products()->GetProductsByPartNumber2(editor.session, "DEL-A", found);
    EXPECT_EQ(found->Count(), 0);

    // A save, or a change of its vehicles or wires, from an editor that
    // still shows it is refused by a code that names it.
    auto stale = std::make_unique<zrProduct13>();
    stale->Assign(newProduct("DEL-B").get());
    // Gives a freshly made record the deleted product's id, which is what an editor with the
    // product still open would send.
    stale->setProductID(b);
    zrVehicleProductGroup2Array rows;
    auto* row = rows.AddNew();
    row->setProductID(b);
    row->setVehicleId(1);
    // A group of -1 stands for a vehicle without a solution.
    row->setAttributeGroupID(-1);
    zrProductWireArray wires;
    // The calls are kept with their names so that one loop can require the same refusal of each,
    // and a failure says which call it was.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"SetProduct8", [&] { editor.products()->SetProduct8(editor.session, stale.get(), nullptr, nullptr); }},
        {"AddVehicleProductGroups2", [&] { editor.products()->AddVehicleProductGroups2(editor.session, &rows); }},
        {"SetProductWires", [&] { editor.products()->SetProductWires(editor.session, b, &wires); }},
    };
    for (const auto& [operation, change] : changes) {
        SCOPED_TRACE(operation);
        try {
            change();
            ADD_FAILURE() << "a deleted product was changed";
        } catch (const zrConflict& e) {
            EXPECT_EQ(e.Reason(), "ProductDeleted");
            EXPECT_EQ(e.ProductId(), b);
            EXPECT_EQ(e.PartNumber(), "DEL-B");
            // The message is meant for a user, who knows the part number and not the internal id.
            EXPECT_EQ(std::string(e.what()).find(std::to_string(b)), std::string::npos) << e.what();
        }
    }

    // The part number is free again.
    EXPECT_GT(addProduct(editor, *newProduct("DEL-A")), 0);
}

TEST_F(ProductServiceTest, ImportAddsOrUpdatesByExactPartNumber)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    const int demo00123 = demoProduct(admin, Northwind, "00123");
    const int kestrel123 = demoProduct(admin, Kestrel, "123");
    // Kept to compare with what the import must leave alone.
    const auto before = getProduct(editor, demo00123);

    auto rows = std::make_unique<zrProduct13Array>();
    // "00123" and "123" are equal as numbers but not as texts, so they have to end up as two
    // products. The repeated "123" checks that a row finds what an earlier row of the same import
    // has added.
    for (const char* part : {"00123", "123", "123"}) {
        auto* row = rows->AddNew();
        row->setPartNumber(part);
        row->setManufacturerID(Northwind);
        row->setCategoryID(Uncategorized);
        row->setDescription(std::string("Imported ") + part + " " + Registered);
        row->setMSRPPrice(remoting::Currency::fromRaw(1234567));
        row->setVehicleGuides(true);
    }
    // Sent and answered through one pointer. The answer has one record for each row, in the rows'
    // order, and the checks below rely on that.
    std::unique_ptr<zrProduct13Array> answer = std::move(rows);
    editor.products()->AddUpdateProductsByPart4(editor.session, answer);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->Count(), 3);

    // "00123" was updated in place, keeping what the import does not carry.
    EXPECT_EQ(answer->GetItems(0)->ProductID(), demo00123);
    const auto updated = getProduct(editor, demo00123);
    EXPECT_EQ(updated->Description(), "Imported 00123 " + Registered);
    EXPECT_EQ(updated->MSRPPrice().raw, 1234567);
    EXPECT_EQ(updated->Image(), before->Image());
    // The row named Uncategorized, but an update keeps the stored category. Only a product that is
    // added takes the row's.
    EXPECT_EQ(updated->CategoryID(), before->CategoryID());
    EXPECT_EQ(updated->Sizes()->Count(), before->Sizes()->Count());
    EXPECT_EQ(updated->LargeDescription(), before->LargeDescription());

    // "123" is another part, and another manufacturer's "123" is not ours:
    // it is added once, and its second row updates the first.
    const int new123 = answer->GetItems(1)->ProductID();
    EXPECT_GT(new123, 0);
    EXPECT_NE(new123, demo00123);
    EXPECT_NE(new123, kestrel123);
    // Two rows, one product: the third row's answer has the id that the second row created.
    EXPECT_EQ(answer->GetItems(2)->ProductID(), new123);
    EXPECT_EQ(answer->GetItems(1)->ManufacturerID(), Northwind);
    EXPECT_EQ(answer->GetItems(1)->CategoryID(), Uncategorized);

    std::unique_ptr<zrProduct5Array> found;
    editor.products()->GetProductsByPartNumber2(editor.session, "123", found);
    std::set<int> manufacturers;
    for (const zrProduct5* p : *found)
        manufacturers.insert(p->ManufacturerID());
    // The search by part number also shows an editor the other manufacturer's product.
    EXPECT_EQ(manufacturers, (std::set<int>{Northwind, Kestrel}));
    EXPECT_EQ(getProduct(admin, kestrel123)->Description(), "Shock sensor");

    // A row without a part number fails the whole import.
    auto bad = std::make_unique<zrProduct13Array>();
    // The good row comes before the bad one, so it has been handled by the time the import fails.
    // That it can't be found afterwards shows that the import is undone as a whole.
    bad->AddNew()->setPartNumber("IMPORT-OK");
    bad->AddNew()->setPartNumber("");
    std::unique_ptr<zrProduct13Array> badAnswer = std::move(bad);
    EXPECT_THROW(editor.products()->AddUpdateProductsByPart4(editor.session, badAnswer), remoting::RemoteError);
    editor.products()->GetProductsByPartNumber2(editor.session, "IMPORT-OK", found);
    EXPECT_EQ(found->Count(), 0);
}

TEST_F(ProductServiceTest, ImportWithFieldListsChangesOnlyTheNamedFields)
{
    auto editor = editorOf(*server);
    auto stored = newProduct("MASK-1");
    // Set before storing, so that a False copied from the import's record would be noticed.
    stored->setUniversal(true);
    const int id = addProduct(editor, *stored);
    const auto before = listed(editor, Coaxial, Northwind, id);
    ASSERT_TRUE(before);

    // What an import of three columns sends: every other field of the
    // records is a new record's empty, False or 0.
    auto rows = std::make_unique<zrProduct13Array>();
    zrStringArray fields;
    // The list at a position in `fields` belongs to the row at the same position in `rows`, so the
    // two have to be filled in step.
    auto* existing = rows->AddNew();
    existing->setPartNumber("MASK-1");
    existing->setManufacturerID(Northwind);
    existing->setCategoryID(Uncategorized);
    existing->setFitGuides(true);
    // VehicleGuides is named but left False in the row, so the stored True has to be cleared.
    // Being named decides whether a field is written, not whether it holds a value.
    fields.Add("PartNumber,VehicleGuides,FitGuides");
    auto* added = rows->AddNew();
    added->setPartNumber("MASK-NEW");
    added->setManufacturerID(Northwind);
    added->setCategoryID(Uncategorized);
    added->setDescription("Imported " + Registered);
    added->setMSRPPrice(remoting::Currency::fromRaw(0));
    added->setVehicleGuides(true); // not named: a new product's default
    fields.Add("PartNumber,Description,MSRPPrice");
    std::unique_ptr<zrProduct13Array> answer = std::move(rows);
    int32_t addedCount = -1;
    editor.products()->AddUpdateProductsByPart5(editor.session, &fields, answer, addedCount);
    // Only the row that created a product counts; the updated one does not.
    EXPECT_EQ(addedCount, 1);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->Count(), 2);
    EXPECT_EQ(answer->GetItems(0)->ProductID(), id);

    const auto after = listed(editor, Coaxial, Northwind, id);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->VehicleGuides());
    EXPECT_TRUE(after->FitGuides());
    // Everything the list did not name is as it was.
    EXPECT_TRUE(after->Universal());
    EXPECT_TRUE(after->OrderForms());
    EXPECT_TRUE(after->Active());
    EXPECT_EQ(after->Description(), before->Description());
    EXPECT_EQ(after->LargeDescription(), before->LargeDescription());
    EXPECT_EQ(after->ApplicationNotes(), before->ApplicationNotes());
    EXPECT_EQ(after->Link(), before->Link());
    EXPECT_EQ(after->UPC(), before->UPC());
    EXPECT_EQ(after->MSRPPrice().raw, before->MSRPPrice().raw);
    EXPECT_EQ(after->MAPPrice().raw, before->MAPPrice().raw);
    EXPECT_EQ(after->StorePrice().raw, before->StorePrice().raw);
    EXPECT_EQ(after->OnlinePrice().raw, before->OnlinePrice().raw);
    EXPECT_EQ(after->SpecialPrice().raw, before->SpecialPrice().raw);
    EXPECT_EQ(after->CategoryID(), before->CategoryID());
    EXPECT_EQ(after->Sizes()->Count(), before->Sizes()->Count());
    EXPECT_EQ(after->Specs()->Count(), before->Specs()->Count());

    // A new product is active, with the named fields and defaults for the rest.
    const zrProduct13* created = answer->GetItems(1);
    EXPECT_GT(created->ProductID(), 0);
    EXPECT_TRUE(created->Active());
    // The row said True but its list did not name the field, so a new product ignores it as well.
    EXPECT_FALSE(created->VehicleGuides());
    EXPECT_EQ(created->Description(), "Imported " + Registered);
    EXPECT_EQ(created->CategoryID(), Uncategorized);

    // A named price of 0 is stored as 0.
    auto zero = std::make_unique<zrProduct13Array>();
    zrStringArray zeroFields;
    auto* again = zero->AddNew();
    again->setPartNumber("MASK-1");
    again->setManufacturerID(Northwind);
    // The part number is not in this list and the row is still matched by it: the list says what
    // to write, not how to find the product.
    zeroFields.Add("MSRPPrice");
    answer = std::move(zero);
    editor.products()->AddUpdateProductsByPart5(editor.session, &zeroFields, answer, addedCount);
    EXPECT_EQ(addedCount, 0);
    EXPECT_EQ(listed(editor, Coaxial, Northwind, id)->MSRPPrice().raw, 0);

    // Lists that do not fit the products, or name a field an import cannot
    // set, are refused whole.
    const struct {
        const char* why;
        std::vector<std::string> lists;
    } refused[] = {
        {"one list for two products", {"PartNumber"}},
        {"a field an import cannot set", {"PartNumber", "PartNumber,Active"}},
        {"an unknown field", {"PartNumber", "Colour"}},
    };
    for (const auto& c : refused) {
        auto bad = std::make_unique<zrProduct13Array>();
        zrStringArray badFields;
        for (const char* part : {"MASK-R1", "MASK-R2"}) {
            auto* row = bad->AddNew();
            row->setPartNumber(part);
            row->setManufacturerID(Northwind);
        }
        for (const std::string& list : c.lists)
            badFields.Add(list);
        answer = std::move(bad);
        EXPECT_THROW(editor.products()->AddUpdateProductsByPart5(editor.session, &badFields, answer, addedCount),
                     remoting::RemoteError)
            << c.why;
        // MASK-R1 is the row with the acceptable list, and so the one that would be left behind by
        // a half-done import.
        std::unique_ptr<zrProduct5Array> found;
        editor.products()->GetProductsByPartNumber2(editor.session, "MASK-R1", found);
        EXPECT_EQ(found->Count(), 0) << c.why;
    }
}

TEST_F(ProductServiceTest, ImportFindsThePartNumberWhateverItsLetterCase)
{
    // Products stored as typed, before imports sent capitals; two that
    // differ in case only, from those days, go to the exact match.
    auto editor = editorOf(*server);
    const int legacy = addProduct(editor, *newProduct("case-legacy-1"));
    const int capital = addProduct(editor, *newProduct("CASE-CAPITAL-1"));
    const int accented = addProduct(editor, *newProduct("caf\xE9-case")); // "café-case"
    const int small = addProduct(editor, *newProduct("case-twice"));
    const int twice = addProduct(editor, *newProduct("CASE-TWICE"));
    // An exact spelling wins over one that differs in case. Where neither of two products is
    // exact, as for "Case-Twice", the one stored first is taken, which is why `small` is added
    // before `twice`.
    const struct {
        const char* sent;
        int updated; // 0: added
        const char* stored;
    } cases[] = {
        {"CASE-LEGACY-1", legacy, "case-legacy-1"},
        {"case-capital-1", capital, "CASE-CAPITAL-1"},
        {"CAF\xC9-CASE", accented, "caf\xE9-case"},
        {"CASE-TWICE", twice, "CASE-TWICE"},
        {"case-twice", small, "case-twice"},
        {"Case-Twice", small, "case-twice"}, // the older of the two
        {"CASE-NEW-1", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        std::unique_ptr<zrProduct13Array> rows = std::make_unique<zrProduct13Array>();
        auto* row = rows->AddNew();
        row->setPartNumber(c.sent);
        row->setManufacturerID(Northwind);
        row->setCategoryID(Uncategorized);
        // The note repeats the spelling that was sent, so reading it back shows which product the
        // row went to.
        row->setApplicationNotes(std::string("Imported as ") + c.sent);
        zrStringArray fields;
        fields.Add("PartNumber,ApplicationNotes");
        int32_t added = -1;
        editor.products()->AddUpdateProductsByPart5(editor.session, &fields, rows, added);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->Count(), 1);
        EXPECT_EQ(added, c.updated ? 0 : 1);
        if (c.updated) {
            EXPECT_EQ(rows->GetItems(0)->ProductID(), c.updated);
            const auto stored = getProduct(editor, c.updated);
            EXPECT_EQ(stored->ApplicationNotes(), std::string("Imported as ") + c.sent);
            // Finding a product by another spelling must not rename it, although the list names
            // PartNumber.
            EXPECT_EQ(stored->PartNumber(), c.stored); // as it was
        }
    }
}

TEST_F(ProductServiceTest, AnImportRowThatMayOnlyUpdateAddsNothing)
{
    auto editor = editorOf(*server);
    const int stored = addProduct(editor, *newProduct("ONLY-UPDATE-1"));
    auto rows = std::make_unique<zrProduct13Array>();
    zrStringArray fields;
    // One row each for a product that does not exist, one stored in other letter case, and one
    // that may be added.
    for (const char* part : {"ONLY-UPDATE-NEW", "only-update-1", "ONLY-UPDATE-ADDED"}) {
        auto* row = rows->AddNew();
        row->setPartNumber(part);
        row->setManufacturerID(Northwind);
        row->setMSRPPrice(remoting::Currency::fromRaw(70000));
    }
    // UpdateOnly is not a field but a mark among the names. It is accepted at the end or at the
    // start, and the second list leaves out the part number.
    fields.Add("PartNumber,MSRPPrice,UpdateOnly");
    fields.Add("UpdateOnly,MSRPPrice");
    fields.Add("PartNumber,MSRPPrice");
    std::unique_ptr<zrProduct13Array> answer = std::move(rows);
    int32_t added = -1;
    editor.products()->AddUpdateProductsByPart5(editor.session, &fields, answer, added);
    EXPECT_EQ(added, 1);
    // The row with no product to change is left out of the answer.
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->Count(), 2);
    // With a row left out, positions in the answer no longer match those of the rows: the second
    // row's product is now the first.
    EXPECT_EQ(answer->GetItems(0)->ProductID(), stored);
    EXPECT_EQ(answer->GetItems(1)->PartNumber(), "ONLY-UPDATE-ADDED");
    EXPECT_EQ(getProduct(editor, stored)->MSRPPrice().raw, 70000);
    std::unique_ptr<zrProduct5Array> found;
    editor.products()->GetProductsByPartNumber2(editor.session, "ONLY-UPDATE-NEW", found);
    EXPECT_EQ(found->Count(), 0);
}

TEST_F(ProductServiceTest, CategoryTreeIsWholeAndConsistent)
{
    auto viewer = viewerOf(*server);
    std::unique_ptr<zrProductCategoryArray> tree;
    // Parent 0 asks for the top level, and true for everything below it as well.
    ASSERT_TRUE(viewer.products()->GetProductCategories(viewer.session, 0, true, tree));
    ASSERT_TRUE(tree);

    // Collects the ids over the whole walk, so a category that hangs in two places is noticed.
    std::set<int> seen;
    int deepest = 0;
    std::map<int, std::string> topLevel;
    // Held in a std::function and captured by reference, so that the lambda can call itself for
    // the next level. It starts with parent 0 at depth 1.
    std::function<void(const zrProductCategoryArray&, int, int)> walk = [&](const zrProductCategoryArray& level,
                                                                            int parent, int depth) {
        deepest = std::max(deepest, depth);
        for (const zrProductCategory* c : level) {
            // insert answers false in `second` when the id has been seen before.
            EXPECT_TRUE(seen.insert(c->CategoryID()).second) << c->CategoryID();
            EXPECT_EQ(c->ParentCategoryID(), parent) << c->Category();
            // The flag and the nested list have to agree, for a category without children too.
            EXPECT_EQ(c->HasCategories(), c->Categories()->Count() > 0) << c->Category();
            if (depth == 1)
                topLevel[c->CategoryID()] = c->Category();
            walk(*c->Categories(), c->CategoryID(), depth + 1);
        }
    };
    walk(*tree, 0, 1);
    EXPECT_GE(deepest, 3);
    EXPECT_EQ(topLevel[Uncategorized], "Uncategorized");
    EXPECT_EQ(topLevel[1], "Audio");

    // One level only, and an unknown parent.
    std::unique_ptr<zrProductCategoryArray> speakers;
    ASSERT_TRUE(viewer.products()->GetProductCategories(viewer.session, 2, false, speakers));
    ASSERT_EQ(speakers->Count(), 3);
    EXPECT_EQ(speakers->GetItems(0)->Category(), "Coaxial");
    std::unique_ptr<zrProductCategoryArray> none;
    // False is the answer for a parent that does not exist; it is not an error.
    EXPECT_FALSE(viewer.products()->GetProductCategories(viewer.session, 999999, true, none));
}

TEST_F(ProductServiceTest, OnlyCompanyOneSeesOtherManufacturersProducts)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    const int alarm = demoProduct(admin, Kestrel, "KE-AL200");
    const int harness = demoProduct(admin, Kestrel, "KE-WH100");
    // Read by the admin, so that the editor's attempt below sends a complete, current record and
    // can only fail for lack of rights.
    const auto alarmRecord = listed(admin, Alarms, Kestrel, alarm);
    ASSERT_TRUE(alarmRecord);
    std::unique_ptr<zrProductWireArray> harnessWires;
    admin.products()->GetProductWires(admin.session, harness, harnessWires);
    // The adding case runs twice, once for each session. Counting up gives each run a part number
    // of its own, VIS-1 and then VIS-2, so the admin's does not depend on what the editor's left.
    int added = 0;

    struct Case {
        const char* what;
        std::function<void(CatalogueSession&)> call;
    };
    // Reading and writing calls alike, each reduced to a function of the session so that the same
    // request can be made by both users.
    const Case cases[] = {
        {"GetManufacturerProducts8",
         [](CatalogueSession& s) {
             std::unique_ptr<zrProduct13Array> out;
             s.products()->GetManufacturerProducts8(s.session, Alarms, Kestrel, out);
         }},
        {"GetAllManufacturerProducts2",
         [](CatalogueSession& s) {
             std::unique_ptr<zrProduct5Array> out;
             s.products()->GetAllManufacturerProducts2(s.session, Kestrel, out);
         }},
        {"GetCreatedManufacturerProducts2",
         [](CatalogueSession& s) {
             std::unique_ptr<zrProduct5Array> out;
             s.products()->GetCreatedManufacturerProducts2(s.session, Kestrel, 30, out);
         }},
        {"GetUnmatchedManufacturerProducts",
         [](CatalogueSession& s) {
             std::unique_ptr<zrProduct6Array> out;
             s.products()->GetUnmatchedManufacturerProducts(s.session, Kestrel, out);
         }},
        {"GetProductWires",
         [&](CatalogueSession& s) {
             std::unique_ptr<zrProductWireArray> out;
             s.products()->GetProductWires(s.session, harness, out);
         }},
        {"GetProductVehicles",
         [&](CatalogueSession& s) {
             std::unique_ptr<zrVehicleArray> out;
             s.products()->GetProductVehicles(s.session, alarm, out);
         }},
        {"SetProduct8",
         [&](CatalogueSession& s) { s.products()->SetProduct8(s.session, alarmRecord.get(), nullptr, nullptr); }},
        {"SetProductWires",
         [&](CatalogueSession& s) { s.products()->SetProductWires(s.session, harness, harnessWires.get()); }},
        {"AddProduct8 for another manufacturer",
         [&](CatalogueSession& s) {
             auto p = newProduct("VIS-" + std::to_string(++added));
             p->setManufacturerID(Kestrel);
             addProduct(s, *p);
         }},
    };
    // The same call has to fail for the editor and succeed for the admin. The second half shows
    // that the request itself was in order.
    for (const auto& c : cases) {
        EXPECT_THROW(c.call(editor), zrInsufficientPrivileges) << c.what;
        EXPECT_NO_THROW(c.call(admin)) << c.what;
    }

    // Reading one product answers "none"; deleting it is refused and leaves it.
    EXPECT_EQ(getProduct(editor, alarm)->ProductID(), 0);
    EXPECT_EQ(getProduct(admin, alarm)->ProductID(), alarm);
    zrIntegerArray list;
    list.Add(alarm);
    // A single product hidden from the editor reads as missing, but deleting it is an error, in
    // the list form as well as the single one.
    EXPECT_THROW(editor.products()->DeleteProducts(editor.session, &list), zrInsufficientPrivileges);
    EXPECT_THROW(editor.products()->DeleteProduct(editor.session, alarm), zrInsufficientPrivileges);
    EXPECT_EQ(getProduct(admin, alarm)->ProductID(), alarm);

    // An editor's "all manufacturers" is their own.
    std::unique_ptr<zrProductManufacturer2Array> mine, all;
    editor.products()->GetAllProductManufacturers2(editor.session, mine);
    ASSERT_EQ(mine->Count(), 1);
    EXPECT_EQ(mine->GetItems(0)->ManufacturerID(), Northwind);
    admin.products()->GetAllProductManufacturers2(admin.session, all);
    std::map<int, std::string> names;
    for (const zrProductManufacturer2* m : *all)
        names[m->ManufacturerID()] = m->Manufacturer();
    // Checked before the lookup below, since operator[] on the map would add a missing entry.
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(names[CoteSignal], "C\xf4te Signal" + Registered);
}

TEST_F(ProductServiceTest, ViewerCannotChangeAnything)
{
    auto viewer = viewerOf(*server);
    auto admin = adminOf(*server);
    const int own = demoProduct(admin, Northwind, "NW-4C");
    const auto before = getProduct(viewer, own);
    // The viewer can read the product, so the refusals below concern changing it and not seeing
    // it.
    ASSERT_EQ(before->ProductID(), own);

    zrIntegerArray ownIds;
    ownIds.Add(own);
    zrVehicleProductArray pairs;
    auto* pair = pairs.AddNew();
    pair->setProductId(own);
    pair->setVehicleId(1);
    zrVehicleProductGroup2Array groups;
    auto* group = groups.AddNew();
    group->setProductID(own);
    group->setVehicleId(1);
    group->setAttributeGroupID(-1);
    zrProduct5Array targets;
    // Names the viewer's product as its own target. The call is expected to be refused before that
    // matters.
    targets.AddNew()->setProductID(own);
    zrProductWireArray wires;
    zrProductManufacturer manufacturer;
    manufacturer.setManufacturer("Renamed");

    // Each write uses the viewer's own manufacturer's product or a new record made for it, so what
    // is tested is the role and not the ownership.
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"AddProduct8", [&] { addProduct(viewer, *newProduct("VIEWER-1")); }},
        {"SetProduct8",
         [&] {
             auto p = listed(viewer, Coaxial, Northwind, own);
             viewer.products()->SetProduct8(viewer.session, p.get(), nullptr, nullptr);
         }},
        {"AddUpdateProductsByPart4",
         [&] {
             auto rows = std::make_unique<zrProduct13Array>();
             rows->AddNew()->setPartNumber("NW-4C");
             viewer.products()->AddUpdateProductsByPart4(viewer.session, rows);
         }},
        {"DeleteProduct", [&] { viewer.products()->DeleteProduct(viewer.session, own); }},
        {"DeleteProducts", [&] { viewer.products()->DeleteProducts(viewer.session, &ownIds); }},
        {"SetProductWires", [&] { viewer.products()->SetProductWires(viewer.session, own, &wires); }},
        {"SetManufacturer", [&] { viewer.products()->SetManufacturer(viewer.session, &manufacturer); }},
        {"AddVehicleProductGroups2", [&] { viewer.products()->AddVehicleProductGroups2(viewer.session, &groups); }},
        {"ClearVehicleProductGroups2", [&] { viewer.products()->ClearVehicleProductGroups2(viewer.session, &pairs); }},
        {"RemoveVehicleProducts2", [&] { viewer.products()->RemoveVehicleProducts2(viewer.session, &pairs); }},
        {"ReplaceVehicleProductGroups",
         [&] { viewer.products()->ReplaceVehicleProductGroups(viewer.session, &pairs, &groups); }},
        {"ReplaceVehicleProductGroups2",
         [&] { viewer.products()->ReplaceVehicleProductGroups2(viewer.session, &pairs, &groups, &groups); }},
        {"AddVehicleProductsByProduct2",
         [&] { viewer.products()->AddVehicleProductsByProduct2(viewer.session, own, &targets); }},
    };
    for (const auto& [what, write] : writes)
        EXPECT_THROW(write(), zrInsufficientPrivileges) << what;

    const auto after = getProduct(viewer, own);
    // Since each save and import moves the update date on, an unchanged date shows that none of
    // these attempts reached the product.
    EXPECT_EQ(after->Updatedate(), before->Updatedate());
    std::unique_ptr<zrProductManufacturer> m;
    viewer.products()->GetSessionManufacturer(viewer.session, m);
    // The refused SetManufacturer had sent "Renamed".
    EXPECT_EQ(m->Manufacturer(), "Northwind Audio");
}

TEST_F(ProductServiceTest, DemoTextsAndPricesSurviveTheWire)
{
    auto admin = adminOf(*server);
    const int processor = demoProduct(admin, CoteSignal, "CS-100");
    const auto p = getProduct(admin, processor);
    EXPECT_EQ(p->Manufacturer(), "C\xf4te Signal" + Registered);
    EXPECT_NE(p->LargeDescription().find(Cote), std::string::npos) << p->LargeDescription();
    // The fourth decimal has to survive, which it would not if the price were cut to cents on the
    // way.
    EXPECT_EQ(p->MSRPPrice().raw, 2791234); // 279.1234

    // A part number with a non-ASCII character is found as it is typed.
    std::unique_ptr<zrProduct5Array> found;
    admin.products()->GetProductsByPartNumber2(admin.session, "CS-300" + Registered, found);
    ASSERT_EQ(found->Count(), 1);
    EXPECT_EQ(found->GetItems(0)->ManufacturerID(), CoteSignal);

    // Written back unchanged, read back unchanged.
    auto editor = editorOf(*server);
    auto product = newProduct("TEXT-1");
    product->setApplicationNotes(Cote + " " + Degree + Registered);
    const int id = addProduct(editor, *product);
    auto stored = listed(editor, Coaxial, Northwind, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->ApplicationNotes(), Cote + " " + Degree + Registered);
    // A text made of nothing but non-ASCII characters, sent through a save this time and not
    // through an add.
    stored->setDescription(Degree + Degree);
    editor.products()->SetProduct8(editor.session, stored.get(), nullptr, nullptr);
    EXPECT_EQ(getProduct(editor, id)->Description(), Degree + Degree);
    // The notes were not touched by the save and must not be converted a second time.
    EXPECT_EQ(getProduct(editor, id)->ApplicationNotes(), Cote + " " + Degree + Registered);
}

TEST_F(ProductServiceTest, DetailListsFollowTheEditorsSaveProtocol)
{
    auto editor = editorOf(*server);
    auto sent = newProduct("DETAIL-1");
    // newProduct comes with one size, which would disturb the counts below. The same goes for its
    // specification.
    sent->Sizes()->Clear();
    for (const char* s : {"4\"", "5.25\""}) {
        auto* size = sent->Sizes()->AddNew();
        size->setSizeType("Speaker Size");
        size->setSize(s);
    }
    sent->Specs()->Clear();
    for (int i = 1; i <= 3; ++i) {
        auto* spec = sent->Specs()->AddNew();
        spec->setProductSpec("line " + std::to_string(i));
        spec->setOrder(i);
    }
    const int id = addProduct(editor, *sent);
    auto product = listed(editor, Coaxial, Northwind, id);
    ASSERT_TRUE(product);

    // The sizes dialog: the old entries marked deleted, then the new list.
    auto* sizes = product->Sizes();
    // Marked before the new entries are added, since the loop would otherwise mark those as well.
    for (zrProductSize* s : *sizes)
        s->setDeleted(true);
    // 5.25" is among the entries just marked and is sent again as a new one. It has to end up
    // active once and not also among the deleted.
    for (const char* s : {"5.25\"", "6x9\""}) {
        auto* size = sizes->AddNew();
        size->setSizeType("Speaker Size");
        size->setSize(s);
    }
    // The specifications dialog: line 2 removed, line 3 moved up, one added.
    auto* specs = product->Specs();
    ASSERT_EQ(specs->Count(), 3);
    specs->GetItems(1)->setDeleted(true);
    specs->GetItems(2)->setOrder(1);
    specs->GetItems(0)->setOrder(2);
    auto* added = specs->AddNew();
    added->setProductSpec("line 4");
    added->setOrder(3);
    // The attribute values dialog with nothing left.
    for (zrProductAttributeValue* v : *product->AttributeValues())
        v->setDeleted(true);
    editor.products()->SetProduct8(editor.session, product.get(), nullptr, nullptr);

    const auto read = getProduct(editor, id);
    std::vector<std::string> active, removed;
    // Deleted sizes are still in the answer, with their mark, so they are split here: 4" is the
    // one not sent again.
    for (const zrProductSize* s : *read->Sizes())
        (s->Deleted() ? removed : active).push_back(s->Size());
    EXPECT_EQ(active, (std::vector<std::string>{"5.25\"", "6x9\""}));
    EXPECT_EQ(removed, (std::vector<std::string>{"4\""}));
    std::vector<std::string> lines;
    for (const zrProductSpec* s : *read->Specs())
        lines.push_back(s->ProductSpec());
    EXPECT_EQ(lines, (std::vector<std::string>{"line 3", "line 1", "line 4"}));
    EXPECT_EQ(read->AttributeValues()->Count(), 0);

    // A save that sends no lists leaves them as they are.
    auto bare = listed(editor, Coaxial, Northwind, id);
    // An empty list means "no change". Removing entries takes the deletion mark, as in the save
    // before.
    bare->Sizes()->Clear();
    bare->Specs()->Clear();
    bare->AttributeValues()->Clear();
    editor.products()->SetProduct8(editor.session, bare.get(), nullptr, nullptr);
    const auto again = getProduct(editor, id);
    // Three because the deleted 4" is counted along with the two active sizes.
    EXPECT_EQ(again->Sizes()->Count(), 3);
    EXPECT_EQ(again->Specs()->Count(), 3);

    // Taking the product out of its primary category moves it to another one.
    auto moved = listed(editor, Coaxial, Northwind, id);
    // Coaxial is the primary category and Alarms the only other one, so Alarms has to become the
    // primary one.
    moved->DeletedCategoryIds()->Add(Coaxial);
    editor.products()->SetProduct8(editor.session, moved.get(), nullptr, nullptr);
    const auto recategorized = getProduct(editor, id);
    EXPECT_EQ(recategorized->CategoryID(), Alarms);
    EXPECT_EQ(ids(recategorized->CategoryIds()), (std::vector<int>{Alarms}));
    EXPECT_FALSE(listed(editor, Coaxial, Northwind, id));
}

TEST_F(ProductServiceTest, PartNumbersAreUniquePerManufacturer)
{
    auto editor = editorOf(*server);
    const int id = addProduct(editor, *newProduct("UNIQUE-1"));
    EXPECT_THROW(addProduct(editor, *newProduct("UNIQUE-1")), remoting::RemoteError);
    // A part number of blanks counts as missing.
    EXPECT_THROW(addProduct(editor, *newProduct(" ")), remoting::RemoteError);

    const int other = addProduct(editor, *newProduct("UNIQUE-2"));
    auto p = listed(editor, Coaxial, Northwind, other);
    // Renaming a product must not get round the rule that adding one obeys.
    p->setPartNumber("UNIQUE-1");
    EXPECT_THROW(editor.products()->SetProduct8(editor.session, p.get(), nullptr, nullptr), remoting::RemoteError);
    // Both products keep their numbers after the refused save.
    EXPECT_EQ(getProduct(editor, other)->PartNumber(), "UNIQUE-2");
    EXPECT_EQ(getProduct(editor, id)->PartNumber(), "UNIQUE-1");

    // Other manufacturers may use the same part number.
    auto admin = adminOf(*server);
    auto kestrels = newProduct("UNIQUE-1");
    kestrels->setManufacturerID(Kestrel);
    EXPECT_GT(addProduct(admin, *kestrels), 0);
}

TEST_F(ProductServiceTest, WiresAreReplacedAsAWholeAndKeptInOrder)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    const int harness = demoProduct(admin, Northwind, "NW-WH5501");

    std::unique_ptr<zrProductWireArray> demo;
    editor.products()->GetProductWires(editor.session, harness, demo);
    ASSERT_GE(demo->Count(), 3);
    // The demo wires all belong to attribute category 100, with groups from 200 to 203.
    for (const zrProductWire* w : *demo) {
        EXPECT_EQ(w->AttributeCategoryId(), 100) << w->Description();
        EXPECT_GE(w->AttributeGroupId(), 200);
        EXPECT_LE(w->AttributeGroupId(), 203);
        EXPECT_GT(w->ProductWireId(), 0);
    }

    const int id = addProduct(editor, *newProduct("WIRES-1"));
    zrProductWireArray wires;
    // Given out of order, 10, 5, 15, so that the answer has to be sorted by Order and not by
    // position. The third row has no text and no group.
    const std::tuple<std::string, int, int> rows[] = {
        {"Black - Ground " + Degree, 201, 10}, {"Yellow - 12V", 200, 5}, {"", 0, 15}};
    for (const auto& [description, group, order] : rows) {
        auto* w = wires.AddNew();
        w->setDescription(description);
        // A wire without a group has no category either, so both are 0 together.
        w->setAttributeCategoryId(group ? 100 : 0);
        w->setAttributeGroupId(group);
        w->setOrder(order);
    }
    editor.products()->SetProductWires(editor.session, id, &wires);
    std::unique_ptr<zrProductWireArray> read;
    editor.products()->GetProductWires(editor.session, id, read);
    ASSERT_EQ(read->Count(), 3);
    EXPECT_EQ(read->GetItems(0)->Description(), "Yellow - 12V");
    EXPECT_EQ(read->GetItems(1)->Description(), "Black - Ground " + Degree);
    EXPECT_EQ(read->GetItems(1)->AttributeGroupId(), 201);
    EXPECT_EQ(read->GetItems(2)->Order(), 15);

    // One wire is sent where three are stored. Finding one afterwards shows that the list is
    // replaced and not added to.
    zrProductWireArray one;
    one.AddNew()->setDescription("Only");
    editor.products()->SetProductWires(editor.session, id, &one);
    editor.products()->GetProductWires(editor.session, id, read);
    ASSERT_EQ(read->Count(), 1);
    EXPECT_EQ(read->GetItems(0)->Description(), "Only");

    // A product not saved yet has no wires and no vehicles.
    editor.products()->GetProductWires(editor.session, -1, read);
    EXPECT_EQ(read->Count(), 0);
    std::unique_ptr<zrVehicleArray> vehicles;
    editor.products()->GetProductVehicles(editor.session, -1, vehicles);
    EXPECT_EQ(vehicles->Count(), 0);
}

TEST_F(ProductServiceTest, ListsByCategoryAgeAndMatching)
{
    auto editor = editorOf(*server);
    auto products = editor.products();

    // A product in two of the asked categories comes once.
    zrIntegerArray categories;
    categories.Add(Coaxial);
    categories.Add(Component);
    std::unique_ptr<zrProduct5Array> list;
    products->GetManufacturerProductsByCategories2(editor.session, Northwind, &categories, list);
    // Counted in the array itself, since partNumbers returns a set and would hide a second copy.
    int tweeters = 0;
    for (const zrProduct5* p : *list)
        tweeters += p->PartNumber() == "NW-TW1";
    EXPECT_EQ(tweeters, 1);
    EXPECT_TRUE(partNumbers(*list).count("NW-CS525"));
    EXPECT_FALSE(partNumbers(*list).count("NW-SUB10"));

    std::unique_ptr<zrProduct5Array> all, current;
    products->GetAllManufacturerProducts2(editor.session, Northwind, all);
    // With -1 for the category, this call has to find the same products as the one that takes no
    // category.
    products->GetManufacturerProducts3(editor.session, -1, Northwind, current);
    EXPECT_EQ(partNumbers(*all), partNumbers(*current));
    EXPECT_GE(all->Count(), 20);
    for (const zrProduct5* p : *all)
        EXPECT_EQ(p->ManufacturerID(), Northwind);

    // Days are counted back from now; the demo dates lie 2 to 400 days back.
    const struct {
        bool updated;
        int days;
        const char* part;
        bool listed;
    } spans[] = {
        {false, 1, "NW-HU900", false},  {false, 4, "NW-HU900", true},  {false, 4, "NW-FOAM", false},
        {false, 7, "NW-FOAM", true},    {false, 365, "NW-HU200", false}, {false, 401, "NW-HU200", true},
        {true, 3, "NW-HU700BT", true},  {true, 3, "NW-A1000D", false},   {true, 6, "NW-A1000D", true},
    };
    // The spans lie on both sides of a product's date: NW-HU900 is not found within 1 day but is
    // within 4, which places its creation between the two. The rows with `updated` do the same for
    // the date of the last change.
    for (const auto& s : spans) {
        std::unique_ptr<zrProduct5Array> out;
        if (s.updated)
            products->GetUpdatedManufacturerProducts2(editor.session, Northwind, s.days, out);
        else
            products->GetCreatedManufacturerProducts2(editor.session, Northwind, s.days, out);
        EXPECT_EQ(partNumbers(*out).count(s.part) == 1, s.listed) << s.part << " within " << s.days;
    }
    std::unique_ptr<zrProduct5Array> out;
    // Zero days is refused as an error and does not answer an empty list.
    EXPECT_THROW(products->GetCreatedManufacturerProducts2(editor.session, Northwind, 0, out), remoting::RemoteError);

    // Unmatched: products that need vehicles and have none.
    std::unique_ptr<zrProduct6Array> unmatched;
    products->GetUnmatchedManufacturerProducts(editor.session, Northwind, unmatched);
    // A universal product fits without being linked to a vehicle, so it never counts as unmatched.
    for (const zrProduct6* p : *unmatched)
        EXPECT_FALSE(p->Universal()) << p->PartNumber();
    EXPECT_FALSE(partNumbers(*unmatched).count("NW-SUB10"));

    std::unique_ptr<zrSizeTypeArray> types;
    products->GetSizeTypes(editor.session, types);
    ASSERT_GE(types->Count(), 2);
    EXPECT_EQ(types->GetItems(0)->SizeType(), "Speaker Size");
    const auto values = types->GetItems(0)->Values()->values();
    // Only the first four values are compared, so a longer list does not matter. Sorted as texts,
    // "3.5" to "6.5" would come out the same.
    EXPECT_EQ(std::vector<std::string>(values.begin(), values.begin() + 4),
              (std::vector<std::string>{"3.5\"", "4\"", "5.25\"", "6.5\""}));
}

TEST_F(ProductServiceTest, ManufacturerDetailsAreStoredForTheOwnManufacturerOnly)
{
    auto editor = editorOf(*server);
    std::unique_ptr<zrProductManufacturer> mine;
    editor.products()->GetSessionManufacturer(editor.session, mine);
    ASSERT_TRUE(mine);
    mine->setCity("Portland, " + Cote);
    mine->setPhone("555-0100");
    editor.products()->SetManufacturer(editor.session, mine.get());
    std::unique_ptr<zrProductManufacturer> read;
    editor.products()->GetSessionManufacturer(editor.session, read);
    EXPECT_EQ(read->City(), "Portland, " + Cote);
    EXPECT_EQ(read->Phone(), "555-0100");
    // Saving the record leaves the fields that were not changed as they were.
    EXPECT_EQ(read->Manufacturer(), "Northwind Audio");

    // A copy of the editor's own record with only the id changed, so the refusal is due to whose
    // record it would overwrite.
    zrProductManufacturer other;
    other.Assign(mine.get());
    other.setManufacturerID(Kestrel);
    EXPECT_THROW(editor.products()->SetManufacturer(editor.session, &other), zrInsufficientPrivileges);
}

namespace {

// Vehicles come from the vehicle catalogue; tests that need them use those
// that exist (the demo associations, or the vehicle service's list).
std::vector<int> knownVehicles(CatalogueSession& admin)
{
    // A set, so that a vehicle shared by products is kept once and the result is in rising order.
    // The caller takes the first and the last, which differ whenever there are at least two.
    std::set<int> found;
    std::unique_ptr<zrProduct5Array> all;
    for (int manufacturer : {Northwind, Kestrel, CoteSignal}) {
        admin.products()->GetAllManufacturerProducts2(admin.session, manufacturer, all);
        for (const zrProduct5* p : *all) {
            std::unique_ptr<zrVehicleArray> vehicles;
            admin.products()->GetProductVehicles(admin.session, p->ProductID(), vehicles);
            for (const zrVehicle* v : *vehicles)
                found.insert(v->VehicleID());
        }
    }
    // The vehicle service is asked only when no demo product has a vehicle. The 36500 days reach
    // back about a hundred years, far enough to take in whatever has been created.
    if (found.empty()) {
        try {
            std::unique_ptr<zrVehicleArray> vehicles;
            CozrVehicleServices::Create(admin.client.message, admin.client.channel)
                ->GetCreatedVehicles(admin.session, 36500, vehicles);
            for (const zrVehicle* v : *vehicles)
                found.insert(v->VehicleID());
        } catch (const remoting::UnregisteredServerError&) {
            // the vehicle service does not list vehicles yet
        }
    }
    return std::vector<int>(found.begin(), found.end());
}

// The vehicles as a set, so a test does not depend on their order.
std::set<int> vehiclesOf(CatalogueSession& s, int productId)
{
    std::unique_ptr<zrVehicleArray> vehicles;
    s.products()->GetProductVehicles(s.session, productId, vehicles);
    std::set<int> out;
    for (const zrVehicle* v : *vehicles)
        out.insert(v->VehicleID());
    return out;
}

// The solutions one product has for one vehicle, in the server's order, which the tests compare.
// Empty both for a vehicle without solutions and for one that is not linked, so tests also ask
// vehiclesOf to tell the two apart.
std::vector<int> groupsOf(CatalogueSession& s, int vehicleId, int productId)
{
    std::unique_ptr<zrIntegerArray> groups;
    s.products()->GetVehicleProductGroups(s.session, vehicleId, productId, groups);
    return ids(groups.get());
}

} // namespace

TEST_F(ProductServiceTest, AssociationsNeedKnownVehiclesAndStoredProducts)
{
    auto editor = editorOf(*server);
    const int id = addProduct(editor, *newProduct("ASSOC-0"));
    zrVehicleProductGroup2Array rows;
    auto* row = rows.AddNew();
    row->setProductID(id);
    // A stored product with an unknown vehicle first. The same row is then given an unknown
    // product too, and each has to be refused.
    row->setVehicleId(987654321);
    row->setAttributeGroupID(-1);
    EXPECT_THROW(editor.products()->AddVehicleProductGroups2(editor.session, &rows), remoting::RemoteError);
    row->setProductID(987654321);
    EXPECT_THROW(editor.products()->AddVehicleProductGroups2(editor.session, &rows), remoting::RemoteError);
    // Neither of the refused calls left a link behind.
    EXPECT_TRUE(vehiclesOf(editor, id).empty());
    EXPECT_TRUE(groupsOf(editor, 1, id).empty());

    // A product without vehicles contributes nothing to a catalogue.
    zrIntegerArray productIds;
    productIds.Add(id);
    std::unique_ptr<zrCatalogVehicleProductsArray> catalog;
    editor.products()->GetProductCatalog(editor.session, &productIds, catalog);
    EXPECT_EQ(catalog->Count(), 0);

    std::unique_ptr<zrProduct6Array> unmatched;
    editor.products()->GetUnmatchedManufacturerProducts(editor.session, Northwind, unmatched);
    // The product is not universal and has no vehicle, which is what makes it unmatched.
    EXPECT_TRUE(partNumbers(*unmatched).count("ASSOC-0"));
}

TEST_F(ProductServiceTest, VehiclesAndSolutionsOfAProduct)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    const auto vehicles = knownVehicles(admin);
    // Without any vehicle there is nothing to link, so the test is skipped and not failed.
    if (vehicles.empty())
        GTEST_SKIP() << "the catalogue has no vehicles yet";
    const int v1 = vehicles.front();
    const int v2 = vehicles.back(); // the same vehicle when there is only one
    const int p = addProduct(editor, *newProduct("ASSOC-P"));
    const int q = addProduct(editor, *newProduct("ASSOC-Q"));

    // Sends the rows as vehicle, product and solution, all in one call. A solution of -1 links the
    // vehicle alone.
    auto add = [&](std::initializer_list<std::tuple<int, int, int>> list) {
        zrVehicleProductGroup2Array rows;
        for (const auto& [vehicle, product, group] : list) {
            auto* row = rows.AddNew();
            row->setVehicleId(vehicle);
            row->setProductID(product);
            row->setAttributeGroupID(group);
        }
        editor.products()->AddVehicleProductGroups2(editor.session, &rows);
    };
    // The caller owns the array. Used as pairs(...).get() within a call, it lives until that call
    // has returned.
    auto pairs = [](std::initializer_list<std::pair<int, int>> list) {
        auto out = std::make_unique<zrVehicleProductArray>();
        for (const auto& [vehicle, product] : list) {
            auto* pair = out->AddNew();
            pair->setVehicleId(vehicle);
            pair->setProductId(product);
        }
        return out;
    };

    // Added without a solution, then given two.
    add({{v1, p, -1}, {v2, p, -1}});
    // A set written with v1 and v2 shrinks to one element when they are the same vehicle, so these
    // checks hold in both cases.
    EXPECT_EQ(vehiclesOf(editor, p), (std::set<int>{v1, v2}));
    EXPECT_TRUE(groupsOf(editor, v1, p).empty());
    add({{v1, p, RadioSolution}, {v1, p, AmplifierSolution}});
    EXPECT_EQ(groupsOf(editor, v1, p), (std::vector<int>{RadioSolution, AmplifierSolution}));
    add({{v1, p, -1}}); // adding the vehicle again keeps its solutions
    EXPECT_EQ(groupsOf(editor, v1, p).size(), 2u);

    // Another product takes over the vehicles and the solutions.
    zrProduct5Array targets;
    targets.AddNew()->setProductID(q);
    // Copies the links and solutions of p to the products in the list. They are q's own from then
    // on: removing p's vehicle at the end leaves q's in place.
    editor.products()->AddVehicleProductsByProduct2(editor.session, p, &targets);
    EXPECT_EQ(vehiclesOf(editor, q), (std::set<int>{v1, v2}));
    EXPECT_EQ(groupsOf(editor, v1, q), (std::vector<int>{RadioSolution, AmplifierSolution}));

    // Replacing clears and adds in one go; an add that fails leaves the
    // solutions as they were, not cleared.
    auto groups = [](std::initializer_list<std::tuple<int, int, int>> list) {
        auto rows = std::make_unique<zrVehicleProductGroup2Array>();
        for (const auto& [vehicle, product, group] : list) {
            auto* row = rows->AddNew();
            row->setVehicleId(vehicle);
            row->setProductID(product);
            row->setAttributeGroupID(group);
        }
        return rows;
    };
    editor.products()->ReplaceVehicleProductGroups(editor.session, pairs({{v1, p}}).get(),
                                                   groups({{v1, p, AmplifierSolution}}).get());
    EXPECT_EQ(groupsOf(editor, v1, p), (std::vector<int>{AmplifierSolution}));
    // The first row is acceptable and the second, with solution 0, is not. By then the old
    // solutions would have been cleared and the first one stored, so the check below needs the
    // whole call to be undone.
    EXPECT_THROW(editor.products()->ReplaceVehicleProductGroups(editor.session, pairs({{v1, p}}).get(),
                                                                groups({{v1, p, RadioSolution}, {v1, p, 0}}).get()),
                 remoting::RemoteError);
    EXPECT_EQ(groupsOf(editor, v1, p), (std::vector<int>{AmplifierSolution})) << "nothing was cleared";
    editor.products()->ReplaceVehicleProductGroups(editor.session, pairs({{v1, p}}).get(),
                                                   groups({{v1, p, RadioSolution}, {v1, p, AmplifierSolution}}).get());
    EXPECT_EQ(groupsOf(editor, v1, p), (std::vector<int>{RadioSolution, AmplifierSolution}));

    // Solutions applied by an editor that still lists a vehicle another one
    // removed from the product meanwhile do not bring the vehicle back.
    editor.products()->RemoveVehicleProducts2(editor.session, pairs({{v1, q}}).get());
    // The vehicle was just taken from q. The pair to replace and the new solution both name it, as
    // an editor with an outdated list would send them.
    try {
        editor.products()->ReplaceVehicleProductGroups(editor.session, pairs({{v1, q}}).get(),
                                                       groups({{v1, q, RadioSolution}}).get());
        ADD_FAILURE() << "solutions of a vehicle the product no longer has were applied";
    } catch (const zrConflict& e) {
        EXPECT_EQ(e.Reason(), "VehicleRemoved");
        EXPECT_EQ(e.VehicleId(), v1);
        EXPECT_EQ(e.ProductId(), q);
        // Named as the user knows them: part number; year, make and model.
        EXPECT_FALSE(e.PartNumber().empty());
        // The number shown must be the part number and not the id printed as text.
        EXPECT_NE(e.PartNumber(), std::to_string(q));
        EXPECT_NE(std::string(e.what()).find("The vehicle " + e.Vehicle() + " is no longer associated with the "
                                             "product " + e.PartNumber()),
                  std::string::npos)
            << e.what();
    }
    // Refusing is not enough: the link must not have been made again on the way.
    EXPECT_FALSE(vehiclesOf(editor, q).count(v1));
    EXPECT_TRUE(groupsOf(editor, v1, q).empty());
    add({{v1, q, RadioSolution}, {v1, q, AmplifierSolution}}); // as before, for what follows

    // The checked replace stores only over what the client loaded (-1 alone
    // for none); pairs it does not name are replaced unchecked. A refusal
    // stores nothing, of any pair.
    if (v1 != v2) {
        using Rows = std::vector<std::tuple<int, int, int>>;
        // Does the same as `groups` above, but takes a vector, because the rows of the steps are
        // kept in a table.
        const auto rowsOf = [](const Rows& list) {
            auto rows = std::make_unique<zrVehicleProductGroup2Array>();
            for (const auto& [vehicle, product, group] : list) {
                auto* row = rows->AddNew();
                row->setVehicleId(vehicle);
                row->setProductID(product);
                row->setAttributeGroupID(group);
            }
            return rows;
        };
        // The steps build on each other, so their order matters. The first leaves one solution on
        // each vehicle, and v2 is not checked there because its pair is not among the loaded ones.
        // The second and third are refused and have to leave exactly that. The fourth names only
        // v2, so v1 is cleared unchecked. The fifth starts from none on either.
        const struct {
            const char* why;
            Rows loaded, sent;
            std::string refused; // the conflict's code; empty: stored
            std::vector<int> v1After, v2After;
        } steps[] = {
            {"loaded as stored", {{v1, q, RadioSolution}, {v1, q, AmplifierSolution}},
             {{v1, q, RadioSolution}, {v2, q, AmplifierSolution}}, "", {RadioSolution}, {AmplifierSolution}},
            {"loaded before that replace", {{v1, q, RadioSolution}, {v1, q, AmplifierSolution}},
             {{v1, q, AmplifierSolution}}, "SolutionsChanged", {RadioSolution}, {AmplifierSolution}},
            {"loaded without solutions, stored with one", {{v1, q, RadioSolution}, {v2, q, -1}},
             {}, "SolutionsChanged", {RadioSolution}, {AmplifierSolution}},
            {"only one pair loaded", {{v2, q, AmplifierSolution}}, {}, "", {}, {}},
            {"none loaded, none stored", {{v1, q, -1}, {v2, q, -1}}, {{v1, q, AmplifierSolution}}, "",
             {AmplifierSolution}, {}},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.why);
            // Stays empty when nothing is thrown, which is how a step that is expected to be
            // stored is recognised.
            std::string refused;
            try {
                editor.products()->ReplaceVehicleProductGroups2(editor.session, pairs({{v1, q}, {v2, q}}).get(),
                                                                rowsOf(step.loaded).get(), rowsOf(step.sent).get());
            } catch (const zrConflict& e) {
                refused = e.Reason();
                EXPECT_EQ(e.ProductId(), q);
                EXPECT_NE(std::string(e.what()).find(e.PartNumber() + " for the vehicle " + e.Vehicle()),
                          std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(refused, step.refused);
            EXPECT_EQ(groupsOf(editor, v1, q), step.v1After);
            EXPECT_EQ(groupsOf(editor, v2, q), step.v2After);
            // Emptying a vehicle's solutions does not unlink it, so both vehicles stay with the
            // product after each step.
            EXPECT_EQ(vehiclesOf(editor, q), (std::set<int>{v1, v2}));
        }
        // After the last step v1 has only one solution, so it is given both again, as it had
        // before the steps.
        add({{v1, q, RadioSolution}, {v1, q, AmplifierSolution}});
    }

    // Clearing keeps the vehicle without solutions.
    editor.products()->ClearVehicleProductGroups2(editor.session, pairs({{v1, p}}).get());
    EXPECT_TRUE(groupsOf(editor, v1, p).empty());
    EXPECT_EQ(vehiclesOf(editor, p), (std::set<int>{v1, v2}));

    // One catalogue entry per vehicle, listing the given products that fit it.
    zrIntegerArray both;
    both.Add(p);
    both.Add(q);
    std::unique_ptr<zrCatalogVehicleProductsArray> catalog;
    editor.products()->GetProductCatalog(editor.session, &both, catalog);
    // One entry for each different vehicle, so one when v1 and v2 are the same.
    ASSERT_EQ(catalog->Count(), int(std::set<int>{v1, v2}.size()));
    for (const zrCatalogVehicleProducts* entry : *catalog) {
        EXPECT_FALSE(entry->Vehicle()->Make().empty());
        EXPECT_GT(std::atoi(entry->Vehicle()->Year().c_str()), 1900);
        EXPECT_TRUE(entry->Vehicle()->SteeringSide() == "Left" || entry->Vehicle()->SteeringSide() == "Right");
        // Both products are linked to each vehicle at this point: clearing p's solutions above did
        // not take its vehicle away. They come in the order in which their ids were given.
        ASSERT_EQ(entry->Products()->Count(), 2);
        EXPECT_EQ(entry->Products()->GetItems(0)->PartNumber(), "ASSOC-P");
        EXPECT_EQ(entry->Products()->GetItems(1)->ProductId(), q);
    }

    // Removing the association takes the vehicle away.
    editor.products()->RemoveVehicleProducts2(editor.session, pairs({{v2, p}}).get());
    // With a single vehicle the removal took the only link, so p is left with none.
    if (v2 != v1) {
        EXPECT_EQ(vehiclesOf(editor, p), (std::set<int>{v1}));
    } else {
        EXPECT_TRUE(vehiclesOf(editor, p).empty());
    }
    EXPECT_EQ(vehiclesOf(editor, q), (std::set<int>{v1, v2}));

    // Another manufacturer's editor sees none of it.
    const int alarm = demoProduct(admin, Kestrel, "KE-AL200");
    zrVehicleProductGroup2Array foreign;
    auto* row = foreign.AddNew();
    // The vehicle is a known one, so the refusal can only come from the product's manufacturer.
    row->setVehicleId(v1);
    row->setProductID(alarm);
    row->setAttributeGroupID(-1);
    EXPECT_THROW(editor.products()->AddVehicleProductGroups2(editor.session, &foreign), zrInsufficientPrivileges);
}

namespace {

// A reply of several compression blocks: a description that compresses little.
std::string longDescription()
{
    return letters(1200000, 11);
}

// The sealed GetProduct2 request, as the editor sends it.
std::string getProductRequest(CatalogueSession& s, int id)
{
    // The operation's description tells how each parameter is encoded. The first two are the
    // session and the product's id; the third is the result, which the test below reads from the
    // reply.
    const auto ref = remoting::findOperation(contracts::services(), "zrProducts", "zrProductServices", "GetProduct2");
    remoting::BinaryMessage m;
    // The envelope is added before anything is written and the message finalized after the last
    // value. Only then do its data hold the sealed request.
    m.addEnvelope(ServerClient::envelope());
    m.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetProduct2");
    const int32_t product = id;
    m.writeValue(ref.operation->params[0], &s.session);
    m.writeValue(ref.operation->params[1], &product);
    m.finalize();
    return std::string(m.data().begin(), m.data().end());
}

// Posts with HTTP/1.0 over a plain socket and answers everything the server
// sends before it closes.
std::string postHttp10(int port, const std::string& body)
{
    // Stands in for a client that can't take a chunked reply. The answer is the raw text, head and
    // body, and stays empty when no connection can be made.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Without a limit, a server that never closes the connection would hang the test; this way
        // recv gives up after ten seconds.
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = "POST /BIN HTTP/1.0\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        // send may take only part of the request, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the server into an error value; the signal
        // would end the whole test process.
        for (size_t at = 0; at < request.size();) {
            const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        char buffer[65536];
        // Zero means that the server has closed the connection, a negative value an error or the
        // time limit. Both end the reading, and what has arrived so far is answered.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(n));
    }
    if (fd >= 0)
        ::close(fd);
    return answer;
}

} // namespace

TEST_F(ProductServiceTest, ALongReplyIsStreamedToClientsThatTakeChunksAndSentWholeToOthers)
{
    auto editor = editorOf(*server);
    auto p = newProduct("STREAM-1");
    p->setLargeDescription(longDescription());
    const int id = addProduct(editor, *p);
    ASSERT_GT(id, 0);

    // Through the editor's channel, which opens the segments as they arrive.
    const auto read = getProduct(editor, id);
    ASSERT_TRUE(read);
    // Compared with EXPECT_TRUE so that a failure does not print two texts of more than a million
    // characters.
    EXPECT_TRUE(read->LargeDescription() == p->LargeDescription());

    const std::string request = getProductRequest(editor, id);
    httplib::Client http("127.0.0.1", server->port());
    const auto chunked = http.Post("/BIN", request, "application/octet-stream");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 200);
    // A chunked reply goes out before its length is known, so it can't carry a Content-Length as
    // well.
    EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(chunked->has_header("Content-Length"));

    const std::string whole = postHttp10(server->port(), getProductRequest(editor, id));
    const size_t headEnd = whole.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << whole.substr(0, 200);
    const std::string head = whole.substr(0, headEnd);
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    // The stated length has to be that of the body: all that arrived, less the head and the four
    // bytes of the blank line after it.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(whole.size() - headEnd - 4)), std::string::npos) << head;

    // A streamed reply read from a whole buffer, and a whole one, alike.
    for (const bool streamed : {true, false}) {
        const std::string body = streamed ? chunked->body : whole.substr(headEnd + 4);
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        const std::vector<uint8_t> bytes(body.begin(), body.end());
        // Whether the body is a stream of segments can be told from its bytes alone, so the
        // receiver does not need the HTTP headers for it.
        EXPECT_EQ(remoting::isSealedStream(bytes), streamed);
        remoting::BinaryMessage reply;
        reply.addEnvelope(ServerClient::envelope());
        // The envelope has to be in place before loading, since the body arrives sealed. The same
        // call takes both forms.
        reply.load(bytes);
        const auto ref = remoting::findOperation(contracts::services(), "zrProducts", "zrProductServices", "GetProduct2");
        const auto product = reply.readObject(ref.operation->params[2]);
        ASSERT_TRUE(product);
        EXPECT_TRUE(static_cast<const zrProduct10&>(*product).LargeDescription() == p->LargeDescription());
    }
}

// A list long enough to leave in blocks while it is still being written
// arrives whole, every product with its nested lists as it was stored.
TEST_F(ProductServiceTest, ALongListArrivesWholeWhileTheServerStillWritesIt)
{
    auto editor = editorOf(*server);
    // Kept by id, because the server's list has an order of its own and also holds other products.
    std::map<int, std::unique_ptr<zrProduct13>> added;
    for (int i = 0; i < 40; ++i) {
        auto p = newProduct("LONG-LIST-" + std::to_string(i));
        // Each product gets a different stretch with a length of its own, 40000 for the first and
        // 40039 for the last, so a text attached to the wrong product does not pass. The last
        // stretch ends at 820039, within the 1200000 characters.
        p->setLargeDescription(longDescription().substr(size_t(i) * 20000, 40000 + size_t(i)));
        p->setApplicationNotes(i % 2 ? "" : "Boats only");
        // Zero to three sizes on top of the one newProduct adds, so nested lists of one to four
        // entries follow each other in the stream.
        for (int k = 0; k < i % 4; ++k) {
            auto* size = p->Sizes()->AddNew();
            size->setSizeType("Type " + std::to_string(k));
            size->setSize(std::to_string(k) + " in");
        }
        const int id = addProduct(editor, *p);
        ASSERT_GT(id, 0);
        added[id] = std::move(p);
    }

    std::unique_ptr<zrProduct13Array> list;
    editor.products()->GetManufacturerProducts8(editor.session, Coaxial, Northwind, list);
    ASSERT_TRUE(list);
    size_t found = 0;
    for (const zrProduct13* p : *list) {
        const auto it = added.find(p->ProductID());
        // Other products of the category, from the demo catalogue or from earlier tests, are
        // passed over.
        if (it == added.end())
            continue;
        ++found;
        const zrProduct13& stored = *it->second;
        SCOPED_TRACE(stored.PartNumber());
        EXPECT_EQ(p->PartNumber(), stored.PartNumber());
        EXPECT_TRUE(p->LargeDescription() == stored.LargeDescription());
        EXPECT_EQ(p->ApplicationNotes(), stored.ApplicationNotes());
        ASSERT_EQ(p->Sizes()->Count(), stored.Sizes()->Count());
        for (int k = 0; k < p->Sizes()->Count(); ++k)
            EXPECT_EQ(p->Sizes()->GetItems(k)->Size(), stored.Sizes()->GetItems(k)->Size());
        ASSERT_EQ(p->Specs()->Count(), 1);
        EXPECT_EQ(p->Specs()->GetItems(0)->ProductSpec(), stored.Specs()->GetItems(0)->ProductSpec());
        ASSERT_EQ(p->AttributeValues()->Count(), 1);
        EXPECT_EQ(p->AttributeValues()->GetItems(0)->AttributeValue(), "4 ohm");
    }
    // Each product found was counted once, so the sum shows both a missing product and one that
    // came twice.
    EXPECT_EQ(found, added.size());
}
