/*
 * Keeps the application's printing state between runs and takes a report link from its stored
 * settings through the preview window or print dialog and back. At start, LoadPrintingSettings
 * fills the printer, styles and explorer from the registry and a JSON style file and gives the
 * preview engine its key, unless the stored revision marker is outdated. SavePrintingSettings
 * writes them back at shutdown and renews the marker. ShowReportLink, between those two, loads one
 * link's settings, attaches the link to the shared printer and style manager, runs the dialog and
 * stores what the user chose.
 */
#include "appdata/PrintingSystem.h"

#include "appdata/PrintingReportLink.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryHelpers.h"
#include "util/RegistryStore.h"
#include "util/SystemFuncs.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <exception>

namespace appdata {

namespace {

// Written into each style file and compared on load; a file with another number is ignored as a
// whole.
constexpr int StyleFileFormat = 1;
constexpr qint64 MaxStyleFileSize = 1 << 20;

// Turns a refused key into a PrintingError, so callers can write their values without checking the
// open themselves.
void openForWriting(RegistryStore& reg, const QString& key)
{
    if (!reg.openKey(key, true))
        throw PrintingError("Cannot write the registry key \"" + key.toStdString() + "\" in \""
                            + reg.fileName().toStdString() + "\"");
}

// Null when no window of the application is active; the dialogs then open without a parent.
QWidget* dialogParent()
{
    return QApplication::activeWindow();
}

// A report title as a file name: no folder separators or characters that
// Windows refuses.
QString fileNameOf(const QString& title)
{
    // For example, " Stock: A/B " is trimmed to "Stock: A/B" and becomes "Stock- A-B". A title of
    // blanks alone ends up empty and gives "Report".
    QString name = title.trimmed();
    for (QChar& c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 32)
            c = QLatin1Char('-');
    return name.isEmpty() ? QStringLiteral("Report") : name;
}

void showInformation(const QString& text)
{
    // A message box needs a QApplication; with a plain core application, or none, the text goes to
    // the log instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("%s", qPrintable(text));
        return;
    }
    QMessageBox::information(dialogParent(), QApplication::applicationDisplayName(), text);
}

} // namespace

// ---------------------------------------------------------------------------

TPrintStyle& TPrintStyleManager::AddStyle(const QString& name)
{
    // Each style is its own heap object, so the references and raw pointers handed out, current_
    // among them, stay valid when the vector grows. Names are not compared here; LoadFromFile
    // looks a name up before adding it.
    styles_.push_back(std::make_unique<TPrintStyle>());
    styles_.back()->Name = name;
    if (!current_)
        current_ = styles_.back().get();
    return *styles_.back();
}

TPrintStyle* TPrintStyleManager::FindStyle(const QString& name) const
{
    for (const auto& style : styles_)
        if (style->Name.compare(name, Qt::CaseInsensitive) == 0)
            return style.get();
    return nullptr;
}

void TPrintStyleManager::SaveToFile(const QString& fileName) const
{
    QJsonArray styles;
    for (const auto& style : styles_)
        styles.append(QJsonObject{{QStringLiteral("Name"), style->Name},
                                  {QStringLiteral("PrinterPage"), style->PrinterPage.ToJson()}});
    const QJsonObject root{{QStringLiteral("Format"), StyleFileFormat},
                           {QStringLiteral("CurrentStyle"), current_ ? current_->Name : QString()},
                           {QStringLiteral("Styles"), styles}};
    // Unbuffered: a write that fails only at the closing flush would still
    // be committed, in place of the last file.
    const QByteArray bytes = QJsonDocument(root).toJson();
    QSaveFile file(fileName);
    // The order matters: commit runs only after the whole text was written. If an earlier step
    // fails, the QSaveFile drops its temporary file and the previous style file stays as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        !file.commit())
        throw PrintingError("Cannot write the print styles to \"" + fileName.toStdString()
                            + "\": " + file.errorString().toStdString());
}

// Merges the file into the styles already held. Every check comes before the first change, so a
// refused file leaves the styles untouched.
bool TPrintStyleManager::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A few styles take a few kilobytes; a file far larger is not ours, and
    // reading it whole would hold the start for minutes and gigabytes.
    const QByteArray bytes = file.read(MaxStyleFileSize + 1);
    // One byte more than the limit was requested, which tells a file of exactly 1048576 bytes,
    // still accepted, from a larger one.
    if (bytes.size() > MaxStyleFileSize) {
        qWarning("Print styles in \"%s\" are too large; ignored", qPrintable(fileName));
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Gives an empty object when parsing failed or the top level is an array, so the Format lookup
    // below is harmless; a missing Format reads as 0 and does not match.
    const QJsonObject root = document.object();
    // A damaged file must not stop the program; the styles keep their values.
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || root.value(QStringLiteral("Format")).toInt() != StyleFileFormat) {
        qWarning("Print styles in \"%s\" are not readable; ignored", qPrintable(fileName));
        return false;
    }
    for (const QJsonValue& value : root.value(QStringLiteral("Styles")).toArray()) {
        const QJsonObject json = value.toObject();
        const QString name = json.value(QStringLiteral("Name")).toString();
        if (name.isEmpty())
            continue;
        // A known style is updated in place, so pointers to it, such as the printing system's
        // default style, see the loaded page. If a name occurs twice in the file, the later entry
        // is assigned over the earlier one.
        TPrintStyle* style = FindStyle(name);
        if (!style)
            style = &AddStyle(name);
        style->PrinterPage.AssignJson(json.value(QStringLiteral("PrinterPage")).toObject());
    }
    // A name that matches no style leaves the current style as it is.
    if (TPrintStyle* current = FindStyle(root.value(QStringLiteral("CurrentStyle")).toString()))
        current_ = current;
    return true;
}

// ---------------------------------------------------------------------------

TComponentPrinter::~TComponentPrinter()
{
    // Links are not owned and may outlive the printer; clearing their back pointers keeps them
    // from pointing at a destroyed object.
    for (TReportLink* link : links_)
        link->printer_ = nullptr;
}

void TComponentPrinter::AddLink(TReportLink& link)
{
    // PrepareReportLink attaches a link every time it is shown; this return keeps links_ free of
    // duplicates.
    if (link.printer_ == this)
        return;
    // Must come before printer_ is set below, because RemoveLink resets it to null.
    if (link.printer_)
        link.printer_->RemoveLink(link);
    links_.push_back(&link);
    link.printer_ = this;
}

void TComponentPrinter::RemoveLink(TReportLink& link)
{
    const auto it = std::find(links_.begin(), links_.end(), &link);
    // A link attached to another printer is not in this list and keeps its printer_.
    if (it == links_.end())
        return;
    links_.erase(it);
    link.printer_ = nullptr;
}

void TComponentPrinter::SaveSettings(RegistryStore& reg) const
{
    reg.writeString(QStringLiteral("PrinterName"), PrinterName);
    reg.writeString(QStringLiteral("OutputFolder"), OutputFolder);
}

void TComponentPrinter::LoadSettings(const RegistryStore& reg)
{
    // The present value serves as the default, so a value not stored leaves the field unchanged.
    PrinterName = RegReadString(reg, QStringLiteral("PrinterName"), PrinterName);
    OutputFolder = RegReadString(reg, QStringLiteral("OutputFolder"), OutputFolder);
}

// ---------------------------------------------------------------------------

void TPrintEngine::RestorePreview(QPrintPreviewDialog& dialog) const
{
    // Starts from the values remembered in this run; stored ones replace them when a registry path
    // is set and its key exists.
    QSize size = PreviewSize;
    bool maximized = PreviewMaximized;
    if (!RegistryPath.isEmpty()) {
        RegistryStore reg(RegistryFile);
        if (reg.openKey(RegistryPath, false)) {
            size = QSize(RegReadInteger(reg, QStringLiteral("PreviewWidth"), size.width()),
                         RegReadInteger(reg, QStringLiteral("PreviewHeight"), size.height()));
            maximized = RegReadBool(reg, QStringLiteral("PreviewMaximized"), maximized);
        }
    }
    // PreviewSize starts as an invalid QSize of -1 by -1, so without a remembered size the dialog
    // keeps its own.
    if (size.isValid() && !size.isEmpty())
        dialog.resize(size);
    if (maximized)
        dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
}

void TPrintEngine::StorePreview(const QPrintPreviewDialog& dialog)
{
    PreviewMaximized = dialog.isMaximized();
    // The size of a maximized window is that of the screen; the normal geometry is what the window
    // returns to, and that is worth keeping. Both fields are set even without a registry path, so
    // later previews in the same run still use them.
    PreviewSize = PreviewMaximized ? dialog.normalGeometry().size() : dialog.size();
    if (RegistryPath.isEmpty())
        return;
    RegistryStore reg(RegistryFile);
    openForWriting(reg, RegistryPath);
    reg.writeInteger(QStringLiteral("PreviewWidth"), PreviewSize.width());
    reg.writeInteger(QStringLiteral("PreviewHeight"), PreviewSize.height());
    reg.writeBool(QStringLiteral("PreviewMaximized"), PreviewMaximized);
    reg.closeKey();
}

// ---------------------------------------------------------------------------

void TPrintExplorer::SaveSettings(RegistryStore& reg, const QString& key) const
{
    // With ExplorerKey() as the key and the default name, this is the printing key followed by
    // "Explorer\Explorers\PrintExplorer\".
    openForWriting(reg, key + QStringLiteral("Explorers\\") + Name + QLatin1Char('\\'));
    reg.writeString(QStringLiteral("RootPath"), RootPath);
    reg.closeKey();
}

void TPrintExplorer::LoadSettings(RegistryStore& reg, const QString& key)
{
    if (!reg.openKey(key + QStringLiteral("Explorers\\") + Name + QLatin1Char('\\'), false))
        return;
    RootPath = RegReadString(reg, QStringLiteral("RootPath"), RootPath);
    reg.closeKey();
}

// ---------------------------------------------------------------------------

const QString TPrintingSystem::CurrentRevision = QStringLiteral("{C823A1EA-55C1-42F7-9861-7F3ABFC85D43}");

// An empty marker counts as current, so a start without a stored marker loads normally and shows
// no reset notice.
bool TPrintingSystem::IsCurrentRevision(const QString& storedRevision)
{
    return storedRevision.isEmpty() || storedRevision.compare(CurrentRevision, Qt::CaseInsensitive) == 0;
}

QString TPrintingSystem::PrinterKey() { return PrintingRegistryKey() + QStringLiteral("Printer\\"); }
QString TPrintingSystem::EngineKey() { return PrintingRegistryKey() + QStringLiteral("Engine\\"); }
QString TPrintingSystem::ExplorerKey() { return PrintingRegistryKey() + QStringLiteral("Explorer\\"); }

QString TPrintingSystem::LinkKey(const QString& componentName)
{
    return PrintingRegistryKey() + QStringLiteral("Links\\") + componentName + QLatin1Char('\\');
}

TPrintingSystem::TPrintingSystem(TqlbSettings& settings, QString dataFolder)
    : OnNotice(showInformation), settings_(settings), dataFolder_(std::move(dataFolder))
{
    // The designed style: letter paper, half-inch margins, header and
    // footer 0.2 inch from the edges (TPrinterPage's defaults).
    defaultStyle_ = &PrintStyleManager.AddStyle(QStringLiteral("DefaultPrintStyle"));
    // The default style lives as long as the style manager, which never removes a style, so
    // defaultStyle_ stays valid even when a loaded file makes another style current.
    PrintStyleManager.SetCurrentStyle(defaultStyle_);
    PrintEngine.RegistryFile = RegistryFile();
}

TPrintingSystem::~TPrintingSystem() = default;

QString TPrintingSystem::RegistryFile() const
{
    return settings_.RootKey();
}

void TPrintingSystem::InitializePrinting()
{
    LoadPrintingSettings();
}

void TPrintingSystem::FinalizePrinting()
{
    if (initialized_)
        SavePrintingSettings();
}

void TPrintingSystem::LoadPrintingSettings()
{
    // Set before the revision check, so that FinalizePrinting also saves after a reset and writes
    // the new marker; otherwise the notice would return at every start.
    initialized_ = true;
    reset_ = false;
    if (!IsCurrentRevision(settings::Read(settings_, settings::PrinterRevision))) {
        reset_ = true;
        // Without a path the preview options are neither read from nor written to the registry for
        // the rest of this run.
        PrintEngine.RegistryPath.clear();
        if (OnNotice)
            OnNotice(QStringLiteral(
                "Your printer settings have been reset to reflect newly added or changed print styles."));
        return;
    }
    TWaitCursor wait;
    // The defaults go in before the style file is read, so that stored styles win over them and a
    // missing file leaves them in force.
    ApplyDefaultPrintStyle();
    RegistryStore reg(RegistryFile());
    if (reg.openKey(PrinterKey(), false)) {
        ComponentPrinter.LoadSettings(reg);
        reg.closeKey();
    }
    PrintStyleManager.LoadFromFile(PrintStylesFileName());
    PrintEngine.RegistryPath = EngineKey();
    PrintExplorer.LoadSettings(reg, ExplorerKey());
}

void TPrintingSystem::SavePrintingSettings()
{
    TWaitCursor wait;
    RegistryStore reg(RegistryFile());
    openForWriting(reg, PrinterKey());
    ComponentPrinter.SaveSettings(reg);
    reg.closeKey();
    // After a reset the styles hold their bare designed values, without the
    // default page header and footer. Stored, they would be loaded over those
    // at every later start and the reports would lose their page numbers and
    // print date for good; without a file the next start applies the
    // defaults again.
    if (reset_)
        RemoveStylesFile();
    else
        PrintStyleManager.SaveToFile(PrintStylesFileName());
    PrintExplorer.SaveSettings(reg, ExplorerKey());
    // Written last: if an earlier step throws, an outdated marker stays and the next start resets
    // again.
    settings::Write(settings_, settings::PrinterRevision, CurrentRevision);
}

QString TPrintingSystem::GetPrintingFolder() const
{
    // "C:/Data" and "C:/Data/" both give "C:/Data/Printing/". The folder is created on each call,
    // so asking for the style file's name is enough to make it exist.
    QString folder = dataFolder_;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    folder += QStringLiteral("Printing/");
    QDir().mkpath(folder);
    return folder;
}

QString TPrintingSystem::PrintStylesFileName() const
{
    return GetPrintingFolder() + QStringLiteral("PrintStyles.dat");
}

void TPrintingSystem::RemoveStylesFile() const
{
    QFile file(PrintStylesFileName());
    // A file that is already absent counts as removed.
    if (file.exists() && !file.remove())
        throw PrintingError("Cannot remove the print styles \"" + file.fileName().toStdString()
                            + "\": " + file.errorString().toStdString());
}

void TPrintingSystem::ApplyDefaultPrintStyle()
{
    // Changes only the fields named below; the left footer, for instance, keeps its text and gets
    // a new alignment.
    TPrinterPage& page = DefaultPrintStyle().PrinterPage;
    page.PageHeader.FontName = QStringLiteral("Arial");
    page.PageFooter.FontName = QStringLiteral("Arial");
    page.PageFooter.Center = {QStringLiteral("[Page # of Pages #]"), TitleAlignment::Bottom};
    page.PageFooter.Left.VerticalAlignment = TitleAlignment::Top;
    page.PageFooter.Right = {QStringLiteral("[Date Printed]"), TitleAlignment::Bottom};
    page.MarginBottom = 500;
}

void TPrintingSystem::LoadReportLinkSettings(TReportLink& link)
{
    // After a reset the stored marker stays outdated until SavePrintingSettings runs, so until
    // then links start from their own values.
    if (!IsCurrentRevision(settings::Read(settings_, settings::PrinterRevision)))
        return;
    TWaitCursor wait;
    RegistryStore reg(RegistryFile());
    if (reg.openKey(LinkKey(link.ComponentName()), false))
        link.LoadSettings(reg);
}

void TPrintingSystem::SaveReportLinkSettings(TReportLink& link)
{
    TWaitCursor wait;
    RegistryStore reg(RegistryFile());
    openForWriting(reg, LinkKey(link.ComponentName()));
    link.SaveSettings(reg);
    reg.closeKey();
}

void TPrintingSystem::PrepareReportLink(TReportLink& link)
{
    // Runs after LoadReportLinkSettings, so the values set here override stored ones. The link
    // keeps a pointer to this object's style manager and must not render with it once this object
    // is gone.
    ComponentPrinter.AddLink(link);
    link.ReportTitleFont = QFont(QStringLiteral("Arial"), 14, QFont::Bold);
    link.Document.CreationDate = QDateTime::currentDateTime();
    link.StyleManager = &PrintStyleManager;
    link.SuppressBackgroundBitmaps = true;
    link.Font.setFamily(QStringLiteral("Arial"));
    link.AutoWidth = true;
}

void TPrintingSystem::ShowReportLink(TReportLink& link, bool preview)
{
    LoadReportLinkSettings(link);
    PrepareReportLink(link);
    if (preview)
        Preview(link);
    else
        Print(link);
    // Also reached when the print dialog was cancelled, but skipped when previewing or printing
    // throws.
    SaveReportLinkSettings(link);
}

void TPrintingSystem::PreviewReportLink(TReportLink& link)
{
    ShowReportLink(link, true);
}

void TPrintingSystem::Preview(TReportLink& link)
{
    QPrinter printer(QPrinter::HighResolution);
    // A remembered printer that is no longer installed is passed over, which leaves the system's
    // default.
    if (!ComponentPrinter.PrinterName.isEmpty()
        && QPrinterInfo::availablePrinterNames().contains(ComponentPrinter.PrinterName))
        printer.setPrinterName(ComponentPrinter.PrinterName);
    link.SetupPrinter(printer);

    QPrintPreviewDialog dialog(&printer, dialogParent());
    if (!link.ReportTitle.isEmpty())
        dialog.setWindowTitle(link.ReportTitle);
    // Errors must not cross Qt's event loop; the first one is raised after it.
    std::exception_ptr failure;
    // The dialog asks for painting again whenever its preview is refreshed, so Render can run, and
    // fail, several times.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) {
        try {
            link.Render(*target);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    });
    PrintEngine.RestorePreview(dialog);
    dialog.exec();
    // Comes before the rethrow, so the window's size is kept even when the report could not be
    // drawn.
    PrintEngine.StorePreview(dialog);
    if (failure)
        std::rethrow_exception(failure);
    link.TakePageFrom(printer);
    // PDF output has no printer to remember; the last real one stays.
    if (printer.outputFormat() == QPrinter::NativeFormat && !printer.printerName().isEmpty())
        ComponentPrinter.PrinterName = printer.printerName();
}

void TPrintingSystem::Print(TReportLink& link)
{
    QPrinter printer(QPrinter::HighResolution);
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    if (!ComponentPrinter.PrinterName.isEmpty() && printers.contains(ComponentPrinter.PrinterName))
        printer.setPrinterName(ComponentPrinter.PrinterName);
    link.SetupPrinter(printer);
    if (printers.isEmpty()) {
        // Tries the last PDF folder, then the user's documents folder, then the printing folder,
        // which GetPrintingFolder creates; a folder that has since vanished is passed over.
        QString folder = ComponentPrinter.OutputFolder;
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = GetPrintingFolder();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QDir(folder).filePath(
            fileNameOf(link.ReportTitle.isEmpty() ? link.ComponentName() : link.ReportTitle) + QStringLiteral(".pdf")));
    }

    QPrintDialog dialog(&printer, dialogParent());
    if (dialog.exec() != QDialog::Accepted)
        return;
    link.Render(printer);
    // Brings paper and margins chosen in the dialog into the link, where ShowReportLink stores
    // them.
    link.TakePageFrom(printer);
    if (printer.outputFormat() == QPrinter::NativeFormat)
        ComponentPrinter.PrinterName = printer.printerName();
    else
        ComponentPrinter.OutputFolder = QFileInfo(printer.outputFileName()).absolutePath();
}

} // namespace appdata
