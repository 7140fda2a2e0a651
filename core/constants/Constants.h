#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

// Fixed tables the user interface indexes: the Integration Solutions a
// vehicle-product association can carry, and the skin names of the look.

// An Integration Solution: Id is the vehicle attribute group that stands for
// it, the AttributeGroupID sent with a vehicle-product group.
struct TSolution {
    std::string_view Name;
    int32_t Id;
};

// Check list item i stands for entry i, so the order matters as much as the ids.
inline constexpr std::array<TSolution, 11> IntegrationSolutions{{
    {"Mechanical", 3026},
    {"Radio", 3027},
    {"Front Speakers", 3028},
    {"Rear Speakers", 3029},
    {"Subwoofer(s)", 3030},
    {"Amplifier", 3031},
    {"Security", 3032},
    {"Remote Start", 3033},
    {"Integration", 3034},
    {"Doorlocks", 3035},
    {"Lighting", 3036},
}};

// Set once a year by season and listed apart in the skin menu.
inline constexpr std::array<std::string_view, 5> SeasonalSkins{
    "Xmas2008Blue", "Summer2008", "Valentine", "Pumpkin", "Springtime",
};

// The skin a skin file is loaded into; never offered by name.
inline constexpr std::string_view UserSkinName = "UserSkin";

struct TSkinSubstitution {
    std::string_view SkinName;
    std::string_view DisplayName;
};

// Skins whose own names do not read well.
inline constexpr std::array<TSkinSubstitution, 7> SkinSubstitutions{{
    {"Xmas2008Blue", "Winter Holiday"},
    {"GlassOceans", "Glass Oceans"},
    {"LiquidSky", "Liquid Sky"},
    {"LondonLiquidSky", "London Liquid Sky"},
    {"McSkin", "McSkin"},
    {"MoneyTwins", "Money Twins"},
    {"Summer2008", "Summer"},
}};

// The table's text as Qt text (every entry is plain ASCII).
QString ConstantText(std::string_view text);

// Index of the first solution with that attribute group id, -1 when none.
int SolutionIndexOfId(int32_t id);

// Skin names compare ignoring letter case.
bool IsSeasonalSkin(const QString& skinName);
bool IsUserSkin(const QString& skinName);

// The substituted display name of a skin, or the name itself.
QString SkinSubstitutionDisplayName(const QString& skinName);
// The skin behind a substituted display name, or the text itself.
QString SkinSubstitutionSkinName(const QString& displayName);
