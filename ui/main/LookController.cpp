// The main window's look, skins, bar and grid layouts and spelling.
#include "LookController.h"

#include "MainFormLogic.h"
#include "SpellChecker.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"

#include "appdata/ApplicationData.h"
#include "constants/Constants.h"
#include "controls/MessageBoxes.h"
#include "settings/ProgramSettings.h"
#include "util/SystemFuncs.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTextEdit>
#include <QToolBar>

#include <algorithm>

namespace {

// The colours a skin is made of.
struct TSkinColours {
    const char* Name;
    // Written 0xRRGGBB without alpha. QColor's QRgb constructor ignores alpha and gives an opaque
    // colour, so Caramel's 0xF1E4C8 is red 241, green 228, blue 200.
    QRgb Window;
    QRgb Button;
    QRgb Base;
    // Serves the text on buttons as well as on the window, so it must read well on both grounds.
    QRgb WindowText;
    QRgb Text;
    // Also the source of the link colour and, by its lightness, of the choice between black and
    // white selected text.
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

// Compares names without regard to case. Null means no built-in skin has the name, and
// SetSkinByName then looks for a skin file.
const TSkinColours* FindBuiltInSkin(const QString& name)
{
    for (const TSkinColours& skin : BuiltInSkins) {
        if (name.compare(QLatin1String(skin.Name), Qt::CaseInsensitive) == 0)
            return &skin;
    }
    return nullptr;
}

// Blends channel by channel; share is the weight of b, so 0 gives a and 1 gives b. With a share of
// 0.35, a red of 255 in a and 241 in b gives 165.75 + 84.35, about 250. The result is opaque.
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
    // The constructor works out the roles not set below, such as the light and dark bevel shades,
    // from these two colours.
    QPalette palette(button, window);
    // Active and inactive get the same colours, so a selection keeps its look when the window
    // loses the focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, windowText);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, windowText);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, mixed(base, window, 0.35));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Highlight, highlight);
        // Lightness is the mean of the largest and smallest channel, 0 to 255. Caramel's highlight
        // 0xB5722B gives (181 + 43) / 2 = 112 and white text; Office2007Black's 0x8FB0D9 gives
        // (217 + 143) / 2 = 180 and black text.
        palette.setColor(group, QPalette::HighlightedText, highlight.lightness() > 150 ? Qt::black : Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, mixed(text, base, 0.55));
        palette.setColor(group, QPalette::Link, highlight.darker(130));
        palette.setColor(group, QPalette::BrightText, Qt::white);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Button, button);
    // A disabled field takes the window's colour as its ground, which is why its text below is
    // faded towards window and not towards base.
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, mixed(windowText, window, 0.55));
    // Faded towards the button's colour, the ground this text is drawn on; the two grounds can
    // differ clearly, as in Pumpkin.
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
    // Filled by the first call and kept for the whole process, so that call has to come before the
    // style is changed. An empty name does not count as filled: the next call asks again.
    static QString name;
    if (name.isEmpty())
        name = QApplication::style()->name();
    return name;
}

// A skin name must stay a plain file name when it names a skin file.
bool IsPlainSkinName(const QString& name)
{
    // Refuses an empty name, a leading dot (and with it "..") and both kinds of slash, so the path
    // joined from the name stays in the Skins folder. Dots further on are allowed, as in
    // "My.Skin".
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

// A layout takes a few hundred bytes; a file far larger is not ours and
// would only be held in memory several times over: it is passed over.
QByteArray ReadFile(const QString& path)
{
    constexpr qint64 MaxLayoutFileSize = 1 << 20;
    QFile file(path);
    // The size is checked before anything is read. A file that cannot be opened and one that is
    // too large both come back as an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxLayoutFileSize)
        return QByteArray();
    // One byte more than the limit is asked for: should the file grow after the size check, the
    // extra byte shows it and the content is dropped instead of being cut short.
    const QByteArray bytes = file.read(MaxLayoutFileSize + 1);
    return bytes.size() > MaxLayoutFileSize ? QByteArray() : bytes;
}

// Writes the bytes in place of the file, aside and renamed, so that a full
// disk or a crash leaves the last layout whole; a failure is only reported:
// the layout is a convenience, not the user's data.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Unbuffered: a write that fails only at the closing flush would still
    // be committed, in place of the last layout.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()) {
        // Leaving without commit() makes QSaveFile discard its temporary file, so the previous
        // layout file stays as it was.
        qWarning("The layout file %s could not be written", qPrintable(path));
        return;
    }
    if (!file.commit())
        qWarning("The layout file %s could not be written", qPrintable(path));
}

// "ToolBars.dat": the window's layout of its own bars, then the names of
// the hidden bars of the pages, which that layout does not hold. A file of
// the window's layout alone still loads.
constexpr quint32 ToolBarFileMagic = 0x43455442;
// Raise this when the fields or their order change. ReadToolBarFile compares it exactly and takes
// a file with another number for a bare window layout.
constexpr qint32 ToolBarFileVersion = 1;

// The fields go out in the order ReadToolBarFile takes them in. The list is streamed as a 4-byte
// count followed by its names, which is what lets the reader take the count and the names one by
// one.
QByteArray ToolBarFile(const QByteArray& windowLayout, const QStringList& hiddenPageBars)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixes the encoding whatever Qt the program runs with; the reader has to set the same
    // version.
    out.setVersion(QDataStream::Qt_6_0);
    out << ToolBarFileMagic << ToolBarFileVersion << windowLayout << hiddenPageBars;
    return bytes;
}

void ReadToolBarFile(const QByteArray& bytes, QByteArray& windowLayout, QStringList& hiddenPageBars)
{
    // The answer for a file without the mark: all its bytes are the window's layout and no page
    // bar is hidden. An empty or very short input ends here too, since a failed read leaves 0 in
    // magic or version.
    windowLayout = bytes;
    hiddenPageBars.clear();
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    qint32 version = 0;
    in >> magic >> version;
    if (magic != ToolBarFileMagic || version != ToolBarFileVersion)
        return;
    QByteArray layout;
    quint32 count = 0;
    in >> layout >> count;
    // Read name by name: the stream's own list reader reserves room for the
    // count it reads, so a damaged count would ask for gigabytes. Each name
    // takes at least its 4-byte length.
    QStringList hidden;
    // With 8 bytes left, a count of 2 is still possible and a count of 3 is not. The status is
    // tested first because a failed read of the layout makes the count meaningless.
    if (in.status() == QDataStream::Ok && count <= quint64(in.device()->bytesAvailable()) / 4) {
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString name;
            in >> name;
            hidden.append(name);
        }
    } else {
        // Marks an impossible count as damage. If an earlier read already failed, the stream keeps
        // that first status; the check below only asks whether it is still Ok.
        in.setStatus(QDataStream::ReadCorruptData);
    }
    // All or nothing: after any failure the layout is empty and no names are returned. The raw
    // bytes set at the top must not remain, as the mark has shown that they are not a bare layout.
    windowLayout = in.status() == QDataStream::Ok ? layout : QByteArray();
    if (in.status() == QDataStream::Ok)
        hiddenPageBars = hidden;
}

// Goes by the action's text, so it finds a skin by its full caption only until ArrangeSkinButtons
// shortens the texts in the Office menus.
QAction* FindButton(const QList<QAction*>& buttons, const QString& caption)
{
    for (QAction* button : buttons) {
        if (button->text().compare(caption, Qt::CaseInsensitive) == 0)
            return button;
    }
    return nullptr;
}

} // namespace

// data_ is not given here but by LoadLookAndFeel. Methods that use it without a test, such as
// DataFile and those that load or save layouts, must not run before that call.
TLookController::TLookController(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts))
{
    connect(parts_.Toolbars, &QMenu::aboutToShow, this, &TLookController::FillToolbarsMenu);
    // Skins installed while the program runs show up too.
    connect(parts_.Skins, &QMenu::aboutToShow, this, &TLookController::BuildSkinMenu);
}

TLookController::~TLookController() = default;

// Folder and name are joined as they are, so the data folder has to end with its slash.
QString TLookController::DataFile(const QString& name) const
{
    return data_->GetDataFolder() + name;
}

// ---- Plain looks

void TLookController::ApplyPalette(const QString& styleName, const QPalette& palette)
{
    // Called only for its effect: the name of the first style must be noted before setStyle
    // replaces it, or SetLookKind could not return to the platform's own look.
    InitialStyleName();
    if (QApplication::style()->name().compare(styleName, Qt::CaseInsensitive) != 0) {
        if (QStyle* style = QStyleFactory::create(styleName))
            QApplication::setStyle(style);
    }
    // Set even when the style stays or cannot be made: the built-in skins all use Fusion and
    // differ by their palette alone.
    QApplication::setPalette(palette);
}

void TLookController::SetLookKind(TLookKind kind)
{
    lookKind_ = kind;
    // With no skin name, UpdateSkinButtons unchecks every skin and SaveLookAndFeel stores an empty
    // skin, which makes LoadLookAndFeel go by the stored style at the next start.
    skinName_.clear();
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
        // A style object is made just to ask for its palette, without installing it; if none can
        // be made, the current style is asked. The palette is a value, so the object can be
        // deleted before the palette is applied.
        const QPalette palette = style ? style->standardPalette() : QApplication::style()->standardPalette();
        delete style;
        ApplyPalette(name, palette);
        break;
    }
    }
    // A look can be set before LoadLookAndFeel has given data_; the program-wide object then
    // serves, and with neither the kind is kept only here.
    if (TApplicationData* data = data_ ? data_ : ApplicationData()) {
        data->SetLookKind(kind == TLookKind::UltraFlat  ? appdata::LookKind::UltraFlat
                          : kind == TLookKind::Office11 ? appdata::LookKind::Office11
                                                        : appdata::LookKind::Standard);
    }
    UpdateSkinButtons();
    emit LookChanged();
}

// ---- Skins

QStringList TLookController::PainterSkinNames()
{
    QStringList names;
    for (const TSkinColours& skin : BuiltInSkins)
        names.append(QString::fromLatin1(skin.Name));
    return names;
}

// The order matters. Built-in skins come first because a file whose caption is already taken is
// skipped, and arranging comes last because it shortens the texts that check compares.
void TLookController::BuildSkinMenu()
{
    // A deleted QAction leaves the menus it was added to, so the submenus hold none of the old
    // buttons when they are filled again.
    qDeleteAll(skinButtons_);
    skinButtons_.clear();
    AddPainterSkinButtons();
    AddSkinFileButtons();
    ArrangeSkinButtons();
}

QAction* TLookController::AddSkinButton(const QString& caption)
{
    auto* button = new QAction(caption, this);
    button->setCheckable(true);
    // The tool tip keeps the full caption for good, while the text may be shortened later. The
    // click and UpdateSkinButtons therefore identify the skin by the tool tip.
    button->setToolTip(caption);
    connect(button, &QAction::triggered, this, [this, button] {
        // The name is copied out of the button before the command runs, because a rebuild of the
        // menu deletes the buttons.
        const QString name = skins::SkinNameOfDisplayName(button->toolTip());
        parts_.RunCommand([this, name] { ApplySkin(name); });
    });
    skinButtons_.append(button);
    return button;
}

void TLookController::AddPainterSkinButtons()
{
    for (const QString& name : PainterSkinNames()) {
        if (IsUserSkin(name))
            continue;
        AddSkinButton(skins::SkinDisplayName(name))->setChecked(name.compare(skinName_, Qt::CaseInsensitive) == 0);
    }
}

void TLookController::AddSkinFileButtons()
{
    // The program's folder goes first, in the same order as GetSkinFilePath, so a caption found in
    // both folders stands for the file that will be loaded.
    AddSkinFolderButtons(parts_.ProgramFolder + QStringLiteral("Skins/"));
    AddSkinFolderButtons(TApplicationData::GetCommonFilesFolder() + QStringLiteral("Skins/"));
}

void TLookController::AddSkinFolderButtons(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.skinres")}, QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        // Only the last suffix is cut: "My.Skin.skinres" gives "My.Skin", to which GetSkinFilePath
        // adds the suffix again. Names that method would refuse get no button.
        const QString name = file.completeBaseName();
        if (IsUserSkin(name) || !IsPlainSkinName(name))
            continue;
        const QString caption = skins::SkinDisplayName(name);
        // A built-in skin wins over a file, the program's folder over the common one.
        if (FindButton(skinButtons_, caption))
            continue;
        AddSkinButton(caption)->setChecked(name.compare(skinName_, Qt::CaseInsensitive) == 0);
    }
}

void TLookController::ArrangeSkinButtons()
{
    // Sorted by full caption before any text is shortened. Each menu appends its buttons in this
    // order, so every submenu comes out sorted as well.
    std::sort(skinButtons_.begin(), skinButtons_.end(), [](const QAction* a, const QAction* b) {
        return a->text().compare(b->text(), Qt::CaseInsensitive) < 0;
    });
    // The 2007 and seasonal submenus are hidden until the loop puts a button in them; the 2010
    // submenu is shown in any case.
    parts_.Office2007Skins->menuAction()->setVisible(false);
    parts_.Office2010Skins->menuAction()->setVisible(true);
    parts_.SeasonalSkins->menuAction()->setVisible(false);
    for (QAction* button : skinButtons_) {
        // The place is worked out from the full caption, so it has to be asked for before setText
        // changes it.
        const skins::TSkinPlace place = skins::PlaceOf(button->text());
        switch (place.Menu) {
        case skins::TSkinMenu::Seasonal:
            parts_.SeasonalSkins->addAction(button);
            parts_.SeasonalSkins->menuAction()->setVisible(true);
            break;
        case skins::TSkinMenu::Office2007:
            button->setText(place.Caption);
            parts_.Office2007Skins->addAction(button);
            parts_.Office2007Skins->menuAction()->setVisible(true);
            break;
        case skins::TSkinMenu::Office2010:
            button->setText(place.Caption);
            parts_.Office2010Skins->addAction(button);
            break;
        case skins::TSkinMenu::Skins:
            parts_.Skins->addAction(button);
            break;
        }
    }
}

// Returns the first match, the program's folder before the common one, and an empty string when
// the name is not plain or no such file exists.
QString TLookController::GetSkinFilePath(const QString& name) const
{
    if (!IsPlainSkinName(name))
        return {};
    for (const QString& folder : {parts_.ProgramFolder, TApplicationData::GetCommonFilesFolder()}) {
        const QString path = folder + QStringLiteral("Skins/") + name + QStringLiteral(".skinres");
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// The palette is written only on success, so on false the caller's palette is unchanged.
bool TLookController::LoadSkinFile(const QString& path, QPalette& palette) const
{
    // A skin file holds colours only: "[Palette]" with Window, Button,
    // Base, WindowText, Text and Highlight as "#rrggbb".
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return false;
    file.beginGroup(QStringLiteral("Palette"));
    // A missing key reads as an empty string, which is no valid colour, so missing and malformed
    // entries both end in the fallback.
    const auto colour = [&file](const char* key, const QColor& fallback) {
        const QColor read = QColor::fromString(file.value(QLatin1String(key)).toString());
        return read.isValid() ? read : fallback;
    };
    // The one colour a file must have: its fallback is an invalid colour, which serves as the sign
    // that it is missing. Button falls back to this colour, the others to fixed ones.
    const QColor window = colour("Window", QColor());
    if (!window.isValid())
        return false;
    palette = MakePalette(window, colour("Button", window), colour("Base", QColor(Qt::white)),
                          colour("WindowText", QColor(Qt::black)), colour("Text", QColor(Qt::black)),
                          colour("Highlight", QColor(0x316AC5)));
    return true;
}

// Wraps the change in the wait state and the held-back window update, ended in reverse order on
// both ways out, so an exception cannot leave the window frozen. LookChanged is sent inside, so
// what its receivers repaint falls under the same update.
void TLookController::ApplySkin(const QString& name)
{
    BeginWait();
    BeginMainFormUpdate();
    try {
        SetSkinByName(name);
        emit LookChanged();
    } catch (...) {
        EndMainFormUpdate();
        EndWait();
        throw;
    }
    EndMainFormUpdate();
    EndWait();
}

void TLookController::SetSkinByName(const QString& name)
{
    // A built-in skin is tried first, so a skin file of the same name is not consulted.
    if (const TSkinColours* skin = FindBuiltInSkin(name)) {
        ApplyPalette(QStringLiteral("Fusion"), SkinPalette(*skin));
    } else {
        const QString path = GetSkinFilePath(name);
        QPalette palette;
        if (!path.isEmpty() && LoadSkinFile(path, palette))
            ApplyPalette(QStringLiteral("Fusion"), palette);
    }
    // An unknown skin leaves the look as it is, yet is remembered.
    skinName_ = name;
    UpdateSkinButtons();
}

void TLookController::UpdateSkinButtons()
{
    // The stored name is turned into its display form, because that is what the tool tips hold.
    // This also puts the check mark back when the user clicks the skin already shown, since a
    // click toggles a checkable action.
    const QString shown = skins::SkinDisplayName(skinName_);
    for (QAction* button : skinButtons_)
        button->setChecked(!skinName_.isEmpty() && button->toolTip().compare(shown, Qt::CaseInsensitive) == 0);
}

// ---- Look at start and exit

void TLookController::LoadLookAndFeel(TApplicationData& data)
{
    data_ = &data;
    TqlbSettings& store = data.GetSettings();
    QString skin = settings::Read(store, settings::InterfaceSkin);
    // May replace the skin passed by reference, so it has to run before the skin is tested and
    // applied.
    ApplySeasonalSkin(data, skin);
    if (!skin.isEmpty()) {
        ApplySkin(skin);
        return;
    }
    // The numbers are those SaveLookAndFeel writes; 0 and any unknown value give the standard
    // look. The style counts only when no skin is stored.
    switch (settings::Read(store, settings::InterfaceStyle)) {
    case 1: SetLookKind(TLookKind::UltraFlat); break;
    case 2: SetLookKind(TLookKind::Office11); break;
    default: SetLookKind(TLookKind::Standard); break;
    }
}

// Say the user has McSkin and the season brings Valentine: McSkin is noted as the skin before, and
// Valentine becomes both the stored and the applied skin. Once the season is over, a stored skin
// that is still Valentine turns back into McSkin; if the user has picked Pumpkin meanwhile,
// Pumpkin stays.
void TLookController::ApplySeasonalSkin(TApplicationData& data, QString& skin)
{
    TqlbSettings& store = data.GetSettings();
    const QDate today = parts_.Today ? parts_.Today() : QDate::currentDate();
    const QString appliedName = QString::fromLatin1(skins::SeasonalSkinApplied);
    const QString beforeName = QString::fromLatin1(skins::SkinBeforeSeason);
    const QString applied = store.ReadString(appliedName, QString());
    const auto season = skins::SeasonalSkinFor(today, [&store](const QString& setting) {
        return store.ReadBoolean(setting, settings::SeasonDefaultedDefault);
    });
    if (season) {
        // The user's own skin is kept for the end of the season (not a
        // seasonal one that already stands in for it).
        if (applied.isEmpty())
            store.WriteString(beforeName, skin);
        skin = season->Skin;
        // Recorded under the season's own setting, which the function passed to SeasonalSkinFor
        // reads back at later starts.
        store.WriteBoolean(season->SettingName, true);
        settings::Write(store, settings::InterfaceSkin, skin);
        store.WriteString(appliedName, skin);
        return;
    }
    // Nothing to undo: either no seasonal skin was put in, or the one applied belongs to the
    // season today still falls in.
    if (applied.isEmpty() || skins::SeasonSkinOf(today).compare(applied, Qt::CaseInsensitive) == 0)
        return;
    // The season is over: the user's skin comes back, unless the user chose
    // another one meanwhile.
    if (skin.compare(applied, Qt::CaseInsensitive) == 0) {
        skin = store.ReadString(beforeName, QString());
        settings::Write(store, settings::InterfaceSkin, skin);
    }
    // Both notes are emptied whether or not the skin was put back. An empty applied name is what
    // lets the next season note the user's skin anew.
    store.WriteString(appliedName, QString());
    store.WriteString(beforeName, QString());
}

void TLookController::SaveLookAndFeel()
{
    TqlbSettings& store = data_->GetSettings();
    settings::Write(store, settings::InterfaceStyle,
                    lookKind_ == TLookKind::UltraFlat ? 1 : lookKind_ == TLookKind::Office11 ? 2 : 0);
    // Holds the name even of a skin that could not be found, so the look returns if its file does.
    // It is empty after a plain look was chosen.
    settings::Write(store, settings::InterfaceSkin, skinName_);
}

// ---- Tool bars

bool TLookController::AdvancedBars() const
{
    // False as long as LoadLookAndFeel has not given the settings.
    return data_ && settings::Read(data_->GetSettings(), settings::AdvancedBars);
}

void TLookController::ApplyBarOptions()
{
    const bool advanced = AdvancedBars();
    parts_.Toolbars->menuAction()->setVisible(advanced);
    for (QToolBar* bar : parts_.MovableBars) {
        bar->setMovable(advanced);
        bar->setFloatable(advanced);
        // Without the advanced option a bar is allowed only in the area it stands in now.
        bar->setAllowedAreas(advanced ? Qt::AllToolBarAreas : parts_.Window->toolBarArea(bar));
        bar->toggleViewAction()->setEnabled(advanced);
    }
}

void TLookController::FillToolbarsMenu()
{
    QMenu* menu = parts_.Toolbars;
    // The toggle actions belong to their bars, so clear() only takes them out of the menu; it
    // deletes just the actions the menu itself owns.
    menu->clear();
    for (QToolBar* bar : parts_.AllBars) {
        // A bar on a page not shown yet has had no show event to mark it.
        bar->toggleViewAction()->setChecked(!bar->isHidden());
        menu->addAction(bar->toggleViewAction());
    }
}

void TLookController::PackToolBars()
{
    // Every shown bar goes back to its own place in one row.
    for (QToolBar* bar : parts_.MovableBars) {
        if (bar->isHidden())
            continue;
        // Taking a bar out and adding it again puts it at the end of the top area, so the shown
        // bars end up in the order of MovableBars. removeToolBar also hides the bar, hence the
        // show() after it.
        parts_.Window->removeToolBar(bar);
        parts_.Window->addToolBar(Qt::TopToolBarArea, bar);
        bar->show();
    }
}

void TLookController::LoadToolBarLayout()
{
    TqlbSettings& store = data_->GetSettings();
    // An outdated revision leaves the file unread and tells the user. SaveToolBarLayout writes the
    // current revision, so the message does not come again after a save.
    if (!IsCurrentLayoutRevision(settings::Read(store, settings::ToolbarRevision),
                                 QString::fromLatin1(layout::ToolbarRevision))) {
        parts_.Prompts->ShowMessage(TMessageKind::Information,
                                    QStringLiteral("Your tool bar customizations have been reset to reflect newly "
                                                   "added menu and tool bar items."));
        return;
    }
    const QString file = DataFile(QStringLiteral("ToolBars.dat"));
    if (settings::Read(store, settings::RestoreDefaults) || !settings::Read(store, settings::AdvancedBars) ||
        !QFileInfo(file).isFile())
        return;
    QByteArray windowLayout;
    QStringList hiddenPageBars;
    ReadToolBarFile(ReadFile(file), windowLayout, hiddenPageBars);
    // restoreState changes nothing when given empty or foreign bytes, so a damaged file leaves the
    // default layout.
    parts_.Window->restoreState(windowLayout);
    // Page bars are matched by object name, so those names must be distinct and stay the same
    // between runs. Bars are only ever hidden here: one that is not listed keeps its state.
    for (QToolBar* bar : parts_.AllBars) {
        if (!parts_.MovableBars.contains(bar) && hiddenPageBars.contains(bar->objectName()))
            bar->hide();
    }
}

void TLookController::SaveToolBarLayout()
{
    TqlbSettings& store = data_->GetSettings();
    // Written even when the defaults are to be restored and the file is removed, so the next start
    // does not report outdated customizations.
    settings::Write(store, settings::ToolbarRevision, QString::fromLatin1(layout::ToolbarRevision));
    const QString file = DataFile(QStringLiteral("ToolBars.dat"));
    if (settings::Read(store, settings::RestoreDefaults)) {
        QFile::remove(file);
        return;
    }
    QStringList hiddenPageBars;
    for (QToolBar* bar : parts_.AllBars) {
        if (!parts_.MovableBars.contains(bar) && bar->isHidden())
            hiddenPageBars.append(bar->objectName());
    }
    WriteFile(file, ToolBarFile(parts_.Window->saveState(), hiddenPageBars));
}

// ---- Grids

void TLookController::ApplyGridOptions()
{
    // Filtering, grouping, moving and choosing columns, and the grids'
    // header and group-row menus, only with the advanced grid options.
    const bool advanced = settings::Read(data_->GetSettings(), settings::AdvancedGrids);
    for (TGrid* grid : {parts_.VehicleGrid, parts_.ProductGrid}) {
        TGridOptions options;
        options.Sorting = true;
        // Sorting stays available either way; the other four follow the one setting.
        options.Filtering = options.Grouping = options.ColumnMoving = options.ColumnHiding = advanced;
        grid->SetOptions(options);
        if (!advanced)
            grid->SetGroupByBoxVisible(false);
        GetGridPopupMenu(grid)->SetBuiltInMenus(advanced);
    }
}

// Each grid has its own revision, so new columns in one do not cost the user the layout of the
// other.
void TLookController::LoadGridLayouts()
{
    TqlbSettings& store = data_->GetSettings();
    if (settings::Read(store, settings::RestoreDefaults) || !settings::Read(store, settings::AdvancedGrids))
        return;
    if (IsCurrentLayoutRevision(settings::Read(store, settings::VehicleViewRevision),
                                QString::fromLatin1(layout::VehicleViewRevision)))
        LoadGridLayout(parts_.VehicleGrid, QStringLiteral("Vehicle"));
    else
        parts_.Prompts->ShowMessage(TMessageKind::Information,
                                    QStringLiteral("Your vehicle data grid customizations have been reset to reflect "
                                                   "newly added data grid columns."));
    if (IsCurrentLayoutRevision(settings::Read(store, settings::ProductViewRevision),
                                QString::fromLatin1(layout::ProductViewRevision)))
        LoadGridLayout(parts_.ProductGrid, QStringLiteral("Product"));
    else
        parts_.Prompts->ShowMessage(TMessageKind::Information,
                                    QStringLiteral("Your product data grid customizations have been reset to reflect "
                                                   "newly added data grid columns."));
}

// Layout and filter are separate files, for example "VehicleView.dat" and "VehicleFilter.dat", and
// either is loaded without the other.
void TLookController::LoadGridLayout(TGrid* grid, const QString& name)
{
    // A file that is missing, damaged or not ours is passed over.
    const QString layoutFile = DataFile(name + QStringLiteral("View.dat"));
    if (QFileInfo(layoutFile).isFile())
        grid->LoadLayoutFile(layoutFile);
    const QString filterFile = DataFile(name + QStringLiteral("Filter.dat"));
    if (QFileInfo(filterFile).isFile())
        grid->LoadFilterFile(filterFile);
}

// Saves whether or not the advanced grid options are on, although LoadGridLayouts reads the files
// only when they are.
void TLookController::SaveGridLayouts()
{
    TqlbSettings& store = data_->GetSettings();
    settings::Write(store, settings::VehicleViewRevision, QString::fromLatin1(layout::VehicleViewRevision));
    SaveGridLayout(parts_.VehicleGrid, QStringLiteral("Vehicle"));
    settings::Write(store, settings::ProductViewRevision, QString::fromLatin1(layout::ProductViewRevision));
    SaveGridLayout(parts_.ProductGrid, QStringLiteral("Product"));
}

void TLookController::SaveGridLayout(TGrid* grid, const QString& name)
{
    const QString layoutFile = DataFile(name + QStringLiteral("View.dat"));
    const QString filterFile = DataFile(name + QStringLiteral("Filter.dat"));
    // Each file is replaced whole by its save: the last copy stays when
    // that cannot be done.
    if (settings::Read(data_->GetSettings(), settings::RestoreDefaults)) {
        QFile::remove(layoutFile);
        QFile::remove(filterFile);
        return;
    }
    grid->SaveLayoutFile(layoutFile);
    grid->SaveFilterFile(filterFile);
}

// ---- Spelling

void TLookController::StartSpellChecker()
{
    // Loads the word lists at once, while SetupSpellChecker leaves them to
    // LoadWaitingDictionaries. A checker made here is kept by a later SetupSpellChecker.
    MakeSpellChecker();
    spellChecker_->LoadDictionaries();
}

void TLookController::MakeSpellChecker()
{
    spellChecker_ = std::make_unique<TSpellChecker>();
    // The installed US English dictionary: next to the program's working
    // folder first, then in the shared folder, then the system's.
    const QString below = QStringLiteral("Dictionaries/English (United States)/");
    // A given list replaces the usual places entirely. File names are appended directly, so each
    // folder must end with a slash.
    const QStringList places = parts_.DictionaryFolders
                                   ? *parts_.DictionaryFolders
                                   : QStringList{below, TApplicationData::GetCommonFilesFolder() + below,
                                                 QStringLiteral("/usr/share/hunspell/")};
    for (const QString& place : places) {
        const QString words = place + QStringLiteral("en_US.dic");
        const QString affixes = place + QStringLiteral("en_US.aff");
        // Both files must be there: a word list without its affix file is passed over and the
        // search goes on. Only the first complete pair is added.
        if (QFileInfo(words).isFile() && QFileInfo(affixes).isFile()) {
            spellChecker_->AddDictionary(words, affixes);
            break;
        }
    }
    spellChecker_->SetUserDictionary(data_->GetDataFolder() + below + QStringLiteral("user.dic"));
}

void TLookController::SetupSpellChecker()
{
    if (!spellChecker_) {
        MakeSpellChecker();
        // Puts off reading the word lists; until LoadWaitingDictionaries runs, the checker exists
        // with its files named but not loaded.
        dictionariesWait_ = true;
    }
    spellChecker_->SetEnabled(settings::Read(data_->GetSettings(), settings::SpellCheckAsYouType));
}

void TLookController::LoadWaitingDictionaries()
{
    if (spellChecker_ && dictionariesWait_)
        spellChecker_->LoadDictionaries();
    // Cleared in any case, so a second call does not load the lists again.
    dictionariesWait_ = false;
}

void TLookController::ToggleSpelling()
{
    if (spellChecker_)
        spellChecker_->SetEnabled(!spellChecker_->Enabled());
}

bool TLookController::SpellingAvailable() const
{
    return spellChecker_ && spellChecker_->DictionaryCount() > 0;
}

bool TLookController::SpellingActive() const
{
    return SpellingAvailable() && spellChecker_->Enabled();
}

void TLookController::SaveSpelling()
{
    // The user's choice, also from a run that had no word list to check with.
    if (spellChecker_)
        settings::Write(data_->GetSettings(), settings::SpellCheckAsYouType, spellChecker_->Enabled());
}

// After this the spelling methods find no checker and do nothing, SaveSpelling included, so the
// user's choice has to be saved first.
void TLookController::DropSpellChecker()
{
    spellChecker_.reset();
}

void TLookController::AttachSpelling(QWidget* focused)
{
    // isAncestorOf counts only widgets within the same window, so editors in dialogs are left out
    // even when the main window is the dialog's parent.
    if (!spellChecker_ || !focused || !parts_.Window->isAncestorOf(focused))
        return;
    if (auto* memo = qobject_cast<QTextEdit*>(focused); memo && !memo->isReadOnly())
        spellChecker_->AttachEditor(memo);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focused); plain && !plain->isReadOnly())
        spellChecker_->AttachEditor(plain);
}
