// The remote operations and caches against the real server with its demo
// catalogue, logged in as the demo editor of "Northwind Audio" through the
// login seam, as the running program is.
#include "AppDataTestSupport.h"

#include "ServerProcess.h"

#include "attributes/AttributeStructure.h"
#include "session/TzrSessionManager.h"
#include "trees/CategoryList.h"
#include "trees/VehicleList.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QFile>

#include <httplib.h>

#include <sstream>

using testsupport::Harness;

namespace {

constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

// The envelope is created on the first call and then shared by all fixtures. It is built from the
// server's own password, as both ends must use the same one to read each other's messages.
std::shared_ptr<remoting::Envelope> serverEnvelope()
{
    static auto shared = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
    return shared;
}

// One server process serves the whole suite, while each test gets its own application data and a
// reset server. The tests check results as well as the server's log of operations, which shows
// whether a value came from a cache or over the wire.
class RealServerTest : public testing::Test {
protected:
    // Runs before the first fixture is constructed, which the constructor relies on when it asks
    // the server for its URL.
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    RealServerTest() : harness_({"/local", QString::fromStdString(server->url())}, serverEnvelope())
    {
        // The factory has to be set before SetUp makes the application data. It captures this
        // fixture so that Tables can report back to it.
        harness_.options.createDataTables = [this](TApplicationData&) {
            return std::make_unique<Tables>(*this);
        };
    }

    void SetUp() override
    {
        // The reset comes first so that the call log starts empty and nothing saved by an earlier
        // test is seen.
        hook("/_test/reset");
        data = harness_.make();
        ASSERT_TRUE(data->ConnectionOk());
        // The login is installed here, not performed; it happens when the module calls the handler
        // before using a session.
        data->SetBeforeSessionHandler([](TApplicationData& module) {
            module.GetSessionManager().Login(ApplicationGuid, "editor", ServerProcess::EditorPassword);
        });
        // The start-up check went to the server in use.
        ASSERT_EQ(harness_.probe->attempts.size(), 1u);
        EXPECT_EQ(harness_.probe->attempts[0].host, "127.0.0.1");
        EXPECT_EQ(harness_.probe->attempts[0].port, server->port());
    }

    // Logged off while the fixture it reports to is whole.
    void TearDown() override { data.reset(); }

    // Only the call log is read with GET; the other paths are posted to. A request that gets no
    // response yields an empty string, which calls() would show as an empty log.
    static std::string hook(const std::string& path, const std::string& body = {})
    {
        httplib::Client http("127.0.0.1", server->port());
        auto res = path == "/_test/calls" ? http.Get(path) : http.Post(path, body, "text/plain");
        return res ? res->body : std::string();
    }

    // The operations the server saw since the last reset, without the login.
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        std::istringstream lines(hook("/_test/calls"));
        for (std::string line; std::getline(lines, line);) {
            // A log line starts with "Service.Operation", up to the first space. A line with no
            // space is taken whole, since substr accepts npos as its length.
            std::string operation = line.substr(0, line.find(' '));
            // The login is dropped so that expected lists name just what the test caused. The
            // service prefix goes too; without a dot, npos + 1 wraps to 0 and the whole name is
            // kept.
            if (operation != "zrUserServices.Login25")
                out.push_back(operation.substr(operation.find('.') + 1));
        }
        return out;
    }

    // Fetches the log anew, so the count covers everything up to this moment.
    static size_t count(const std::string& operation)
    {
        const auto all = calls();
        return size_t(std::count(all.begin(), all.end(), operation));
    }

    // A product of the editor's manufacturer that is not stored yet.
    std::unique_ptr<zrProduct13> newProduct(const std::string& partNumber)
    {
        auto product = std::make_unique<zrProduct13>();
        // The id -1 marks the product as not stored; SaveProduct then adds it and puts the id
        // given by the server in its place.
        product->setProductID(-1);
        // The first use of GetManufacturer in a test costs a server call, which then appears in
        // the log.
        product->setManufacturerID(data->GetManufacturer().ManufacturerID());
        product->setCategoryID(3);
        product->setPartNumber(partNumber);
        product->setDescription("Test product " + partNumber);
        product->setActive(true);
        return product;
    }

    // The id can be read from the local object because SaveProduct writes it back. Each use also
    // adds an entry to details.
    int32_t storedProduct(const std::string& partNumber)
    {
        auto product = newProduct(partNumber);
        data->SaveProduct(*product, nullptr, nullptr);
        return product->ProductID();
    }

    // A vehicle that demo product 13 ("NW-HU700BT") fits.
    int32_t someVehicle()
    {
        // This replaces the list in ProductVehicles(), so a caller must load its own list again
        // afterwards.
        data->LoadProductVehicles(13);
        EXPECT_GT(data->ProductVehicles()->Count(), 0);
        return data->ProductVehicles()->GetItems(0)->VehicleID();
    }

    // Stands in for the data tables and records each request to save details together with the
    // last operation the server had seen. That makes the order testable: the product must be
    // stored, and so have its id, before its details are saved.
    struct Tables : appdata::DataTableModule {
        explicit Tables(RealServerTest& test) : test(test) {}
        void SaveProductDetails(int32_t productId) override
        {
            // The product itself is on the server by now.
            const auto seen = test.calls();
            test.details.push_back({productId, seen.empty() ? std::string() : seen.back()});
        }
        RealServerTest& test;
    };

    static ServerProcess* server;
    Harness harness_;

public:
    std::unique_ptr<TApplicationData> data;
    std::vector<std::pair<int32_t, std::string>> details; // product id, last operation the server saw
};

ServerProcess* RealServerTest::server = nullptr;

} // namespace

// Equal addresses show that the same object is handed out again, and the call log at the end shows
// that no second request was made for it.
TEST_F(RealServerTest, CachesAreFetchedOnce)
{
    zrProductManufacturer& manufacturer = data->GetManufacturer();
    EXPECT_EQ(manufacturer.Manufacturer(), "Northwind Audio");
    EXPECT_EQ(&data->GetManufacturer(), &manufacturer);

    zrProductManufacturer2Array& manufacturers = data->GetAllManufacturers();
    ASSERT_EQ(manufacturers.Count(), 1); // the editor sees only its own
    EXPECT_EQ(manufacturers[0]->ManufacturerID(), manufacturer.ManufacturerID());
    EXPECT_EQ(&data->GetAllManufacturers(), &manufacturers);

    zrSizeTypeArray& sizeTypes = data->GetSizeTypes();
    ASSERT_EQ(sizeTypes.Count(), 4);
    EXPECT_EQ(sizeTypes[0]->SizeType(), "Speaker Size");
    EXPECT_EQ(sizeTypes[0]->Values()->Count(), 9);
    EXPECT_EQ(&data->GetSizeTypes(), &sizeTypes);

    // No server call is made for these two: neither appears in the log below. Their contents are
    // loaded separately.
    EXPECT_EQ(&data->GetCategories(), &data->GetCategories());
    EXPECT_EQ(&data->GetVehicleList(), &data->GetVehicleList());

    attributes::TzrAttributeStructure& structure = data->GetAttributeStructure();
    // Explicit loads after the first access must not fetch again; together with the two getters
    // they account for a single GetMultipleStructures.
    data->LoadAttributeStructure();
    data->LoadAttributeStructure();
    EXPECT_EQ(&data->GetAttributeStructure(), &structure);
    EXPECT_GT(structure.Categories().GetCategory(0).Categories().Count(), 0);

    // The complete log in order, so an unexpected extra request fails the test as well as a
    // missing one.
    EXPECT_EQ(calls(), (std::vector<std::string>{"GetSessionManufacturer", "GetAllProductManufacturers2",
                                                 "GetSizeTypes", "GetMultipleStructures"}));
}

TEST_F(RealServerTest, TreesLoadThroughTheSession)
{
    data->RefreshCategories();
    // The preset text shows what the lookup does with an unknown id: it leaves the caller's string
    // alone, as 9999 proves below.
    QString name = "unknown";
    data->GetCategoryName(17, name);
    EXPECT_EQ(name, "Radio Harnesses");
    name = "unknown";
    data->GetCategoryName(9999, name);
    EXPECT_EQ(name, "unknown");

    TpvxMakeList& makes = data->GetVehicleList().Makes();
    // Getting the list is not enough; the makes are requested by this Load.
    makes.Load();
    EXPECT_GT(makes.Count(), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"GetProductCategories", "GetVehicleMakes2"}));
}

TEST_F(RealServerTest, ProductListsAndLookups)
{
    data->LoadManufacturerProducts(3);
    ASSERT_NE(data->Products(), nullptr);
    ASSERT_GT(data->Products()->Count(), 0);
    bool found = false;
    for (const zrProduct13* product : *data->Products()) {
        EXPECT_EQ(product->ManufacturerID(), data->GetManufacturer().ManufacturerID());
        // The leading zeros count: part numbers are text, and "00123" must not turn into 123 on
        // the way.
        found = found || product->PartNumber() == "00123";
    }
    EXPECT_TRUE(found);

    const auto product = data->GetProduct(1);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->PartNumber(), "00123");
    // Another manufacturer's product and one that does not exist come back as none.
    EXPECT_EQ(data->GetProduct(27), nullptr);
    EXPECT_EQ(data->GetProduct(99999), nullptr);

    // "AB/12" exists for two manufacturers; the editor's is product 2.
    const auto byPart = data->FindProductByPartNumber("AB/12");
    ASSERT_NE(byPart, nullptr);
    EXPECT_EQ(byPart->ProductID(), 2);
    // The part number filter does not reach beyond the editor's manufacturer, and a miss is a null
    // result, not an exception.
    EXPECT_EQ(data->FindProductByPartNumber("KE-RS300"), nullptr);
    EXPECT_EQ(data->FindProductByPartNumber("NO-SUCH-PART"), nullptr);

    // Category -1 empties the list without asking the server. The count stays at the one request
    // made for category 3.
    data->LoadManufacturerProducts(-1);
    EXPECT_EQ(data->Products(), nullptr);
    EXPECT_EQ(count("GetManufacturerProducts8"), 1u);
}

TEST_F(RealServerTest, DocumentsAreDownloadedIntoTheFolder)
{
    QTemporaryDir root;
    // Neither folder exists yet; the download has to create it.
    const QString images = root.filePath("Images/"), documents = root.filePath("Documents/");
    ASSERT_TRUE(data->DownloadDocument(dtProductImage, "1.jpg", images));
    QFile picture(images + "1.jpg");
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    // FF D8 is the start of a JPEG file, so this checks for picture data and not an error text
    // stored under the picture's name.
    EXPECT_TRUE(picture.readAll().startsWith("\xFF\xD8"));

    ASSERT_TRUE(data->DownloadDocument(dtProductDocument, "1.pdf", documents));
    QFile pdf(documents + "1.pdf");
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF"));

    // Another manufacturer's picture, and one that does not exist.
    EXPECT_FALSE(data->DownloadDocument(dtProductImage, "27.jpg", images));
    EXPECT_FALSE(data->DownloadDocument(dtProductImage, "no-such.jpg", images));
    // A refused download must not leave an empty or partial file behind.
    EXPECT_FALSE(QFile::exists(images + "27.jpg"));
}

TEST_F(RealServerTest, ProductSaveAddsThenChangesAndReadsBack)
{
    // Just enough to pass as a picture, with the JPEG start and end markers around a few bytes.
    // The bytes are compared again after the download.
    const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 'p', 'i', 'c', 0xFF, 0xD9};
    const std::vector<uint8_t> pdf{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    auto product = newProduct("SAVE-SEQ-1");
    const remoting::BinaryStream picture(jpeg);
    // Without an instructions stream the stored product has no instructions name, as the read-back
    // shows.
    data->SaveProduct(*product, &picture, nullptr);

    const int32_t id = product->ProductID();
    ASSERT_GT(id, 0);
    ASSERT_EQ(details.size(), 1u);
    // The details were requested once, with the new id, and after AddProduct8 had reached the
    // server.
    EXPECT_EQ(details[0], std::make_pair(id, std::string("AddProduct8")));

    auto stored = data->GetProduct(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->PartNumber(), "SAVE-SEQ-1");
    EXPECT_EQ(stored->Description(), "Test product SAVE-SEQ-1");
    EXPECT_EQ(stored->Instructions(), "");
    const QString imageName = QString::fromStdString(stored->Image());
    ASSERT_FALSE(imageName.isEmpty());

    // Changed, with instructions now and the picture left as it is.
    product->setDescription("Changed description");
    product->setLargeDescription("More words");
    const remoting::BinaryStream instructions(pdf);
    // The product now carries its id, so the same method changes it with SetProduct8. A null
    // stream means "leave as stored", not "remove": the image name stays the same below.
    data->SaveProduct(*product, nullptr, &instructions);
    EXPECT_EQ(product->ProductID(), id);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[1], std::make_pair(id, std::string("SetProduct8")));

    stored = data->GetProduct(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Description(), "Changed description");
    EXPECT_EQ(stored->Image(), imageName.toStdString());
    ASSERT_FALSE(stored->Instructions().empty());

    QTemporaryDir root;
    ASSERT_TRUE(data->DownloadDocument(dtProductImage, imageName, root.path()));
    QFile image(root.filePath(imageName));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    // The picture must come back unchanged byte for byte, even after the second save that did not
    // send it.
    EXPECT_EQ(image.readAll(), QByteArray(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size())));
    ASSERT_TRUE(data->DownloadDocument(dtProductDocument, QString::fromStdString(stored->Instructions()), root.path()));

    // Listed in its category, found by its part number.
    data->LoadManufacturerProducts(3);
    // IndexOf gives a position, so 0 or more means that the product is in the list.
    EXPECT_GE(data->Products()->IndexOf("ProductID", std::to_string(id), false), 0);
    const auto byPart = data->FindProductByPartNumber("SAVE-SEQ-1");
    ASSERT_NE(byPart, nullptr);
    EXPECT_EQ(byPart->ProductID(), id);
}

TEST_F(RealServerTest, VehicleAssociationsAndSolutions)
{
    const int32_t vehicle = someVehicle();
    // Both products are new and so fit no vehicles yet, which makes the counts below exact.
    const int32_t product = storedProduct("ASSOC-1");
    const int32_t follower = storedProduct("ASSOC-2");

    zrVehicleProductGroup2Array groups;
    auto group = std::make_unique<zrVehicleProductGroup2>();
    group->setVehicleId(vehicle);
    group->setProductID(product);
    group->setAttributeGroupID(3031);
    groups.Add(std::move(group));
    data->AddVehicleProductGroups(groups);

    // The leftover entry shows that the list is replaced by the result and not appended to.
    QStringList solutions{"stale"};
    data->GetVehicleProductGroups(vehicle, product, solutions);
    EXPECT_EQ(solutions, QStringList{"3031"});

    zrVehicleProductArray pairs;
    zrVehicleProduct* pair = pairs.AddNew();
    pair->setVehicleId(vehicle);
    pair->setProductId(product);
    // Clearing removes the solutions but keeps the vehicle on the product, hence the empty list
    // and the count of 1 that follow.
    data->ClearVehicleProductGroups(pairs);
    data->GetVehicleProductGroups(vehicle, product, solutions);
    EXPECT_TRUE(solutions.isEmpty());
    data->LoadProductVehicles(product);
    ASSERT_EQ(data->ProductVehicles()->Count(), 1);
    EXPECT_EQ(data->ProductVehicles()->GetItems(0)->VehicleID(), vehicle);

    // The follower takes the vehicles of demo product 13 with their solutions.
    zrProduct5Array followers;
    followers.AddNew()->setProductID(follower);
    data->AddVehicleProductsByProduct(13, followers);
    data->LoadProductVehicles(13);
    // The count is copied because the next load replaces the list that ProductVehicles() returns.
    const int fitsOf13 = data->ProductVehicles()->Count();
    data->LoadProductVehicles(follower);
    EXPECT_EQ(data->ProductVehicles()->Count(), fitsOf13);
    data->GetVehicleProductGroups(vehicle, follower, solutions);
    QStringList ofThirteen;
    data->GetVehicleProductGroups(vehicle, 13, ofThirteen);
    // The vehicle was taken from product 13, so both products have it and their solutions can be
    // compared directly.
    EXPECT_EQ(solutions, ofThirteen);

    // Unlike the clearing above, this takes away the association itself and leaves the product
    // without vehicles.
    data->RemoveVehicleProducts(pairs);
    data->LoadProductVehicles(product);
    EXPECT_EQ(data->ProductVehicles()->Count(), 0);
}

TEST_F(RealServerTest, DeletedProductsAreGone)
{
    const int32_t one = storedProduct("DEL-1");
    const int32_t two = storedProduct("DEL-2");
    const int32_t three = storedProduct("DEL-3");
    data->DeleteProduct(one);
    EXPECT_EQ(data->GetProduct(one), nullptr);
    // Deleting one product must leave the others in place, and the next step needs this one to
    // exist.
    ASSERT_NE(data->GetProduct(two), nullptr);

    zrIntegerArray ids;
    ids.Add(two);
    ids.Add(three);
    EXPECT_TRUE(data->DeleteProducts(ids));
    EXPECT_EQ(data->GetProduct(two), nullptr);
    EXPECT_EQ(data->GetProduct(three), nullptr);
    EXPECT_EQ(data->FindProductByPartNumber("DEL-3"), nullptr);
}

TEST_F(RealServerTest, ManufacturerChangeIsStoredAndCached)
{
    zrProductManufacturer& cached = data->GetManufacturer();
    zrProductManufacturer edited;
    // Edits a copy, so that the cached object can change only through SetManufacturer.
    edited.Assign(&cached);
    // A copy of the text, since the cached object is about to get the new city.
    const std::string oldCity = cached.City();
    edited.setCity("Salem");
    EXPECT_TRUE(data->SetManufacturer(edited));
    // The reference obtained at the start sees the new city, so the cached object is updated in
    // place and not replaced.
    EXPECT_EQ(cached.City(), "Salem");

    // Fetched anew, the server has it too.
    data->DropManufacturer();
    EXPECT_EQ(data->GetManufacturer().City(), "Salem");

    // Puts the original city back on the server.
    edited.setCity(oldCity);
    data->SetManufacturer(edited);
}

TEST_F(RealServerTest, ClosingLogsOff)
{
    // Any call that needs a session will do here: it brings about the login, without which there
    // would be nothing to log off from.
    data->GetManufacturer();
    ASSERT_TRUE(data->GetSessionManager().LoggedIn());
    // Destroying the module logs off. The reset in TearDown then finds an empty pointer and does
    // nothing.
    data.reset();
    EXPECT_EQ(calls(), (std::vector<std::string>{"GetSessionManufacturer", "Logoff"}));
}
