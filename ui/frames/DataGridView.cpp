/*
 * Keeps a grid and the cursor of its data table in step, in both directions. Moving the focus in
 * the grid moves the table through CurrentChanged, and a move of the table comes back through
 * TableMoved; syncing_ stops one from setting off the other. The configuration is stored by field
 * name and ApplyColumns maps it to column numbers again after each reset. Around a reset of the
 * rows, SaveState and RestoreState carry selection and focus over by record id, because row
 * numbers may change.
 */
#include "DataGridView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace {

// Text fields take no more than the table stores.
class TDataCellDelegate : public TGridCellDelegate {
public:
    TDataCellDelegate(TGridView* view, TDataGridView* grid) : TGridCellDelegate(view), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = TGridCellDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // A field without a positive size sets no limit; a String field of size 30 stops the
            // typing at 30 characters.
            const data::FieldDef* field = grid_->Records().FieldOf(index.column());
            if (field && field->type == data::FieldType::String && field->size > 0)
                line->setMaxLength(field->size);
        }
        return editor;
    }

private:
    TDataGridView* grid_;
};

} // namespace

TDataGridView::TDataGridView(QWidget* parent) : TGrid(parent)
{
    TGridView* view = View();
    view->setItemDelegate(new TDataCellDelegate(view, this));
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->header()->setStretchLastSection(true);
    SetSourceModel(&records_);

    // The state has to be read before the reset, while the old rows can still be asked for their
    // record ids. Afterwards the columns come first, so that RestoreState works on the final
    // layout.
    connect(Rows(), &QAbstractItemModel::modelAboutToBeReset, this, &TDataGridView::SaveState);
    connect(Rows(), &QAbstractItemModel::modelReset, this, [this] {
        ApplyColumns();
        RestoreState();
    });
    connect(&records_, &TDataTableModel::modelReset, this, [this] { ApplyColumns(); });
    connect(&records_, &TDataTableModel::CurrentChanged, this, &TDataGridView::TableMoved);
    connect(&records_, &TDataTableModel::TableChanged, this, [this] { emit DataChanged(); });
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { CurrentChanged(current); });
}

TDataGridView::~TDataGridView()
{
    // The table may outlive the grid: it must stop reaching the model.
    disconnect(Rows(), nullptr, this, nullptr);
    disconnect(&records_, nullptr, this, nullptr);
    // The records model is a member and dies before the TGrid base, which must not be left
    // pointing at it. The connections are cut first so that this unbinding does not run the
    // handlers above on a grid being destroyed.
    SetSourceModel(nullptr);
    records_.SetTable(nullptr);
}

void TDataGridView::SetTable(data::DataTable* table)
{
    records_.SetTable(table);
    ApplyColumns();
}

int TDataGridView::ColumnOf(const QString& field) const
{
    // A result of -1 stands for an unset field name, and callers treat a negative column as one to
    // leave out.
    return field.isEmpty() ? -1 : records_.ColumnOf(field.toStdString());
}

void TDataGridView::SetVisibleFields(const QStringList& fields)
{
    // As in the other setters, the names are kept and the whole configuration is applied again, so
    // it can be given before or after SetTable.
    visibleFields_ = fields;
    ApplyColumns();
}

void TDataGridView::SetCaption(const QString& field, const QString& caption)
{
    captions_.insert(field, caption);
    ApplyColumns();
}

void TDataGridView::SetPreviewField(const QString& field)
{
    previewField_ = field;
    ApplyColumns();
}

void TDataGridView::SetGroupField(const QString& field)
{
    groupField_ = field;
    ApplyColumns();
}

void TDataGridView::SetSortFields(const std::vector<std::pair<QString, Qt::SortOrder>>& fields)
{
    sortFields_ = fields;
    ApplyColumns();
}

void TDataGridView::SetEditableFields(const QStringList& fields)
{
    editableFields_ = fields;
    ApplyColumns();
}

void TDataGridView::SetFindField(const QString& field)
{
    findField_ = field;
    ApplyColumns();
}

void TDataGridView::SetStretchField(const QString& field)
{
    stretchField_ = field;
    ApplyColumns();
}

void TDataGridView::SetColumnWidth(const QString& field, int characters)
{
    widths_.insert(field, characters);
    ApplyColumns();
}

void TDataGridView::ApplyColumns()
{
    const int columns = records_.columnCount();
    QStringList keys;
    for (int column = 0; column < columns; ++column)
        keys.append(records_.headerData(column, Qt::Horizontal, TDataTableModel::FieldNameRole).toString());
    SetColumnKeys(keys);
    for (auto it = captions_.cbegin(); it != captions_.cend(); ++it) {
        const int column = ColumnOf(it.key());
        if (column >= 0 && records_.headerData(column, Qt::Horizontal).toString() != it.value())
            records_.SetColumnCaption(column, it.value());
    }
    // Each column is set, so a field taken off the editable list becomes read-only again, and an
    // empty list locks them all.
    for (int column = 0; column < columns; ++column)
        records_.SetColumnReadOnly(column, !editableFields_.contains(keys[column], Qt::CaseInsensitive));

    std::vector<TGridSortKey> sortKeys;
    for (const auto& [field, order] : sortFields_)
        if (ColumnOf(field) >= 0)
            sortKeys.push_back({ColumnOf(field), order});
    SetSortKeys(sortKeys);
    const int group = ColumnOf(groupField_);
    SetGroupColumns(group >= 0 ? QList<int>{group} : QList<int>{});
    SetFindColumn(ColumnOf(findField_));

    // Shown columns in the order given, the others hidden.
    QHeaderView* head = View()->header();
    // Each shown field moves to the next place from the left. With columns A, B, C and the list C,
    // A, C moves from 2 to 0, giving C, A, B; A is then already at 1, and B is hidden below.
    // Unknown names take no place.
    int visual = 0;
    for (const QString& field : visibleFields_) {
        const int column = ColumnOf(field);
        if (column < 0)
            continue;
        head->setSectionHidden(column, false);
        const int from = head->visualIndex(column);
        if (from != visual)
            head->moveSection(from, visual);
        ++visual;
    }
    for (int column = 0; column < columns; ++column)
        if (!visibleFields_.contains(keys[column], Qt::CaseInsensitive))
            head->setSectionHidden(column, true);
    if (PreviewColumn() != ColumnOf(previewField_))
        SetPreviewColumn(ColumnOf(previewField_));
    // The last section fills the spare width only when no field is named to do so.
    head->setStretchLastSection(stretchField_.isEmpty());
    for (int column = 0; column < columns; ++column) {
        const bool stretch = !stretchField_.isEmpty() && keys[column].compare(stretchField_, Qt::CaseInsensitive) == 0;
        head->setSectionResizeMode(column, stretch ? QHeaderView::Stretch : QHeaderView::Interactive);
        // A width of 10 characters at an average of 7 pixels gives 10 * 7 + 16 = 86 pixels. The
        // stretch column is passed over, as the header sizes it.
        for (auto it = widths_.cbegin(); it != widths_.cend(); ++it)
            if (!stretch && keys[column].compare(it.key(), Qt::CaseInsensitive) == 0)
                head->resizeSection(column, it.value() * fontMetrics().averageCharWidth() + 16);
    }
    View()->UpdateTreePosition();
}

int TDataGridView::RecordCount() const
{
    const data::DataTable* table = records_.Table();
    return table && table->active() ? table->recordCount() : 0;
}

std::vector<int> TDataGridView::SelectedRecIds() const
{
    std::vector<int> ids;
    for (int row : SelectedSourceRows()) {
        const int id = records_.RecIdOfRow(row);
        // Id 0 means the row has no record. Repeated ids are dropped while the order shown is
        // kept.
        if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

int TDataGridView::FocusedRecId() const
{
    return records_.RecIdOfRow(FocusedSourceRow());
}

void TDataGridView::BeginUpdate()
{
    if (disabled_.empty())
        View()->setUpdatesEnabled(false);
    // The table of this level, which is the one to enable again.
    data::DataTable* table = records_.Table();
    if (table)
        table->disableControls();
    // A null table is pushed too, so that each BeginUpdate has a level for its EndUpdate to take
    // off.
    disabled_.push_back(table);
}

void TDataGridView::EndUpdate()
{
    if (disabled_.empty())
        return;
    data::DataTable* table = disabled_.back();
    disabled_.pop_back();
    if (disabled_.empty())
        View()->setUpdatesEnabled(true);
    if (table)
        table->enableControls();
}

void TDataGridView::SaveState()
{
    // A reset during RestoreState must not overwrite the state that is still being put back.
    if (restoring_)
        return;
    saved_ = {};
    QItemSelectionModel* selection = View()->selectionModel();
    if (!selection)
        return;
    for (int row : SelectedSourceRows()) {
        const int id = records_.RecIdOfRow(row);
        if (id != 0)
            saved_.selected.append(id);
    }
    const QModelIndex current = View()->currentIndex();
    saved_.currentColumn = current.column();
    if (IsGroupRow(current)) {
        saved_.groupFocused = true;
        saved_.currentGroup = Rows()->GroupPath(current);
    } else {
        saved_.current = records_.RecIdOfRow(SourceRow(current));
    }
}

void TDataGridView::RestoreState()
{
    // With syncing_ set, putting the focus back does not move the table's cursor. Both flags are
    // cleared before the signal, so its receivers can move the focus normally.
    restoring_ = true;
    syncing_ = true;
    QItemSelection selection;
    for (int id : saved_.selected) {
        // Records that are gone after the refill give an invalid index and drop out of the
        // selection.
        const QModelIndex index = IndexOfSourceRow(records_.RowOfRecId(id));
        if (index.isValid())
            selection.select(index, index);
    }
    // The table's cursor is the focused record, unless a group row was.
    QModelIndex current;
    if (saved_.groupFocused)
        current = Rows()->GroupOfPath(saved_.currentGroup);
    if (!current.isValid())
        current = IndexOfSourceRow(records_.CurrentRow());
    if (!current.isValid())
        current = IndexOfSourceRow(records_.RowOfRecId(saved_.current));
    if (current.isValid() && saved_.currentColumn >= 0)
        current = current.siblingAtColumn(saved_.currentColumn);
    QItemSelectionModel* model = View()->selectionModel();
    if (current.isValid()) {
        for (QModelIndex parent = current.parent(); parent.isValid(); parent = parent.parent())
            View()->expand(parent);
        // The focus is set without touching the selection, which is then replaced in one step by
        // the saved rows.
        model->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncing_ = false;
    restoring_ = false;
    emit FocusedRecordChanged();
}

void TDataGridView::TableMoved()
{
    if (syncing_)
        return;
    const QModelIndex index = IndexOfSourceRow(records_.CurrentRow());
    // When the focus is already on the table's row nothing is done, which also spares a selection
    // of several rows.
    if (!index.isValid() || FocusedSourceRow() == records_.CurrentRow())
        return;
    SetCurrentSilently(index, true);
    emit FocusedRecordChanged();
}

void TDataGridView::SetCurrentSilently(const QModelIndex& index, bool select)
{
    // Keeps CurrentChanged from answering this move. The flag is false on return, whatever it was
    // before, and sending FocusedRecordChanged is left to the caller.
    syncing_ = true;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        View()->expand(parent);
    View()->selectionModel()->setCurrentIndex(index, select ? QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows
                                                            : QItemSelectionModel::NoUpdate);
    View()->scrollTo(index);
    syncing_ = false;
}

void TDataGridView::CurrentChanged(const QModelIndex& current)
{
    if (syncing_)
        return;
    // The record id is taken before anything is posted or cancelled, since either may shift the
    // rows. A group row gives 0: the table stays where it is and only the signal goes out.
    const int target = records_.RecIdOfRow(SourceRow(current));
    data::DataTable* table = records_.Table();
    if (target != 0 && table && table->active() && table->recId() != target) {
        syncing_ = true;
        try {
            // Leaving a new row posts it; one that cannot be posted yet (a
            // required value still missing) is dropped, as an untouched new
            // row of a grid is.
            if (table->state() == data::TableState::Insert) {
                try {
                    table->post();
                } catch (const data::DataError&) {
                    table->cancel();
                }
            }
            // The row is looked up only now: if the target was in row 5 and a new row 3 was
            // dropped, it is in row 4.
            records_.MoveToRow(records_.RowOfRecId(target));
        } catch (const std::exception& e) {
            // Cleared before the signal, so that a receiver of MoveFailed can move the focus and
            // have the table follow.
            syncing_ = false;
            emit MoveFailed(QString::fromLocal8Bit(e.what()));
        }
        syncing_ = false;
        // Dropping a row rebuilt the rows: focus the record asked for again.
        const QModelIndex now = IndexOfSourceRow(records_.RowOfRecId(target), current.column());
        if (now.isValid() && now != View()->currentIndex())
            SetCurrentSilently(now, true);
    }
    emit FocusedRecordChanged();
}
