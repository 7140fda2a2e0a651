// The three steps of a product's save against a store that refuses any one
// of them.
#include "main/ProductSaver.h"
#include "main/ProductStore.h"

#include "zrProducts_Intf.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs TProductSaver::Save against a fake store that logs each call with the product id it was
// given and throws at the step named in refuse. Each row of a table gives a product id and a
// refusal, with the calls, callback and outcome expected of them. A refused record leaves Save as
// an exception, while refused details or wires come back as a returned Failure, because the record
// is already stored by then.
class RefusingProductStore : public IProductStore {
public:
    void StoreRecord(zrProduct13& record, const remoting::BinaryStream*, const remoting::BinaryStream*) override
    {
        // Logged before the refusal is checked, so a refused step still shows as the last entry in
        // calls.
        calls.push_back("record " + std::to_string(record.ProductID()));
        if (refuse == "record")
            throw std::runtime_error("record refused");
        // An id of -1 marks a new product. The new id is written into the caller's own record,
        // which is how "record -1" can be followed by "details 77".
        if (record.ProductID() == -1)
            record.setProductID(newId);
    }
    void StoreDetails(int productId) override
    {
        calls.push_back("details " + std::to_string(productId));
        if (refuse == "details")
            throw std::runtime_error("details refused");
    }
    void StoreWires(int productId, const zrProductWireArray&) override
    {
        calls.push_back("wires " + std::to_string(productId));
        if (refuse == "wires")
            throw std::runtime_error("wires refused");
    }

    std::string refuse;
    int newId = 77;
    std::vector<std::string> calls;
};

} // namespace

TEST(ProductSaverTest, RunsTheStepsInOrderAndStopsAtTheFirstRefusal)
{
    using Stage = TProductSaver::Stage;
    struct Case {
        const char* why;
        int productId;
        const char* refuse;
        std::vector<std::string> calls;
        bool raises;       // nothing was stored
        bool storedRuns;   // the caller learns the record is stored
        // Also empty for a refused record, since Save then throws and returns no Failure.
        std::optional<Stage> failed;
    };
    const Case cases[] = {
        {"a complete save of a stored product", 12, "", {"record 12", "details 12", "wires 12"}, false, true, {}},
        {"a new product's details and wires go under the id it was given", -1, "",
         {"record -1", "details 77", "wires 77"}, false, true, {}},
        {"a refused record stores nothing and sends nothing after it", 12, "record", {"record 12"}, true, false, {}},
        {"refused details: the record is stored, the wires wait", 12, "details", {"record 12", "details 12"}, false,
         true, Stage::Details},
        {"refused wires come last, after the record and details", -1, "wires",
         {"record -1", "details 77", "wires 77"}, false, true, Stage::Wires},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RefusingProductStore store;
        store.refuse = c.refuse;
        zrProduct13 record;
        record.setProductID(c.productId);
        zrProductWireArray wires;
        TProductSaver::Request request;
        request.Record = &record;
        request.Wires = &wires;
        // What the caller sees when it is told: the calls made so far.
        std::vector<std::string> callsWhenStored;
        bool stored = false;
        std::optional<TProductSaver::Failure> failure;
        bool raised = false;
        try {
            failure = TProductSaver(store).Save(request, [&] {
                stored = true;
                // Copied here because store.calls keeps growing once the callback returns.
                callsWhenStored = store.calls;
            });
        } catch (const std::runtime_error&) {
            raised = true;
        }
        EXPECT_EQ(store.calls, c.calls);
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(stored, c.storedRuns);
        if (stored) {
            EXPECT_EQ(callsWhenStored, std::vector<std::string>{c.calls.front()})
                << "told before the details and wires go";
        }
        // Must stop the test on a mismatch: the block below dereferences c.failed whenever a
        // failure came back.
        ASSERT_EQ(failure.has_value(), c.failed.has_value());
        if (failure) {
            EXPECT_EQ(failure->Failed, *c.failed);
            // The text is that of the store's exception, so refusing "wires" gives "wires
            // refused".
            EXPECT_EQ(failure->Message, std::string(c.refuse) + " refused");
        }
    }
}
