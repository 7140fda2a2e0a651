/*
 * Keeps pending copies of three settings and compares them with the store or writes them back on
 * request. LoadOptions takes the copies, the dialog changes them, and IsModified reads the
 * settings afresh on each call, so it turns false once ApplyOptions has stored them. The text and
 * picture helpers hold no state and work only from their arguments.
 */
#include "OptionsLogic.h"

#include "controls/MessageBoxes.h"
#include "settings/ProgramSettings.h"

TOptionsLogic::TOptionsLogic(TqlbSettings& settings, IMessageBoxes& messages)
    : settings_(settings), messages_(messages)
{
}

void TOptionsLogic::LoadOptions()
{
    AdvancedBars = settings::Read(settings_, settings::AdvancedBars);
    AdvancedGrids = settings::Read(settings_, settings::AdvancedGrids);
    DefaultsChosen = settings::Read(settings_, settings::RestoreDefaults);
}

bool TOptionsLogic::IsModified() const
{
    return DefaultsChosen != settings::Read(settings_, settings::RestoreDefaults) ||
           AdvancedBars != settings::Read(settings_, settings::AdvancedBars) ||
           AdvancedGrids != settings::Read(settings_, settings::AdvancedGrids);
}

bool TOptionsLogic::ApplyOptions()
{
    settings::Write(settings_, settings::AdvancedBars, AdvancedBars);
    settings::Write(settings_, settings::AdvancedGrids, AdvancedGrids);
    // The stored value is read before it is overwritten below, so the notice appears only for a
    // new choice: stored false and chosen true shows it, while a second Apply, with true stored,
    // does not.
    if (!settings::Read(settings_, settings::RestoreDefaults) && DefaultsChosen)
        messages_.ShowMessage(TMessageKind::Information, QString::fromLatin1(RestartNotice));
    settings::Write(settings_, settings::RestoreDefaults, DefaultsChosen);
    return true;
}

QString TOptionsLogic::TitleFor(const QString& title, bool on)
{
    QString text = title;
    return on ? text.replace(QStringLiteral("Disabled"), QStringLiteral("Enabled"))
              : text.replace(QStringLiteral("Enabled"), QStringLiteral("Disabled"));
}

// The title tells the present state, but the description tells what the next click does, so an
// option that is on reads "disable". A text already in the right state has no match and stays
// unchanged.
QString TOptionsLogic::DescriptionFor(const QString& description, bool on)
{
    QString text = description;
    return on ? text.replace(QStringLiteral("enable"), QStringLiteral("disable"))
              : text.replace(QStringLiteral("disable"), QStringLiteral("enable"));
}

int TOptionsLogic::PictureFor(TOptionKind option, bool on)
{
    switch (option) {
    case TOptionKind::ToolBars:
        return on ? optionpictures::BarsOn : optionpictures::BarsOff;
    case TOptionKind::Grids:
        return on ? optionpictures::GridsOn : optionpictures::GridsOff;
    case TOptionKind::Defaults:
        break;
    }
    return optionpictures::Defaults;
}
