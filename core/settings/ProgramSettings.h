#pragma once

#include "Settings.h"

#include <QString>

// Every setting the program keeps in TqlbSettings, with its default where
// the default is fixed. Settings whose default depends on the run (a folder,
// a designed size) have only a name; the caller passes the default.
namespace settings {

struct BooleanSettingDef {
    const char* Name;
    bool Default;
};
struct IntegerSettingDef {
    const char* Name;
    qint32 Default;
};
struct FloatSettingDef {
    const char* Name;
    double Default;
};
struct StringSettingDef {
    const char* Name;
    const char* Default;
};

bool Read(TqlbSettings& store, const BooleanSettingDef& setting);
qint32 Read(TqlbSettings& store, const IntegerSettingDef& setting);
double Read(TqlbSettings& store, const FloatSettingDef& setting);
QString Read(TqlbSettings& store, const StringSettingDef& setting);
void Write(TqlbSettings& store, const BooleanSettingDef& setting, bool value);
void Write(TqlbSettings& store, const IntegerSettingDef& setting, qint32 value);
void Write(TqlbSettings& store, const FloatSettingDef& setting, double value);
void Write(TqlbSettings& store, const StringSettingDef& setting, const QString& value);

// Look and layout.
inline constexpr BooleanSettingDef AdvancedBars{"AdvancedBars", false};
inline constexpr BooleanSettingDef AdvancedGrids{"AdvancedGrids", false};
inline constexpr BooleanSettingDef RestoreDefaults{"RestoreDefaults", false};
inline constexpr BooleanSettingDef SpellCheckAsYouType{"SpellCheckAsYouType", true};
inline constexpr BooleanSettingDef StatusBar{"StatusBar", true};
inline constexpr BooleanSettingDef Details{"Details", true};
// Default: the detail page area's current height.
inline constexpr const char* ProductHeight = "ProductHeight";
inline constexpr IntegerSettingDef LastCategory{"LastCategory", -1};
inline constexpr StringSettingDef InterfaceSkin{"InterfaceSkin", "Caramel"};
inline constexpr IntegerSettingDef InterfaceStyle{"InterfaceStyle", 0};
inline constexpr StringSettingDef ToolbarRevision{"ToolbarRevision", ""};
inline constexpr StringSettingDef ProductViewRevision{"ProductViewRevision", ""};
inline constexpr StringSettingDef VehicleViewRevision{"VehicleViewRevision", ""};
inline constexpr StringSettingDef PrinterRevision{"PrinterRevision", ""};

// Seasonal skins, set once a year: the name is one of these followed by the
// four-digit year (YearSettingName); the default is false.
inline constexpr const char* SpringDefaulted = "SpringDefaulted";
inline constexpr const char* SummerDefaulted = "SummerDefaulted";
inline constexpr const char* HalloweenDefaulted = "HalloweenDefaulted";
inline constexpr const char* ChristmasDefaulted = "ChristmasDefaulted";
inline constexpr const char* ValentineDefaulted = "ValentineDefaulted";
inline constexpr bool SeasonDefaultedDefault = false;
QString YearSettingName(const char* prefix, int year);

// Folders last used in file dialogs. Default: the common folder for images
// and documents, the program's folder for workbooks.
inline constexpr const char* ImageDirectory = "ImageDirectory";
inline constexpr const char* DocumentDirectory = "DocumentDirectory";
inline constexpr const char* ExcelDirectory = "ExcelDirectory";
// Root of the local copies; only read. Default: the program's folder.
inline constexpr const char* CommonFolder = "CommonFolder";

// Pickers.
inline constexpr IntegerSettingDef ProductBrowseView{"ProductBrowseView", 0};
inline constexpr IntegerSettingDef ProductBrowseCategory{"ProductBrowseCategory", -1};
inline constexpr StringSettingDef VehicleBrowseMake{"VehicleBrowseMake", ""};
inline constexpr IntegerSettingDef AttributeBrowseCategory{"AttributeBrowseCategory", -1};

// Wizards.
inline constexpr BooleanSettingDef SkipProductWizardWelcome{"SkipProductWizardWelcome", false};
inline constexpr BooleanSettingDef SkipImportWizardWelcome{"SkipImportWizardWelcome", false};
inline constexpr BooleanSettingDef SkipExportWizardWelcome{"SkipExportWizardWelcome", false};
inline constexpr BooleanSettingDef SkipCatalogWizardWelcome{"SkipCatalogWizardWelcome", false};
inline constexpr BooleanSettingDef SkipAccessoryWizardWelcome{"SkipAccessoryWizardWelcome", false};
inline constexpr BooleanSettingDef RestartProductWizard{"RestartProductWizard", false};
inline constexpr BooleanSettingDef RestartImportWizard{"RestartImportWizard", false};
inline constexpr BooleanSettingDef RestartExportWizard{"RestartExportWizard", false};
inline constexpr BooleanSettingDef RestartCatalogWizard{"RestartCatalogWizard", false};
inline constexpr BooleanSettingDef RestartAccessoryWizard{"RestartAccessoryWizard", false};

// Login. The password is stored enciphered, never in clear.
inline constexpr StringSettingDef LastUser{"LastUser", ""};
inline constexpr StringSettingDef LastPassword{"LastPassword", ""};

// The most an update download may have, in megabytes; a larger one is
// stopped. 0 or less: the default.
inline constexpr IntegerSettingDef MaxUpdateDownloadMegabytes{"MaxUpdateDownloadMegabytes", 512};

// Dates (days since 1899-12-30); 0 is never.
inline constexpr FloatSettingDef LastUpdateCheck{"LastUpdateCheck", 0.0};
inline constexpr FloatSettingDef AttributeCacheDate{"AttributeCacheDate", 0.0};
// CRC-32 of a cache file as 8 upper-case hex digits, named after the cache
// ("AttributeCache" gives "AttributeCacheCrc"); the default is empty.
QString CacheCrcName(const QString& cacheName);

} // namespace settings
