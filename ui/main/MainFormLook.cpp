// How the main window looks and how its look and layouts survive between
// runs: the plain looks (Qt styles), the skins (palettes, built in or from
// "*.skinres" files), the tool-bar and grid layouts, the bar and grid
// options, the status bar, the detail pages and spelling.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "ProductListModel.h"
#include "SpellChecker.h"

#include "common/GridView.h"
#include "common/Grid.h"
#include "common/GridFuncs.h"

#include "constants/Constants.h"
#include "settings/ProgramSettings.h"
#include "util/SystemFuncs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTextEdit>
#include <QToolBar>

namespace {

// The detail pages' designed height.
constexpr int DefaultProductHeightValue = 326;

// The colours a skin is made of.
struct TSkinColours {
    const char* Name;
    QRgb Window;
    QRgb Button;
    QRgb Base;
    QRgb WindowText;
    QRgb Text;
    QRgb Highlight;
};

// The built-in skins, in the order offered.
constexpr TSkinColours BuiltInSkins[] = {
    {"Caramel", 0xF1E4C8, 0xE6D0A6, 0xFFFBF2, 0x3B2A14, 0x2E2110, 0xB5722B},
    {"GlassOceans", 0xD3E9F1, 0xB9DCE9, 0xFFFFFF, 0x12384A, 0x10232E, 0x1B7A99},
    {"LiquidSky", 0xDDEFFD, 0xC2E2FA, 0xFFFFFF, 0x173A5E, 0x10202E, 0x2F8BD0},
    {"LondonLiquidSky", 0xE4E9EE, 0xCDD8E2, 0xFFFFFF, 0x23354A, 0x1A1F26, 0x3F6E94},
    {"McSkin", 0xE7E7E7, 0xF5F5F5, 0xFFFFFF, 0x202020, 0x101010, 0x3875D7},
    {"MoneyTwins", 0xD8E6D0, 0xC5D9B8, 0xFFFFFF, 0x24381A, 0x18210F, 0x5C8A45},
    {"Office2007Black", 0x4F4F4F, 0x6A6A6A, 0xF4F4F4, 0xF0F0F0, 0x111111, 0x8FB0D9},
    {"Office2007Blue", 0xD5E4F2, 0xC3D9F1, 0xFFFFFF, 0x15428B, 0x10203A, 0x3D7BC8},
    {"Office2007Green", 0xDCE9D5, 0xC9DDBE, 0xFFFFFF, 0x2B4A20, 0x17240F, 0x4E8B3A},
    {"Office2007Pink", 0xF6DDE6, 0xEEC5D3, 0xFFFFFF, 0x5A1F37, 0x2A0F1A, 0xC04A7A},
    {"Office2007Silver", 0xE5E9EE, 0xD8DDE5, 0xFFFFFF, 0x333333, 0x1A1A1A, 0x6D8EB4},
    {"Office2010Black", 0x3B3B3B, 0x575757, 0xFFFFFF, 0xF0F0F0, 0x111111, 0xE6A23C},
    {"Office2010Blue", 0xCFDDEE, 0xE3EDF8, 0xFFFFFF, 0x1E395B, 0x10203A, 0x2A6EBB},
    {"Office2010Silver", 0xE9EDF1, 0xF4F6F8, 0xFFFFFF, 0x3B3B3B, 0x1A1A1A, 0x5B7FA6},
    {"Pumpkin", 0xFBE1C5, 0xF7C48E, 0xFFF8F0, 0x2B1A0A, 0x2B1A0A, 0xD35400},
    {"Springtime", 0xE6F4DC, 0xCDE9B8, 0xFFFFFF, 0x24401A, 0x17240F, 0x6A9F3A},
    {"Summer2008", 0xFFF3C4, 0xFFE38A, 0xFFFEF6, 0x4A3500, 0x2A1E00, 0xE07B00},
    {"Valentine", 0xFBE3EA, 0xF6C3D2, 0xFFFFFF, 0x5A0F28, 0x2A0712, 0xC8174A},
    {"Xmas2008Blue", 0xD6E3F3, 0xBCD2EE, 0xFFFFFF, 0x17325E, 0x10203A, 0xB22234},
};

const TSkinColours* FindBuiltInSkin(const QString& name)
{
    for (const TSkinColours& skin : BuiltInSkins) {
        if (name.compare(QLatin1String(skin.Name), Qt::CaseInsensitive) == 0)
            return &skin;
    }
    return nullptr;
}

QColor mixed(const QColor& a, const QColor& b, double share)
{
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
                            float(a.greenF() * (1 - share) + b.greenF() * share),
                            float(a.blueF() * (1 - share) + b.blueF() * share));
}

// A full palette from a few colours; disabled text is faded into its
// background so that disabled controls read as such.
QPalette MakePalette(const QColor& window, const QColor& button, const QColor& base, const QColor& windowText,
                     const QColor& text, const QColor& highlight)
{
    QPalette palette(button, window);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, windowText);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, windowText);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, mixed(base, window, 0.35));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, highlight.lightness() > 150 ? Qt::black : Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, mixed(text, base, 0.55));
        palette.setColor(group, QPalette::Link, highlight.darker(130));
        palette.setColor(group, QPalette::BrightText, Qt::white);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Button, button);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, mixed(windowText, window, 0.55));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, mixed(windowText, button, 0.55));
    palette.setColor(QPalette::Disabled, QPalette::Text, mixed(text, window, 0.55));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, mixed(highlight, window, 0.5));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, mixed(text, window, 0.3));
    return palette;
}

QPalette SkinPalette(const TSkinColours& skin)
{
    return MakePalette(QColor(skin.Window), QColor(skin.Button), QColor(skin.Base), QColor(skin.WindowText),
                       QColor(skin.Text), QColor(skin.Highlight));
}

// The platform's own style, as the program found it.
QString& InitialStyleName()
{
    static QString name;
    if (name.isEmpty())
        name = QApplication::style()->name();
    return name;
}

// A skin name must stay a plain file name when it names a skin file.
bool IsPlainSkinName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the bytes in place of the file; a failure is only reported: the
// layout is a convenience, not the user's data.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qWarning("The layout file %s could not be written", qPrintable(path));
}

} // namespace

// ---- Plain looks

void TMainForm::ApplyPalette(const QString& styleName, const QPalette& palette)
{
    InitialStyleName();
    if (QApplication::style()->name().compare(styleName, Qt::CaseInsensitive) != 0) {
        if (QStyle* style = QStyleFactory::create(styleName))
            QApplication::setStyle(style);
    }
    QApplication::setPalette(palette);
}

void TMainForm::SetLookKind(TLookKind kind)
{
    lookKind_ = kind;
    SkinName.clear();
    switch (kind) {
    case TLookKind::UltraFlat:
        ApplyPalette(QStringLiteral("Windows"), MakePalette(QColor(0xF0EFEA), QColor(0xEAE8E0), QColor(Qt::white),
                                                            QColor(Qt::black), QColor(Qt::black), QColor(0x316AC5)));
        break;
    case TLookKind::Office11:
        ApplyPalette(QStringLiteral("Fusion"), MakePalette(QColor(0xDDE8F7), QColor(0xC4D8F4), QColor(Qt::white),
                                                           QColor(0x15305A), QColor(Qt::black), QColor(0x316AC5)));
        break;
    case TLookKind::Standard: {
        const QString name = InitialStyleName();
        QStyle* style = QStyleFactory::create(name);
        const QPalette palette = style ? style->standardPalette() : QApplication::style()->standardPalette();
        delete style;
        ApplyPalette(name, palette);
        break;
    }
    }
    if (TApplicationData* data = data_ ? data_.get() : ApplicationData()) {
        data->SetLookKind(kind == TLookKind::UltraFlat  ? appdata::LookKind::UltraFlat
                          : kind == TLookKind::Office11 ? appdata::LookKind::Office11
                                                        : appdata::LookKind::Standard);
    }
    UpdateSkinButtons();
    ApplyLookColors();
}

void TMainForm::ApplyLookColors()
{
    const QPalette palette = QApplication::palette();
    const QColor top = palette.color(QPalette::Light);
    const QColor bottom = palette.color(QPalette::Button);
    const QColor line = palette.color(QPalette::Mid);
    ui->UserPanel->setStyleSheet(
        QStringLiteral("QLabel#UserPanel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
                       " color: %3; border-bottom: 1px solid %4; font-weight: bold; font-size: 12pt;"
                       " padding-left: 8px; }")
            .arg(top.name(), bottom.name(), palette.color(QPalette::ButtonText).name(), line.name()));
    ui->ProductView->SetPreviewColor(SkinName.isEmpty() ? QColor() : palette.color(QPalette::Text));
    ui->ProductView->viewport()->update();
    ApplyLinkColors();
}

void TMainForm::StandardActionExecute()
{
    SetLookKind(TLookKind::Standard);
}

void TMainForm::StandardActionUpdate()
{
    ui->StandardAction->setChecked(lookKind_ == TLookKind::Standard && SkinName.isEmpty());
}

void TMainForm::Office10ActionExecute()
{
    SetLookKind(TLookKind::UltraFlat);
}

void TMainForm::Office10ActionUpdate()
{
    ui->Office10Action->setChecked(lookKind_ == TLookKind::UltraFlat && SkinName.isEmpty());
}

void TMainForm::Office11ActionExecute()
{
    SetLookKind(TLookKind::Office11);
}

void TMainForm::Office11ActionUpdate()
{
    ui->Office11Action->setChecked(lookKind_ == TLookKind::Office11 && SkinName.isEmpty());
}

// ---- Skins

QStringList TMainForm::PainterSkinNames()
{
    QStringList names;
    for (const TSkinColours& skin : BuiltInSkins)
        names.append(QString::fromLatin1(skin.Name));
    return names;
}

void TMainForm::BuildSkinMenu()
{
    qDeleteAll(SkinButtons);
    SkinButtons.clear();
    AddPainterSkinButtons();
    AddSkinFileButtons();
    ArrangeSkinButtons();
}

namespace {

QAction* FindButton(const QList<QAction*>& buttons, const QString& caption)
{
    for (QAction* button : buttons) {
        if (button->text().compare(caption, Qt::CaseInsensitive) == 0)
            return button;
    }
    return nullptr;
}

} // namespace

void TMainForm::AddPainterSkinButtons()
{
    for (const QString& name : PainterSkinNames()) {
        if (IsUserSkin(name))
            continue;
        auto* button = new QAction(SkinDisplayName(name), this);
        button->setCheckable(true);
        button->setToolTip(SkinDisplayName(name));
        button->setChecked(name.compare(SkinName, Qt::CaseInsensitive) == 0);
        connect(button, &QAction::triggered, this, [this, button] { RunCommand([this, button] { SkinButtonClick(button); }); });
        SkinButtons.append(button);
    }
}

void TMainForm::AddSkinFileButtons()
{
    AddSkinFolderButtons(ProgramFolder() + QStringLiteral("Skins/"));
    AddSkinFolderButtons(TApplicationData::GetCommonFilesFolder() + QStringLiteral("Skins/"));
}

void TMainForm::AddSkinFolderButtons(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.skinres")}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        const QString name = file.completeBaseName();
        if (IsUserSkin(name) || !IsPlainSkinName(name))
            continue;
        const QString caption = SkinDisplayName(name);
        // A built-in skin wins over a file, the program's folder over the common one.
        if (FindButton(SkinButtons, caption))
            continue;
        auto* button = new QAction(caption, this);
        button->setCheckable(true);
        button->setToolTip(caption);
        button->setChecked(name.compare(SkinName, Qt::CaseInsensitive) == 0);
        connect(button, &QAction::triggered, this, [this, button] { RunCommand([this, button] { SkinButtonClick(button); }); });
        SkinButtons.append(button);
    }
}

void TMainForm::ArrangeSkinButtons()
{
    std::sort(SkinButtons.begin(), SkinButtons.end(), [](const QAction* a, const QAction* b) {
        return a->text().compare(b->text(), Qt::CaseInsensitive) < 0;
    });
    ui->Office2007SkinItem->menuAction()->setVisible(false);
    ui->Office2010SkinItem->menuAction()->setVisible(true);
    ui->SeasonalSkinItem->menuAction()->setVisible(false);
    for (QAction* button : SkinButtons) {
        const skins::TSkinPlace place = skins::PlaceOf(button->text());
        switch (place.Menu) {
        case skins::TSkinMenu::Seasonal:
            ui->SeasonalSkinItem->addAction(button);
            ui->SeasonalSkinItem->menuAction()->setVisible(true);
            break;
        case skins::TSkinMenu::Office2007:
            button->setText(place.Caption);
            ui->Office2007SkinItem->addAction(button);
            ui->Office2007SkinItem->menuAction()->setVisible(true);
            break;
        case skins::TSkinMenu::Office2010:
            button->setText(place.Caption);
            ui->Office2010SkinItem->addAction(button);
            break;
        case skins::TSkinMenu::Skins:
            ui->SkinsSubItem->addAction(button);
            break;
        }
    }
}

QString TMainForm::GetSkinFilePath(const QString& name) const
{
    if (!IsPlainSkinName(name))
        return {};
    for (const QString& folder : {ProgramFolder(), TApplicationData::GetCommonFilesFolder()}) {
        const QString path = folder + QStringLiteral("Skins/") + name + QStringLiteral(".skinres");
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool TMainForm::LoadSkinFile(const QString& path, QPalette& palette) const
{
    // A skin file holds colours only: "[Palette]" with Window, Button,
    // Base, WindowText, Text and Highlight as "#rrggbb".
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return false;
    file.beginGroup(QStringLiteral("Palette"));
    const auto colour = [&file](const char* key, const QColor& fallback) {
        const QColor read = QColor::fromString(file.value(QLatin1String(key)).toString());
        return read.isValid() ? read : fallback;
    };
    const QColor window = colour("Window", QColor());
    if (!window.isValid())
        return false;
    palette = MakePalette(window, colour("Button", window), colour("Base", QColor(Qt::white)),
                          colour("WindowText", QColor(Qt::black)), colour("Text", QColor(Qt::black)),
                          colour("Highlight", QColor(0x316AC5)));
    return true;
}

void TMainForm::SkinButtonClick(QAction* button)
{
    ApplySkin(SkinNameOfDisplayName(button->toolTip()));
}

void TMainForm::ApplySkin(const QString& name)
{
    BeginWait();
    BeginMainFormUpdate();
    try {
        SetSkinByName(name);
        ApplyLookColors();
    } catch (...) {
        EndMainFormUpdate();
        EndWait();
        throw;
    }
    EndMainFormUpdate();
    EndWait();
}

void TMainForm::SetSkinByName(const QString& name)
{
    if (const TSkinColours* skin = FindBuiltInSkin(name)) {
        ApplyPalette(QStringLiteral("Fusion"), SkinPalette(*skin));
    } else {
        const QString path = GetSkinFilePath(name);
        QPalette palette;
        if (!path.isEmpty() && LoadSkinFile(path, palette))
            ApplyPalette(QStringLiteral("Fusion"), palette);
    }
    // An unknown skin leaves the look as it is, yet is remembered.
    SkinName = name;
    UpdateSkinButtons();
}

void TMainForm::UpdateSkinButtons()
{
    const QString shown = SkinDisplayName(SkinName);
    for (QAction* button : SkinButtons)
        button->setChecked(!SkinName.isEmpty() && button->toolTip().compare(shown, Qt::CaseInsensitive) == 0);
}

void TMainForm::SkinsSubItemPopup()
{
    // Skins installed while the program runs show up too.
    BuildSkinMenu();
}

// ---- Look at start and exit

QDate TMainForm::Today() const
{
    return options_.today ? options_.today() : QDate::currentDate();
}

void TMainForm::LoadLookAndFeel()
{
    TApplicationData* data = data_ ? data_.get() : ApplicationData();
    if (!data)
        return;
    TqlbSettings& store = data->GetSettings();
    QString skin = settings::Read(store, settings::InterfaceSkin);
    ApplySeasonalSkin(skin);
    if (!skin.isEmpty()) {
        ApplySkin(skin);
        return;
    }
    switch (settings::Read(store, settings::InterfaceStyle)) {
    case 1: SetLookKind(TLookKind::UltraFlat); break;
    case 2: SetLookKind(TLookKind::Office11); break;
    default: SetLookKind(TLookKind::Standard); break;
    }
}

void TMainForm::ApplySeasonalSkin(QString& skin)
{
    TApplicationData* data = data_ ? data_.get() : ApplicationData();
    TqlbSettings& store = data->GetSettings();
    const QString appliedName = QString::fromLatin1(skins::SeasonalSkinApplied);
    const QString beforeName = QString::fromLatin1(skins::SkinBeforeSeason);
    const QString applied = store.ReadString(appliedName, QString());
    const auto season = skins::SeasonalSkinFor(Today(), [&store](const QString& setting) {
        return store.ReadBoolean(setting, settings::SeasonDefaultedDefault);
    });
    if (season) {
        // The user's own skin is kept for the end of the season (not a
        // seasonal one that already stands in for it).
        if (applied.isEmpty())
            store.WriteString(beforeName, skin);
        skin = season->Skin;
        store.WriteBoolean(season->SettingName, true);
        settings::Write(store, settings::InterfaceSkin, skin);
        store.WriteString(appliedName, skin);
        return;
    }
    if (applied.isEmpty() || skins::SeasonSkinOf(Today()).compare(applied, Qt::CaseInsensitive) == 0)
        return;
    // The season is over: the user's skin comes back, unless the user chose
    // another one meanwhile.
    if (skin.compare(applied, Qt::CaseInsensitive) == 0) {
        skin = store.ReadString(beforeName, QString());
        settings::Write(store, settings::InterfaceSkin, skin);
    }
    store.WriteString(appliedName, QString());
    store.WriteString(beforeName, QString());
}

void TMainForm::SaveLookAndFeel()
{
    TqlbSettings& store = data_->GetSettings();
    settings::Write(store, settings::InterfaceStyle,
                    lookKind_ == TLookKind::UltraFlat ? 1 : lookKind_ == TLookKind::Office11 ? 2 : 0);
    settings::Write(store, settings::InterfaceSkin, SkinName);
}

// ---- Tool bars

QString TMainForm::DataFile(const QString& name) const
{
    return data_->GetDataFolder() + name;
}

QString TMainForm::ProgramFolder() const
{
    QString folder = QString::fromStdString(options_.data.programFolder ? *options_.data.programFolder
                                                                        : GetAppDirectory());
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

void TMainForm::ApplyBarOptions()
{
    const bool advanced = settings::Read(data_->GetSettings(), settings::AdvancedBars);
    ui->ToolbarsSubItem->menuAction()->setVisible(advanced);
    for (QToolBar* bar : {ui->StandardBar, ui->ManufacturerBar}) {
        bar->setMovable(advanced);
        bar->setFloatable(advanced);
        bar->setAllowedAreas(advanced ? Qt::AllToolBarAreas : toolBarArea(bar));
        bar->toggleViewAction()->setEnabled(advanced);
    }
}

QMenu* TMainForm::createPopupMenu()
{
    // Tool bars are hidden and shown from the menu only with the advanced options.
    if (!data_ || !settings::Read(data_->GetSettings(), settings::AdvancedBars))
        return nullptr;
    return QMainWindow::createPopupMenu();
}

void TMainForm::FillToolbarsMenu()
{
    QMenu* menu = ui->ToolbarsSubItem;
    menu->clear();
    for (QToolBar* bar : {ui->StandardBar, ui->ManufacturerBar, CategoriesBar, ProductBar, VehiclesBar,
                          ProductAccessoriesBar, AccessoryProductsBar, VehicleNotesBar, ProductFeaturesBar,
                          ProductImagesBar}) {
        menu->addAction(bar->toggleViewAction());
    }
}

void TMainForm::PackToolBars()
{
    // Every shown bar goes back to its own place in one row.
    for (QToolBar* bar : {ui->StandardBar, ui->ManufacturerBar}) {
        if (bar->isHidden())
            continue;
        removeToolBar(bar);
        addToolBar(Qt::TopToolBarArea, bar);
        bar->show();
    }
}

void TMainForm::LoadToolBarLayout()
{
    TqlbSettings& store = data_->GetSettings();
    if (!IsCurrentLayoutRevision(settings::Read(store, settings::ToolbarRevision),
                                 QString::fromLatin1(layout::ToolbarRevision))) {
        prompts_->ShowMessage(TMessageKind::Information,
                              QStringLiteral("Your tool bar customizations have been reset to reflect newly added "
                                             "menu and tool bar items."));
        return;
    }
    const QString file = DataFile(QStringLiteral("ToolBars.dat"));
    if (!settings::Read(store, settings::RestoreDefaults) && settings::Read(store, settings::AdvancedBars) &&
        QFileInfo(file).isFile())
        restoreState(ReadFile(file));
}

void TMainForm::SaveToolBarLayout()
{
    TqlbSettings& store = data_->GetSettings();
    settings::Write(store, settings::ToolbarRevision, QString::fromLatin1(layout::ToolbarRevision));
    const QString file = DataFile(QStringLiteral("ToolBars.dat"));
    QFile::remove(file);
    if (!settings::Read(store, settings::RestoreDefaults))
        WriteFile(file, saveState());
}

// ---- Grids

void TMainForm::ApplyGridOptions()
{
    // Filtering, grouping, moving and choosing columns, and the grids'
    // header and group-row menus, only with the advanced grid options.
    const bool advanced = settings::Read(data_->GetSettings(), settings::AdvancedGrids);
    for (TGrid* grid : {VehicleGrid, ProductGrid}) {
        TGridOptions options;
        options.Sorting = true;
        options.Filtering = options.Grouping = options.ColumnMoving = options.ColumnHiding = advanced;
        grid->SetOptions(options);
        if (!advanced)
            grid->SetGroupByBoxVisible(false);
        GetGridPopupMenu(grid)->SetBuiltInMenus(advanced);
    }
}

void TMainForm::LoadGridLayouts()
{
    TqlbSettings& store = data_->GetSettings();
    if (settings::Read(store, settings::RestoreDefaults) || !settings::Read(store, settings::AdvancedGrids))
        return;
    if (IsCurrentLayoutRevision(settings::Read(store, settings::VehicleViewRevision),
                                QString::fromLatin1(layout::VehicleViewRevision)))
        LoadGridLayout(VehicleGrid, QStringLiteral("Vehicle"));
    else
        prompts_->ShowMessage(TMessageKind::Information,
                              QStringLiteral("Your vehicle data grid customizations have been reset to reflect newly "
                                             "added data grid columns."));
    if (IsCurrentLayoutRevision(settings::Read(store, settings::ProductViewRevision),
                                QString::fromLatin1(layout::ProductViewRevision)))
        LoadGridLayout(ProductGrid, QStringLiteral("Product"));
    else
        prompts_->ShowMessage(TMessageKind::Information,
                              QStringLiteral("Your product data grid customizations have been reset to reflect newly "
                                             "added data grid columns."));
}

void TMainForm::LoadGridLayout(TGrid* grid, const QString& name)
{
    // A file that is missing, damaged or not ours is passed over.
    const QString layoutFile = DataFile(name + QStringLiteral("View.dat"));
    if (QFileInfo(layoutFile).isFile())
        grid->LoadLayoutFile(layoutFile);
    const QString filterFile = DataFile(name + QStringLiteral("Filter.dat"));
    if (QFileInfo(filterFile).isFile())
        grid->LoadFilterFile(filterFile);
}

void TMainForm::SaveGridLayouts()
{
    TqlbSettings& store = data_->GetSettings();
    settings::Write(store, settings::VehicleViewRevision, QString::fromLatin1(layout::VehicleViewRevision));
    SaveGridLayout(VehicleGrid, QStringLiteral("Vehicle"));
    settings::Write(store, settings::ProductViewRevision, QString::fromLatin1(layout::ProductViewRevision));
    SaveGridLayout(ProductGrid, QStringLiteral("Product"));
}

void TMainForm::SaveGridLayout(TGrid* grid, const QString& name)
{
    const QString layoutFile = DataFile(name + QStringLiteral("View.dat"));
    const QString filterFile = DataFile(name + QStringLiteral("Filter.dat"));
    QFile::remove(layoutFile);
    QFile::remove(filterFile);
    if (settings::Read(data_->GetSettings(), settings::RestoreDefaults))
        return;
    grid->SaveLayoutFile(layoutFile);
    grid->SaveFilterFile(filterFile);
}

// ---- Status bar and detail pages

void TMainForm::StatusBarActionExecute()
{
    ui->StatusBar->setVisible(ui->StatusBar->isHidden());
}

void TMainForm::StatusBarActionUpdate()
{
    ui->StatusBarAction->setChecked(!ui->StatusBar->isHidden());
}

void TMainForm::DetailsActionExecute()
{
    if (ui->PageControl->isHidden())
        ui->PageControl->show();
    else
        SplitterBeforeClose();
}

void TMainForm::DetailsActionUpdate()
{
    ui->DetailsAction->setChecked(!ui->PageControl->isHidden());
}

bool TMainForm::SplitterBeforeClose()
{
    return false;
}

int TMainForm::ProductHeight() const
{
    return shownOnce_ ? ui->PageControl->height() : productHeight_;
}

void TMainForm::SetProductHeight(int height)
{
    // A stored height the window cannot show keeps the designed one.
    if (height < 60 || height > 10000)
        height = DefaultProductHeightValue;
    productHeight_ = height;
    if (shownOnce_)
        ApplyProductHeight();
}

void TMainForm::ApplyProductHeight()
{
    const QList<int> sizes = ui->Splitter->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    if (total <= 0)
        return;
    ui->Splitter->setSizes({qMax(total - productHeight_, 60), productHeight_});
}

// ---- Spelling

void TMainForm::SetupSpellChecker()
{
    spellChecker_ = std::make_unique<TSpellChecker>();
    // The installed US English dictionary: next to the program's working
    // folder first, then in the shared folder, then the system's.
    const QString below = QStringLiteral("Dictionaries/English (United States)/");
    const QStringList places = {below, TApplicationData::GetCommonFilesFolder() + below,
                                QStringLiteral("/usr/share/hunspell/")};
    for (const QString& place : places) {
        const QString words = place + QStringLiteral("en_US.dic");
        const QString affixes = place + QStringLiteral("en_US.aff");
        if (QFileInfo(words).isFile() && QFileInfo(affixes).isFile()) {
            spellChecker_->AddDictionary(words, affixes);
            break;
        }
    }
    spellChecker_->SetUserDictionary(data_->GetDataFolder() + below + QStringLiteral("user.dic"));
    spellChecker_->LoadDictionaries();
    EnableSpellChecking(settings::Read(data_->GetSettings(), settings::SpellCheckAsYouType));
}

void TMainForm::EnableSpellChecking(bool active)
{
    if (spellChecker_)
        spellChecker_->SetEnabled(active);
}

void TMainForm::CheckSpellingActionExecute()
{
    // The action's own toggle already flipped the mark; the checker decides.
    EnableSpellChecking(!(spellChecker_ && spellChecker_->Enabled()));
}

void TMainForm::CheckSpellingActionUpdate()
{
    const bool available = spellChecker_ && spellChecker_->DictionaryCount() > 0;
    ui->CheckSpellingAction->setEnabled(available);
    ui->CheckSpellingAction->setChecked(available && spellChecker_->Enabled());
}
