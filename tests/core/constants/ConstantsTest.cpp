// The fixed tables and the look-ups the user interface makes in them.
#include "constants/Constants.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The ids are attribute groups on the server and the order is that of the
// check lists, so both are checked entry by entry.
TEST(IntegrationSolutions, NamesAndIdsInCheckListOrder)
{
    const char* names[] = {"Mechanical",  "Radio",    "Front Speakers", "Rear Speakers", "Subwoofer(s)", "Amplifier",
                           "Security",    "Remote Start", "Integration", "Doorlocks",     "Lighting"};
    ASSERT_EQ(IntegrationSolutions.size(), std::size(names));
    for (size_t i = 0; i < IntegrationSolutions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IntegrationSolutions[i].Name, names[i]);
        EXPECT_EQ(IntegrationSolutions[i].Id, 3026 + int(i));
        EXPECT_EQ(SolutionIndexOfId(IntegrationSolutions[i].Id), int(i));
    }
    EXPECT_EQ(ConstantText(IntegrationSolutions[4].Name), QStringLiteral("Subwoofer(s)"));
}

TEST(IntegrationSolutions, IdsOutsideTheTableHaveNoIndex)
{
    for (int32_t id : {3025, 3037, -1, 0, 2147483647})
        EXPECT_EQ(SolutionIndexOfId(id), -1) << id;
    EXPECT_EQ(SolutionIndexOfId(3031), 5);
}

TEST(Skins, SeasonalAndUserSkinsIgnoreLetterCase)
{
    const struct {
        const char* name;
        bool seasonal;
        bool user;
    } cases[] = {
        {"Xmas2008Blue", true, false}, {"summer2008", true, false}, {"VALENTINE", true, false},
        {"Pumpkin", true, false},      {"springTime", true, false}, {"Summer", false, false},
        {"Summer2008 ", false, false}, {"UserSkin", false, true},   {"userskin", false, true},
        {"UserSkin2", false, false},   {"", false, false},          {"McSkin", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSeasonalSkin(QString::fromLatin1(c.name)), c.seasonal) << c.name;
        EXPECT_EQ(IsUserSkin(QString::fromLatin1(c.name)), c.user) << c.name;
    }
    EXPECT_EQ(SeasonalSkins.size(), 5u);
}

TEST(Skins, SubstitutionsBothWaysIgnoreLetterCase)
{
    const struct {
        const char* skinName;
        const char* displayName; // what SkinSubstitutionDisplayName gives
    } toDisplay[] = {
        {"Summer2008", "Summer"},
        {"SUMMER2008", "Summer"},
        {"summer2008", "Summer"},
        {"xmas2008blue", "Winter Holiday"},
        {"LondonLiquidSky", "London Liquid Sky"},
        {"McSkin", "McSkin"},
        {"Office2007Blue", "Office2007Blue"}, // no row: unchanged
        {"Summer", "Summer"},                 // a display name is no skin name
        {"", ""},
    };
    for (const auto& c : toDisplay)
        EXPECT_EQ(SkinSubstitutionDisplayName(QString::fromLatin1(c.skinName)), QString::fromLatin1(c.displayName))
            << c.skinName;

    const struct {
        const char* displayName;
        const char* skinName; // what SkinSubstitutionSkinName gives
    } toSkin[] = {
        {"winter holiday", "Xmas2008Blue"},
        {"Summer", "Summer2008"},
        {"MONEY TWINS", "MoneyTwins"},
        {"McSkin", "McSkin"},
        {"Glass  Oceans", "Glass  Oceans"}, // no row: unchanged
        {"Summer2008", "Summer2008"},
    };
    for (const auto& c : toSkin)
        EXPECT_EQ(SkinSubstitutionSkinName(QString::fromLatin1(c.displayName)), QString::fromLatin1(c.skinName))
            << c.displayName;
}

// A skin chosen from the menu by its shown name must come back as itself.
TEST(Skins, EverySubstitutionRoundTrips)
{
    ASSERT_EQ(SkinSubstitutions.size(), 7u);
    std::set<std::string_view> shown;
    for (const TSkinSubstitution& s : SkinSubstitutions) {
        const QString skin = ConstantText(s.SkinName);
        EXPECT_EQ(SkinSubstitutionSkinName(SkinSubstitutionDisplayName(skin)), skin);
        EXPECT_TRUE(shown.insert(s.DisplayName).second) << "two skins shown as " << s.DisplayName;
    }
}

} // namespace
