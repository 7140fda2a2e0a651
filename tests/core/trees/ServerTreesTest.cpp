// Both trees against the real server and its demo catalogue.
#include "ServerClient.h"

#include "session/RemoteContext.h"
#include "trees/CategoryList.h"
#include "trees/VehicleList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The demo editor's session on the real channel and message.
class ServerContext : public session::RemoteContext {
public:
    // The login runs in the body, once client_ is ready to carry it. An empty session id counts as
    // not logged in, which the fixture checks before a test goes on.
    explicit ServerContext(const ServerProcess& server) : client_(server)
    {
        session_ = client_.login("editor", ServerProcess::EditorPassword);
    }
    remoting::Channel& channel() override { return client_.channel; }
    remoting::Message& message() override { return client_.message; }
    std::string sessionId() override { return session_; }
    bool loggedIn() const { return !session_.empty(); }

private:
    ServerClient client_;
    std::string session_;
};

// One server process serves the whole suite, while each test logs in with a context of its own.
// The pointer is static because the suite's set-up and tear-down are static functions.
struct ServerTreesTest : testing::Test {
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        context = std::make_unique<ServerContext>(*server);
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty session id.
        ASSERT_TRUE(context->loggedIn());
    }

    static ServerProcess* server;
    std::unique_ptr<ServerContext> context;
};

ServerProcess* ServerTreesTest::server = nullptr;

// Finds the first node whose getter returns the wanted text, and loads the list only if it is
// still empty. The getter is passed as a member pointer, so the same search serves makes and
// models. A miss records a failure and returns null without ending the test, so callers need their
// own ASSERT_NE before using the node. The node belongs to the list.
template <class List, class Node>
Node* named(List& list, QString (Node::*name)() const, const QString& wanted)
{
    if (list.Count() == 0)
        list.Load();
    for (int i = 0; i < list.Count(); ++i)
        if ((list.GetItem(i)->*name)() == wanted)
            return list.GetItem(i);
    ADD_FAILURE() << "no " << wanted.toStdString();
    return nullptr;
}

TEST_F(ServerTreesTest, VehicleTreeLeadsFromMakeToTrim)
{
    TpvxVehicleList vehicles(*context);
    TpvxMake* ford = named(vehicles.Makes(), &TpvxMake::GetMake, QStringLiteral("FORD"));
    ASSERT_NE(ford, nullptr);
    EXPECT_TRUE(ford->HasVehicles());
    const TpvxMake* citroen = named(vehicles.Makes(), &TpvxMake::GetMake, QString::fromUtf8("CITRO\xC3\x8BN"));
    ASSERT_NE(citroen, nullptr) << "a Windows-1252 name read as such";
    const TpvxMake* tesla = named(vehicles.Makes(), &TpvxMake::GetMake, QStringLiteral("TESLA"));
    ASSERT_NE(tesla, nullptr);
    EXPECT_FALSE(tesla->HasVehicles());

    TpvxModel* f150 = named(ford->Models(), &TpvxModel::GetModel, QStringLiteral("F-150"));
    ASSERT_NE(f150, nullptr);
    EXPECT_TRUE(f150->HasVehicles());
    // Ids are compared with those of the parent node and not with fixed numbers, so the test does
    // not depend on how the server numbers its makes.
    EXPECT_EQ(f150->MakeId(), ford->MakeId());

    TpvxYearList& years = f150->Years();
    years.Load();
    std::vector<int> got;
    TpvxYear* year2012 = nullptr;
    for (int i = 0; i < years.Count(); ++i) {
        got.push_back(years.GetItem(i)->Year());
        if (years.GetItem(i)->Year() == 2012)
            year2012 = years.GetItem(i);
    }
    std::vector<int> expected;
    for (int y = 2009; y <= 2020; ++y)
        expected.push_back(y);
    // Compares the whole sequence, so a missing year, an extra one or a different order fails. The
    // loop above gives the twelve years from 2009 to 2020.
    EXPECT_EQ(got, expected);
    ASSERT_NE(year2012, nullptr);

    TpvxBodyTypeList& bodyTypes = year2012->BodyTypes();
    bodyTypes.Load();
    ASSERT_EQ(bodyTypes.Count(), 1);
    TpvxBodyType* pickup = bodyTypes.GetItem(0);
    EXPECT_EQ(pickup->GetBodyType(), QStringLiteral("PICKUP"));

    TpvxTrimList& trims = pickup->Trims();
    trims.Load();
    std::vector<QString> trimNames;
    for (int i = 0; i < trims.Count(); ++i)
        trimNames.push_back(trims.GetItem(i)->GetTrim());
    // The first trim has an empty name and still counts as an entry, which puts XLT at index 2.
    EXPECT_EQ(trimNames, (std::vector<QString>{QString(), QStringLiteral("XL"), QStringLiteral("XLT")}));
    ASSERT_GT(trims.Count(), 0);
    const TpvxTrim* trim = trims.GetItem(2);
    EXPECT_EQ(trim->MakeId(), ford->MakeId());
    EXPECT_EQ(trim->ModelId(), f150->ModelId());
    EXPECT_EQ(trim->Year(), 2012);
    EXPECT_EQ(trim->BodyTypeId(), pickup->BodyTypeId());
}

TEST_F(ServerTreesTest, CategoryTreeHoldsTheDemoCategories)
{
    TkvoCategoryList categories(*context);
    categories.Load();

    const TkvoCategory* uncategorized = categories.FindById(24);
    ASSERT_NE(uncategorized, nullptr);
    EXPECT_EQ(uncategorized->Category(), QStringLiteral("Uncategorized"));
    EXPECT_EQ(uncategorized->ParentList(), &categories) << "a top-level category";
    // Only asks that the category is found on the top level, because its position there does not
    // matter.
    EXPECT_GE(categories.IndexOfId(24), 0);

    // Three levels deep, walked back up.
    const TkvoCategory* kits = categories.FindById(14);
    ASSERT_NE(kits, nullptr);
    EXPECT_EQ(kits->Category(), QStringLiteral("Single DIN Kits"));
    ASSERT_NE(kits->Parent(), nullptr);
    EXPECT_EQ(kits->Parent()->Category(), QStringLiteral("Dash Kits"));
    ASSERT_NE(kits->Parent()->Parent(), nullptr);
    EXPECT_EQ(kits->Parent()->Parent()->Category(), QStringLiteral("Installation"));
    EXPECT_EQ(kits->Parent()->Parent()->Parent(), nullptr);
    // The parent id must agree with the walk above, where the parent node was Dash Kits.
    EXPECT_EQ(kits->ParentCategoryId(), 13);

    const TkvoCategory* marine = categories.FindById(25);
    ASSERT_NE(marine, nullptr);
    EXPECT_EQ(marine->Children().Count(), 0);
}

} // namespace
