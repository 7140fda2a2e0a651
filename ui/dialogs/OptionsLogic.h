#pragma once

#include <QString>

class IMessageBoxes;
class TqlbSettings;

// The three options of the options dialog, by number.
enum class TOptionKind { ToolBars = 0, Grids = 1, Defaults = 2 };

// Pictures of the dialog's own list.
namespace optionpictures {
inline constexpr int Defaults = 0;
inline constexpr int BarsOn = 1;
inline constexpr int BarsOff = 2;
inline constexpr int GridsOn = 3;
inline constexpr int GridsOff = 4;
} // namespace optionpictures

// What the options dialog decides, without a display: the pending values
// of "AdvancedBars" and "AdvancedGrids", whether the default layouts are
// asked for at the next start ("RestoreDefaults"), and storing them.
class TOptionsLogic {
public:
    static constexpr const char* RestartNotice =
        "Default tool bar and data grid options will be restored the next time the application is started.";

    TOptionsLogic(TqlbSettings& settings, IMessageBoxes& messages);

    // The pending values from the settings (each False when not stored).
    void LoadOptions();

    bool AdvancedBars = false;
    bool AdvancedGrids = false;
    // The defaults option is chosen; there is no way back within the dialog.
    bool DefaultsChosen = false;

    void ToggleBars() { AdvancedBars = !AdvancedBars; }
    void ToggleGrids() { AdvancedGrids = !AdvancedGrids; }
    void ChooseDefaults() { DefaultsChosen = true; }

    // True when a pending value differs from its setting.
    bool IsModified() const;
    // Writes the three settings; choosing the defaults for the first time
    // tells the user when they take effect. Always true.
    bool ApplyOptions();

    // The title and description of an option in the state asked for, made
    // from the texts it shows now: on turns "Disabled" into "Enabled" and
    // "enable" into "disable", off the reverse (letter case counting).
    static QString TitleFor(const QString& title, bool on);
    static QString DescriptionFor(const QString& description, bool on);
    static int PictureFor(TOptionKind option, bool on);

private:
    TqlbSettings& settings_;
    IMessageBoxes& messages_;
};
