#pragma once

#include "appdata/PrintingPage.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPrintPreviewDialog;
class QPrinter;
class RegistryStore;
class TqlbSettings;

namespace appdata {

class TReportLink;

// A named page set-up shared by the reports.
struct TPrintStyle {
    QString Name;
    TPrinterPage PrinterPage;
};

// Holds the print styles; one of them is current.
class TPrintStyleManager {
public:
    TPrintStyle& AddStyle(const QString& name);
    // By name, in any letter case; null when there is none.
    TPrintStyle* FindStyle(const QString& name) const;
    int StyleCount() const { return int(styles_.size()); }
    TPrintStyle& Style(int index) const { return *styles_.at(size_t(index)); }
    TPrintStyle* CurrentStyle() const { return current_; }
    void SetCurrentStyle(TPrintStyle* style) { current_ = style; }

    // The file keeps every style and the current style's name. Saving
    // raises PrintingError when the file cannot be written.
    void SaveToFile(const QString& fileName) const;
    // False, with nothing changed, for a missing or unreadable file. Styles
    // of the file replace those of the same name; others are added.
    bool LoadFromFile(const QString& fileName);

private:
    std::vector<std::unique_ptr<TPrintStyle>> styles_;
    TPrintStyle* current_ = nullptr;
};

// Prints the report links attached to it; remembers the printer last chosen.
class TComponentPrinter {
public:
    TComponentPrinter() = default;
    ~TComponentPrinter();
    TComponentPrinter(const TComponentPrinter&) = delete;
    TComponentPrinter& operator=(const TComponentPrinter&) = delete;

    // Attaches the link here and detaches it from any other printer.
    void AddLink(TReportLink& link);
    void RemoveLink(TReportLink& link);
    const std::vector<TReportLink*>& Links() const { return links_; }

    // The printer chosen last; empty for the system's default.
    QString PrinterName;
    // Where the last PDF was written when no printer was available.
    QString OutputFolder;

    void SaveSettings(RegistryStore& reg) const;
    void LoadSettings(const RegistryStore& reg);

private:
    std::vector<TReportLink*> links_;
};

// Options of the preview window, kept in the registry once a path is set.
class TPrintEngine {
public:
    // The registry file and key where the options live; no key keeps nothing.
    QString RegistryFile;
    QString RegistryPath;

    QSize PreviewSize;
    bool PreviewMaximized = false;

    // Restores the window's options before it is shown, and reads them
    // back and stores them after it closed.
    void RestorePreview(QPrintPreviewDialog& dialog) const;
    void StorePreview(const QPrintPreviewDialog& dialog);
};

// The file-based explorer of saved reports: where it keeps them.
class TPrintExplorer {
public:
    QString Name = QStringLiteral("PrintExplorer");
    QString RootPath;

    // Below the given key's subkey "Explorers\" + Name.
    void SaveSettings(RegistryStore& reg, const QString& key) const;
    void LoadSettings(RegistryStore& reg, const QString& key);
};

// The printing set-up of the application: styles, printer, preview engine
// and explorer, their settings in the registry and the print-style file,
// and the preparing, previewing and printing of one report link with its
// own remembered settings. User-interface thread only.
class TPrintingSystem {
public:
    // The layout revision of the stored settings; settings of another
    // revision are not loaded.
    static const QString CurrentRevision;
    // Empty, or the current revision in any letter case.
    static bool IsCurrentRevision(const QString& storedRevision);

    // The registry keys below the program key, each ending in "\".
    static QString PrinterKey();
    static QString EngineKey();
    static QString ExplorerKey();
    static QString LinkKey(const QString& componentName);

    // `settings` keeps the revision marker, and its root key names the
    // registry file; `dataFolder` is the per-user data folder. Both must
    // outlive this object.
    TPrintingSystem(TqlbSettings& settings, QString dataFolder);
    ~TPrintingSystem();
    TPrintingSystem(const TPrintingSystem&) = delete;
    TPrintingSystem& operator=(const TPrintingSystem&) = delete;

    TComponentPrinter ComponentPrinter;
    TPrintStyleManager PrintStyleManager;
    TPrintEngine PrintEngine;
    TPrintExplorer PrintExplorer;
    TPrintStyle& DefaultPrintStyle() const { return *defaultStyle_; }

    // Shows the reset notice; an information box unless replaced.
    std::function<void(const QString& text)> OnNotice;

    // Loads the settings at start. Shutdown saves only after a load, so
    // that a start that never loaded does not overwrite them with defaults.
    void InitializePrinting();
    void FinalizePrinting();
    bool Initialized() const { return initialized_; }

    void LoadPrintingSettings();
    void SavePrintingSettings();
    // The data folder's "Printing/", created with missing parents.
    QString GetPrintingFolder() const;
    QString PrintStylesFileName() const;
    void ApplyDefaultPrintStyle();

    void LoadReportLinkSettings(TReportLink& link);
    void SaveReportLinkSettings(TReportLink& link);
    void PrepareReportLink(TReportLink& link);
    // Loads, prepares, previews (or prints after the print dialog) and
    // stores the link's settings. Without a printer, printing writes a PDF
    // file whose name the print dialog shows.
    void ShowReportLink(TReportLink& link, bool preview);
    void PreviewReportLink(TReportLink& link);

private:
    void Preview(TReportLink& link);
    void Print(TReportLink& link);
    QString RegistryFile() const;
    void RemoveStylesFile() const;

    TqlbSettings& settings_;
    QString dataFolder_;
    TPrintStyle* defaultStyle_ = nullptr;
    bool initialized_ = false;
    // The run began with settings of another revision, which were reset.
    bool reset_ = false;
};

} // namespace appdata
