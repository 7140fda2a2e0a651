#pragma once

#include "GridFilter.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>

#include <memory>
#include <vector>

// A cell's value as a grid filters, sorts and groups it: the model's edit
// value (typed), else its check state as a Boolean, else its text.
QVariant GridCellValue(const QAbstractItemModel& model, int row, int column);
// The cell's text as the grid shows it (check boxes as Checked/Unchecked).
QString GridCellText(const QAbstractItemModel& model, int row, int column);

// The rows of a flat model that pass a filter, in the model's order. The
// values of the columns the filter reads are kept until the model changes,
// so that a new filter reads no cell again.
class TGridFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setSourceModel(QAbstractItemModel* model) override;
    void SetEvaluator(const TFilterEvaluator& evaluator);
    const TFilterEvaluator& Evaluator() const { return evaluator_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    const QVariant& Value(int row, int column) const;

    TFilterEvaluator evaluator_;
    mutable QHash<int, std::vector<QVariant>> values_;
    std::vector<QMetaObject::Connection> connections_;
};

struct TGridSortKey {
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    bool operator==(const TGridSortKey& other) const { return column == other.column && order == other.order; }
};

// The rows of a flat model sorted by a list of keys and, with grouping
// columns, below one group row per distinct value of each grouping column
// in turn (groups in the order of their values; a grouping column's order
// is its sort key's when it has one). Dates group by their day relative to
// today instead ("Today", "Yesterday", "Last Week", ..., "Older"), the
// cells without a date in a group of their own. Group rows are the upper levels,
// data rows the children of the last; without grouping the data rows are
// the top level.
//
// Changes of the source keep the view's selection, focus and open groups:
// the tree is built again and persistent indexes follow their rows and
// groups. BeginBatch/EndBatch fold many source changes into one rebuild.
class TGridGroupModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Roles {
        IsGroupRole = Qt::UserRole + 500, // true on group rows
        GroupLevelRole,                   // a group row's level, from 0
        GroupValueRole,                   // a group row's value
        GroupRecordCountRole,             // data rows below a group row
    };

    explicit TGridGroupModel(QObject* parent = nullptr);
    ~TGridGroupModel() override;

    void SetSourceModel(QAbstractItemModel* source);
    QAbstractItemModel* SourceModel() const { return source_; }

    void SetGroupColumns(const QList<int>& columns);
    const QList<int>& GroupColumns() const { return groupColumns_; }
    void SetSortKeys(const std::vector<TGridSortKey>& keys);
    const std::vector<TGridSortKey>& SortKeys() const { return sortKeys_; }
    // Text compared without regard to case (groups too: "FORD" and "Ford"
    // are one group).
    void SetCaseInsensitive(bool caseInsensitive);
    bool CaseInsensitive() const { return caseInsensitive_; }

    void BeginBatch();
    void EndBatch();
    // The selection this model carries over its own layout changes, as
    // runs of rows. Left to the selection model, every selected row would
    // be a persistent index moved one by one, and afterwards a range of its
    // own: minutes of work for thousands of rows.
    void KeepSelection(QItemSelectionModel* selection);
    // The model the source filters (connect before the source does): the
    // sort keys of its rows are kept until it changes, so that a new filter
    // costs no new sorting.
    void WatchBase(QAbstractItemModel* base);
    // The next rebuild keeps the sort keys of every base row, also when a
    // filter hides some (call before a new filter is applied).
    void KeepKeys() { keepKeys_ = true; }

    bool IsGroupRow(const QModelIndex& index) const;
    int GroupLevel(const QModelIndex& index) const;
    // The source row of a data row; -1 for a group row or none.
    int SourceRow(const QModelIndex& index) const;
    QModelIndex IndexOfSourceRow(int sourceRow, int column = 0) const;
    // Data rows below a group row (all levels).
    int GroupRecordCount(const QModelIndex& index) const;
    // The source rows in the order shown, closed groups included.
    std::vector<int> SourceRowsInOrder() const;
    // A group's values from the top level down; and the group of such a path.
    QVariantList GroupPath(const QModelIndex& index) const;
    QModelIndex GroupOfPath(const QVariantList& path) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node;
    struct KeyCache;
    struct KeyDef {
        int column = -1;
        bool descending = false;
        bool operator==(const KeyDef& other) const = default;
    };
    struct Saved {
        QModelIndex index;
        QPersistentModelIndex source;
        QVariantList path;
    };

    Node* NodeOfGroup(const QModelIndex& index) const;
    Node* ParentNode(const QModelIndex& index) const;
    bool ChildrenAreGroups(const Node* node) const;
    void Build();
    void Relayout();
    void SaveLayout();
    void RestoreLayout();
    void BeginLayoutChange();
    // Builds the tree again and moves every persistent index into it.
    void EndLayoutChange();
    void SaveNewIndexes();
    void TakeSelection();
    void GiveSelectionBack();
    void TrackSourceRemoval(int first, int last);
    void TrackSourceInsertion(int first, int last);
    void TrackSourceReorder();
    void SourceAboutToChange();
    void SourceChanged();
    void SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    bool IsKeyColumn(int first, int last) const;
    // Whether the base rows first..last sort by the kept keys as they are
    // now: a change of their cells that leaves them so needs no new order.
    bool KeysUnchanged(int first, int last) const;
    std::vector<KeyDef> KeyDefs(size_t& groupLevels) const;

    QAbstractItemModel* source_ = nullptr;
    QList<int> groupColumns_;
    std::vector<TGridSortKey> sortKeys_;
    bool caseInsensitive_ = true;
    std::unique_ptr<Node> root_;
    // Per source row: its leaf node and place there.
    std::vector<std::pair<Node*, int>> positions_;
    std::vector<Saved> saved_;
    // The selection while a layout change is under way: data rows by
    // source row (or, once the source reorders, by persistent index),
    // groups by path.
    struct Taken {
        bool active = false;
        bool byIndex = false;
        std::vector<char> rows;
        std::vector<QPersistentModelIndex> indexes;
        QList<QVariantList> groups;
    };
    QPointer<QItemSelectionModel> selection_;
    Taken taken_;
    QAbstractItemModel* base_ = nullptr;
    std::vector<QMetaObject::Connection> baseConnections_;
    std::unique_ptr<KeyCache> cache_;
    bool keepKeys_ = false;
    // The rows are in the kept keys' order (the last build used them).
    bool builtFromCache_ = false;
    int batch_ = 0;
    bool changing_ = false;
};
