#pragma once

#include "ImportSender.h"
#include "ImportWorkbook.h"
#include "WizardFrame.h"

#include <functional>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableView;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TImportSheetModel;
class TkvoCategoryList;

// The product import wizard: picks a workbook, one of its sheets, a
// destination category, the row where the products start and what each
// column holds, then adds or updates every row's product by part number in
// one remote call.
class TImportForm : public TWizardFrame {
    Q_OBJECT

public:
    TImportForm(TApplicationData& data, QWidget* parent, TWizardOptions options = {});
    ~TImportForm() override;

    // The file dialog: (parent, initial folder) -> the chosen file, empty
    // when cancelled. Tests replace it.
    using OpenDialogFunction = std::function<QString(QWidget* parent, const QString& initialFolder)>;
    void SetOpenDialog(OpenDialogFunction dialog) { openDialog_ = std::move(dialog); }
    // The most products one call of the run carries; tests send a long
    // sheet's parts at a fraction of its size.
    void SetProductsPerCall(int count) { productsPerCall_ = count; }

    QWidget* SelectFileSheet() const { return selectFileSheet_; }
    QWidget* SelectSheetSheet() const { return selectSheetSheet_; }
    QWidget* DestinationSheet() const { return destinationSheet_; }
    QWidget* HeadersSheet() const { return headersSheet_; }
    QWidget* MappingSheet() const { return mappingSheet_; }

    QLineEdit* FileEdit() const { return filePage_->Edit(); }
    QToolButton* FileBrowseButton() const { return filePage_->BrowseButton(); }
    QComboBox* SheetComboBox() const { return sheetComboBox_; }
    QLineEdit* CategoryEdit() const { return categoryEdit_; }
    QTreeWidget* CategoryTreeView() const { return categoryTreeView_; }
    QSpinBox* RowEdit() const { return rowEdit_; }
    QTableView* SelectSheetView() const { return selectSheetView_; }
    QTableView* DestinationView() const { return destinationView_; }
    QTableView* HeadersView() const { return headersView_; }
    QTableView* MappingView() const { return mappingView_; }
    // The mapping: record 0 of the mapping view.
    TImportSheetModel& MappingModel() const { return *mappingModel_; }
    TImportSheetModel& HeadersModel() const { return *headersModel_; }
    const QString& LoadedFileName() const { return loadedFileName_; }
    const TImportSheet* CurrentSheet() const { return currentSheet_.get(); }

    // The user's pick in the category drop-down (a release over the node).
    void CategoryTreeViewMouseUp(QTreeWidgetItem* item);
    void ShowCategoryDropDown();
    // The browse button.
    void PngSpeedButton2Click();
    QString BrowseForWorkbook();
    // What a column's choice means; exposed for the tests.
    static bool IsUniversalText(const QString& text);
    static bool IsTrueText(const QString& text);
    bool CheckRequiredColumns() const;
    // The choice made for a column of the mapping row, as its drop-down
    // list would post it.
    void ChooseMapping(int sheetColumn, const QString& choice);

protected:
    QWidget* NextPage(QWidget* page) const override;
    QWidget* PreviousPage(QWidget* page) const override;
    bool CanGoNext(QWidget* page) const override;
    void PreparePage(QWidget* page) override;
    void Run() override;
    void ResetWizard() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPages();
    QTableView* CreateSheetView(QWidget* parent, const QString& objectName, TImportSheetModel*& model);
    void LoadWorkbook();
    void FillSheetList();
    void FillSheetView(QTableView* view, bool showRowNumbers, bool withMappingRow, int firstRow);
    void FillCategoryTree();
    void AddCategoryNodes(QTreeWidgetItem* parent, TkvoCategoryList& list);
    void FocusPageControl();
    void SheetComboBoxPropertiesChange();
    void RowEditPropertiesChange();
    void ColumnMappingChange(int sheetColumn);
    bool SameFile(const QString& fileName) const;
    void ImportProducts();
    int DestinationCategoryId() const;

    QWidget* selectFileSheet_ = nullptr;
    QWidget* selectSheetSheet_ = nullptr;
    QWidget* destinationSheet_ = nullptr;
    QWidget* headersSheet_ = nullptr;
    QWidget* mappingSheet_ = nullptr;

    TWizardFilePage* filePage_ = nullptr;
    QComboBox* sheetComboBox_ = nullptr;
    QLineEdit* categoryEdit_ = nullptr;
    QFrame* categoryDropDown_ = nullptr;
    QTreeWidget* categoryTreeView_ = nullptr;
    QSpinBox* rowEdit_ = nullptr;
    QTableView* selectSheetView_ = nullptr;
    QTableView* destinationView_ = nullptr;
    QTableView* headersView_ = nullptr;
    QTableView* mappingView_ = nullptr;
    TImportSheetModel* selectSheetModel_ = nullptr;
    TImportSheetModel* destinationModel_ = nullptr;
    TImportSheetModel* headersModel_ = nullptr;
    TImportSheetModel* mappingModel_ = nullptr;

    TImportWorkbook workbook_;
    std::shared_ptr<const TImportSheet> currentSheet_;
    QString loadedFileName_;
    // Why the sheet chosen while leaving the file page cannot be read; said
    // once the sheet page shows.
    QString sheetError_;
    bool firstActivation_ = true;
    OpenDialogFunction openDialog_;
    int productsPerCall_ = TImportSender::DefaultMaxProducts;
};
