/*
 * Searches the fixed tables from first entry to last. Skin names are matched without regard to
 * letter case, and a name with no substitution comes back unchanged, so callers can pass any name
 * through.
 */
#include "constants/Constants.h"

#include <QLatin1StringView>

namespace {

bool sameText(const QString& text, std::string_view constant)
{
    // The length is passed along because a string_view need not end in a null character.
    return text.compare(QLatin1StringView(constant.data(), qsizetype(constant.size())), Qt::CaseInsensitive) == 0;
}

} // namespace

QString ConstantText(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

int SolutionIndexOfId(int32_t id)
{
    for (size_t i = 0; i < IntegrationSolutions.size(); ++i)
        if (IntegrationSolutions[i].Id == id)
            return int(i);
    return -1;
}

bool IsSeasonalSkin(const QString& skinName)
{
    for (std::string_view seasonal : SeasonalSkins)
        if (sameText(skinName, seasonal))
            return true;
    return false;
}

bool IsUserSkin(const QString& skinName)
{
    return sameText(skinName, UserSkinName);
}

QString SkinSubstitutionDisplayName(const QString& skinName)
{
    // "moneytwins" gives "Money Twins", while "Pumpkin" has no entry and stays "Pumpkin".
    for (const TSkinSubstitution& s : SkinSubstitutions)
        if (sameText(skinName, s.SkinName))
            return ConstantText(s.DisplayName);
    return skinName;
}

QString SkinSubstitutionSkinName(const QString& displayName)
{
    for (const TSkinSubstitution& s : SkinSubstitutions)
        if (sameText(displayName, s.DisplayName))
            return ConstantText(s.SkinName);
    return displayName;
}
