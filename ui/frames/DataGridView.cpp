#include "DataGridView.h"

#include "remoting/Charset.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <map>
#include <numeric>

namespace {

// Group rows in the Office 11 manner: a soft band across the grid.
const QColor GroupBackground(225, 232, 243);

int CompareValues(const QVariant& a, const QVariant& b)
{
    const bool aNull = !a.isValid() || a.isNull();
    const bool bNull = !b.isValid() || b.isNull();
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
        const int c = QString::localeAwareCompare(a.toString().toLower(), b.toString().toLower());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (y < x ? 1 : 0);
}

} // namespace

// ---- TGroupedRecordsModel

TGroupedRecordsModel::TGroupedRecordsModel(QObject* parent) : QAbstractItemModel(parent) {}

void TGroupedRecordsModel::SetSource(TDataTableModel* source)
{
    beginResetModel();
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_) {
        // Every change of the rows rebuilds the tree; the reset begins while
        // the source still has its old rows, so that views can remember theirs.
        auto begin = [this] { beginResetModel(); };
        auto end = [this] {
            Build();
            endResetModel();
        };
        connect(source_, &QAbstractItemModel::modelAboutToBeReset, this, begin);
        connect(source_, &QAbstractItemModel::modelReset, this, end);
        connect(source_, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
        connect(source_, &QAbstractItemModel::rowsInserted, this, end);
        connect(source_, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
        connect(source_, &QAbstractItemModel::rowsRemoved, this, end);
        connect(source_, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
        connect(source_, &QAbstractItemModel::layoutChanged, this, end);
        connect(source_, &QAbstractItemModel::dataChanged, this, &TGroupedRecordsModel::SourceDataChanged);
        connect(source_, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    Build();
    endResetModel();
}

void TGroupedRecordsModel::SetGroupColumn(int column)
{
    if (column == groupColumn_)
        return;
    groupColumn_ = column;
    Rebuild();
}

void TGroupedRecordsModel::SetSortKeys(std::vector<SortKey> keys)
{
    sortKeys_ = std::move(keys);
    Rebuild();
}

void TGroupedRecordsModel::Rebuild()
{
    beginResetModel();
    Build();
    endResetModel();
}

bool TGroupedRecordsModel::LessThan(int left, int right) const
{
    for (const SortKey& key : sortKeys_) {
        if (key.column < 0)
            continue;
        const int c = CompareValues(source_->index(left, key.column).data(Qt::EditRole),
                                    source_->index(right, key.column).data(Qt::EditRole));
        if (c != 0)
            return key.order == Qt::AscendingOrder ? c < 0 : c > 0;
    }
    return left < right;
}

void TGroupedRecordsModel::Build()
{
    groups_.clear();
    positions_.clear();
    const int count = source_ ? source_->rowCount() : 0;
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    if (source_)
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return LessThan(a, b); });

    if (groupColumn_ < 0 || !source_) {
        groups_.push_back({QString(), order});
    } else {
        std::vector<QVariant> keys;
        std::map<QString, int> byKey;
        for (int row : order) {
            const QVariant value = source_->index(row, groupColumn_).data(Qt::EditRole);
            const QString key = value.toString();
            if (!byKey.count(key)) {
                byKey[key] = int(keys.size());
                keys.push_back(value);
            }
        }
        std::vector<int> groupOrder(keys.size());
        std::iota(groupOrder.begin(), groupOrder.end(), 0);
        std::stable_sort(groupOrder.begin(), groupOrder.end(),
                         [&](int a, int b) { return CompareValues(keys[size_t(a)], keys[size_t(b)]) < 0; });
        std::vector<int> slot(keys.size());
        for (size_t i = 0; i < groupOrder.size(); ++i) {
            slot[size_t(groupOrder[i])] = int(i);
            groups_.push_back({keys[size_t(groupOrder[i])].toString(), {}});
        }
        for (int row : order) {
            const QString key = source_->index(row, groupColumn_).data(Qt::EditRole).toString();
            groups_[size_t(slot[size_t(byKey[key])])].rows.push_back(row);
        }
    }
    positions_.assign(size_t(count), {-1, -1});
    for (size_t g = 0; g < groups_.size(); ++g)
        for (size_t p = 0; p < groups_[g].rows.size(); ++p)
            positions_[size_t(groups_[g].rows[p])] = {int(g), int(p)};
}

void TGroupedRecordsModel::SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                             const QList<int>& roles)
{
    bool keyChanged = groupColumn_ >= topLeft.column() && groupColumn_ <= bottomRight.column();
    for (const SortKey& key : sortKeys_)
        keyChanged = keyChanged || (key.column >= topLeft.column() && key.column <= bottomRight.column());
    if (keyChanged) {
        Rebuild();
        return;
    }
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex first = IndexOfSourceRow(row, topLeft.column());
        if (first.isValid())
            emit dataChanged(first, first.siblingAtColumn(bottomRight.column()), roles);
    }
}

bool TGroupedRecordsModel::IsGroupRow(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this && groupColumn_ >= 0 && index.internalId() == 0;
}

int TGroupedRecordsModel::SourceRow(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || IsGroupRow(index))
        return -1;
    const size_t g = size_t(index.internalId() - 1);
    if (g >= groups_.size() || size_t(index.row()) >= groups_[g].rows.size())
        return -1;
    return groups_[g].rows[size_t(index.row())];
}

QModelIndex TGroupedRecordsModel::IndexOfSourceRow(int sourceRow, int column) const
{
    if (sourceRow < 0 || size_t(sourceRow) >= positions_.size() || column < 0 || column >= columnCount())
        return {};
    const auto [g, p] = positions_[size_t(sourceRow)];
    if (g < 0)
        return {};
    return createIndex(p, column, quintptr(g + 1));
}

QString TGroupedRecordsModel::GroupKey(const QModelIndex& index) const
{
    return IsGroupRow(index) && size_t(index.row()) < groups_.size() ? groups_[size_t(index.row())].key : QString();
}

QModelIndex TGroupedRecordsModel::GroupIndex(const QString& key) const
{
    if (groupColumn_ < 0)
        return {};
    for (size_t g = 0; g < groups_.size(); ++g)
        if (groups_[g].key == key)
            return createIndex(int(g), 0, quintptr(0));
    return {};
}

int TGroupedRecordsModel::GroupCount() const
{
    return groupColumn_ < 0 ? 0 : int(groups_.size());
}

QModelIndex TGroupedRecordsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (groupColumn_ < 0) {
        if (parent.isValid() || groups_.empty() || size_t(row) >= groups_[0].rows.size())
            return {};
        return createIndex(row, column, quintptr(1));
    }
    if (!parent.isValid())
        return size_t(row) < groups_.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (!IsGroupRow(parent) || size_t(parent.row()) >= groups_.size() ||
        size_t(row) >= groups_[size_t(parent.row())].rows.size())
        return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex TGroupedRecordsModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || groupColumn_ < 0 || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int TGroupedRecordsModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        if (groupColumn_ < 0)
            return groups_.empty() ? 0 : int(groups_[0].rows.size());
        return int(groups_.size());
    }
    if (parent.column() != 0 || !IsGroupRow(parent) || size_t(parent.row()) >= groups_.size())
        return 0;
    return int(groups_[size_t(parent.row())].rows.size());
}

int TGroupedRecordsModel::columnCount(const QModelIndex&) const
{
    return source_ ? source_->columnCount() : 0;
}

bool TGroupedRecordsModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant TGroupedRecordsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !source_)
        return {};
    if (IsGroupRow(index)) {
        switch (role) {
        case Qt::DisplayRole: {
            const QString caption = source_->headerData(groupColumn_, Qt::Horizontal).toString();
            return caption + QStringLiteral(": ") + GroupKey(index);
        }
        case Qt::BackgroundRole:
            return GroupBackground;
        case Qt::FontRole: {
            QFont font;
            font.setBold(true);
            return font;
        }
        default:
            return {};
        }
    }
    const int row = SourceRow(index);
    return row < 0 ? QVariant() : source_->index(row, index.column()).data(role);
}

bool TGroupedRecordsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int row = SourceRow(index);
    return row >= 0 && source_->setData(source_->index(row, index.column()), value, role);
}

QVariant TGroupedRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return source_ ? source_->headerData(section, orientation, role) : QVariant();
}

Qt::ItemFlags TGroupedRecordsModel::flags(const QModelIndex& index) const
{
    if (IsGroupRow(index))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int row = SourceRow(index);
    return row < 0 ? Qt::NoItemFlags : source_->flags(source_->index(row, index.column()));
}

// ---- the delegate: cells in the upper line of a row with a preview

class TPreviewDelegate : public QStyledItemDelegate {
public:
    explicit TPreviewDelegate(TDataGridView* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), grid_->LineHeight()) + (HasPreview(index) ? grid_->PreviewHeight() : 0));
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!HasPreview(index)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem whole = option;
        initStyleOption(&whole, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, widget);
        QStyledItemDelegate::paint(painter, UpperLine(option), index);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        return QStyledItemDelegate::editorEvent(event, model, HasPreview(index) ? UpperLine(option) : option, index);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Text fields take no more than the table stores.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            const int row = grid_->Rows().SourceRow(index);
            const data::FieldDef* field = row >= 0 ? grid_->Records().FieldOf(index.column()) : nullptr;
            if (field && field->type == data::FieldType::String && field->size > 0)
                line->setMaxLength(field->size);
        }
        return editor;
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override
    {
        QStyledItemDelegate::updateEditorGeometry(editor, HasPreview(index) ? UpperLine(option) : option, index);
    }

private:
    bool HasPreview(const QModelIndex& index) const
    {
        return !grid_->previewField_.isEmpty() && !grid_->IsGroupRow(index);
    }
    QStyleOptionViewItem UpperLine(const QStyleOptionViewItem& option) const
    {
        QStyleOptionViewItem upper = option;
        upper.rect.setHeight(grid_->LineHeight());
        return upper;
    }

    TDataGridView* grid_;
};

// ---- TDataGridView

TDataGridView::TDataGridView(QWidget* parent) : QTreeView(parent)
{
    rows_.SetSource(&records_);
    setModel(&rows_);
    setItemDelegate(new TPreviewDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(false);
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setExpandsOnDoubleClick(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(true);

    connect(&rows_, &QAbstractItemModel::modelAboutToBeReset, this, &TDataGridView::SaveState);
    connect(&rows_, &QAbstractItemModel::modelReset, this, [this] {
        ApplyColumns();
        RestoreState();
    });
    connect(&records_, &TDataTableModel::CurrentChanged, this, &TDataGridView::TableMoved);
    connect(&records_, &TDataTableModel::TableChanged, this, [this] { emit DataChanged(); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!restoring_ && rows_.IsGroupRow(index))
            collapsedGroups_.insert(rows_.GroupKey(index));
    });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!restoring_ && rows_.IsGroupRow(index))
            collapsedGroups_.remove(rows_.GroupKey(index));
    });
}

TDataGridView::~TDataGridView()
{
    // The table may outlive the grid: it must stop reaching the model.
    disconnect(&rows_, nullptr, this, nullptr);
    disconnect(&records_, nullptr, this, nullptr);
    setModel(nullptr);
    records_.SetTable(nullptr);
}

void TDataGridView::SetTable(data::DataTable* table)
{
    records_.SetTable(table);
    ApplyColumns();
}

int TDataGridView::ColumnOf(const QString& field) const
{
    return field.isEmpty() ? -1 : records_.ColumnOf(field.toStdString());
}

void TDataGridView::SetVisibleFields(const QStringList& fields)
{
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
    scheduleDelayedItemsLayout();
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
    for (auto it = captions_.cbegin(); it != captions_.cend(); ++it) {
        const int column = ColumnOf(it.key());
        if (column >= 0 && records_.headerData(column, Qt::Horizontal).toString() != it.value())
            records_.SetColumnCaption(column, it.value());
    }
    for (int column = 0; column < columns; ++column) {
        const QString name = records_.headerData(column, Qt::Horizontal, TDataTableModel::FieldNameRole).toString();
        records_.SetColumnReadOnly(column, !editableFields_.contains(name, Qt::CaseInsensitive));
    }

    const int group = ColumnOf(groupField_);
    std::vector<TGroupedRecordsModel::SortKey> keys;
    for (const auto& [field, order] : sortFields_)
        keys.push_back({ColumnOf(field), order});
    bool keysChanged = keys.size() != rows_.SortKeys().size();
    for (size_t i = 0; !keysChanged && i < keys.size(); ++i)
        keysChanged = keys[i].column != rows_.SortKeys()[i].column || keys[i].order != rows_.SortKeys()[i].order;
    if (keysChanged)
        rows_.SetSortKeys(keys);
    if (group != rows_.GroupColumn())
        rows_.SetGroupColumn(group);
    setRootIsDecorated(group >= 0);

    // Shown columns in the order given, the others hidden.
    QHeaderView* head = header();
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
    for (int column = 0; column < columns; ++column) {
        const QString name = records_.headerData(column, Qt::Horizontal, TDataTableModel::FieldNameRole).toString();
        if (!visibleFields_.contains(name, Qt::CaseInsensitive))
            head->setSectionHidden(column, true);
    }
    head->setStretchLastSection(stretchField_.isEmpty());
    for (int column = 0; column < columns; ++column) {
        const QString name = records_.headerData(column, Qt::Horizontal, TDataTableModel::FieldNameRole).toString();
        const bool stretch = !stretchField_.isEmpty() && name.compare(stretchField_, Qt::CaseInsensitive) == 0;
        head->setSectionResizeMode(column, stretch ? QHeaderView::Stretch : QHeaderView::Interactive);
        for (auto it = widths_.cbegin(); it != widths_.cend(); ++it)
            if (!stretch && name.compare(it.key(), Qt::CaseInsensitive) == 0)
                head->resizeSection(column, it.value() * fontMetrics().averageCharWidth() + 16);
    }
    if (!sortFields_.empty() && ColumnOf(sortFields_.front().first) >= 0) {
        head->setSortIndicatorShown(true);
        head->setSortIndicator(ColumnOf(sortFields_.front().first), sortFields_.front().second);
    } else {
        head->setSortIndicatorShown(false);
    }
    ApplyGroupSpans();
}

void TDataGridView::ApplyGroupSpans()
{
    const bool wasRestoring = restoring_;
    restoring_ = true;
    for (int g = 0; g < rows_.GroupCount(); ++g) {
        const QModelIndex group = rows_.index(g, 0);
        setFirstColumnSpanned(g, QModelIndex(), true);
        setExpanded(group, !collapsedGroups_.contains(rows_.GroupKey(group)));
    }
    restoring_ = wasRestoring;
}

int TDataGridView::RecordCount() const
{
    const data::DataTable* table = records_.Table();
    return table && table->active() ? table->recordCount() : 0;
}

bool TDataGridView::HasGroupingColumn() const
{
    return rows_.GroupColumn() >= 0;
}

bool TDataGridView::HasSelectedDataRows() const
{
    return ::HasSelectedDataRows(*this);
}

std::vector<int> TDataGridView::SelectedRecIds() const
{
    std::vector<int> ids;
    if (!selectionModel())
        return ids;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        const int row = rows_.SourceRow(index);
        const int id = records_.RecIdOfRow(row);
        if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

int TDataGridView::FocusedRecId() const
{
    return records_.RecIdOfRow(rows_.SourceRow(currentIndex()));
}

int TDataGridView::FocusedRecordIndex() const
{
    return rows_.SourceRow(currentIndex());
}

std::vector<int> TDataGridView::RecordsInDisplayOrder() const
{
    std::vector<int> records;
    for (int r = 0; r < rows_.rowCount(); ++r) {
        const QModelIndex index = rows_.index(r, 0);
        if (rows_.IsGroupRow(index)) {
            for (int c = 0; c < rows_.rowCount(index); ++c)
                records.push_back(rows_.SourceRow(rows_.index(c, 0, index)));
        } else {
            records.push_back(rows_.SourceRow(index));
        }
    }
    return records;
}

QRect TDataGridView::CellRect(const QModelIndex& index) const
{
    QRect rect = visualRect(index);
    if (!previewField_.isEmpty() && !rows_.IsGroupRow(index))
        rect.setHeight(LineHeight());
    return rect;
}

void TDataGridView::SelectAllRecords()
{
    QItemSelection selection;
    for (int row = 0; row < records_.rowCount(); ++row) {
        const QModelIndex index = rows_.IndexOfSourceRow(row);
        if (index.isValid())
            selection.select(index, index);
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TDataGridView::ExpandAllGroups()
{
    collapsedGroups_.clear();
    expandAll();
}

void TDataGridView::CollapseAllGroups()
{
    for (int g = 0; g < rows_.GroupCount(); ++g)
        collapsedGroups_.insert(rows_.GroupKey(rows_.index(g, 0)));
    collapseAll();
}

void TDataGridView::FocusRecord(int recordIndex)
{
    const QModelIndex index = rows_.IndexOfSourceRow(recordIndex);
    if (!index.isValid())
        return;
    if (index.parent().isValid())
        expand(index.parent());
    selectionModel()->clearSelection();
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void TDataGridView::BeginUpdate()
{
    if (disabled_.empty())
        setUpdatesEnabled(false);
    // The table of this level, which is the one to enable again.
    data::DataTable* table = records_.Table();
    if (table)
        table->disableControls();
    disabled_.push_back(table);
}

void TDataGridView::EndUpdate()
{
    if (disabled_.empty())
        return;
    data::DataTable* table = disabled_.back();
    disabled_.pop_back();
    if (disabled_.empty())
        setUpdatesEnabled(true);
    if (table)
        table->enableControls();
}

void TDataGridView::SaveState()
{
    if (restoring_)
        return;
    saved_ = {};
    if (!selectionModel())
        return;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        const int id = records_.RecIdOfRow(rows_.SourceRow(index));
        if (id != 0)
            saved_.selected.append(id);
    }
    const QModelIndex current = currentIndex();
    saved_.currentColumn = current.column();
    if (rows_.IsGroupRow(current)) {
        saved_.groupFocused = true;
        saved_.currentGroup = rows_.GroupKey(current);
    } else {
        saved_.current = records_.RecIdOfRow(rows_.SourceRow(current));
    }
}

void TDataGridView::RestoreState()
{
    restoring_ = true;
    syncing_ = true;
    ApplyGroupSpans();
    QItemSelection selection;
    for (int id : saved_.selected) {
        const QModelIndex index = rows_.IndexOfSourceRow(records_.RowOfRecId(id));
        if (index.isValid())
            selection.select(index, index);
    }
    // The table's cursor is the focused record, unless a group row was.
    QModelIndex current;
    if (saved_.groupFocused)
        current = rows_.GroupIndex(saved_.currentGroup);
    if (!current.isValid())
        current = rows_.IndexOfSourceRow(records_.CurrentRow());
    if (!current.isValid())
        current = rows_.IndexOfSourceRow(records_.RowOfRecId(saved_.current));
    if (current.isValid() && saved_.currentColumn >= 0)
        current = current.siblingAtColumn(saved_.currentColumn);
    if (current.isValid())
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncing_ = false;
    restoring_ = false;
    emit FocusedRecordChanged();
}

void TDataGridView::TableMoved()
{
    if (syncing_)
        return;
    const QModelIndex index = rows_.IndexOfSourceRow(records_.CurrentRow());
    if (!index.isValid() || rows_.SourceRow(currentIndex()) == records_.CurrentRow())
        return;
    SetCurrentSilently(index, true);
    emit FocusedRecordChanged();
}

void TDataGridView::SetCurrentSilently(const QModelIndex& index, bool select)
{
    syncing_ = true;
    if (index.parent().isValid())
        expand(index.parent());
    selectionModel()->setCurrentIndex(index, select ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                                    : QItemSelectionModel::NoUpdate);
    scrollTo(index);
    syncing_ = false;
}

void TDataGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (syncing_)
        return;
    const int target = records_.RecIdOfRow(rows_.SourceRow(current));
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
            records_.MoveToRow(records_.RowOfRecId(target));
        } catch (const std::exception& e) {
            syncing_ = false;
            emit MoveFailed(QString::fromLocal8Bit(e.what()));
        }
        syncing_ = false;
        // Dropping a row rebuilt the rows: focus the record asked for again.
        const QModelIndex now = rows_.IndexOfSourceRow(records_.RowOfRecId(target), current.column());
        if (now.isValid() && now != currentIndex())
            SetCurrentSilently(now, true);
    }
    emit FocusedRecordChanged();
}

int TDataGridView::LineHeight() const
{
    return fontMetrics().height() + 6;
}

int TDataGridView::PreviewHeight() const
{
    return fontMetrics().height() + 4;
}

QString TDataGridView::PreviewText(const QModelIndex& index) const
{
    const int column = ColumnOf(previewField_);
    const int row = rows_.SourceRow(index);
    if (column < 0 || row < 0)
        return {};
    return records_.index(row, column).data(Qt::DisplayRole).toString().simplified();
}

void TDataGridView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QTreeView::drawRow(painter, option, index);
    if (rows_.IsGroupRow(index) && header()->isSectionHidden(0)) {
        // The spanned cell is the first column's; when that one is hidden
        // the view draws nothing, so the group caption is drawn here.
        int left = option.rect.left();
        for (int visual = 0; visual < header()->count(); ++visual) {
            const int logical = header()->logicalIndex(visual);
            if (!header()->isSectionHidden(logical)) {
                left = header()->sectionViewportPosition(logical);
                break;
            }
        }
        const QRect area(left, option.rect.top(), option.rect.right() - left + 1, option.rect.height());
        const bool selected = selectionModel() && selectionModel()->isSelected(index);
        painter->save();
        painter->fillRect(area, selected ? palette().color(QPalette::Highlight) : GroupBackground);
        QFont bold = font();
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(area.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    if (previewField_.isEmpty() || rows_.IsGroupRow(index))
        return;
    const QString text = PreviewText(index);
    if (text.isEmpty())
        return;
    // Under the cells, from the first shown column on, indented by two characters.
    int left = option.rect.left();
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical)) {
            left = visualRect(index.siblingAtColumn(logical)).left();
            break;
        }
    }
    left += 2 * fontMetrics().averageCharWidth();
    const QRect area(left, option.rect.top() + LineHeight(), option.rect.right() - left - 4, PreviewHeight());
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    QColor color = palette().color(QPalette::Active, QPalette::Dark).darker(130);
    if (selected)
        color = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::HighlightedText);
    painter->save();
    painter->setPen(color);
    painter->setFont(font());
    painter->drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
    painter->restore();
}

void TDataGridView::keyboardSearch(const QString& search)
{
    const int column = ColumnOf(findField_);
    if (column < 0) {
        QTreeView::keyboardSearch(search);
        return;
    }
    if (!searchTimer_.isValid() || searchTimer_.elapsed() > QApplication::keyboardInputInterval())
        search_.clear();
    search_ += search;
    searchTimer_.restart();
    // Data rows in the order shown, groups included whether open or not.
    auto test = [&](const QModelIndex& index) {
        const int row = rows_.SourceRow(index);
        return row >= 0 &&
               records_.index(row, column).data().toString().startsWith(search_, Qt::CaseInsensitive);
    };
    auto visit = [&](const QModelIndex& parent) -> QModelIndex {
        for (int r = 0; r < rows_.rowCount(parent); ++r) {
            const QModelIndex index = rows_.index(r, 0, parent);
            if (rows_.IsGroupRow(index)) {
                for (int c = 0; c < rows_.rowCount(index); ++c) {
                    const QModelIndex child = rows_.index(c, 0, index);
                    if (test(child))
                        return child;
                }
            } else if (test(index)) {
                return index;
            }
        }
        return {};
    };
    const QModelIndex found = visit(QModelIndex());
    if (found.isValid()) {
        if (found.parent().isValid())
            expand(found.parent());
        selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(found);
    }
}

bool HasSelectedDataRows(const QAbstractItemView& view)
{
    const QItemSelectionModel* selection = view.selectionModel();
    if (!selection || !view.model())
        return false;
    for (const QModelIndex& index : selection->selectedIndexes())
        if (!view.model()->hasChildren(index.siblingAtColumn(0)))
            return true;
    return false;
}
