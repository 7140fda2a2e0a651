#pragma once

#include "ProductModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QDialog;
class QTreeView;
class QWidget;

class IMainFormPrompts;
class IProductEditorHost;
class IProductStore;
class TApplicationData;
class TCategoryChecks;
class TCategoryTreeModel;
class TDetailGrid;
class TProductAttachments;
class TkvoCategoryList;

class zrProduct13;
class zrProductAttributeValueArray;
class zrProductSizeArray;
class zrProductSpecArray;
class zrProductWireArray;

namespace remoting {
class BinaryStream;
}

// What the editor reads of a product besides its record; after a save, only
// what the save changed on the server.
struct TProductReads {
    bool Wires = true;
    bool OtherPages = true;
};

// The product editor of the main window: the detail grid of the shown
// product, the copies being edited (sizes, values, wires, specifications),
// the dirty test and the save question, saving, new products and deleting.
// The Category row's checks and the picture and instructions rows are
// TCategoryChecks and TProductAttachments, which it uses. It keeps its own
// copy of the product shown, so that a reload of the list never leaves it
// pointing at a record that went. It says what happened by product id; the
// list, the vehicles and the other detail pages are the window's.
class TProductEditor : public QObject {
    Q_OBJECT

public:
    struct Parts {
        // Parent of the row editors' dialogs and of the check tree's pop-up.
        QWidget* Window = nullptr;
        // The grid is made into the area's layout.
        QWidget* DetailArea = nullptr;
        QBoxLayout* DetailAreaLayout = nullptr;
        IMainFormPrompts* Prompts = nullptr;
        // The window's side of loading and saving; null for none.
        IProductEditorHost* Host = nullptr;
    };

    TProductEditor(Parts parts, QObject* parent);
    ~TProductEditor() override;

    // The application data module; null before it exists and after it went.
    void SetData(TApplicationData* data);

    TDetailGrid* Grid() const;
    QTreeView* CategoryCheckTree() const;
    TCategoryTreeModel* CategoryCheckModel() const;
    // Shows a dialog of a row editor modally and returns its result; tests
    // answer in its place. Default: exec().
    void SetExecDialog(std::function<int(QDialog&)> exec) { execDialog_ = std::move(exec); }

    // The check tree's categories; they may be replaced only between
    // BeginReload and EndReload. Null empties the tree.
    void BeginReload();
    void SetCategories(TkvoCategoryList* list);
    void EndReload();

    // After the first activation: the grid's row-header width.
    void SizeRowHeaders();

    // ---- The product shown
    // Shows the listed product, brought up to date with the stored one
    // (the listed record too); its edits start afresh. A record the list
    // has just read is what is stored: `justRead` shows it as it is.
    void Load(zrProduct13& listed, bool justRead = false);
    // No product is shown: the grid shows no record. A new product stays
    // pending.
    void Clear();
    // No product is shown and every edit is dropped, a new product's too;
    // nothing is loaded.
    void Discard();
    // Starts a new product of the category, with the grid on its part
    // number; Cancel goes back to the product focused before.
    void New(int categoryId, int productIdBefore);
    // The product shown (the editor's own copy, with what was stored last);
    // null when none.
    const zrProduct13* Product() const { return model_->Record(); }
    bool HasProduct() const { return model_->Record() != nullptr; }
    // The id of the product shown; -1 for none and a new product not
    // stored yet.
    int ProductId() const;
    bool IsNew() const { return newProduct_ != nullptr; }

    // ---- Changes, the save question, save, cancel and delete
    // The dirty test; also decides the Save and Cancel commands.
    bool IsModified() const;
    // Looks at the dirty test again, when something the editor does not
    // watch may have changed it (the other detail pages' rows, the grid
    // being enabled); ModifiedChanged follows when its answer flipped.
    void RecheckModified() { NoteChange(); }
    // The product's own save question (Yes saves, No discards). False when
    // the user chose Cancel or the save failed: the product stays. While
    // the window closes, No drops the edits even when the stored product
    // cannot be fetched again.
    bool QuerySave(bool closing = false);
    // Stores the product; false when a value is refused (the row is shown),
    // and, with a message, when the product has to be loaded again first: it
    // was saved here and could not be read again since.
    bool Save();
    // Gives up the edits: the stored values again, or for a new product the
    // product focused before.
    void Cancel();
    // Deletes the products on the server, all or none; false when it
    // refused. The product shown is forgotten when it went.
    bool Delete(const QList<int>& productIds);

    // Whether the category is assigned (true), removed (false) or not
    // changed (none) since the load.
    std::optional<bool> CategoryChange(int categoryId) const;
    const QStringList& CategoryChanges() const;
    bool CategoriesChanged() const;
    bool SizesChanged() const { return sizesChanged_; }
    bool AttributeValuesChanged() const { return attributeValuesChanged_; }
    bool WiresOrSpecsChanged() const { return wiresOrSpecsChanged_; }
    const zrProductSizeArray& WorkingSizes() const { return *workingSizes_; }
    const zrProductAttributeValueArray& WorkingAttributeValues() const { return *workingAttributeValues_; }
    // The specifications edited since the load; null when none were.
    const zrProductSpecArray* EditedSpecs() const { return editedSpecs_.get(); }
    // The picture and instructions the next save sends (an empty stream
    // clears them); null when nothing is pending.
    const remoting::BinaryStream* PendingImage() const;
    const remoting::BinaryStream* PendingInstructions() const;

    // Where the pictures and instructions are kept locally.
    QString GetImageFolder() const;
    QString GetDocumentFolder() const;

    // The texts of the rows edited through dialogs.
    QString GetWiresText() const;
    QString GetAttributeValuesText(const zrProductAttributeValueArray& values) const;
    static QString GetSizesText(const zrProductSizeArray& sizes);
    static QString ShowSpecsText(const zrProductSpecArray& specs);
    QString ShowCategoriesText() const;
    // Whether the product is in a category of the tree, whatever its name.
    bool HasActiveCategory() const;

signals:
    // The dirty test's answer changed. It is looked at after each change
    // of the grid and each of the editor's own steps (load, the row
    // editors, save, cancel, new, delete), and when the window asks
    // (RecheckModified).
    void ModifiedChanged(bool modified);
    // The product was stored (a product the server knew before); the
    // editor's record is what the server holds, as far as it could be read
    // back.
    void Saved(int productId);
    // Cancel Changes read the stored product again: the editor's record is
    // what the server holds now, another user's save included.
    void StoredShown(int productId);
    // A new product was stored under the id; the editor shows none now.
    void Created(int productId);
    // The server deleted the products.
    void Deleted(const QList<int>& productIds);
    // The product shown was found deleted (another user deleted it): the
    // editor shows none, and it is to leave the list.
    void Vanished(int productId);
    // What the Save and Cancel commands depend on may have changed: the
    // grid's values or rows.
    void StateChanged();
    // Whether a product or a new product is shown changed: the window
    // enables the detail pages.
    void DetailStateChanged();
    // The product was stored but the server refused some of its detail
    // rows; rows another user changed meanwhile show the stored values.
    void DetailsRefused();
    // The part number shown, for the status bar.
    void PartNumberShown(const QString& partNumber);
    // A listed product was replaced by what is stored now: its row shows
    // the values worked out before.
    void ListedProductRefreshed(int productId);
    // A new product was given up: the product focused before (-1 for none)
    // is to be shown again.
    void NewProductCancelled(int productIdBefore);
    // The detail page is to be brought to the front (a refused value, a
    // new product).
    void DetailPageWanted();
    // The picture or instructions file is to be handed to the desktop.
    void DesktopOpenWanted(const QUrl& url);

private:
    // Loads the editor's own record: the stored values, then the grid.
    void Reload(zrProduct13& product, TProductReads reads = {});
    // The product was deleted on the server: the editor drops it and its
    // edits, says Vanished, and raises what the user is told.
    [[noreturn]] void Gone(int productId, const QString& partNumber, bool whileSaving);
    void Show(zrProduct13& product, TProductReads reads = {});
    // Whether the other detail pages hold rows not stored yet.
    bool OtherPagesChanged() const;
    void LoadProductWires();
    void NoteChange();

    void DetailGridValueEdited(ProductRow row);
    void DetailGridButtonClicked(ProductRow row, int button);
    void SizesRowEditPropertiesButtonClick(int button);
    void ProductSpecsRowEditPropertiesButtonClick(int button);
    void WiresRowEditPropertiesButtonClick();
    void EditProductWires();
    void ValuesRowEditPropertiesButtonClick(int button);
    void PartNumberRowEditPropertiesValidate();

    void TrimTextRows();
    bool ValidateProduct();
    void CheckRequiredRow(ProductRow row, const QString& name);
    // Shows the message, then the row with its editor open.
    void RefuseRow(ProductRow row, const QString& message);
    // Marks the year rows whose values cannot be right.
    void ShowYearErrors();
    void BuildProductRecord(zrProduct13& record) const;
    // The server stored the product record: what it carried is no longer
    // pending (the new product's id, categories, specifications, sizes,
    // values, picture and instructions).
    void ProductRecordStored(zrProduct13& record);
    // After a save that stored the record but failed later: the stored
    // arrays and update date, so that nothing goes twice and the next save
    // is checked against this one. False when the product could not be read.
    bool RefreshStoredProduct();
    std::unique_ptr<zrProduct13> CreateNewProduct(int categoryId) const;

    Parts parts_;
    TApplicationData* data_ = nullptr;
    // Where saves go: the server of data_.
    std::unique_ptr<IProductStore> store_;
    QPointer<TDetailGrid> grid_;
    // The record shown and the grid's rows of it.
    std::unique_ptr<TProductModel> model_;
    // Both show rows of the model's product.
    std::unique_ptr<TCategoryChecks> categories_;
    std::unique_ptr<TProductAttachments> attachments_;
    std::function<int(QDialog&)> execDialog_;

    // The product shown: the copy of a listed one, or the new product.
    std::unique_ptr<zrProduct13> shown_;
    std::unique_ptr<zrProduct13> newProduct_;
    int productBeforeNew_ = -1;

    std::unique_ptr<zrProductSizeArray> workingSizes_;
    std::unique_ptr<zrProductAttributeValueArray> workingAttributeValues_;
    std::unique_ptr<zrProductWireArray> productWires_;
    std::unique_ptr<zrProductSpecArray> editedSpecs_;
    bool sizesChanged_ = false;
    bool attributeValuesChanged_ = false;
    bool wiresOrSpecsChanged_ = false;
    bool wiresChanged_ = false;

    // The product shown was stored by this editor and not read again since:
    // the update date the server gave it is unknown, and a save is refused
    // until the product is loaded again.
    bool storedDateUnknown_ = false;

    // Loading: the dirty test waits for the end.
    int loading_ = 0;
    bool modified_ = false;
};
