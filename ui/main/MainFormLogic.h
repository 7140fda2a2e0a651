#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Decisions of the main window that need no display: the category history,
// the search box's states, skin names and their menu places, the seasonal
// skin and the layout revisions.

// The categories visited, for Back: ids as decimal text, oldest first; the
// last entry is the current category once one was chosen. It grows for the
// whole run; only Back shortens it.
class TCategoryHistory {
public:
    // Appends the id unless it already is the last entry.
    void Visit(int categoryId);
    bool CanGoBack() const { return entries_.size() > 1; }
    // Drops the last entry and returns the id of the new last one; -1 when
    // Back is not possible (nothing changes then).
    int Back();
    const QStringList& Entries() const { return entries_; }
    int Count() const { return int(entries_.size()); }

private:
    QStringList entries_;
};

// The part-number search box: idle (the prompt in grey), typed (the user's
// text) and result (the found part number in blue, or the no-match text in
// red). Search is possible only with typed, non-blank text.
class TSearchBoxState {
public:
    enum class Tag { Idle = 0, Typed = 1, Result = 2 };
    enum class Colour { GreyText, WindowText, Found, NotFound };
    // The states SetSearchState shows.
    enum class Shown { Found = 0, NotFound = 1, Prompt = 2 };

    static constexpr const char* PromptText = "Enter Part Number";
    static constexpr const char* NoMatchText = "No Matches Found";

    TSearchBoxState() { SetSearchState(Shown::Prompt); }

    Tag State() const { return tag_; }
    const QString& Text() const { return text_; }
    Colour TextColour() const { return colour_; }
    bool UpperCase() const { return upperCase_; }

    void SetSearchState(Shown shown);
    // The user changed the text.
    void TextChanged(const QString& text);
    void FocusIn();
    void FocusOut();
    void Escape() { SetSearchState(Shown::Prompt); }
    bool CanSearch() const { return tag_ == Tag::Typed && !text_.trimmed().isEmpty(); }

private:
    Tag tag_ = Tag::Idle;
    QString text_;
    Colour colour_ = Colour::GreyText;
    bool upperCase_ = false;
};

// Skin names as the user sees them, and where the skin menu lists them.
namespace skins {

// The substituted name of a skin (or the name), with "2007", "2008" and
// "2010" set apart by single blanks: Office2007Blue reads Office 2007 Blue.
QString SkinDisplayName(const QString& name);
// Back from a display name: the substituted skin name, or the text
// without blanks.
QString SkinNameOfDisplayName(const QString& text);

enum class TSkinMenu { Seasonal, Office2007, Office2010, Skins };
struct TSkinPlace {
    TSkinMenu Menu;
    // The caption in that menu ("Office 2007 Blue" reads "Office Blue" in
    // the "Office 2007" menu); the hint keeps the full display name.
    QString Caption;
};
// Where a button with this display name goes.
TSkinPlace PlaceOf(const QString& displayName);

struct TSeasonalSkin {
    QString SettingName; // the season's flag name with the year
    QString Skin;
};
// The seasonal skin of the day, unless its flag for the year is set
// already (`defaulted` answers that for a flag name); none out of season.
std::optional<TSeasonalSkin> SeasonalSkinFor(const QDate& day, const std::function<bool(const QString&)>& defaulted);
// The skin of the season the day lies in, flags aside; empty out of season.
QString SeasonSkinOf(const QDate& day);

// Settings that carry the user's own skin through a season: the seasonal
// skin put in its place (empty when none) and the skin it replaced.
inline constexpr const char* SeasonalSkinApplied = "SeasonalSkinApplied";
inline constexpr const char* SkinBeforeSeason = "SkinBeforeSeason";

} // namespace skins

// A stored layout revision may be used when it is empty or the current
// one, letter case ignored.
bool IsCurrentLayoutRevision(const QString& stored, const QString& current);

namespace layout {
inline constexpr const char* ToolbarRevision = "{152A052D-960A-452C-80BC-CC4F4171EA31}";
inline constexpr const char* VehicleViewRevision = "{9FB21583-3780-429A-B9CE-22D407E39793}";
inline constexpr const char* ProductViewRevision = "{AC05F512-5A0D-42A5-A554-D132088A1442}";
} // namespace layout

// The name proposed for a vehicle export: "<manufacturer> <part number>
// Vehicles <m-d-yyyy>.xlsx" in the folder. Characters a file name cannot
// hold become "_", so that a part number like "A/B" cannot name a folder.
QString VehicleExportFileName(const QString& folder, const QString& manufacturer, const QString& partNumber,
                              const QDate& day);

// The support mail link: "mailto:" + address + "?subject=" + the subject
// percent-encoded + "&body=" + the body, which is already URL-encoded.
QString SupportMailLink(const QString& address, const QString& subject, const QString& body);

// What is wrong with the Start Year and End Year rows: each must be empty or
// a whole number, and the start may not come after the end. Empty texts
// mean nothing is wrong with that row.
struct TYearErrors {
    QString Start;
    QString End;
};
TYearErrors CheckYears(const QString& startYear, const QString& endYear);
