// The attribute structure of the real server's demo catalogue, fetched
// through the real channel and then served from the cache in the next run.
#include "AttributeTestSupport.h"
#include "ServerClient.h"

#include "attributes/AttributeStructureLoader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace attributes;

namespace {

// Keeps a reference to the client, which must outlive the context, but its own copy of the session
// id, fixed at login.
struct ServerContext : session::RemoteContext {
    ServerContext(ServerClient& client, std::string session) : client(client), session(std::move(session)) {}
    remoting::Channel& channel() override { return client.channel; }
    remoting::Message& message() override { return client.message; }
    std::string sessionId() override { return session; }

    ServerClient& client;
    std::string session;
};

// Counts the lines of the server's call log that start with the method name. rfind with position 0
// looks at the start of the line alone, and the trailing space in the text keeps a longer method
// name from matching.
int structureCalls(ServerClient& client)
{
    std::istringstream lines(client.hook("/_test/calls"));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.rfind("zrVehicleServices.GetMultipleStructures ", 0) == 0;
    return count;
}

} // namespace

TEST(AttributeStructureOnServer, DemoStructureIsFetchedOnceThenReadFromTheCache)
{
    // Declared first and so destroyed last: the client and the context that depend on the process
    // are gone before it.
    ServerProcess server(SERVER_EXECUTABLE);
    ServerClient client(server);
    std::unique_ptr<zrLoginResult19> login;
    const std::string session = client.login("editor", ServerProcess::EditorPassword, &login);
    ASSERT_FALSE(session.empty());
    // Both loaders are given this one date, so from the second loader's view the structure has not
    // changed since it was cached.
    const double structureDate = login->StructureDates()->Attributes();
    ServerContext context(client, session);
    // The settings and the directory outlive the first loader and are what it can leave behind for
    // the second.
    MemorySettings settings;
    TempDir data;

    std::string fetched;
    {
        // The block destroys this loader before the next is built, as the end of a program run
        // would.
        AttributeStructureLoader loader(context, settings, data.path(), [&] { return structureDate; });
        loader.LoadAttributeStructure();
        const TzrAttributeStructure& structure = loader.GetAttributeStructure();
        // Asserted, not just expected, because the next line takes category 0 and must not run on
        // an empty list.
        ASSERT_EQ(structure.Categories().Count(), 1);
        const TzrAttributeCategory& root = structure.Categories().GetCategory(0);
        EXPECT_EQ(root.Category(), "Vehicle Information");
        std::vector<std::pair<int, std::string>> top;
        for (int i = 0; i < root.Categories().Count(); ++i)
            top.emplace_back(root.Categories().GetCategory(i).CategoryId(), root.Categories().GetCategory(i).Category());
        EXPECT_EQ(top, (std::vector<std::pair<int, std::string>>{
                           {100, "Wiring"}, {120, "Dimensions"}, {140, "Factory Equipment"}, {300, "Integration Solutions"}}));

        // Category 300 is a child of the root, so this also shows that FindCategory looks below
        // the top level.
        const TzrAttributeCategory* solutions = structure.Categories().FindCategory(300);
        ASSERT_TRUE(solutions);
        std::vector<int> groupIds;
        for (int i = 0; i < solutions->Groups().Count(); ++i)
            groupIds.push_back(solutions->Groups().GetGroup(i).GroupId());
        // The same eleven ids in the same order as the IntegrationSolutions table, whose index 10
        // is "Lighting" too.
        EXPECT_EQ(groupIds, (std::vector<int>{3026, 3027, 3028, 3029, 3030, 3031, 3032, 3033, 3034, 3035, 3036}));
        EXPECT_EQ(solutions->Groups().GetGroup(10).Group(), "Lighting");

        ASSERT_EQ(structure.AttributeTypes().Count(), 11);
        for (int i = 0; i < structure.AttributeTypes().Count(); ++i) {
            const TzrAttributeType& type = structure.AttributeTypes().GetItem(i);
            EXPECT_EQ(type.AttributeTypeId(), i + 1);
            for (int j = 0; j < type.PickList().Count(); ++j)
                EXPECT_EQ(type.PickList().GetItem(j).AttributeTypeId(), type.AttributeTypeId());
        }
        EXPECT_EQ(structure.AttributeTypes().GetItem(0).PickList().Count(), 17) << "the wire colours";

        ASSERT_TRUE(structure.Categories().FindCategory(110));
        EXPECT_EQ(structure.Categories().FindCategory(110)->ParentCategoryId(), 100);
        // This attribute lies in a nested group. Its parent category is still the enclosing
        // category 100, while its parent group is the innermost one, 205.
        const TzrAttribute* leftRear = structure.Categories().FindAttribute(2051);
        ASSERT_TRUE(leftRear);
        EXPECT_EQ(leftRear->ParentCategoryId(), 100);
        EXPECT_EQ(leftRear->ParentGroupId(), 205);
        // A path joins the group names from the outside in and ends with the caption. Category
        // names are left out, so 1201 gives its caption alone.
        EXPECT_EQ(loader.GetAttributePath(2051), "Speakers\\Rear Speakers\\Left Rear +");
        EXPECT_EQ(loader.GetAttributePath(1201), "Measurement Notes");
        EXPECT_EQ(loader.GetAttributePath(30361), "Lighting\\Retains Automatic Headlights");
        fetched = dump(structure);
    }
    EXPECT_EQ(structureCalls(client), 1);

    // With the same date, settings and directory the loader must not ask the server again: the
    // call count stays at 1, and the equal dump shows that the cache lost none of the dumped
    // fields.
    AttributeStructureLoader nextRun(context, settings, data.path(), [&] { return structureDate; });
    nextRun.LoadAttributeStructure();
    EXPECT_EQ(structureCalls(client), 1);
    EXPECT_EQ(dump(nextRun.GetAttributeStructure()), fetched);
}
