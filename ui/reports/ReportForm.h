#pragma once

#include "ReportModels.h"

#include "appdata/PrintingReportLink.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IMessageBoxes;
class TGrid;
class TApplicationData;
class zrProduct5;
class zrProduct5Array;
class zrProduct6Array;
class zrVehicle;
class zrVehicleArray;

namespace appdata {
class TPrintingSystem;
}
namespace data {
class DataTable;
}
namespace session {
class RemoteContext;
}

namespace Ui {
class TReportForm;
}

// The parameters the reports ask for; -1 means the user cancelled.
class IReportPrompts {
public:
    virtual ~IReportPrompts() = default;
    // The number of days back, 1 or more.
    virtual int AskDaySpan() = 0;
    // 0 images, 1 installation instructions, 2 large descriptions.
    virtual int AskMediaType() = 0;
    // 0 web fit guides, 1 vehicle installation guides, 2 order forms.
    virtual int AskVisibilityType() = 0;
};

// The three small dialogs, modal over the given parent.
class TDialogReportPrompts : public IReportPrompts {
public:
    explicit TDialogReportPrompts(QWidget* parent) : parent_(parent) {}
    int AskDaySpan() override;
    int AskMediaType() override;
    int AskVisibilityType() override;

private:
    QPointer<QWidget> parent_;
};

// Shows a filled report; returns once the user closed it.
class IReportPreview {
public:
    virtual ~IReportPreview() = default;
    virtual void PreviewReportLink(appdata::TReportLink& link) = 0;
};

// What the reports need of the program, each replaceable by a test.
struct TReportServices {
    // The channel, message and session of every remote call.
    session::RemoteContext* Remote = nullptr;
    // The session manufacturer's ManufacturerID (may fetch it).
    std::function<int32_t()> ManufacturerId;
    // The name of a category of the client-side tree; nothing when the
    // tree has no category of that id.
    std::function<std::optional<QString>(int32_t)> CategoryName;
    // The main window's current category; -1 for none.
    std::function<int32_t()> CurrentCategoryId;
    // ReportManufacturerProducts of the data-table module; the two table
    // reports need it.
    data::DataTable* ReportTable = nullptr;
    IReportPrompts* Prompts = nullptr;
    IReportPreview* Preview = nullptr;
    // Failures of a report are shown here as errors.
    IMessageBoxes* Messages = nullptr;
};

// The eight catalogue reports. The form itself is never shown: each report
// asks for its parameter (a cancelled prompt ends it without a remote
// call), fetches its rows, fills its model and opens the print preview of
// ReportLink. A report that fails (a remote fault, an unreadable date)
// shows the error and no preview; the wait cursor and an opened table are
// released in every case.
//
// The main window creates one per command, calls one report and frees it:
//     TReportForm form(*ApplicationData(), printing, this);
//     form.ShowNewProductsReport();
class TReportForm : public QWidget {
    Q_OBJECT

public:
    // The running program's services: remote calls, session manufacturer
    // and category tree of `data`, the current category of MainForm(), the
    // report table of the data-table module, the prompts as dialogs over
    // `popupParent`, and the preview of `printing` (a printing system of
    // its own, with nothing stored, when null).
    TReportForm(TApplicationData& data, appdata::TPrintingSystem* printing, QWidget* popupParent);
    // The same with a printing system of its own.
    TReportForm(TApplicationData& data, QWidget* popupParent) : TReportForm(data, nullptr, popupParent) {}
    explicit TReportForm(TReportServices services, QWidget* parent = nullptr);
    ~TReportForm() override;

    // Replace the dialogs and the preview of the program's constructor (tests,
    // or a caller that previews elsewhere); null restores the form's own.
    void SetPrompts(IReportPrompts* prompts) { services_.Prompts = prompts ? prompts : ownPrompts_.get(); }
    void SetPreview(IReportPreview* preview) { services_.Preview = preview ? preview : ownPreview_.get(); }
    void SetMessages(IMessageBoxes* messages) { services_.Messages = messages ? messages : ownMessages_.get(); }

    // Each returns true when the preview was shown.
    bool ShowAllProductsReport();
    bool ShowCurrentProductsReport();
    bool ShowNewProductsReport();
    bool ShowUpdatedProductsReport();
    bool ShowUnmatchedProductsReport();
    bool ShowNewVehiclesReport();
    bool ShowMissingMediaReport();
    bool ShowProductVisibilityReport();

    // Titles of the reports, as they print.
    static QString TitleOf(const char* report);

    int AskDaySpan();
    int AskMediaType();
    int AskVisibilityType();

    void ShowProductList(const zrProduct5Array* products);
    void ShowUnmatchedList(const zrProduct6Array* products);
    void ShowVehicleList(const zrVehicleArray* vehicles);
    void ShowTableReport();
    void FillProductRow(TProductReportRow& row, const zrProduct5& product) const;
    static void FillVehicleRow(TVehicleReportRow& row, const zrVehicle& vehicle);
    static void SetReportTitle(appdata::TReportLink& link, const QString& title);
    data::DataTable& GetReportTable() const;
    // Sets the where clause of a visibility kind on the report table.
    void BuildVisibilityWhere(int kind);

    appdata::TReportLink& ReportLink() { return reportLink_; }
    TProductReportModel& ProductView() { return productModel_; }
    TVehicleReportModel& VehicleView() { return vehicleModel_; }
    TReportTableModel& ProductDBView() { return tableModel_; }
    TGrid* ReportGrid() const;

private:
    void FormCreate();
    // Runs a report body: errors are shown, the wait cursor ends.
    bool RunReport(const std::function<void()>& body);
    bool ShowProductArrayReport(const char* title, const std::function<std::unique_ptr<zrProduct5Array>()>& fetch);
    void ConfigureProductLink();
    void ConfigureVehicleLink();
    void ConfigureTableLink();
    void Preview();

    std::unique_ptr<Ui::TReportForm> ui_;
    TReportServices services_;
    // Owned defaults of the program's constructor.
    std::unique_ptr<IReportPrompts> ownPrompts_;
    std::unique_ptr<IReportPreview> ownPreview_;
    std::unique_ptr<IMessageBoxes> ownMessages_;
    std::unique_ptr<appdata::TPrintingSystem> ownPrinting_;

    appdata::TReportLink reportLink_{QStringLiteral("ReportLink")};
    TProductReportModel productModel_;
    TVehicleReportModel vehicleModel_;
    TReportTableModel tableModel_;
    bool previewShown_ = false;
};
