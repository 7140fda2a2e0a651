#pragma once

#include "SaveWorkbookDialog.h"
#include "WizardFrame.h"

#include <QDate>
#include <QStringList>

#include <cstdint>
#include <functional>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TkvoCategory;
class TkvoCategoryList;
class zrProduct5Array;

namespace appdata {
class TWorkbook;
class TWorkbookSheet;
} // namespace appdata

// A read-only text with a drop-down button whose pop-up holds a tree; the
// owner decides what a click in the tree means and closes the pop-up.
class TExportCategoryEdit : public QWidget {
public:
    explicit TExportCategoryEdit(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    QLineEdit* Edit() const { return edit_; }
    QTreeWidget* Tree() const { return tree_; }

    bool PopupVisible() const;
    void ShowPopup();
    void ClosePopup();
    // Runs when the mouse is released over the tree, with the item under it.
    void SetMouseUpHandler(std::function<void(QTreeWidgetItem* item)> handler) { mouseUp_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
    QToolButton* button_;
    QFrame* popup_;
    QTreeWidget* tree_;
    std::function<void(QTreeWidgetItem*)> mouseUp_;
};

// "Product Export Wizard": writes the manufacturer's products of chosen
// categories to a new workbook, one sheet per chosen category holding every
// product listed in it, one row per product, with "Part Number" and the
// optional columns the user keeps.
// Nothing changes on the server, so the main window is not refreshed.
class TExportForm : public TWizardFrame {
    Q_OBJECT

public:
    // The optional columns, in the order of the column list (after "Part Number").
    enum OptionalColumn { DescriptionItem = 1, ApplicationNotesItem, LinkItem, UniversalItem, VehicleGuidesItem,
                          FitGuidesItem, ColumnItemCount };

    TExportForm(TApplicationData& data, QWidget* parent, TWizardOptions options = {});
    ~TExportForm() override;

    QWidget* CategorySheet() const { return categorySheet_; }
    QWidget* ColumnsSheet() const { return columnsSheet_; }
    QWidget* SelectFileSheet() const { return selectFileSheet_; }
    TExportCategoryEdit* CategoryEdit() const { return categoryEdit_; }
    // Items: the category tree below "My Products"; each carries its
    // category id under Qt::UserRole (-1 for the root).
    QTreeWidget* CategoryTreeView() const;
    // Items: the category path, the category id under Qt::UserRole.
    QListWidget* CategoryListBox() const { return categoryListBox_; }
    QListWidget* ColumnsChecklistBox() const { return columnsChecklistBox_; }
    QLineEdit* FileEdit() const { return filePage_->Edit(); }
    QToolButton* BrowseButton() const { return filePage_->BrowseButton(); }
    QLabel* FinishedLabel() const { return finishedLabel_; }

    QAction* AddAction() const { return addAction_; }
    QAction* RemoveAction() const { return removeAction_; }
    QAction* ClearAction() const { return clearAction_; }

    void SetSaveDialog(TSaveDialogRunner dialog) { saveDialog_ = std::move(dialog); }

    // The path of a category: its name and its ancestors', from the top
    // level down, joined by " - ".
    static QString CategoryPath(const TkvoCategory* category);
    // The proposed workbook name: the manufacturer, the one listed path
    // (when exactly one is listed) and the day as m-d-yyyy, joined by " - ".
    static QString ProposedFileName(const QString& manufacturer, const QStringList& listedPaths, const QDate& day);

    void FillCategoryTree();
    bool IsCategoryListed(int32_t categoryId) const;
    // Asks for the workbook's name; empty when the user cancelled.
    QString BrowseForWorkbook();

protected:
    QWidget* NextPage(QWidget* page) const override;
    QWidget* PreviousPage(QWidget* page) const override;
    bool CanGoNext(QWidget* page) const override;
    bool MayLeavePage(QWidget* page) override;
    void PreparePage(QWidget* page) override;
    void UpdatePageActions() override;
    void Run() override;
    void ResetWizard() override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateCategorySheet();
    void CreateColumnsSheet();
    void CreateSelectFileSheet();
    QAction* NewAction(const QString& objectName, const QString& caption, const QString& hint,
                       const std::function<void()>& execute);
    void AddCategoryNodes(QTreeWidgetItem* parent, const TkvoCategoryList& categories, int32_t currentId);
    void FocusPageControl();
    void CategoryTreeViewMouseUp(QTreeWidgetItem* item);
    QTreeWidgetItem* SelectedCategoryNode() const;
    void AddActionExecute();
    void RemoveActionExecute();
    void ClearActionExecute();
    void BrowseButtonClick();

    void ExportProducts();
    // The products' rows below the sheet's header, in the order given.
    void WriteProducts(const zrProduct5Array& products, appdata::TWorkbookSheet& sheet);
    void WriteSheetHeader(appdata::TWorkbookSheet& sheet);
    QList<int> CheckedOptionalColumns() const;
    void ShowFinishText(bool noProducts);

    QWidget* categorySheet_ = nullptr;
    QWidget* columnsSheet_ = nullptr;
    QWidget* selectFileSheet_ = nullptr;
    TExportCategoryEdit* categoryEdit_ = nullptr;
    QListWidget* categoryListBox_ = nullptr;
    QListWidget* columnsChecklistBox_ = nullptr;
    TWizardFilePage* filePage_ = nullptr;
    QLabel* finishedLabel_ = nullptr;
    QAction* addAction_ = nullptr;
    QAction* removeAction_ = nullptr;
    QAction* clearAction_ = nullptr;
    TSaveDialogRunner saveDialog_ = RunSaveWorkbookDialog;
    bool firstActivation_ = true;
};
