// The remote operations against a server in this process, for the answers
// a proper server never gives (nothing where something was expected, a
// product without an id) and to see exactly what was sent.
#include "AppDataTestSupport.h"

#include "FakeServer.h"
#include "FullDisk.h"

#include "session/TzrSessionManager.h"

#include "zrCommon_Intf.h"
#include "zrDocuments_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Channel.h"
#include "remoting/Errors.h"
#include "remoting/ServerCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>
#include <span>

using testsupport::Harness;

namespace {

using Answer = std::function<void(remoting::ServerCall&)>;

// Runs a TApplicationData against a server in the same process. Each request the module sends
// through channel_ arrives in serve(), fake_ turns it into a ServerCall, and the handler set in
// the constructor logs the operation, keeps its parameters in lastCall and runs the entry of
// answers under that name. A test sets an answer, calls data, then reads log and lastCall. An
// operation without an entry gets a reply with nothing filled in, which several tests use on
// purpose.
class FakeServerTest : public testing::Test {
protected:
public:
    // A data-table module that knows nothing of the interface it is owned through.
    struct Tables {
        // Holds the fixture's log by reference, so the object must go before the log does. The
        // module owns it, and the fixture's destructor releases the module first.
        explicit Tables(std::vector<std::string>& log) : log(log) {}
        // Writes into the same log as the server's operations, so one sequence shows whether the
        // details came before or after the product was stored.
        void SaveProductDetails(int32_t productId) { log.push_back("details " + std::to_string(productId)); }
        std::vector<std::string>& log;
    };

protected:

    // The initialisers rely on the declaration order: envelope_ comes first because harness_
    // passes it on to the transport factory. The channel's lambda only keeps this pointer, so
    // fake_ may be built after it; nothing is served until the module makes a call.
    FakeServerTest()
        : envelope_(std::make_shared<remoting::AesEnvelope>("fake server test")),
          harness_({"/local", "http://127.0.0.1:9/BIN", "/NoInternetCheck"}, envelope_),
          channel_([this](std::span<const uint8_t> request) { return serve(request); })
    {
        // Has to be set before make(), which passes the options to the module's constructor.
        harness_.options.createDataTables = [this](TApplicationData&) {
            return std::make_unique<appdata::OwnedDataTableModule<Tables>>(std::make_unique<Tables>(log));
        };
        data = harness_.make();
        // From here on calls reach serve() and not the address on the command line. The module
        // gets only a pointer, so channel_ has to outlive it. A module made later in a test needs
        // this call again.
        data->GetSessionManager().UseChannel(&channel_);
        // The name is logged before the answer runs, so a call that ends in a fault is counted
        // too. Clearing lastCall means it describes one call only, and pointers taken from it are
        // good only until the next call.
        fake_.handle = [this](remoting::ServerCall& call) {
            const std::string operation = call.operation().name;
            log.push_back(operation);
            lastCall.clear();
            for (size_t i = 0; i < call.operation().params.size(); ++i) {
                // Objects and binary streams are moved out, not copied, so that a test can inspect
                // them after the call has ended and its parameters are gone.
                lastCall[call.operation().params[i].name] = std::move(call[i]);
                call[i] = {};
            }
            // Put the in-parameters back for the answer to read.
            for (size_t i = 0; i < call.operation().params.size(); ++i) {
                // Only the integer and the text are put back. An answer that needs an object or a
                // stream the module sent has to read it from lastCall, because its own parameter
                // is empty by then.
                remoting::Value& kept = lastCall[call.operation().params[i].name];
                call[i].integer = kept.integer;
                call[i].text = kept.text;
            }
            // The answer is looked up at the time of the call, so a test can replace or erase an
            // entry between two calls.
            if (const auto answer = answers.find(operation); answer != answers.end())
                answer->second(call);
        };
    }

    // The module logs off as it goes, which the log and answers must see.
    ~FakeServerTest() override { data.reset(); }

    // Plays the server's end of the wire: opens the request and seals the reply with the envelope
    // the harness gave to the transport factory, so both ends match.
    std::vector<uint8_t> serve(std::span<const uint8_t> request)
    {
        const std::vector<uint8_t> opened = envelope_->open(request);
        return envelope_->seal(fake_(opened));
    }

    // The manufacturer every test's session belongs to.
    static Answer manufacturer(int32_t id, const char* name = "Northwind Audio")
    {
        // Builds a new object for each call, since the call takes ownership of it and one answer
        // may be used repeatedly. The name is captured as a bare pointer: pass a literal, or a
        // string that outlives the answer.
        return [id, name](remoting::ServerCall& call) {
            auto m = std::make_unique<zrProductManufacturer>();
            m->setManufacturerID(id);
            m->setManufacturer(name);
            call.param("Manufacturer").object = std::move(m);
        };
    }

    static Answer fault(const char* message = "refused")
    {
        // The exception leaves the handler on the server's side; the tests expect it at the caller
        // as a remoting::Exception. The message is kept as a pointer, as in manufacturer().
        return [message](remoting::ServerCall&) { throw remoting::RemoteError(message); };
    }

    // Compares whole entries, so it serves for operation names and for lines such as "details 321"
    // alike.
    size_t count(const std::string& entry) const { return size_t(std::count(log.begin(), log.end(), entry)); }

    std::shared_ptr<remoting::Envelope> envelope_;
    Harness harness_;
    remoting::InProcessChannel channel_;
    FakeServer fake_;

public:
    // Declared before answers, lastCall and log, so by default it would be destroyed after them,
    // while its log-off still uses all three. That is why the destructor resets it by hand.
    std::unique_ptr<TApplicationData> data;
    // Keyed by the operation's exact name. An entry holding an empty function is still found and
    // called, so use erase() to get the reply with nothing in it.
    std::map<std::string, Answer> answers;
    std::map<std::string, remoting::Value> lastCall; // in-parameters of the last call, by name
    // Server operations and the data-table module's detail saves, in the order they happened.
    std::vector<std::string> log;
};

} // namespace

TEST_F(FakeServerTest, SessionManufacturerIsFetchedOnceAndNeverTakenAsAbsent)
{
    // No answer is set yet, so the server replies without a manufacturer. That has to be an error
    // and not an empty object.
    EXPECT_THROW(data->GetManufacturer(), appdata::AppDataError);
    // Nothing was cached, so the next use asks again.
    answers["GetSessionManufacturer"] = manufacturer(42);
    zrProductManufacturer& first = data->GetManufacturer();
    EXPECT_EQ(first.ManufacturerID(), 42);
    EXPECT_EQ(&data->GetManufacturer(), &first);
    // One request for the failed attempt and one for the successful one; the second
    // GetManufacturer() after that came from the cache.
    EXPECT_EQ(count("GetSessionManufacturer"), 2u);

    // A switch of user forgets it; the next use fetches the new one.
    data->DropManufacturer();
    answers["GetSessionManufacturer"] = manufacturer(7, "Kestrel");
    EXPECT_EQ(data->GetManufacturer().ManufacturerID(), 7);
    EXPECT_EQ(count("GetSessionManufacturer"), 3u);
}

TEST_F(FakeServerTest, TheManufacturerOfAnotherLoginIsNeverTakenForThisOnesAndIsAskedFor)
{
    std::string nextSession = "{11111111-2222-3333-4444-555555555555}";
    // Captures nextSession by reference, so that changing the string gives the next login a
    // different session id without a new answer.
    answers["Login25"] = [&nextSession](remoting::ServerCall& call) {
        auto result = std::make_unique<zrLoginResult19>();
        result->setSessionId(nextSession);
        result->setCanEdit(true);
        call.param("LoginResult").object = std::move(result);
        call.result().boolean = true;
    };
    session::TzrSessionManager& manager = data->GetSessionManager();
    manager.Login("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "editor", "pw");
    answers["GetSessionManufacturer"] = manufacturer(42);
    zrProductManufacturer& cached = data->GetManufacturer();
    EXPECT_EQ(cached.ManufacturerID(), 42);

    // Another user logs in (a switch of user): whether that user has a
    // manufacturer must be asked now, before the switch is accepted.
    nextSession = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
    manager.Login("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "other", "pw2");
    answers["GetSessionManufacturer"] = fault("No manufacturer for this user");
    // The cache still holds 42 from the first login. FetchManufacturer() must ask the server all
    // the same and pass on the refusal, which brings the count to two.
    EXPECT_THROW(data->FetchManufacturer(), remoting::Exception);
    EXPECT_EQ(count("GetSessionManufacturer"), 2u);

    answers["GetSessionManufacturer"] = manufacturer(7, "Kestrel");
    data->FetchManufacturer();
    EXPECT_EQ(count("GetSessionManufacturer"), 3u);
    // The new manufacturer is copied into the existing object. Code that kept a reference from
    // before the switch sees id 7 through it.
    EXPECT_EQ(&data->GetManufacturer(), &cached) << "references to it stay good";
    EXPECT_EQ(cached.ManufacturerID(), 7);
    EXPECT_EQ(count("GetSessionManufacturer"), 3u) << "fetched once per session";
}

// The server lost the session and the same user logged in again: the
// manufacturer an administrator switched to stays the one worked on.
TEST_F(FakeServerTest, TheSameUserLoggedInAgainKeepsTheManufacturerWorkedOn)
{
    std::string nextSession = "{11111111-2222-3333-4444-555555555555}";
    answers["Login25"] = [&nextSession](remoting::ServerCall& call) {
        auto result = std::make_unique<zrLoginResult19>();
        result->setSessionId(nextSession);
        result->setCanEdit(true);
        result->setCompanyId(1);
        call.param("LoginResult").object = std::move(result);
        call.result().boolean = true;
    };
    session::TzrSessionManager& manager = data->GetSessionManager();
    manager.Login("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "admin", "pw");
    answers["GetSessionManufacturer"] = manufacturer(1, "Central");
    EXPECT_EQ(data->GetManufacturer().ManufacturerID(), 1);
    zrProductManufacturer switched;
    switched.setManufacturerID(3);
    switched.setManufacturer("Kestrel");
    // Replaces the cached manufacturer locally. The server would still answer with id 1, so
    // finding 3 after the second login shows that nothing was fetched again.
    data->SelectManufacturer(switched);

    manager.Reset();
    nextSession = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";
    // The name differs from the first login only in case and must count as the same user.
    manager.Login("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "Admin", "pw");
    // Checked before GetManufacturer(), which would fetch a manufacturer if there were none and so
    // hide a cache that had been dropped.
    EXPECT_TRUE(data->HasCurrentManufacturer());
    EXPECT_EQ(data->GetManufacturer().ManufacturerID(), 3);
    EXPECT_EQ(count("GetSessionManufacturer"), 1u);
}

TEST_F(FakeServerTest, AnAttributeCacheThatCannotBeWrittenIsToldOnceAndTheStructureServes)
{
    answers["GetMultipleStructures"] = [](remoting::ServerCall& call) {
        call.param("Structures").object = std::make_unique<zrStructureResult>();
    };
    // A file where the cache's folder belongs.
    const QString blocker = data->GetDataFolder() + "Structure";
    // An earlier run may have left a real folder here, and a file cannot be created over it.
    QDir(blocker).removeRecursively();
    // The temporary QFile closes at the end of the statement and leaves an empty file behind, so
    // the cache folder of that name cannot be created.
    QFile(blocker).open(QIODevice::WriteOnly);
    EXPECT_NO_THROW(data->LoadAttributeStructure());
    // The second load has to be served from memory: one request and one message in total, although
    // nothing could be written to disk.
    EXPECT_NO_THROW(data->LoadAttributeStructure());
    QFile::remove(blocker);
    EXPECT_EQ(count("GetMultipleStructures"), 1u);
    ASSERT_EQ(harness_.prompter->shown.size(), 1u);
    EXPECT_EQ(harness_.prompter->shown[0].kind, "error");
    EXPECT_TRUE(harness_.prompter->shown[0].text.startsWith("The attribute structure cannot be kept"));
}

TEST_F(FakeServerTest, SetAndSelectManufacturerKeepTheCachedObject)
{
    answers["GetSessionManufacturer"] = manufacturer(42);
    zrProductManufacturer& cached = data->GetManufacturer();

    zrProductManufacturer edited;
    edited.Assign(&cached);
    edited.setCity("Portland");
    EXPECT_TRUE(data->SetManufacturer(edited));
    // lastCall owns the object, so this pointer is good only until the next call to the server
    // clears the map.
    const auto* sent = dynamic_cast<const zrProductManufacturer*>(lastCall["Manufacturer"].object.get());
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->City(), "Portland");
    EXPECT_EQ(sent->ManufacturerID(), 42);
    EXPECT_EQ(&data->GetManufacturer(), &cached);
    EXPECT_EQ(cached.City(), "Portland");

    // A refused store leaves the cache as it was.
    answers["SetManufacturer"] = fault();
    edited.setCity("Elsewhere");
    EXPECT_THROW(data->SetManufacturer(edited), remoting::Exception);
    // The fault came back before the cache was touched, so it still has the city from the last
    // store that succeeded, not "Elsewhere".
    EXPECT_EQ(cached.City(), "Portland");

    // Selecting sends nothing.
    const size_t sentSoFar = log.size();
    zrProductManufacturer other;
    other.setManufacturerID(3);
    data->SelectManufacturer(other);
    EXPECT_EQ(log.size(), sentSoFar);
    EXPECT_EQ(data->GetManufacturer().ManufacturerID(), 3);
    // Selecting overwrites the cached object in place, so its address stays the same here too.
    EXPECT_EQ(&data->GetManufacturer(), &cached);
}

// Company 1 switches by copying from the list: a manufacturer stored,
// switched away from and back to keeps what was stored, so that its next
// save does not write the old details back.
TEST_F(FakeServerTest, StoredManufacturerDetailsReachTheSwitchList)
{
    answers["GetSessionManufacturer"] = manufacturer(3, "Kestrel Electronics");
    answers["GetAllProductManufacturers2"] = [](remoting::ServerCall& call) {
        auto list = std::make_unique<zrProductManufacturer2Array>();
        // Item 0 is id 1 and item 1 is id 3, which the checks below rely on. std::pair deduces
        // const char* for both names, so literals of different lengths still give one element
        // type.
        for (const auto& [id, name] : {std::pair{1, "Catalogue Central"}, std::pair{3, "Kestrel Electronics"}}) {
            auto m = std::make_unique<zrProductManufacturer2>();
            m->setManufacturerID(id);
            m->setManufacturer(name);
            m->setPhone("416-555-0175");
            m->setFitGuide(true);
            list->Add(std::move(m));
        }
        call.param("Manufacturers").object = std::move(list);
    };
    // Fetched before the save, so that the list already exists when SetManufacturer() has to
    // update its entry.
    zrProductManufacturer2Array& all = data->GetAllManufacturers();
    zrProductManufacturer edited;
    edited.Assign(&data->GetManufacturer());
    edited.setManufacturer("Kestrel Electronics Ltd");
    edited.setPhone("555-123-4567");
    ASSERT_TRUE(data->SetManufacturer(edited));

    // Going to id 1 overwrites the cached manufacturer, so the new name and phone can only come
    // back from the list entry of id 3. Had the save changed the cache alone, the old
    // "416-555-0175" would return.
    data->SelectManufacturer(*all.GetItems(0));
    data->SelectManufacturer(*all.GetItems(1));
    EXPECT_EQ(data->GetManufacturer().Manufacturer(), "Kestrel Electronics Ltd");
    EXPECT_EQ(data->GetManufacturer().Phone(), "555-123-4567");
    // What the save does not carry stays, and the other entry is untouched.
    EXPECT_TRUE(all.GetItems(1)->FitGuide());
    EXPECT_EQ(all.GetItems(0)->Manufacturer(), "Catalogue Central");
    EXPECT_EQ(all.GetItems(0)->Phone(), "416-555-0175");
}

TEST_F(FakeServerTest, SelectManufacturerWithoutACacheCreatesIt)
{
    zrProductManufacturer chosen;
    chosen.setManufacturerID(5);
    chosen.setManufacturer("Chosen");
    data->SelectManufacturer(chosen);
    EXPECT_EQ(data->GetManufacturer().Manufacturer(), "Chosen");
    // Neither the selection nor the GetManufacturer() after it asked the server, since the chosen
    // manufacturer now fills the cache.
    EXPECT_TRUE(log.empty());
}

TEST_F(FakeServerTest, ListsWithoutAnAnswerAreEmptyAndFetchedOnce)
{
    EXPECT_EQ(data->GetAllManufacturers().Count(), 0);
    EXPECT_EQ(data->GetSizeTypes().Count(), 0);
    data->GetAllManufacturers();
    data->GetSizeTypes();
    // An empty list counts as fetched: the second round of calls adds nothing to the log.
    EXPECT_EQ(log, (std::vector<std::string>{"GetAllProductManufacturers2", "GetSizeTypes"}));
}

TEST_F(FakeServerTest, AFailedFetchIsTriedAgain)
{
    answers["GetSizeTypes"] = fault();
    EXPECT_THROW(data->GetSizeTypes(), remoting::Exception);
    answers["GetSizeTypes"] = [](remoting::ServerCall& call) {
        auto types = std::make_unique<zrSizeTypeArray>();
        types->Add(std::make_unique<zrSizeType>());
        call.param("SizeTypes").object = std::move(types);
    };
    EXPECT_EQ(data->GetSizeTypes().Count(), 1);
    // The refused call left no empty list in the cache, so the second use asked again and got one
    // entry.
    EXPECT_EQ(count("GetSizeTypes"), 2u);
}

TEST_F(FakeServerTest, ProductListFollowsTheCategoryLoaded)
{
    answers["GetSessionManufacturer"] = manufacturer(42);
    answers["GetManufacturerProducts8"] = [](remoting::ServerCall& call) {
        auto list = std::make_unique<zrProduct13Array>();
        list->AddNew()->setProductID(11);
        call.param("Products").object = std::move(list);
    };
    data->LoadManufacturerProducts(5);
    ASSERT_NE(data->Products(), nullptr);
    EXPECT_EQ(data->Products()->Count(), 1);
    EXPECT_EQ(lastCall["CategoryId"].integer, 5);
    EXPECT_EQ(lastCall["ManufacturerId"].integer, 42);
    // The manufacturer comes first because its id is a parameter of the product request.
    EXPECT_EQ(log, (std::vector<std::string>{"GetSessionManufacturer", "GetManufacturerProducts8"}));

    // A failed load keeps the list there was: the window still shows it.
    const zrProduct13Array* loaded = data->Products();
    // A copy, because the next line replaces the entry in the map.
    const auto answer = answers["GetManufacturerProducts8"];
    answers["GetManufacturerProducts8"] = fault();
    EXPECT_THROW(data->LoadManufacturerProducts(6), remoting::Exception);
    EXPECT_EQ(data->Products(), loaded);
    EXPECT_EQ(data->Products()->Count(), 1);
    answers["GetManufacturerProducts8"] = answer;

    // A negative id leaves no list and sends nothing.
    log.clear();
    data->LoadManufacturerProducts(-1);
    EXPECT_EQ(data->Products(), nullptr);
    EXPECT_TRUE(log.empty());

    // Nothing in the answer: a loaded, empty list.
    answers.erase("GetManufacturerProducts8");
    // Zero is a category like any other and is sent; only negative ids are held back. Callers can
    // tell the outcomes apart: null means no list, a list with Count() 0 means an empty one.
    data->LoadManufacturerProducts(0);
    ASSERT_NE(data->Products(), nullptr);
    EXPECT_EQ(data->Products()->Count(), 0);
}

TEST_F(FakeServerTest, ProductListNeedsTheManufacturer)
{
    // Without a manufacturer there is nothing to ask for.
    EXPECT_THROW(data->LoadManufacturerProducts(5), appdata::AppDataError);
    EXPECT_EQ(data->Products(), nullptr);
    // The product request was never sent: the load stops as soon as the manufacturer is missing.
    EXPECT_EQ(log, std::vector<std::string>{"GetSessionManufacturer"});
}

TEST_F(FakeServerTest, VehicleListFollowsTheProductLoaded)
{
    data->LoadProductVehicles(9);
    ASSERT_NE(data->ProductVehicles(), nullptr);
    EXPECT_EQ(data->ProductVehicles()->Count(), 0);
    EXPECT_EQ(lastCall["ProductId"].integer, 9);

    answers["GetProductVehicles"] = fault();
    EXPECT_THROW(data->LoadProductVehicles(9), remoting::Exception);
    // Unlike the product list, which survives a failed load, the vehicle list is gone after one,
    // even when the same product was asked for again.
    EXPECT_EQ(data->ProductVehicles(), nullptr);
}

TEST_F(FakeServerTest, GetProductGivesNoneForIdZeroOrNoAnswer)
{
    // No product in the reply and a product with id 0 both mean "not found"; only a real id such
    // as 7 gives the caller an object.
    const struct {
        std::optional<int32_t> answeredId;
        bool product;
    } cases[] = {{std::nullopt, false}, {0, false}, {7, true}};
    for (const auto& c : cases) {
        // Captures the case by reference, which holds because GetProduct() is called within the
        // same pass of the loop.
        answers["GetProduct2"] = [&](remoting::ServerCall& call) {
            if (c.answeredId) {
                auto p = std::make_unique<zrProduct10>();
                p->setProductID(*c.answeredId);
                call.param("Product").object = std::move(p);
            }
        };
        const auto product = data->GetProduct(7);
        EXPECT_EQ(product != nullptr, c.product);
        if (product) {
            EXPECT_EQ(product->ProductID(), 7);
        }
        EXPECT_EQ(lastCall["ProductId"].integer, 7);
    }
}

TEST_F(FakeServerTest, SavingANewProductStoresItsIdBeforeTheDetails)
{
    answers["AddProduct8"] = [](remoting::ServerCall& call) { call.param("ProductId").integer = 321; };
    zrProduct13 product;
    // An id of -1 marks a product not stored yet and leads to AddProduct8; a product with a real
    // id goes to SetProduct8.
    product.setProductID(-1);
    product.setPartNumber("NEW-1");
    const remoting::BinaryStream picture(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
    data->SaveProduct(product, &picture, nullptr);

    EXPECT_EQ(product.ProductID(), 321);
    // The details carry 321, the id the server has just given, so it must be written into the
    // product before they are saved.
    EXPECT_EQ(log, (std::vector<std::string>{"AddProduct8", "details 321"}));
    ASSERT_NE(data->GetDataAbstractDataAs<Tables>(), nullptr);
    EXPECT_EQ(&data->GetDataAbstractDataAs<Tables>()->log, &log);
    // Asking for a type other than the one the module was made with gives null, not a wrongly cast
    // pointer.
    EXPECT_EQ(data->GetDataAbstractDataAs<std::string>(), nullptr);
    // Still the AddProduct8 call: saving the details writes to the log only and never reaches the
    // server, so lastCall was not cleared.
    const auto* sent = dynamic_cast<const zrProduct13*>(lastCall["Product"].object.get());
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->PartNumber(), "NEW-1");
    ASSERT_NE(lastCall["Image"].binary, nullptr);
    EXPECT_EQ(lastCall["Image"].binary->bytes(), picture.bytes());
    EXPECT_EQ(lastCall["Instructions"].binary, nullptr);

    // Stored now: the next save updates it.
    log.clear();
    data->SaveProduct(product, nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"SetProduct8", "details 321"}));
}

TEST_F(FakeServerTest, NoDetailsAreSentForAProductThatWasNotStored)
{
    const struct {
        const char* what;
        int32_t id;
        Answer add;
    } cases[] = {
        {"no id", -1, [](remoting::ServerCall&) {}},
        {"negative id", -1, [](remoting::ServerCall& call) { call.param("ProductId").integer = -5; }},
        {"refused add", -1, fault()},
        {"refused update", 77, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        answers["AddProduct8"] = c.add;
        answers["SetProduct8"] = fault();
        zrProduct13 product;
        product.setProductID(c.id);
        EXPECT_ANY_THROW(data->SaveProduct(product, nullptr, nullptr));
        EXPECT_EQ(product.ProductID(), c.id);
        EXPECT_EQ(count("details " + std::to_string(c.id)), 0u);
        // One entry, the refused or useless store itself. This also rules out "details -5" in the
        // negative id case, which the count above would miss as it looks for the product's own id,
        // -1.
        EXPECT_EQ(log.size(), 1u);
    }
}

TEST_F(FakeServerTest, PartNumberLookupTakesTheSessionManufacturersFirstMatch)
{
    answers["GetSessionManufacturer"] = manufacturer(42);
    // Each pair is a product id and its manufacturer's id. For the first case, session
    // manufacturer 42 passes over {1, 7} and takes {2, 42}; {3, 42} matches too but comes later.
    const auto products = [](std::vector<std::pair<int32_t, int32_t>> idAndManufacturer) -> Answer {
        return [idAndManufacturer](remoting::ServerCall& call) {
            auto list = std::make_unique<zrProduct5Array>();
            for (const auto& [id, manufacturerId] : idAndManufacturer) {
                zrProduct5* p = list->AddNew();
                p->setProductID(id);
                p->setManufacturerID(manufacturerId);
            }
            call.param("Products").object = std::move(list);
        };
    };
    const struct {
        const char* what;
        Answer answer;
        std::optional<int32_t> found;
    } cases[] = {
        {"mixed", products({{1, 7}, {2, 42}, {3, 42}}), 2},
        {"other manufacturers only", products({{1, 7}, {4, 8}}), std::nullopt},
        {"empty", products({}), std::nullopt},
        {"no answer", [](remoting::ServerCall&) {}, std::nullopt},
    };
    // Fetched beforehand, so that the look-up is the last call the server sees.
    ASSERT_EQ(data->GetManufacturer().ManufacturerID(), 42);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answers["GetProductsByPartNumber2"] = c.answer;
        const auto product = data->FindProductByPartNumber(QString::fromUtf8("Côte-1"));
        EXPECT_EQ(product ? std::optional<int32_t>(product->ProductID()) : std::nullopt, c.found);
        // The part number travels in the wire's 8-bit code page.
        EXPECT_EQ(lastCall["PartNumber"].text, "C\xF4te-1");
    }
    EXPECT_EQ(count("GetSessionManufacturer"), 1u);
}

TEST_F(FakeServerTest, DocumentsAreWrittenOnlyWhenTheyArrive)
{
    QTemporaryDir root;
    // Neither level of this folder exists yet, so the download has to create both.
    const QString folder = root.filePath("Images/nested/");
    // The zero byte in the middle shows that the document is written by its length and not as a
    // terminated string.
    const std::vector<uint8_t> bytes{'%', 'P', 'D', 'F', 0, 1, 2};
    answers["GetDocument"] = [&](remoting::ServerCall& call) {
        call.param("Document").binary = std::make_unique<remoting::BinaryStream>(bytes);
        call.result().boolean = true;
    };
    ASSERT_TRUE(data->DownloadDocument(dtProductDocument, "12.pdf", folder));
    EXPECT_EQ(lastCall["DocumentType"].integer, int32_t(dtProductDocument));
    EXPECT_EQ(lastCall["FileName"].text, "12.pdf");
    QFile written(folder + "12.pdf");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
    written.close();

    // An existing file is replaced.
    answers["GetDocument"] = [](remoting::ServerCall& call) {
        call.param("Document").binary = std::make_unique<remoting::BinaryStream>(std::vector<uint8_t>{'n', 'e', 'w'});
        call.result().boolean = true;
    };
    ASSERT_TRUE(data->DownloadDocument(dtProductDocument, "12.pdf", folder));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The new content has three bytes and the old had seven. A file opened without truncation
    // would keep the last four old bytes after "new".
    EXPECT_EQ(written.readAll(), "new");
    written.close();

    const struct {
        const char* what;
        Answer answer;
    } missing[] = {
        {"False", [](remoting::ServerCall& call) { call.result().boolean = false; }},
        {"True without the bytes", [](remoting::ServerCall& call) { call.result().boolean = true; }},
        {"False with bytes",
         [](remoting::ServerCall& call) {
             call.param("Document").binary = std::make_unique<remoting::BinaryStream>(std::vector<uint8_t>{1});
         }},
    };
    // A file is written only if the server says True and also sends the bytes; either one alone
    // counts as missing and leaves nothing in the folder.
    for (const auto& c : missing) {
        answers["GetDocument"] = c.answer;
        EXPECT_FALSE(data->DownloadDocument(dtProductImage, "7.jpg", folder)) << c.what;
        EXPECT_FALSE(QFileInfo::exists(folder + "7.jpg")) << c.what;
    }
}

TEST_F(FakeServerTest, DocumentNamesThatLeaveTheFolderAreNotAskedFor)
{
    QTemporaryDir root;
    answers["GetDocument"] = [](remoting::ServerCall& call) {
        call.param("Document").binary = std::make_unique<remoting::BinaryStream>(std::vector<uint8_t>{1});
        call.result().boolean = true;
    };
    // The server would answer any of these, so the empty log below shows that the names are
    // refused before a request is made. Both kinds of slash count as separators, even where the
    // path stays below the folder, as in "sub/7.jpg".
    for (const char* name : {"", ".", "..", "../escape.jpg", "sub/7.jpg", "..\\escape.jpg", "/etc/passwd"})
        EXPECT_FALSE(data->DownloadDocument(dtProductImage, name, root.filePath("Images/"))) << name;
    EXPECT_TRUE(log.empty());
    // Where "../escape.jpg" would end up when resolved from Images/.
    EXPECT_FALSE(QFileInfo::exists(root.filePath("escape.jpg")));
}

TEST_F(FakeServerTest, DocumentInAFolderThatCannotBeMadeIsNotReportedAsWritten)
{
    QTemporaryDir root;
    QFile blocker(root.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    answers["GetDocument"] = [](remoting::ServerCall& call) {
        call.param("Document").binary = std::make_unique<remoting::BinaryStream>(std::vector<uint8_t>{1});
        call.result().boolean = true;
    };
    // "file" is an ordinary file, so no folder can be made below it. The server's True must not be
    // passed on as success.
    EXPECT_FALSE(data->DownloadDocument(dtProductImage, "7.jpg", root.filePath("file/below/")));
}

// A disk too full for the whole document leaves no part of it: the copy
// would be taken as the server's file from then on.
TEST_F(FakeServerTest, DocumentCutShortByAFullDiskIsNotReportedAsWritten)
{
    QTemporaryDir root;
    answers["GetDocument"] = [](remoting::ServerCall& call) {
        // Round brackets matter here: 5000 bytes of value 7, not a list of two elements.
        call.param("Document").binary = std::make_unique<remoting::BinaryStream>(std::vector<uint8_t>(5000, 7));
        call.result().boolean = true;
    };
    {
        // The limit of 100 bytes applies only within this block, far below the document's 5000, so
        // the write fails part of the way through. The same download succeeds once the block is
        // left.
        FullDisk full(100);
        // The folder is given without a trailing slash here, and the file still lands inside it as
        // root/7.jpg.
        EXPECT_FALSE(data->DownloadDocument(dtProductImage, "7.jpg", root.path()));
    }
    EXPECT_FALSE(QFileInfo::exists(root.filePath("7.jpg")));
    EXPECT_TRUE(data->DownloadDocument(dtProductImage, "7.jpg", root.path()));
    EXPECT_EQ(QFileInfo(root.filePath("7.jpg")).size(), 5000);
}

TEST_F(FakeServerTest, VehicleProductGroupsReplaceTheListWhenTheyArrive)
{
    answers["GetVehicleProductGroups"] = [](remoting::ServerCall& call) {
        auto groups = std::make_unique<zrIntegerArray>();
        groups->Add(3031);
        groups->Add(3027);
        call.param("GroupList").object = std::move(groups);
    };
    QStringList list{"old"};
    data->GetVehicleProductGroups(600, 13, list);
    // The reply replaces the earlier content instead of adding to it; the ids become decimal
    // strings in the server's order.
    EXPECT_EQ(list, (QStringList{"3031", "3027"}));
    EXPECT_EQ(lastCall["VehicleId"].integer, 600);
    EXPECT_EQ(lastCall["ProductId"].integer, 13);

    // No answer leaves the list as it was; an empty answer empties it.
    answers.erase("GetVehicleProductGroups");
    data->GetVehicleProductGroups(601, 13, list);
    EXPECT_EQ(list, (QStringList{"3031", "3027"}));
    answers["GetVehicleProductGroups"] = [](remoting::ServerCall& call) {
        call.param("GroupList").object = std::make_unique<zrIntegerArray>();
    };
    // An empty array is an answer of its own, "no groups", and differs from a reply without an
    // array, which kept the list above.
    data->GetVehicleProductGroups(601, 13, list);
    EXPECT_TRUE(list.isEmpty());

    // A failed call leaves the list alone.
    list = {"kept"};
    answers["GetVehicleProductGroups"] = fault();
    EXPECT_THROW(data->GetVehicleProductGroups(600, 13, list), remoting::Exception);
    EXPECT_EQ(list, QStringList{"kept"});
}

TEST_F(FakeServerTest, DestroyLogsOffAndIgnoresItsFailure)
{
    answers["Login25"] = [](remoting::ServerCall& call) {
        auto result = std::make_unique<zrLoginResult19>();
        result->setSessionId("{11111111-2222-3333-4444-555555555555}");
        result->setCanEdit(true);
        call.param("LoginResult").object = std::move(result);
        call.result().boolean = true;
    };
    answers["Logoff"] = [](remoting::ServerCall& call) { call.result().boolean = true; };
    ASSERT_TRUE(data->GetSessionManager().Login("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "editor", "pw"));
    // Releases the module here and not in the fixture's destructor, so that the log-off can be
    // checked.
    data.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"Login25", "Logoff"}));
    // The keys of lastCall are the operation's own parameter names, case included: Logoff has
    // "SessionID", while GetSizeTypes below uses "SessionId".
    EXPECT_EQ(lastCall["SessionID"].text, "{11111111-2222-3333-4444-555555555555}");

    // A second module whose log-off fails still goes away.
    data = harness_.make();
    // The constructor connected only the first module, so this one needs its own channel before it
    // can log in.
    data->GetSessionManager().UseChannel(&channel_);
    ASSERT_TRUE(data->GetSessionManager().Login("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "editor", "pw"));
    answers["Logoff"] = fault("server gone");
    EXPECT_NO_THROW(data.reset());
}

TEST_F(FakeServerTest, ALostSessionIsRepairedOnceForTheWrappers)
{
    answers["Login25"] = [](remoting::ServerCall& call) {
        auto result = std::make_unique<zrLoginResult19>();
        result->setSessionId("{11111111-2222-3333-4444-555555555555}");
        call.param("LoginResult").object = std::move(result);
        call.result().boolean = true;
    };
    answers["ReLogin"] = [](remoting::ServerCall& call) { call.result().boolean = true; };
    // The login comes from the seam, inside the wrapper's call.
    data->SetBeforeSessionHandler([](TApplicationData& module) {
        module.GetSessionManager().Login("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "editor", "pw");
    });
    int faults = 1;
    answers["GetSizeTypes"] = [&faults](remoting::ServerCall& call) {
        // With faults at 1 the first request throws and the counter drops to 0, so the repeated
        // request gets the list. A second fault in a row would not be repaired.
        if (faults-- > 0)
            throw remoting::SessionNotFoundError("Session not found");
        auto types = std::make_unique<zrSizeTypeArray>();
        types->Add(std::make_unique<zrSizeType>());
        call.param("SizeTypes").object = std::move(types);
    };
    EXPECT_EQ(data->GetSizeTypes().Count(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"Login25", "GetSizeTypes", "ReLogin", "GetSizeTypes"}));
    // Read from the repeated GetSizeTypes, the last call made: after the repair it still carries
    // the session id from the login.
    EXPECT_EQ(lastCall["SessionId"].text, "{11111111-2222-3333-4444-555555555555}");
}
