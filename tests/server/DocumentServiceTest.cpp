// The document service: stored pictures and PDFs by type and file name, or
// by id, against the real server and its demo catalogue.
#include "CatalogueSession.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>

namespace {

// Runs the two document calls, by type and name and by id, against one server process that the
// whole suite shares. Each test logs in afresh, but products and files that a test adds stay on
// the server for the tests after it, so added contents must differ from test to test. The small
// helpers turn the services' out parameters into return values. Since adding a product reports
// only the product's id, tests that need a document's id search for it by content as admin, then
// fetch it again under the role being tested.
struct DocumentServiceTest : testing::Test {
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
};

ServerProcess* DocumentServiceTest::server = nullptr;

// Keeps the call's answer and its stream apart, so that a test can check that "not found" also
// leaves no bytes.
struct Fetched {
    bool found;
    std::unique_ptr<remoting::BinaryStream> bytes;
};

Fetched byName(CatalogueSession& s, zrDocumentType type, const std::string& name)
{
    Fetched f;
    f.found = s.documents()->GetDocument(s.session, type, name, f.bytes);
    return f;
}

Fetched byId(CatalogueSession& s, int id)
{
    Fetched f;
    f.found = s.documents()->GetDocumentById(s.session, id, f.bytes);
    return f;
}

std::unique_ptr<zrProduct5> demoProduct(CatalogueSession& s, const std::string& partNumber)
{
    std::unique_ptr<zrProduct5Array> list;
    s.products()->GetProductsByPartNumber2(s.session, partNumber, list);
    // Checked before item 0 is read. It throws because gtest's ASSERT macros need a function
    // returning void.
    if (list->Count() == 0)
        throw std::runtime_error("no demo product " + partNumber);
    // The list goes out of scope on return, so the caller gets a copy of its own.
    auto copy = std::make_unique<zrProduct5>();
    copy->Assign(list->GetItems(0));
    return copy;
}

// The id of the stored document with these bytes, found by asking one id
// after the other (the service answers by id, not the other way round).
int documentIdOf(CatalogueSession& admin, const std::string& content)
{
    // Tries ids 1 to 999 and returns the first match, so the content must be unique; 0 means none,
    // which callers rule out with ASSERT_GT.
    for (int id = 1; id < 1000; ++id) {
        const auto f = byId(admin, id);
        if (f.found && f.bytes && f.bytes->toString() == content)
            return id;
    }
    return 0;
}

} // namespace

TEST_F(DocumentServiceTest, DemoProductFilesAreServedByTypeAndName)
{
    auto viewer = viewerOf(*server);
    const auto receiver = demoProduct(viewer, "NW-HU100");
    ASSERT_FALSE(receiver->Image().empty());
    ASSERT_FALSE(receiver->Instructions().empty());

    const auto picture = byName(viewer, dtProductImage, receiver->Image());
    ASSERT_TRUE(picture.found);
    ASSERT_TRUE(picture.bytes);
    const std::string jpeg = picture.bytes->toString();
    // Also guards size() - 2 below, which would wrap round on a shorter string and make substr
    // throw.
    ASSERT_GT(jpeg.size(), 4u);
    // A JPEG starts with the bytes FF D8 FF and ends with the marker FF D9, so both ends together
    // show that the file was not cut short.
    EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");

    const auto pdf = byName(viewer, dtProductDocument, receiver->Instructions());
    ASSERT_TRUE(pdf.found);
    const std::string text = pdf.bytes->toString();
    EXPECT_EQ(text.substr(0, 5), "%PDF-");
    // Searches the raw bytes, so the part number has to stand uncompressed in the PDF. It ties the
    // file to this product.
    EXPECT_NE(text.find("NW-HU100"), std::string::npos);
    EXPECT_NE(text.find("%%EOF"), std::string::npos);
}

TEST_F(DocumentServiceTest, NamesAreExactKeysNeverPaths)
{
    auto viewer = viewerOf(*server);
    const std::string image = demoProduct(viewer, "NW-HU100")->Image();
    // The first row is the control: it shows that the name is served as an image, so the next rows
    // fail only because the type or the spelling changed.
    const struct {
        zrDocumentType type;
        std::string name;
        bool found;
    } cases[] = {
        {dtProductImage, image, true},
        {dtProductDocument, image, false}, // the type is part of the key
        {dtVehicleImage, image, false},
        {dtProductImage, " " + image, false},
        {dtProductImage, "./" + image, false},
        {dtProductImage, "../catalogue.db", false},
        {dtProductImage, "/etc/passwd", false},
        {dtProductImage, "", false},
    };
    for (const auto& c : cases) {
        const auto f = byName(viewer, c.type, c.name);
        EXPECT_EQ(f.found, c.found) << c.type << " " << c.name;
        EXPECT_EQ(bool(f.bytes), c.found) << c.type << " " << c.name;
    }
}

TEST_F(DocumentServiceTest, DocumentsByIdAnswerTheSameBytes)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    const std::string content = "%PDF-1.4 only this product's instructions";
    const remoting::BinaryStream pdf(content.data(), content.size());
    zrProduct13 product;
    product.setProductID(-1);
    product.setPartNumber("DOC-BY-ID");
    product.setCategoryID(24);
    int32_t productId = 0;
    // The picture is null and the PDF follows it; productId receives the product's id, not the
    // document's.
    editor.products()->AddProduct8(editor.session, &product, nullptr, &pdf, productId);

    const int id = documentIdOf(admin, content);
    ASSERT_GT(id, 0);
    const auto f = byId(editor, id);
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.bytes->toString(), content);

    // 0 and -1 lie below the ids that documentIdOf tries, and 1 << 30 (1073741824) far above them.
    for (int unknown : {0, -1, 1 << 30}) {
        const auto none = byId(editor, unknown);
        EXPECT_FALSE(none.found) << unknown;
        EXPECT_FALSE(none.bytes) << unknown;
    }
}

TEST_F(DocumentServiceTest, AnotherManufacturersFilesAreNotServed)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    const auto alarm = demoProduct(admin, "KE-AL200");
    // The product added below is given the same manufacturer number, 3, so both halves test the
    // same boundary.
    ASSERT_EQ(alarm->ManufacturerID(), 3);
    ASSERT_FALSE(alarm->Image().empty());

    // Admin gets the file first, which proves that it exists: the editor's "not found" is then a
    // refusal, reported without an exception.
    EXPECT_TRUE(byName(admin, dtProductImage, alarm->Image()).found);
    const auto refused = byName(editor, dtProductImage, alarm->Image());
    EXPECT_FALSE(refused.found);
    EXPECT_FALSE(refused.bytes);

    // Nor by id.
    const std::string content = "Kestrel's own picture";
    const remoting::BinaryStream picture(content.data(), content.size());
    zrProduct13 product;
    product.setProductID(-1);
    product.setManufacturerID(3);
    product.setPartNumber("DOC-KESTREL");
    int32_t productId = 0;
    admin.products()->AddProduct8(admin.session, &product, &picture, nullptr, productId);
    const int id = documentIdOf(admin, content);
    ASSERT_GT(id, 0);
    EXPECT_FALSE(byId(editor, id).found);
    EXPECT_TRUE(byId(admin, id).found);
}

TEST_F(DocumentServiceTest, ASessionIsRequired)
{
    auto viewer = viewerOf(*server);
    std::unique_ptr<remoting::BinaryStream> bytes;
    // A well-formed id that no login here returned, passed in place of viewer.session; the call
    // must throw rather than answer "not found". The empty id below must do the same.
    EXPECT_THROW(viewer.documents()->GetDocument("{00000000-0000-0000-0000-000000000001}", dtProductImage, "1.jpg",
                                                 bytes),
                 remoting::SessionNotFoundError);
    EXPECT_THROW(viewer.documents()->GetDocumentById("", 1, bytes), remoting::SessionNotFoundError);
}
