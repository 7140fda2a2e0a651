#pragma once

#include "appdata/PrintingPage.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QPointer>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

class QPrinter;
class RegistryStore;

namespace appdata {

class TComponentPrinter;
class TPrintStyleManager;

// A printer that cannot be drawn on, a PDF file that cannot be written.
class PrintingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One printed column: a column of the model with its caption.
struct TReportColumn {
    int ModelColumn = 0;
    QString Caption;
    bool Visible = true;
    bool Bold = false;
};

// The title and properties of the printed document.
struct TReportDocument {
    QString Caption;
    QString Description;
    QString Creator;
    QDateTime CreationDate;
};

// Prints a table model as report pages: on every page the page header, the
// column headers, as many whole records as fit and the page footer; the
// report title above the first page's table. A record is one line of its
// visible columns, optionally followed by a preview line: the text of one
// model column, wrapped over the table's width.
//
// Values are shown by kind: dates and date-times as the locale's short
// date, Booleans (or a check-state role) as check boxes, everything else
// as its display text. The model is not owned and must outlive the link's
// use; it is read in its own row order.
class TReportLink {
public:
    explicit TReportLink(QString componentName);
    ~TReportLink();
    TReportLink(const TReportLink&) = delete;
    TReportLink& operator=(const TReportLink&) = delete;

    // Names the link's registry key.
    const QString& ComponentName() const { return componentName_; }

    // Sets the model and one visible column per model column, captioned
    // from its horizontal header.
    void SetModel(QAbstractItemModel* model);
    QAbstractItemModel* Model() const { return model_; }
    std::vector<TReportColumn>& Columns() { return columns_; }
    const std::vector<TReportColumn>& Columns() const { return columns_; }
    TReportColumn* FindColumn(int modelColumn);
    // The model column shown as each record's preview line; -1 for none.
    int PreviewColumn = -1;

    QString ReportTitle;
    QFont ReportTitleFont{QStringLiteral("Tahoma"), 12};
    // The body font; column headers use it in bold.
    QFont Font{QStringLiteral("Tahoma"), 8};
    TReportDocument Document;

    // Look of the table.
    QColor HeaderTextColor = Qt::black;
    QColor HeaderBackground = QColor(0xC0, 0xC0, 0xC0);
    QColor ContentBackground = Qt::white;
    QColor PreviewTextColor = QColor(0x69, 0x69, 0x69);
    QColor SeparatorColor = QColor(0xA0, 0xA0, 0xA0);

    // Columns widened or narrowed together to the page's width; without it
    // they keep their natural widths unless the page is too narrow.
    bool AutoWidth = false;
    // Kept for the stored settings; this renderer draws no background images.
    bool SuppressBackgroundBitmaps = false;

    // Paper, margins and distances of this link; the page header and
    // footer come from the style manager's current style when there is one.
    TPrinterPage PrinterPage;
    TPrintStyleManager* StyleManager = nullptr;
    // What prints: this link's geometry with the page header and footer of
    // the style manager's current style, or with its own when it has none.
    TPrinterPage RealPrinterPage() const;

    // The printer the link is attached to (TComponentPrinter::AddLink).
    TComponentPrinter* ComponentPrinter() const { return printer_; }

    // Stores and reads the page geometry and options in the open key.
    void SaveSettings(RegistryStore& reg) const;
    void LoadSettings(const RegistryStore& reg);

    // Gives the printer this link's paper, orientation and margins in
    // full-page mode, and the document's name and creator.
    void SetupPrinter(QPrinter& printer) const;
    // Takes back what a dialog chose on the printer.
    void TakePageFrom(const QPrinter& printer);

    // Draws every page on the printer as it is set up now. Returns the page
    // count. Raises PrintingError when the printer cannot be drawn on.
    int Render(QPrinter& printer) const;
    // The number of pages Render would draw.
    int PageCount(QPrinter& printer) const;
    // Writes the report as a PDF file with this link's page set-up.
    void ExportToPdf(const QString& fileName) const;

    // The time that "[Date Printed]" shows; now when not set.
    std::optional<QDateTime> PrintedAt;

private:
    friend class TComponentPrinter;
    struct Layout;
    Layout MakeLayout(QPrinter& printer) const;

    QString componentName_;
    QPointer<QAbstractItemModel> model_;
    std::vector<TReportColumn> columns_;
    TComponentPrinter* printer_ = nullptr;
};

} // namespace appdata
