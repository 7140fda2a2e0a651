#pragma once

#include "MainFormLogic.h"

#include "common/GridView.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <vector>

class QColor;
class QTimer;
class QLineEdit;
class QModelIndex;
class QWidget;

class TGrid;
class TProductListModel;

class zrProduct13;
class zrProduct13Array;

// The product list of the main window: the products of the shown category
// in the window's grid view, with their model, sorting, groups, filter and
// the description as preview line, the focused row and the selection, and
// the part-number search box over them. It says what changed by product
// id; what a change means (the product's details, the save question, what
// a search finds) is the window's.
class TProductList : public QObject {
    Q_OBJECT

public:
    // Works the view of the window's design; the model and the grid around
    // the view are made here.
    TProductList(TGridView& view, QObject* parent);
    ~TProductList() override;

    TGridView* View() const { return view_; }
    TGrid* Grid() const { return grid_; }
    TProductListModel* Model() const { return model_; }

    // Asked before the focus moves to another product row; true lets it
    // move. Without one it always may.
    void SetMayLeaveProduct(std::function<bool()> mayLeave) { mayLeave_ = std::move(mayLeave); }

    // The records listed, row i showing element i; null lists none. The
    // records may be replaced only between BeginReload and EndReload.
    void SetProducts(zrProduct13Array* products);
    void BeginReload();
    void EndReload(zrProduct13Array* products);
    // Records were appended to the list, from first on.
    void RecordsAppended(int first);
    // How long after the records were last replaced the memory of those
    // that went is given back; 2 seconds unless set.
    void SetReleaseDelay(std::chrono::milliseconds delay);
    // The record changed; a product that is not the element is copied in.
    void SetRecord(int recordIndex, const zrProduct13& product);
    // How many records are listed; -1 without a list.
    int Count() const;
    // How many of them the filter lets through; -1 without a list.
    int ShownCount() const;

    // The record of an index; null when none.
    zrProduct13* Record(int recordIndex) const;
    // The record index of the product; -1 when it is not listed.
    int RecordOfProductId(int productId) const;

    // The focused product's record; null when none.
    zrProduct13* FocusedProduct() const;
    // Record index of the focused row; -1 for none and for a group row.
    int FocusedRecordIndex() const;
    // Record indexes of the selected rows, in the view's order.
    QList<int> SelectedRecordIndexes() const;
    // How many rows are selected (group rows too).
    int SelectedRowCount() const;
    bool HasSelectedRecords() const;
    // Record indexes in the order shown.
    std::vector<int> RecordsInOrder() const;
    // Whether the focus may move to the record (the question is asked).
    bool MayFocusRecord(int recordIndex);
    // Whether the record has a row now (the filter may hide it).
    bool IsRecordShown(int recordIndex) const;
    // Focuses and selects the record (no question asked).
    void FocusRecord(int recordIndex);
    // No row is focused or selected.
    void ClearFocus();
    // No row is selected; the focus stays.
    void ClearSelection();
    // Removes the selected records from the list, focusing nothing meanwhile.
    void RemoveSelectedRecords();
    // The record leaves the list (and the data module's products); when it
    // was focused, no row is.
    void RemoveRecord(int recordIndex);
    void SetPreviewColor(const QColor& color);

    // The part-number search box: its state, text and colour. Enter asks
    // for the search; Escape gives up and returns to the list.
    void SetSearchBox(QLineEdit& edit);
    const TSearchBoxState& SearchState() const { return searchState_; }
    void SetSearchState(TSearchBoxState::Shown state);
    // The part number typed, trimmed.
    QString SearchText() const;

signals:
    // The focused row changed; the id of its product, -1 for none.
    void CurrentProductChanged(int productId);
    void SelectionChanged();
    // How many products the list shows changed: the records its filter
    // lets through; -1 when the list was taken away (SetProducts(nullptr)).
    void CountChanged(int count);
    // A row was double-clicked.
    void ProductActivated(int productId);
    // What the product commands depend on changed: rows, focus, selection
    // or open groups.
    void StateChanged();
    // The search box's state changed.
    void SearchStateChanged();
    // Enter in the search box.
    void SearchRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int ProductIdOf(int recordIndex) const;
    void TellCount(int count);
    // The records were replaced: the memory of those that went is given
    // back after the delay, from the window's event loop.
    void ReleaseSoon();
    void SearchTextEdited(const QString& text);
    void ShowSearchState();

    QPointer<TGridView> view_;
    TGrid* grid_ = nullptr;
    TProductListModel* model_ = nullptr;
    std::function<bool()> mayLeave_;
    QPointer<QLineEdit> searchEdit_;
    TSearchBoxState searchState_;
    int toldCount_ = -1;
    QTimer* release_ = nullptr;
    bool listing_ = false; // the records listed are being replaced
};
