/*
 * Runs a grid of product records on a view, with a search box that can be attached, and reports
 * focus, selection, count and search changes through signals. The record indexes its methods take
 * and return are positions in the model's product array; the grid translates them to view rows,
 * which differ once the list is sorted, filtered or grouped. Changes to the list run with listing_
 * set, which mutes the count until the change is done. BeginReload therefore has to be followed by
 * EndReload. Events and edits of the search box go into searchState_, and ShowSearchState brings
 * the resulting text and colour back to the box.
 */
#include "ProductList.h"

#include "ProductListModel.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "common/ViewState.h"
#include "util/StorableText.h"

#include "remoting/Structure.h"
#include "remoting/Workers.h"

#include "zrCommon_Intf.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QScopedValueRollback>
#include <QTimer>

TProductList::TProductList(TGridView& view, QObject* parent) : QObject(parent), view_(&view)
{
    model_ = new TProductListModel(&view);
    // A long list that went leaves its records' blocks with this thread and
    // its pages with the allocator, kept for the next list: an editor that
    // once showed 100,000 products held their memory for good. Given back
    // 2 seconds after the last change of the list, so that a quick change
    // of category still reuses them.
    release_ = new QTimer(this);
    release_->setSingleShot(true);
    // This is the starting interval; SetReleaseDelay replaces it.
    release_->setInterval(remoting::IdleRelease);
    connect(release_, &QTimer::timeout, this, [] { remoting::releaseRetainedMemory(); });
    remoting::Structure::populateRunsAhead();
    grid_ = TGrid::Around(&view, QStringLiteral("ProductGrid"));
    grid_->SetSourceModel(model_);
    // The keys of the layout and filter files.
    grid_->SetColumnKeys({QStringLiteral("PartNumber"), QStringLiteral("Description"), QStringLiteral("CreateDate"),
                          QStringLiteral("UpdateDate"), QStringLiteral("Universal")});
    grid_->SetSortKeys({{TProductListModel::PartNumberColumn, Qt::AscendingOrder}});
    grid_->SetFindColumn(TProductListModel::PartNumberColumn);
    // The description is the preview line of every row, closed by a separator.
    grid_->SetPreviewColumn(TProductListModel::DescriptionColumn);
    view.SetRowLines(TGridView::RowLines::Separators);
    QHeaderView* header = view.header();
    header->setStretchLastSection(true);
    header->resizeSection(TProductListModel::PartNumberColumn, 106);
    header->resizeSection(TProductListModel::DescriptionColumn, 318);
    // Wide enough for a date and time in the user's format and font.
    const QDateTime sample(QDate(2000, 12, 28), QTime(23, 58, 58));
    // Day, month and hour of the sample all have two digits, so the measured text has the length
    // of a long date and time, not of a short one.
    const QLocale locale;
    const int dateWidth = view.fontMetrics().horizontalAdvance(locale.toString(sample.date(), QLocale::ShortFormat) +
                                                               QLatin1Char(' ') +
                                                               locale.toString(sample.time(), QLocale::ShortFormat)) +
                          16;
    // The fixed widths are minimums. A text 100 pixels wide gives 116 with the margin, so the
    // columns get 125 and 131; a text 120 pixels wide gives 136 for both.
    header->resizeSection(TProductListModel::CreateDateColumn, qMax(125, dateWidth));
    header->resizeSection(TProductListModel::UpdateDateColumn, qMax(131, dateWidth));
    header->resizeSection(TProductListModel::UniversalColumn, 73);
    header->setSectionHidden(TProductListModel::CreateDateColumn, true);

    view.CanFocusRecord = [this](const QModelIndex& focused, const QModelIndex& wanted) {
        if (focused.isValid() && wanted.isValid() && focused.row() == wanted.row())
            return true;
        // With no mayLeave_ callback set, the focus may move freely.
        return !mayLeave_ || mayLeave_();
    };
    connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { emit CurrentProductChanged(ProductIdOf(FocusedRecordIndex())); });
    connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit SelectionChanged(); });
    // A filter that hid every row took the focused one with it.
    connect(grid_, &TGrid::FocusLost, this, [this] { emit CurrentProductChanged(-1); });
    connect(&view, &QAbstractItemView::doubleClicked, this,
            [this] { emit ProductActivated(ProductIdOf(FocusedRecordIndex())); });
    WatchViewState(view, this, [this] { emit StateChanged(); });
    // The count follows what a filter shows, also when the list stays; a
    // change of the list itself tells it once, when it is done.
    connect(grid_, &TGrid::RowsChanged, this, [this] {
        // If a filter cuts 500 shown rows to 20, the first RowsChanged tells 20 and later ones
        // stay silent while the count remains 20.
        if (!listing_ && ShownCount() != toldCount_)
            TellCount(ShownCount());
    });
}

TProductList::~TProductList()
{
    // The view may outlive us: its last signals and questions stay there.
    if (view_) {
        view_->CanFocusRecord = nullptr;
        UnwatchViewState(*view_, this);
        view_->selectionModel()->disconnect(this);
        view_->disconnect(this);
        grid_->disconnect(this);
    }
    // The search box belongs to someone else, so the event filter and the connection made in
    // SetSearchBox are taken back here.
    if (searchEdit_) {
        searchEdit_->removeEventFilter(this);
        searchEdit_->disconnect(this);
    }
}

void TProductList::SetProducts(zrProduct13Array* products)
{
    {
        // The rollback restores the earlier value instead of writing false, so a call made between
        // BeginReload and EndReload does not end the muting early.
        const QScopedValueRollback listing(listing_, true);
        model_->SetProducts(products);
    }
    ReleaseSoon();
    // Without an array the count told is -1, which keeps "no list" apart from an empty list, told
    // as 0.
    TellCount(ShownCount());
}

void TProductList::SetReleaseDelay(std::chrono::milliseconds delay)
{
    release_->setInterval(delay);
}

void TProductList::ReleaseSoon()
{
    // Starting a running timer begins its interval again. With 2 seconds, changes at 0 and 1.5
    // seconds lead to one release at 3.5 seconds.
    release_->start();
}

void TProductList::BeginReload()
{
    // The flag stays set after this method returns; until EndReload clears it, changes of the
    // grid's rows do not update the count.
    listing_ = true;
    model_->BeginReload();
}

void TProductList::EndReload(zrProduct13Array* products)
{
    model_->EndReload(products);
    // Cleared only after the model has finished, so that row signals raised by EndReload are still
    // muted and the single TellCount below reports the final number.
    listing_ = false;
    ReleaseSoon();
    // A reload lists the category's products, none when it fetched none.
    TellCount(products ? ShownCount() : 0);
}

void TProductList::RecordsAppended(int first)
{
    {
        const QScopedValueRollback listing(listing_, true);
        model_->RowsAppended(first);
    }
    TellCount(ShownCount());
}

void TProductList::SetRecord(int recordIndex, const zrProduct13& product)
{
    // Row i shows element i; a product that is not the element is copied in.
    zrProduct13* element = model_->Product(recordIndex);
    if (element && element != &product)
        element->Assign(&product);
    model_->RowChanged(recordIndex);
}

// Counts the records of the array whether or not a filter hides them, -1 without an array;
// ShownCount gives the filtered number.
int TProductList::Count() const
{
    const zrProduct13Array* products = model_->Products();
    return products ? products->Count() : -1;
}

int TProductList::ShownCount() const
{
    return model_->Products() ? grid_->FilteredRecordCount() : -1;
}

void TProductList::TellCount(int count)
{
    // Stored before the signal goes out, so that a RowsChanged raised by a receiver compares
    // against the new count and does not tell it twice.
    toldCount_ = count;
    emit CountChanged(count);
}

zrProduct13* TProductList::Record(int recordIndex) const
{
    return model_->Product(recordIndex);
}

int TProductList::RecordOfProductId(int productId) const
{
    return model_->RowOfProductId(productId);
}

zrProduct13* TProductList::FocusedProduct() const
{
    return model_->Product(FocusedRecordIndex());
}

int TProductList::FocusedRecordIndex() const
{
    // -1 for none, and for a group row (the user may group the products).
    return grid_->FocusedSourceRow();
}

QList<int> TProductList::SelectedRecordIndexes() const
{
    QList<int> records;
    for (const int row : grid_->SelectedSourceRows())
        records.append(row);
    return records;
}

int TProductList::SelectedRowCount() const
{
    return int(view_->SelectedRows().size());
}

bool TProductList::HasSelectedRecords() const
{
    return grid_->HasSelectedDataRows();
}

std::vector<int> TProductList::RecordsInOrder() const
{
    return grid_->SourceRowsInOrder();
}

bool TProductList::MayFocusRecord(int recordIndex)
{
    return view_->MayFocus(grid_->IndexOfSourceRow(recordIndex));
}

bool TProductList::IsRecordShown(int recordIndex) const
{
    // A record hidden by the filter has no valid view index.
    return grid_->IndexOfSourceRow(recordIndex).isValid();
}

// Focuses and selects one record, dropping any other selection. A record without a view row leaves
// the focus as it was. This method does not call MayFocusRecord itself, so a caller that needs the
// permission asks first.
void TProductList::FocusRecord(int recordIndex)
{
    const QModelIndex index = grid_->IndexOfSourceRow(recordIndex);
    if (!index.isValid())
        return;
    // Groups can be nested: the loop opens the innermost one and then each one around it, so that
    // the row is visible before the view scrolls to it.
    for (QModelIndex group = index.parent(); group.isValid(); group = group.parent())
        view_->expand(group);
    QItemSelectionModel* selection = view_->selectionModel();
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollTo(index);
}

void TProductList::ClearFocus()
{
    // Drops the current row as well as the selection, so CurrentProductChanged can follow;
    // ClearSelection below leaves the current row alone.
    view_->selectionModel()->clear();
}

void TProductList::ClearSelection()
{
    view_->selectionModel()->clearSelection();
}

void TProductList::RemoveSelectedRecords()
{
    // No row stays focused while the list shrinks, so that nothing loads a
    // product about to go.
    {
        const QScopedValueRollback listing(listing_, true);
        // NoUpdate takes away the focus but keeps the selection, which the next call needs to know
        // what to delete.
        view_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        DeleteSelectedGridRecords(*grid_);
        view_->selectionModel()->clear();
    }
    TellCount(ShownCount());
}

void TProductList::RemoveRecord(int recordIndex)
{
    // Without an array Count() is -1, so even index 0 is turned away here.
    if (recordIndex < 0 || recordIndex >= Count())
        return;
    {
        const QScopedValueRollback listing(listing_, true);
        // The focus is given up only when it is on the record being removed; otherwise the user's
        // place in the list is kept.
        if (FocusedRecordIndex() == recordIndex)
            view_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        grid_->Rows()->BeginBatch();
        model_->removeRows(recordIndex, 1);
        grid_->Rows()->EndBatch();
    }
    TellCount(ShownCount());
}

void TProductList::SetPreviewColor(const QColor& color)
{
    view_->SetPreviewColor(color);
    view_->viewport()->update();
}

void TProductList::SetSearchBox(QLineEdit& edit)
{
    searchEdit_ = &edit;
    edit.installEventFilter(this);
    // textEdited is raised by the user's typing and not by setText, so the text written back by
    // SearchTextEdited and ShowSearchState does not come round again.
    connect(&edit, &QLineEdit::textEdited, this, &TProductList::SearchTextEdited);
    ShowSearchState();
}

void TProductList::SetSearchState(TSearchBoxState::Shown state)
{
    searchState_.SetSearchState(state);
    ShowSearchState();
}

QString TProductList::SearchText() const
{
    return searchEdit_ ? searchEdit_->text().trimmed() : QString();
}

void TProductList::SearchTextEdited(const QString& text)
{
    if (searchState_.UpperCase() && text != StorableUpperCase(text)) {
        // setText moves the cursor to the end. When "b" is typed between "A" and "C", the cursor
        // is at 2; putting it back lets typing go on inside "ABC" instead of after it.
        const int cursor = searchEdit_->cursorPosition();
        searchEdit_->setText(StorableUpperCase(text));
        searchEdit_->setCursorPosition(cursor);
    }
    searchState_.TextChanged(searchEdit_->text());
    ShowSearchState();
}

void TProductList::ShowSearchState()
{
    if (QLineEdit* edit = searchEdit_) {
        // An equal text is not written again, because setText would move the cursor and clear the
        // undo history.
        if (edit->text() != searchState_.Text())
            edit->setText(searchState_.Text());
        QPalette palette = edit->palette();
        QColor colour;
        switch (searchState_.TextColour()) {
        case TSearchBoxState::Colour::GreyText:
            // The normal colours come from the application's palette, since the box's own may
            // still hold the blue or red of an earlier search.
            colour = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
            break;
        case TSearchBoxState::Colour::WindowText: colour = QApplication::palette().color(QPalette::Text); break;
        case TSearchBoxState::Colour::Found: colour = QColor(Qt::blue); break;
        case TSearchBoxState::Colour::NotFound: colour = QColor(Qt::red); break;
        }
        palette.setColor(QPalette::Text, colour);
        edit->setPalette(palette);
    }
    emit SearchStateChanged();
}

// The search box only.
bool TProductList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == searchEdit_) {
        if (event->type() == QEvent::FocusIn) {
            searchState_.FocusIn();
            ShowSearchState();
        } else if (event->type() == QEvent::FocusOut) {
            searchState_.FocusOut();
            ShowSearchState();
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                emit SearchRequested();
                // Returning true consumes the key, so neither the box nor a dialog's default
                // button acts on it.
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                // Moving the focus first lets the box's FocusOut be handled before the prompt
                // state is set, so the prompt is what remains.
                view_->setFocus();
                SetSearchState(TSearchBoxState::Shown::Prompt);
                return true;
            }
        }
    }
    // Focus events and other keys are only observed and go on to the box, which still needs them
    // for its cursor and typing.
    return QObject::eventFilter(watched, event);
}

int TProductList::ProductIdOf(int recordIndex) const
{
    const zrProduct13* product = model_->Product(recordIndex);
    // A focus on no record or on a group row has no product and is reported as -1 in the signals.
    return product ? product->ProductID() : -1;
}
