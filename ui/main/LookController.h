#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMainWindow;
class QMenu;
class QTextDocument;
class QToolBar;
class QWidget;

class IMessageBoxes;
class TApplicationData;
class TGrid;
class TSpellChecker;

// The plain looks: the platform's own, a flat one and a blue one.
enum class TLookKind { Standard, UltraFlat, Office11 };

// How the main window looks and how its look and layouts survive between
// runs: the plain looks (Qt styles), the skins (palettes, built in or from
// "*.skinres" files) and their menu, the tool-bar and grid layouts, the bar
// and grid options, and spelling while the user types. It changes the
// window's bars and grids but no pane's state.
class TLookController : public QObject {
    Q_OBJECT

public:
    // What it works on; the menus and bars belong to the window.
    struct Parts {
        QMainWindow* Window = nullptr;
        QMenu* Skins = nullptr;
        QMenu* Office2007Skins = nullptr;
        QMenu* Office2010Skins = nullptr;
        QMenu* SeasonalSkins = nullptr;
        QMenu* Toolbars = nullptr;
        // The bars the user may move with the advanced options.
        QList<QToolBar*> MovableBars;
        // Every bar, as the tool-bar menu lists them.
        QList<QToolBar*> AllBars;
        // The grids whose layouts and filters are kept, with their files' names.
        TGrid* ProductGrid = nullptr;
        TGrid* VehicleGrid = nullptr;
        IMessageBoxes* Prompts = nullptr;
        // The program's own folder, ending in '/'.
        QString ProgramFolder;
        // The day the seasonal skins go by.
        std::function<QDate()> Today;
        // Where the word list is looked for; none: the installed places.
        std::optional<QStringList> DictionaryFolders;
        // Runs a command of the skin menu: an error is shown, and the
        // window's actions follow what it changed.
        std::function<void(const std::function<void()>&)> RunCommand;
    };

    explicit TLookController(Parts parts, QObject* parent = nullptr);
    ~TLookController() override;

    // The application data module whose settings, folders and look it
    // uses; null while there is none.
    void SetData(TApplicationData* data) { data_ = data; }

    // ---- Looks and skins
    TLookKind LookKind() const { return lookKind_; }
    const QString& SkinName() const { return skinName_; }
    // Whether the plain look is the one shown (no skin over it).
    bool ShowsPlainLook(TLookKind kind) const { return lookKind_ == kind && skinName_.isEmpty(); }
    void SetLookKind(TLookKind kind);
    void ApplySkin(const QString& name);
    // The skin menu's buttons.
    const QList<QAction*>& SkinButtons() const { return skinButtons_; }
    void BuildSkinMenu();
    // The built-in skins, in the order offered.
    static QStringList PainterSkinNames();
    // The stored look, the seasonal skin first; while the data module is made.
    void LoadLookAndFeel(TApplicationData& data);
    void SaveLookAndFeel();

    // ---- Bars and grids
    // Whether the user may move, hide and show the bars.
    bool AdvancedBars() const;
    void ApplyBarOptions();
    void PackToolBars();
    void LoadToolBarLayout();
    void SaveToolBarLayout();
    void ApplyGridOptions();
    void LoadGridLayouts();
    void SaveGridLayouts();

    // ---- Spelling
    // Starts loading the dictionaries, which takes a while: as the login
    // dialog opens, so that they are loaded while the user types.
    void StartSpellChecker();
    // The checker as the settings want it. Made here when no dialog asked
    // for the login: its dictionaries then wait for LoadWaitingDictionaries,
    // not to take the processors from the first list.
    void SetupSpellChecker();
    // Starts loading the dictionaries that wait, once the window shows its list.
    void LoadWaitingDictionaries();
    // Check Spelling: turns checking while typing on or off.
    void ToggleSpelling();
    // Dictionaries are there to check with.
    bool SpellingAvailable() const;
    // Checking while typing is on (and possible).
    bool SpellingActive() const;
    void SaveSpelling();
    void DropSpellChecker();
    // The checker; null before the settings are restored and once the window goes.
    TSpellChecker* SpellChecker() const { return spellChecker_.get(); }
    // The focus went to the widget: a memo editor of the window is checked
    // while the user types; other editors are not.
    void AttachSpelling(QWidget* focused);

signals:
    // A look or skin was applied: colours made of the palette follow.
    void LookChanged();

private:
    void ApplyPalette(const QString& styleName, const QPalette& palette);
    void AddPainterSkinButtons();
    void AddSkinFileButtons();
    void AddSkinFolderButtons(const QString& folder);
    QAction* AddSkinButton(const QString& caption);
    void ArrangeSkinButtons();
    QString GetSkinFilePath(const QString& name) const;
    bool LoadSkinFile(const QString& path, QPalette& palette) const;
    void SetSkinByName(const QString& name);
    void UpdateSkinButtons();
    void ApplySeasonalSkin(TApplicationData& data, QString& skin);
    void FillToolbarsMenu();
    void LoadGridLayout(TGrid* grid, const QString& name);
    void SaveGridLayout(TGrid* grid, const QString& name);
    QString DataFile(const QString& name) const;

    Parts parts_;
    TApplicationData* data_ = nullptr;
    TLookKind lookKind_ = TLookKind::Standard;
    QString skinName_;
    QList<QAction*> skinButtons_;
    // The checker with the installed dictionary, not loading yet.
    void MakeSpellChecker();
    std::unique_ptr<TSpellChecker> spellChecker_;
    bool dictionariesWait_ = false;
};
