/*
 * Holds two models that stack under a grid: a row filter that keeps a copy of the columns its
 * conditions read, and a tree model that sorts and groups the rows of its source. A rebuild of the
 * tree turns the key cells into numbers or collation keys, sorts row numbers by them, then walks
 * that order once, opening groups and noting where every source row went. Tree indexes carry a
 * pointer to their parent node, which a rebuild frees. So a change runs either as a model reset or
 * as a layout change that first saves selection and persistent indexes as source rows or group
 * paths and maps them back afterwards. When a base model is watched, its sorted keys can outlive a
 * rebuild, so a new filter need not sort again.
 */
#include "GridModels.h"

#include <QCollator>
#include <QAbstractProxyModel>
#include <QDateTime>
#include <QFont>
#include <QSet>
#include <QSignalBlocker>

#include <algorithm>
#include <numeric>
#include <optional>

// The value used for sorting, filtering and grouping: the edit value, else the check state as a
// bool, else the displayed value. A partly checked box counts as false, since it is compared with
// Qt::Checked.
QVariant GridCellValue(const QAbstractItemModel& model, int row, int column)
{
    const QModelIndex index = model.index(row, column);
    QVariant value = model.data(index, Qt::EditRole);
    if (value.isValid())
        return value;
    const QVariant check = model.data(index, Qt::CheckStateRole);
    if (check.isValid())
        return check.toInt() == Qt::Checked;
    return model.data(index, Qt::DisplayRole);
}

// Prefers the displayed value where GridCellValue prefers the edit value. An empty display string
// counts as none, so a check box column without text falls through to its check state as text.
QString GridCellText(const QAbstractItemModel& model, int row, int column)
{
    const QModelIndex index = model.index(row, column);
    const QVariant display = model.data(index, Qt::DisplayRole);
    if (display.isValid() && !display.toString().isEmpty())
        return display.typeId() == QMetaType::QString ? display.toString() : GridValueText(display);
    const QVariant check = model.data(index, Qt::CheckStateRole);
    if (check.isValid())
        return GridValueText(check.toInt() == Qt::Checked);
    return GridValueText(model.data(index, Qt::EditRole));
}

// ---- TGridFilterModel

void TGridFilterModel::SetEvaluator(const TFilterEvaluator& evaluator)
{
    // The kept column values stay: they depend on the source's cells, not on the conditions.
    evaluator_ = evaluator;
    // Filtered afresh in one pass: telling the change row range by row
    // range costs far more on large tables, and the persistent indexes
    // (selection, focus) follow either way.
    invalidate();
}

void TGridFilterModel::setSourceModel(QAbstractItemModel* model)
{
    // Cut by handle, one at a time, so that connections the base class made to the same model are
    // left to the base class.
    for (const QMetaObject::Connection& connection : connections_)
        disconnect(connection);
    connections_.clear();
    // The values were read from the old model and say nothing about the new one.
    values_.clear();
    if (model) {
        // Before the base class hears of a change, the kept values go.
        auto drop = [this] { values_.clear(); };
        connections_ = {
            connect(model, &QAbstractItemModel::modelAboutToBeReset, this, drop),
            connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, drop),
            connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop),
            connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, drop),
            connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, drop),
            connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, drop),
            connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, drop),
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                        // Re-reads in place the changed rows of the columns already kept; others
                        // are read when first asked for. With column 3 kept, a change in columns 2
                        // to 4 reads column 3 again for those rows. This must happen before the
                        // base class filters the rows again, or they would be matched against old
                        // values.
                        for (auto it = values_.begin(); it != values_.end(); ++it)
                            if (it.key() >= topLeft.column() && it.key() <= bottomRight.column())
                                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                                    if (size_t(row) < it->size())
                                        (*it)[size_t(row)] = GridCellValue(*sourceModel(), row, it.key());
                    }),
        };
    }
    // Stays last: Qt calls slots in the order they were connected, and the handlers above must run
    // before those the base class connects here.
    QSortFilterProxyModel::setSourceModel(model);
}

// Reads a whole column on its first use and answers later calls from the copy. The row must lie
// within the source's rows, which filterAcceptsRow checks. The reference holds until the kept
// values change, so a caller that keeps the value must copy it.
const QVariant& TGridFilterModel::Value(int row, int column) const
{
    const QAbstractItemModel* source = sourceModel();
    std::vector<QVariant>& values = values_[column];
    const int rows = source->rowCount();
    // A length that differs from the row count means the column is new or out of date; it is then
    // read again in full.
    if (int(values.size()) != rows) {
        values.clear();
        values.reserve(size_t(rows));
        for (int r = 0; r < rows; ++r)
            values.push_back(GridCellValue(*source, r, column));
    }
    return values[size_t(row)];
}

// Filters top-level rows only; rows under a valid parent pass, as does everything while the
// evaluator is empty.
bool TGridFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (evaluator_.IsEmpty() || sourceParent.isValid() || !sourceModel())
        return true;
    if (sourceRow < 0 || sourceRow >= sourceModel()->rowCount())
        return false;
    // The lambda returns a QVariant by value, so the evaluator gets a copy and no reference into
    // the kept columns.
    return evaluator_.Matches(sourceRow, [this](int row, int column) { return Value(row, column); });
}

// ---- TGridGroupModel

struct TGridGroupModel::Node {
    // Does not own: the parent owns this node through its groups. Null for the root, which is
    // where walks up the tree end.
    Node* parent = nullptr;
    int row = 0;   // place among the parent's groups
    int level = -1; // -1: the root
    int firstSourceRow = -1;
    // With the base model's keys in use this is a base row, while firstSourceRow counts in the
    // source: base row 40 may be source row 3. Comparing key cells needs this one.
    int firstKeyRow = -1; // its row where the keys are kept
    int dateGroup = -1;   // grouped by date: its group relative to today
    // Group paths are made of these values, so they are what finds a group again after a rebuild.
    // Left invalid for the group of rows without a date.
    QVariant value;
    QString text;
    // Counts the data rows at all depths below, so an outer group's count is the sum of its inner
    // ones.
    int recordCount = 0;
    // A node fills either groups or rows, not both: rows go to the innermost level, or to the root
    // when nothing is grouped.
    std::vector<std::unique_ptr<Node>> groups;
    // Source row numbers in shown order; a data row's place in this list is its row in the tree.
    std::vector<int> rows;
};

namespace {

// One key of one row, made once per build so that sorting compares cheaply.
struct SortCell {
    // The order of the names is the sort order between kinds: ascending puts blanks first, then
    // numbers, then texts; descending turns that round.
    enum Kind : quint8 { Null, Number, Text };
    Kind kind = Null;
    double number = 0;
    int text = -1; // index of the collation key
};

// The keys of one column. Direction is kept beside them and not built into the cells, so
// compareCells gives the ascending order and the caller turns it.
struct KeyColumn {
    int column = -1;
    bool descending = false;
    bool dates = false; // some cell holds a date: its groups are relative to today
    // Indexed by key row, whose meaning depends on how fillKeys was called: the model's own row,
    // or the place in the list of rows it was given.
    std::vector<SortCell> cells;
    std::vector<QCollatorSortKey> texts;
    // Under the C locale the texts themselves, one after the other (text i
    // from starts[i] to starts[i + 1]), instead of collation keys: a key
    // there is the text again, made and kept row by row.
    bool plain = false;
    // For example "ab" and "cde" are kept as "abcde" with starts 0, 2, 5; text 1 is the 3
    // characters from 2, "cde".
    QString plainTexts;
    // The leading 0 gives the first text a start like the others, so the list is one longer than
    // the number of texts.
    std::vector<qsizetype> starts{0};
    // The view points into plainTexts, so it may be used only once filling is done: a later append
    // can move the characters.
    QStringView PlainText(int i) const
    {
        return QStringView(plainTexts).mid(starts[size_t(i)], starts[size_t(i) + 1] - starts[size_t(i)]);
    }
};

// The order of the C locale's collation keys (code points): UTF-16 puts
// the surrogates below U+E000..U+FFFF, code points above them.
int compareCodePoints(QStringView a, QStringView b)
{
    // The common length is compared first; the lengths themselves decide only when one text begins
    // with the other.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        // If either unit is below 0xD800 the plain comparison is already right; only surrogates
        // against the units above them need moving.
        if (x >= 0xD800 && y >= 0xD800) {
            // Swaps the two blocks: 0xE000..0xFFFF moves down to 0xD800..0xF7FF and the surrogates
            // up to 0xF800..0xFFFF. So U+FFFD becomes 0xF7FD and sorts below a pair that starts
            // with 0xD83D, which becomes 0xF83D.
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Goes by the type of the value, not its content: the string "12" is a Text, so a column of
// numeric strings sorts as text, while a bool is a Number.
SortCell::Kind kindOf(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return SortCell::Null;
    switch (value.typeId()) {
    case QMetaType::QString:
        return SortCell::Text;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        // A date that could not be read sorts and groups with the blanks.
        return GridDateMoment(value) ? SortCell::Number : SortCell::Null;
    default:
        // A byte array is set apart because Qt could convert it to a double, yet it is to sort as
        // text.
        return value.canConvert<double>() && value.typeId() != QMetaType::QByteArray ? SortCell::Number
                                                                                     : SortCell::Text;
    }
}

// The text folded as QString::toCaseFolded does, into a buffer that is
// used again for every row: plain ASCII, nearly every key, needs no new
// string of its own.
const QString& foldedText(const QString& text, QString& buffer)
{
    // The result refers to the buffer, so it must be used up before the next call overwrites it.
    const qsizetype size = text.size();
    const char16_t* from = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < size; ++i)
        if (from[i] >= 0x80) {
            // One character outside ASCII sends the whole text through the full Unicode folding.
            buffer = text.toCaseFolded();
            return buffer;
        }
    // Shrinking keeps the memory, so after the longest key the buffer stops growing.
    buffer.resize(size);
    char16_t* to = reinterpret_cast<char16_t*>(buffer.data());
    // Capitals lie 32 below their small letters: 'A' is 65 and becomes 97, 'a'.
    for (qsizetype i = 0; i < size; ++i)
        to[i] = from[i] >= u'A' && from[i] <= u'Z' ? char16_t(from[i] + 32) : from[i];
    return buffer;
}

// Fills one cell and, for a text, appends the text to its column, so it must be called once per
// cell. The casts of constData() are allowed because the type was checked just before; they avoid
// a conversion or a string copy per row.
void fillKeyCell(KeyColumn& key, SortCell& cell, const QVariant& value, const QCollator& collator,
                 bool caseInsensitive, QString& buffer)
{
    cell.kind = kindOf(value);
    switch (cell.kind) {
    case SortCell::Null:
        break;
    case SortCell::Number:
        switch (value.typeId()) {
        case QMetaType::QDateTime:
        case QMetaType::QDate:
            // kindOf calls a date a Number only when GridDateMoment gave a moment, so there is one
            // to dereference here. Build casts the number back to qint64; a double is exact for
            // whole numbers up to 2^53.
            cell.number = double(*GridDateMoment(value));
            key.dates = true;
            break;
        case QMetaType::Bool:
            cell.number = *static_cast<const bool*>(value.constData()) ? 1 : 0;
            break;
        default:
            cell.number = value.toDouble();
            break;
        }
        break;
    case SortCell::Text: {
        // Holds for collation keys; the plain branch below replaces it with an index into starts.
        cell.text = int(key.texts.size());
        // A named variable because the reference below may refer to it; it stays empty for
        // strings, which are read where they lie.
        const QString converted = value.typeId() == QMetaType::QString ? QString() : GridValueText(value);
        const QString& text =
            value.typeId() == QMetaType::QString ? *static_cast<const QString*>(value.constData()) : converted;
        // Folded first: the collation of the C locale keeps case in its keys.
        const QString& folded = caseInsensitive ? foldedText(text, buffer) : text;
        if (key.plain) {
            // Taken before the push: with starts 0, 2, 5 there are two texts, and the new one is
            // number 2.
            cell.text = int(key.starts.size() - 1);
            key.plainTexts.append(folded);
            key.starts.push_back(key.plainTexts.size());
        } else {
            key.texts.push_back(collator.sortKey(folded));
        }
        break;
    }
    }
}

// The keys of `count` rows, row by row (a row's cells are read while it is
// at hand); modelRows, when given, names the model's row of each.
void fillKeys(std::vector<KeyColumn>& keys, const QAbstractItemModel& model, int count,
              const std::vector<int>* modelRows, const QCollator& collator, bool caseInsensitive)
{
    // One collator serves all columns, so either all of them keep plain texts or all keep
    // collation keys.
    const bool plain = collator.locale().language() == QLocale::C;
    for (KeyColumn& key : keys) {
        // New cells start as Null; the loop below sets the kind of each.
        key.cells.resize(size_t(count));
        key.plain = plain;
        if (plain)
            key.starts.reserve(size_t(count) + 1);
        else
            key.texts.reserve(size_t(count));
    }
    QString buffer;
    // Rows read before the size is guessed. If 32 rows gave 640 characters and there are 10000
    // rows, room is made for 640 / 32 * 10000 * 5 / 4 + 64 = 250064. A low guess does no harm, as
    // append still grows the text.
    constexpr int SampleRows = 32;
    for (int row = 0; row < count; ++row) {
        // Cells are stored under the running row number even when the value comes from another row
        // of the model.
        const int modelRow = modelRows ? (*modelRows)[size_t(row)] : row;
        for (KeyColumn& key : keys)
            fillKeyCell(key, key.cells[size_t(row)], GridCellValue(model, modelRow, key.column), collator,
                        caseInsensitive, buffer);
        // The texts of all rows, sized by the first ones: growing by steps
        // copied a long list's texts over and over.
        if (plain && row + 1 == SampleRows && count > SampleRows)
            for (KeyColumn& key : keys)
                key.plainTexts.reserve(key.plainTexts.size() / SampleRows * count * 5 / 4 + 64);
    }
}

// Returns -1, 0 or 1 in ascending order. The two cells may come from separately filled columns,
// which lets KeysUnchanged hold freshly read cells against the kept ones.
int compareCells(const KeyColumn& keyA, int a, const KeyColumn& keyB, int b)
{
    const SortCell& x = keyA.cells[size_t(a)];
    const SortCell& y = keyB.cells[size_t(b)];
    // Covers columns of mixed content: a number sorts before any text, whatever the text says.
    if (x.kind != y.kind)
        return x.kind < y.kind ? -1 : 1;
    switch (x.kind) {
    case SortCell::Null:
        return 0;
    case SortCell::Number:
        return x.number < y.number ? -1 : (y.number < x.number ? 1 : 0);
    case SortCell::Text: {
        // Keys made under different locales say nothing of each other's order.
        if (keyA.plain != keyB.plain)
            return 1;
        const int c = keyA.plain ? compareCodePoints(keyA.PlainText(x.text), keyB.PlainText(y.text))
                                 : keyA.texts[size_t(x.text)].compare(keyB.texts[size_t(y.text)]);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
    return 0;
}

int compareCells(const KeyColumn& key, int a, int b)
{
    return compareCells(key, a, key, b);
}

// Shared by Build and KeysUnchanged: keys from collators set up differently could not be compared.
void setUpCollator(QCollator& collator, bool caseInsensitive)
{
    collator.setCaseSensitivity(caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

} // namespace

// The result of one sort. For the kept one, defs, caseInsensitive and the number of rows say
// whether it still fits; a one-time result leaves defs empty and goes at the end of Build.
struct TGridGroupModel::KeyCache {
    std::vector<KeyDef> defs;
    bool caseInsensitive = true;
    std::vector<KeyColumn> keys;
    // Every row, sorted by the keys.
    std::vector<int> order;
};

// The root exists from the start, so lookups work before a source is set.
TGridGroupModel::TGridGroupModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

// Defined here because Node and KeyCache are complete types only in this file, and the unique_ptr
// members need that to delete them.
TGridGroupModel::~TGridGroupModel() = default;

// Rows changing in the source become a layout change here, which keeps selection and focus; a
// source reset or a change of columns becomes a reset. The handlers depend on their order, as Qt
// calls them in the order of connection.
void TGridGroupModel::SetSourceModel(QAbstractItemModel* source)
{
    beginResetModel();
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_) {
        connect(source_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            // After a reset the old row numbers mean nothing, so a selection already taken off is
            // dropped.
            taken_ = {};
            if (batch_ == 0)
                beginResetModel();
        });
        connect(source_, &QAbstractItemModel::modelReset, this, [this] {
            // Inside a batch the layout change is already announced; EndBatch builds the tree from
            // the new rows.
            if (batch_ != 0)
                return;
            Build();
            endResetModel();
        });
        // The selection taken off follows the source's rows before the
        // tree is built again.
        connect(source_, &QAbstractItemModel::rowsAboutToBeInserted, this, &TGridGroupModel::SourceAboutToChange);
        // Must stay between the two SourceChanged neighbours as written: the flags are shifted
        // first, then SourceChanged selects by them. Rows inserted under a parent are passed over,
        // as only top-level rows are numbered.
        connect(source_, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid())
                        TrackSourceInsertion(first, last);
                });
        connect(source_, &QAbstractItemModel::rowsInserted, this, &TGridGroupModel::SourceChanged);
        connect(source_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TGridGroupModel::SourceAboutToChange);
        connect(source_, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid())
                        TrackSourceRemoval(first, last);
                });
        connect(source_, &QAbstractItemModel::rowsRemoved, this, &TGridGroupModel::SourceChanged);
        connect(source_, &QAbstractItemModel::rowsAboutToBeMoved, this, &TGridGroupModel::SourceAboutToChange);
        // Runs after SourceAboutToChange has taken the selection and while the old order still
        // stands, the last moment at which a row number names the right row.
        connect(source_, &QAbstractItemModel::rowsAboutToBeMoved, this, &TGridGroupModel::TrackSourceReorder);
        connect(source_, &QAbstractItemModel::rowsMoved, this, &TGridGroupModel::SourceChanged);
        connect(source_, &QAbstractItemModel::layoutAboutToBeChanged, this, &TGridGroupModel::SourceAboutToChange);
        connect(source_, &QAbstractItemModel::layoutAboutToBeChanged, this, &TGridGroupModel::TrackSourceReorder);
        connect(source_, &QAbstractItemModel::layoutChanged, this, &TGridGroupModel::SourceChanged);
        // A reset, since the key columns and the width of a selected row may both change with the
        // columns.
        connect(source_, &QAbstractItemModel::columnsAboutToBeInserted, this, [this] { beginResetModel(); });
        connect(source_, &QAbstractItemModel::columnsInserted, this, [this] {
            Build();
            endResetModel();
        });
        connect(source_, &QAbstractItemModel::columnsAboutToBeRemoved, this, [this] { beginResetModel(); });
        connect(source_, &QAbstractItemModel::columnsRemoved, this, [this] {
            Build();
            endResetModel();
        });
        connect(source_, &QAbstractItemModel::dataChanged, this, &TGridGroupModel::SourceDataChanged);
        connect(source_, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    Build();
    endResetModel();
}

void TGridGroupModel::SetGroupColumns(const QList<int>& columns)
{
    if (columns == groupColumns_)
        return;
    // A layout change is already open and has saved what it needs; its end maps selection and
    // indexes back, so a rebuild is enough here.
    if (batch_ != 0 || changing_) {
        groupColumns_ = columns;
        Build();
        return;
    }
    // Data rows keep their selection and focus; the old groups have no
    // place in the new tree.
    BeginLayoutChange();
    // An entry left with neither path nor source row makes its persistent index invalid in
    // RestoreLayout. Data rows have a source row and are found again.
    for (Saved& entry : saved_)
        entry.path.clear();
    taken_.groups.clear();
    // Not before BeginLayoutChange: that reads the old tree through ChildrenAreGroups, which looks
    // at groupColumns_. With the list emptied too early, the old groups would be taken for rows.
    groupColumns_ = columns;
    EndLayoutChange();
}

// The first key leads. A key on a grouping column does not add a level of sorting but sets the
// direction of that group level (see KeyDefs).
void TGridGroupModel::SetSortKeys(const std::vector<TGridSortKey>& keys)
{
    if (keys == sortKeys_)
        return;
    sortKeys_ = keys;
    Relayout();
}

// Groups may merge or split, as "Red" and "RED" are one group or two, so the model is reset and no
// selection is carried over. The kept keys need no dropping: Build sees that their case setting
// differs.
void TGridGroupModel::SetCaseInsensitive(bool caseInsensitive)
{
    if (caseInsensitive == caseInsensitive_)
        return;
    beginResetModel();
    caseInsensitive_ = caseInsensitive;
    Build();
    endResetModel();
}

// Batches nest. The outermost one opens a single layout change, unless a change of the source has
// already opened one.
void TGridGroupModel::BeginBatch()
{
    if (batch_++ == 0 && !changing_)
        BeginLayoutChange();
}

// Ends the layout change when the count returns to 0; a call without a matching BeginBatch does
// nothing.
void TGridGroupModel::EndBatch()
{
    if (batch_ == 0 || --batch_ != 0 || changing_)
        return;
    EndLayoutChange();
}

// Rebuilds the tree while keeping selection and persistent indexes, or just rebuilds it when an
// open change will see to those.
void TGridGroupModel::Relayout()
{
    if (batch_ != 0 || changing_) {
        Build();
        return;
    }
    BeginLayoutChange();
    EndLayoutChange();
}

// Names the selection model whose selected rows are carried across layout changes; null stops
// that. Anything taken off for the previous one is forgotten.
void TGridGroupModel::KeepSelection(QItemSelectionModel* selection)
{
    if (selection_)
        disconnect(selection_, nullptr, this, nullptr);
    selection_ = selection;
    taken_ = {};
    // Selected anew while the change was under way (a grid following its
    // table's cursor): that selection stands, not the one taken off.
    if (selection_)
        connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] { taken_ = {}; });
}

// The order matters. The selection comes off before the signal, so the selection model has no rows
// left to make persistent indexes for.
void TGridGroupModel::BeginLayoutChange()
{
    TakeSelection();
    // Rows move as a whole: the selection model then keeps one persistent
    // index per row, not one per cell, of what it still holds.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // After the signal, because those who hear it may make persistent indexes of their own, which
    // must be saved too.
    SaveLayout();
}

void TGridGroupModel::EndLayoutChange()
{
    // Must come before Build: finding a path or source row follows node pointers that Build frees.
    SaveNewIndexes();
    Build();
    RestoreLayout();
    // Before the change is told: whoever hears of it finds the selection.
    GiveSelectionBack();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Turns a selection of whole rows into one flag per source row and a path per selected group, then
// empties the selection model. Whenever it returns early, taken_ stays inactive and
// GiveSelectionBack does nothing.
void TGridGroupModel::TakeSelection()
{
    taken_ = {};
    if (!selection_ || selection_->model() != this || !source_ || !selection_->hasSelection())
        return;
    const QItemSelection selection = selection_->selection();
    const int last = columnCount() - 1;
    // Selected cells, not whole rows, are left to the selection model.
    for (const QItemSelectionRange& range : selection)
        if (range.left() != 0 || range.right() != last)
            return;
    // One byte per source row, so a large selection costs no index per row.
    taken_.rows.assign(size_t(source_->rowCount()), 0);
    for (const QItemSelectionRange& range : selection) {
        const QModelIndex parent = range.parent();
        const Node* node = ParentNode(parent);
        if (!node)
            continue;
        if (ChildrenAreGroups(node)) {
            for (int row = range.top(); row <= range.bottom(); ++row)
                taken_.groups.append(GroupPath(index(row, 0, parent)));
            continue;
        }
        for (int row = range.top(); row <= range.bottom() && size_t(row) < node->rows.size(); ++row) {
            const int sourceRow = node->rows[size_t(row)];
            if (sourceRow >= 0 && size_t(sourceRow) < taken_.rows.size())
                taken_.rows[size_t(sourceRow)] = 1;
        }
    }
    taken_.active = true;
    // Silently: the same rows are selected again once the change is done,
    // and the view paints all of them after a layout change anyway.
    const QSignalBlocker blocker(selection_);
    // With signals blocked, the handler connected in KeepSelection does not hear this and so does
    // not wipe what was just taken.
    selection_->clearSelection();
}

// Looks up the new place of each row taken off, joins neighbours into ranges and selects them.
// Rows and groups no longer in the tree are left out.
void TGridGroupModel::GiveSelectionBack()
{
    if (!taken_.active)
        return;
    // Moved out first, so taken_ is inactive again whichever way this returns.
    const Taken taken = std::move(taken_);
    taken_ = {};
    if (!selection_ || selection_->model() != this)
        return;
    std::vector<std::pair<Node*, int>> places;
    auto add = [&](int sourceRow) {
        if (sourceRow >= 0 && size_t(sourceRow) < positions_.size() && positions_[size_t(sourceRow)].first)
            places.push_back(positions_[size_t(sourceRow)]);
    };
    if (taken.byIndex) {
        for (const QPersistentModelIndex& index : taken.indexes)
            if (index.isValid())
                add(index.row());
    } else {
        for (size_t row = 0; row < taken.rows.size(); ++row)
            if (taken.rows[row])
                add(int(row));
    }
    // Brings the rows of one group together in rising order, as the loop below needs. The order
    // between groups does not matter; std::less is used because < on pointers to unrelated objects
    // promises no consistent order.
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? std::less<Node*>()(a.first, b.first) : a.second < b.second;
    });
    // Neighbouring rows of one group in one range.
    QItemSelection selection;
    const int last = columnCount() - 1;
    // Places 3, 4, 5 and 9 of one group become the ranges 3 to 5 and 9 to 9.
    for (size_t i = 0; i < places.size();) {
        size_t j = i + 1;
        while (j < places.size() && places[j].first == places[i].first && places[j].second == places[j - 1].second + 1)
            ++j;
        selection.append(QItemSelectionRange(createIndex(places[i].second, 0, places[i].first),
                                             createIndex(places[j - 1].second, last, places[i].first)));
        i = j;
    }
    for (const QVariantList& path : taken.groups) {
        const QModelIndex group = GroupOfPath(path);
        if (group.isValid())
            selection.append(QItemSelectionRange(group, group.siblingAtColumn(last)));
    }
    if (selection.isEmpty())
        return;
    const QSignalBlocker blocker(selection_);
    selection_->select(selection, QItemSelectionModel::Select);
    // Held as the selection proper, as after any other layout change.
    selection_->select(QItemSelection(), QItemSelectionModel::Select);
}

// Shifts the flags as the source shifted its rows: from 0, 1, 0, 1 the removal of rows 0 to 1
// leaves 0, 1, so the selected row 3 is now row 1. The range is clamped to the flags there are.
void TGridGroupModel::TrackSourceRemoval(int first, int last)
{
    if (!taken_.active || taken_.byIndex)
        return;
    const size_t from = size_t(std::max(first, 0));
    const size_t to = std::min(taken_.rows.size(), size_t(std::max(last + 1, 0)));
    if (from < to)
        taken_.rows.erase(taken_.rows.begin() + long(from), taken_.rows.begin() + long(to));
}

// New rows come in unselected: with flags 0, 1 an insertion of rows 1 to 2 gives 0, 0, 0, 1, and
// the selected row 1 is now row 3.
void TGridGroupModel::TrackSourceInsertion(int first, int last)
{
    if (!taken_.active || taken_.byIndex || first < 0 || last < first)
        return;
    const size_t at = std::min(taken_.rows.size(), size_t(first));
    taken_.rows.insert(taken_.rows.begin() + long(at), size_t(last - first + 1), 0);
}

void TGridGroupModel::TrackSourceReorder()
{
    // Rows by number cannot follow a new order: from here by index.
    if (!taken_.active || taken_.byIndex || !source_)
        return;
    // Persistent indexes of the source, which the source itself updates when it moves its rows,
    // made just for the selected ones.
    for (size_t row = 0; row < taken_.rows.size(); ++row)
        if (taken_.rows[row] && int(row) < source_->rowCount())
            taken_.indexes.emplace_back(source_->index(int(row), 0));
    taken_.rows.clear();
    taken_.byIndex = true;
}

// Adds to saved_ each persistent index of this model not yet there: a group row by its path, a
// data row by a persistent index into the source. It runs at both ends of a layout change.
void TGridGroupModel::SaveNewIndexes()
{
    // Also the indexes made while the change was under way: they point
    // into the old tree too, and follow the source row they were made for.
    QSet<QModelIndex> known;
    known.reserve(qsizetype(saved_.size()));
    for (const Saved& entry : saved_)
        known.insert(entry.index);
    for (const QModelIndex& index : persistentIndexList()) {
        if (known.contains(index))
            continue;
        Saved entry;
        // After Build its internal pointer names a freed node. RestoreLayout may use it as the key
        // of the old index and for its column, but must not follow the pointer.
        entry.index = index;
        if (IsGroupRow(index)) {
            entry.path = GroupPath(index);
        } else {
            const int row = SourceRow(index);
            if (source_ && row >= 0 && row < source_->rowCount())
                entry.source = QPersistentModelIndex(source_->index(row, 0));
        }
        saved_.push_back(std::move(entry));
    }
}

void TGridGroupModel::SaveLayout()
{
    saved_.clear();
    SaveNewIndexes();
}

// Finds where each saved index belongs in the new tree and tells Qt in one call. from and to run
// in step; an entry whose row or group is gone gets an invalid index.
void TGridGroupModel::RestoreLayout()
{
    QModelIndexList from, to;
    from.reserve(qsizetype(saved_.size()));
    to.reserve(qsizetype(saved_.size()));
    for (const Saved& entry : saved_) {
        QModelIndex now;
        if (!entry.path.isEmpty())
            now = GroupOfPath(entry.path);
        else if (entry.source.isValid())
            now = IndexOfSourceRow(entry.source.row());
        // Both lookups answer with column 0, so the old column is put back here.
        if (now.isValid() && entry.index.column() > 0)
            now = index(now.row(), entry.index.column(), now.parent());
        from.append(entry.index);
        to.append(now);
    }
    saved_.clear();
    changePersistentIndexList(from, to);
}

void TGridGroupModel::SourceAboutToChange()
{
    if (batch_ != 0 || changing_)
        return;
    // Set before the signal goes out: a listener that sorts or groups in answer then rebuilds
    // within this change and does not open a second one.
    changing_ = true;
    BeginLayoutChange();
}

// Closes what SourceAboutToChange opened; without that, or in a batch, it does nothing.
void TGridGroupModel::SourceChanged()
{
    if (batch_ != 0 || !changing_)
        return;
    // Cleared before layoutChanged is sent, so a listener may start a change of its own.
    changing_ = false;
    EndLayoutChange();
}

bool TGridGroupModel::IsKeyColumn(int first, int last) const
{
    for (int column : groupColumns_)
        if (column >= first && column <= last)
            return true;
    for (const TGridSortKey& key : sortKeys_)
        if (key.column >= first && key.column <= last)
            return true;
    return false;
}

// A change in a key column may move rows, so the tree is laid out again; any other change is
// passed on for the rows where they now stand.
void TGridGroupModel::SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QList<int>& roles)
{
    // The open change ends with a rebuild and layoutChanged, which covers these cells as well.
    if (batch_ != 0 || changing_)
        return;
    // The base's own signal came first and kept the keys only when the
    // changed rows sort as before: the rows then stay where they are. A
    // group's caption is its first row's text, which may have changed with
    // it, so grouped rows are laid out again.
    const bool orderStands = builtFromCache_ && cache_ && groupColumns_.isEmpty();
    if (IsKeyColumn(topLeft.column(), bottomRight.column()) && !orderStands) {
        cache_.reset();
        Relayout();
        return;
    }
    // One signal per row, since rows next to each other in the source may lie far apart, or in
    // different groups, in the tree.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QModelIndex first = IndexOfSourceRow(row, topLeft.column());
        if (first.isValid())
            emit dataChanged(first, index(first.row(), bottomRight.column(), first.parent()), roles);
    }
}

// Grouping by column 2 and sorting by 2 descending, then 5 ascending, gives (2, descending), (5,
// ascending) and one group level. Rows of one group are thus neighbours after sorting, which Build
// relies on.
std::vector<TGridGroupModel::KeyDef> TGridGroupModel::KeyDefs(size_t& groupLevels) const
{
    // The grouping columns lead; each in its own sort order.
    std::vector<KeyDef> defs;
    auto orderOf = [this](int column) {
        for (const TGridSortKey& key : sortKeys_)
            if (key.column == column)
                return key.order;
        return Qt::AscendingOrder;
    };
    const int columns = source_ ? source_->columnCount() : 0;
    // Columns the source does not have are passed over, so groupLevels may be less than the number
    // of grouping columns.
    for (int column : groupColumns_)
        if (column >= 0 && column < columns)
            defs.push_back({column, orderOf(column) == Qt::DescendingOrder});
    groupLevels = defs.size();
    for (const TGridSortKey& key : sortKeys_)
        if (key.column >= 0 && key.column < columns && !groupColumns_.contains(key.column))
            defs.push_back({key.column, key.order == Qt::DescendingOrder});
    return defs;
}

// Names the model beneath the source's filter, whose sorted keys may be kept between builds; null
// ends that. Without it, Build makes its keys anew each time.
void TGridGroupModel::WatchBase(QAbstractItemModel* base)
{
    for (const QMetaObject::Connection& connection : baseConnections_)
        disconnect(connection);
    baseConnections_.clear();
    cache_.reset();
    base_ = base;
    if (!base)
        return;
    // Connected before the filter model is, so that the keys are known to
    // be stale before it passes the change on.
    auto drop = [this] { cache_.reset(); };
    baseConnections_ = {
        connect(base, &QAbstractItemModel::modelAboutToBeReset, this, drop),
        connect(base, &QAbstractItemModel::rowsAboutToBeInserted, this, drop),
        connect(base, &QAbstractItemModel::rowsAboutToBeRemoved, this, drop),
        connect(base, &QAbstractItemModel::rowsAboutToBeMoved, this, drop),
        connect(base, &QAbstractItemModel::layoutAboutToBeChanged, this, drop),
        connect(base, &QAbstractItemModel::columnsAboutToBeInserted, this, drop),
        connect(base, &QAbstractItemModel::columnsAboutToBeRemoved, this, drop),
        connect(base, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    // A refresh that brings the same key values keeps the sorted order; otherwise
                    // the keys go and the next Build makes them again.
                    if (IsKeyColumn(topLeft.column(), bottomRight.column()) &&
                        !KeysUnchanged(topLeft.row(), bottomRight.row()))
                        cache_.reset();
                }),
        connect(base, &QObject::destroyed, this, [this] {
            base_ = nullptr;
            cache_.reset();
        }),
    };
}

// Reads the keys of the changed rows only and holds them against the kept ones. False whenever
// that cannot be told: no kept keys, rows out of range, or other columns, directions or case
// setting than now.
bool TGridGroupModel::KeysUnchanged(int first, int last) const
{
    if (!cache_ || !base_ || first < 0 || last < first || size_t(last) >= cache_->order.size() ||
        int(cache_->order.size()) != base_->rowCount())
        return false;
    size_t groupLevels = 0;
    if (cache_->defs != KeyDefs(groupLevels) || cache_->caseInsensitive != caseInsensitive_)
        return false;
    QCollator collator;
    setUpCollator(collator, caseInsensitive_);
    // Lists the changed base rows: for 7 to 9 it is 7, 8, 9, so fresh cell 1 is compared with kept
    // cell 8.
    std::vector<int> rows(size_t(last - first + 1));
    std::iota(rows.begin(), rows.end(), first);
    std::vector<KeyColumn> fresh(cache_->keys.size());
    for (size_t k = 0; k < fresh.size(); ++k)
        fresh[k].column = cache_->keys[k].column;
    fillKeys(fresh, *base_, int(rows.size()), &rows, collator, caseInsensitive_);
    for (size_t k = 0; k < fresh.size(); ++k) {
        const KeyColumn& kept = cache_->keys[k];
        // A first date in a column makes its groups relative to today.
        if (fresh[k].dates && !kept.dates)
            return false;
        for (size_t i = 0; i < rows.size(); ++i)
            if (compareCells(fresh[k], int(i), kept, rows[i]) != 0)
                return false;
    }
    return true;
}

// Makes the tree anew from the source's current rows. It sends no signals, so it must run inside
// an open reset or layout change, and indexes from before it must no longer be followed.
void TGridGroupModel::Build()
{
    // Counts for one build: the wish is taken and cleared at once, before the early return for an
    // empty source.
    const bool keepKeys = keepKeys_;
    keepKeys_ = false;
    builtFromCache_ = false;
    root_ = std::make_unique<Node>();
    positions_.clear();
    const int rows = source_ ? source_->rowCount() : 0;
    // No place yet: IndexOfSourceRow answers with an invalid index for a null node.
    positions_.assign(size_t(rows), {nullptr, -1});
    if (rows == 0)
        return;

    size_t groupLevels = 0;
    const std::vector<KeyDef> defs = KeyDefs(groupLevels);
    QCollator collator;
    setUpCollator(collator, caseInsensitive_);
    // Reads and sorts `count` rows. The order it gives holds numbers from 0 to count - 1, not the
    // model's rows, when modelRows is passed.
    auto makeKeys = [&](const QAbstractItemModel& model, int count, const std::vector<int>* modelRows) {
        auto cache = std::make_unique<KeyCache>();
        for (const KeyDef& def : defs) {
            KeyColumn key;
            key.column = def.column;
            key.descending = def.descending;
            cache->keys.push_back(std::move(key));
        }
        fillKeys(cache->keys, model, count, modelRows, collator, caseInsensitive_);
        cache->order.resize(size_t(count));
        std::iota(cache->order.begin(), cache->order.end(), 0);
        const std::vector<KeyColumn>& keys = cache->keys;
        if (!keys.empty()) {
            // The first key that differs decides. Rows equal in all keys give false both ways, as
            // the sort functions require, and stable_sort then leaves them in the model's order.
            const auto before = [&keys](int a, int b) {
                for (const KeyColumn& key : keys) {
                    const int c = compareCells(key, a, b);
                    if (c != 0)
                        return key.descending ? c > 0 : c < 0;
                }
                return false;
            };
            // A list comes from the server in the order it is mostly shown
            // in: one pass tells so, where sorting it costs log n passes.
            if (!std::is_sorted(cache->order.begin(), cache->order.end(), before))
                std::stable_sort(cache->order.begin(), cache->order.end(), before);
        }
        return cache;
    };

    // Keys and order by row of the base model when the source filters it:
    // a new filter then only picks the rows that pass from the known order.
    // Sorting every row of the base costs more than sorting the rows that
    // pass a filter, so that is done only when all rows pass or a new
    // filter is coming.
    auto* proxy = qobject_cast<QAbstractProxyModel*>(source_);
    const int baseRows = base_ ? base_->rowCount() : 0;
    // The kept keys fit only if columns, directions, case setting and number of rows are all as
    // now.
    const bool keysKnown = cache_ && cache_->defs == defs && cache_->caseInsensitive == caseInsensitive_ &&
                           int(cache_->order.size()) == baseRows;
    // With 10000 base rows and a filter that passes 200, unsorted base keys are not made: the 200
    // are sorted on their own, unless keepKeys asks for all.
    const bool cached = base_ && proxy && proxy->sourceModel() == base_ &&
                        (keysKnown || keepKeys || rows == baseRows);
    std::unique_ptr<KeyCache> local;
    // Points to the kept keys or to the local ones. In the first case key rows are base rows, in
    // the second source rows, and sourceOf translates the former.
    const KeyCache* keyCache = nullptr;
    std::vector<int> sourceOf;
    std::vector<int> order;
    if (cached) {
        if (!keysKnown) {
            cache_ = makeKeys(*base_, baseRows, nullptr);
            cache_->defs = defs;
            cache_->caseInsensitive = caseInsensitive_;
        }
        keyCache = cache_.get();
        builtFromCache_ = true;
        // The reverse of mapToSource: the source row of each base row, or -1 if the filter holds
        // it back.
        sourceOf.assign(size_t(baseRows), -1);
        for (int row = 0; row < rows; ++row) {
            const int baseRow = proxy->mapToSource(source_->index(row, 0)).row();
            if (baseRow >= 0 && baseRow < baseRows)
                sourceOf[size_t(baseRow)] = row;
        }
        order.reserve(size_t(rows));
        // With the kept order 4, 0, 2 and base row 0 filtered out, order becomes 4, 2: sorted
        // without a comparison.
        for (int baseRow : keyCache->order)
            if (sourceOf[size_t(baseRow)] >= 0)
                order.push_back(baseRow);
    } else if (base_ && proxy && proxy->sourceModel() == base_) {
        // The rows that pass, read from the base: one mapping per row
        // instead of one per cell.
        std::vector<int> baseRowOf(static_cast<size_t>(rows), -1);
        for (int row = 0; row < rows; ++row)
            baseRowOf[size_t(row)] = proxy->mapToSource(source_->index(row, 0)).row();
        // The values come from the base, but the cells are numbered by source row, so the order
        // needs no translation below.
        local = makeKeys(*base_, rows, &baseRowOf);
        keyCache = local.get();
        order = keyCache->order;
    } else {
        local = makeKeys(*source_, rows, nullptr);
        keyCache = local.get();
        order = keyCache->order;
    }
    const std::vector<KeyColumn>& keys = keyCache->keys;

    // Dates group by their day relative to today (Today, Last Week, ...),
    // the rows in each in time order; those that hold no date in one group.
    std::optional<TRelativeDates> relative;
    // Made at most once per build, so all rows are measured by the same object, and not at all
    // when no grouping column holds a date.
    for (size_t level = 0; level < groupLevels && !relative; ++level)
        if (keys[level].dates)
            relative.emplace();
    // Gives -1 for anything but a date, including blanks in a date column; sameGroup then falls
    // back to comparing the cells.
    auto dateGroupOf = [&](const KeyColumn& key, int keyRow) {
        const SortCell& cell = key.cells[size_t(keyRow)];
        return key.dates && cell.kind == SortCell::Number ? relative->GroupOfMoment(qint64(cell.number)) : -1;
    };
    // Dates belong together by their relative group, though their moments differ; other values
    // must equal the key of the group's first row.
    auto sameGroup = [&](const KeyColumn& key, const Node* group, int keyRow) {
        if (key.dates && group->dateGroup >= 0)
            return dateGroupOf(key, keyRow) == group->dateGroup;
        return compareCells(key, group->firstKeyRow, keyRow) == 0;
    };

    // The group now open at each level. One per level is enough, because the sort has put all rows
    // of a group next to each other.
    std::vector<Node*> current(groupLevels, nullptr);
    for (int keyRow : order) {
        const int row = cached ? sourceOf[size_t(keyRow)] : keyRow;
        Node* parent = root_.get();
        for (size_t level = 0; level < groupLevels; ++level) {
            Node* group = current[level];
            // The parent is checked too: after A / 2020 comes B / 2020, where the inner key is
            // equal but the open group belongs to A, so B needs its own.
            if (!group || group->parent != parent || !sameGroup(keys[level], group, keyRow)) {
                auto created = std::make_unique<Node>();
                created->parent = parent;
                created->row = int(parent->groups.size());
                created->level = int(level);
                created->firstSourceRow = row;
                created->firstKeyRow = keyRow;
                created->dateGroup = dateGroupOf(keys[level], keyRow);
                if (created->dateGroup >= 0) {
                    created->text = relative->GroupCaption(created->dateGroup);
                    // The caption serves as the value, so a path finds the group again whichever
                    // date comes first in it.
                    created->value = created->text;
                } else if (keys[level].dates && keys[level].cells[size_t(keyRow)].kind == SortCell::Null) {
                    created->text = QStringLiteral("(No date)");
                } else {
                    // The first row speaks for the group: if "red" and "Red" are one group, it is
                    // shown as whichever sorted first.
                    created->value = GridCellValue(*source_, row, keys[level].column);
                    created->text = GridCellText(*source_, row, keys[level].column);
                }
                group = created.get();
                parent->groups.push_back(std::move(created));
                current[level] = group;
            }
            // Done at each level on the way down, so outer groups count the row as well.
            ++group->recordCount;
            parent = group;
        }
        // parent is now the innermost group, or the root without grouping. The place is noted
        // before the push, when the size equals the row's coming index.
        positions_[size_t(row)] = {parent, int(parent->rows.size())};
        parent->rows.push_back(row);
    }
    root_->recordCount = rows;
}

// An index holds its parent node, not its own, so the group is the parent's child at index.row().
// Null for data rows and for indexes that are invalid or of another model.
TGridGroupModel::Node* TGridGroupModel::NodeOfGroup(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const Node* parent = static_cast<const Node*>(index.internalPointer());
    if (!parent || !ChildrenAreGroups(parent) || size_t(index.row()) >= parent->groups.size())
        return nullptr;
    return parent->groups[size_t(index.row())].get();
}

// The node whose children lie under the index: the root for an invalid one, null for a data row,
// which has no children.
TGridGroupModel::Node* TGridGroupModel::ParentNode(const QModelIndex& index) const
{
    if (!index.isValid())
        return root_.get();
    return NodeOfGroup(index);
}

// With two grouping columns the root (level -1) and level 0 hold groups and level 1 holds rows.
// The second test covers a tree with no groups built, such as one whose grouping columns the
// source lacks.
bool TGridGroupModel::ChildrenAreGroups(const Node* node) const
{
    return node->level + 1 < int(groupColumns_.size()) && !node->groups.empty();
}

bool TGridGroupModel::IsGroupRow(const QModelIndex& index) const
{
    return NodeOfGroup(index) != nullptr;
}

int TGridGroupModel::GroupLevel(const QModelIndex& index) const
{
    const Node* node = NodeOfGroup(index);
    return node ? node->level : -1;
}

// Gives -1 for group rows, so callers can use it to tell data rows apart.
int TGridGroupModel::SourceRow(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return -1;
    const Node* parent = static_cast<const Node*>(index.internalPointer());
    if (!parent || ChildrenAreGroups(parent) || size_t(index.row()) >= parent->rows.size())
        return -1;
    return parent->rows[size_t(index.row())];
}

// The reverse of SourceRow, read straight from positions_ without a search.
QModelIndex TGridGroupModel::IndexOfSourceRow(int sourceRow, int column) const
{
    if (sourceRow < 0 || size_t(sourceRow) >= positions_.size() || column < 0 || column >= columnCount())
        return {};
    const auto [node, place] = positions_[size_t(sourceRow)];
    if (!node)
        return {};
    return createIndex(place, column, node);
}

int TGridGroupModel::GroupRecordCount(const QModelIndex& index) const
{
    const Node* node = NodeOfGroup(index);
    return node ? node->recordCount : 0;
}

// Walks the groups depth first, so the rows come as they would be seen with all groups open.
std::vector<int> TGridGroupModel::SourceRowsInOrder() const
{
    std::vector<int> rows;
    rows.reserve(positions_.size());
    // A std::function because the lambda calls itself by name.
    std::function<void(const Node&)> visit = [&](const Node& node) {
        if (ChildrenAreGroups(&node)) {
            for (const auto& group : node.groups)
                visit(*group);
        } else {
            rows.insert(rows.end(), node.rows.begin(), node.rows.end());
        }
    };
    visit(*root_);
    return rows;
}

// The values from the outermost group to this one, put in front one by one on the way up. Empty
// for a data row, which is how RestoreLayout knows to look for a source row.
QVariantList TGridGroupModel::GroupPath(const QModelIndex& index) const
{
    QVariantList path;
    for (const Node* node = NodeOfGroup(index); node && node->level >= 0; node = node->parent)
        path.prepend(node->value);
    return path;
}

// Goes down one value per level and gives up at the first level without a match. An empty path
// gives an invalid index.
QModelIndex TGridGroupModel::GroupOfPath(const QVariantList& path) const
{
    const Node* parent = root_.get();
    QModelIndex found;
    for (const QVariant& value : path) {
        if (!ChildrenAreGroups(parent))
            return {};
        const Node* match = nullptr;
        for (const auto& group : parent->groups) {
            // Compared under the model's case setting, so a group is still found when its value is
            // now spelled by another first row.
            if (CompareGridValues(group->value, value, caseInsensitive_) == 0) {
                match = group.get();
                break;
            }
        }
        if (!match)
            return {};
        found = createIndex(match->row, 0, const_cast<Node*>(parent));
        parent = match;
    }
    return found;
}

// Children hang under column 0 alone, as is usual for Qt tree models; a parent index in another
// column has none.
QModelIndex TGridGroupModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount() || (parent.isValid() && parent.column() != 0))
        return {};
    Node* node = ParentNode(parent);
    if (!node)
        return {};
    const size_t count = ChildrenAreGroups(node) ? node->groups.size() : node->rows.size();
    if (size_t(row) >= count)
        return {};
    return createIndex(row, column, node);
}

// The child's pointer is its parent node; the index of that node must in turn carry the node one
// step further up. Children of the root have no parent index.
QModelIndex TGridGroupModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.model() != this)
        return {};
    Node* node = static_cast<Node*>(child.internalPointer());
    if (!node || node == root_.get() || !node->parent)
        return {};
    return createIndex(node->row, 0, node->parent);
}

int TGridGroupModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const Node* node = ParentNode(parent);
    if (!node)
        return 0;
    return int(ChildrenAreGroups(node) ? node->groups.size() : node->rows.size());
}

int TGridGroupModel::columnCount(const QModelIndex&) const
{
    return source_ ? source_->columnCount() : 0;
}

bool TGridGroupModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

// Group rows answer from their node, data rows from the source. A group gives the same answer in
// all its columns, for example "Colour: Red".
QVariant TGridGroupModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !source_)
        return {};
    if (const Node* group = NodeOfGroup(index)) {
        switch (role) {
        case Qt::DisplayRole:
            return source_->headerData(groupColumns_.value(group->level), Qt::Horizontal).toString() +
                   QStringLiteral(": ") + group->text;
        case Qt::FontRole: {
            QFont font;
            font.setBold(true);
            return font;
        }
        case IsGroupRole:
            return true;
        case GroupLevelRole:
            return group->level;
        case GroupValueRole:
            return group->value;
        case GroupRecordCountRole:
            return group->recordCount;
        default:
            return {};
        }
    }
    if (role == IsGroupRole)
        return false;
    const int row = SourceRow(index);
    // While the source is changing, the tree may still name rows the source no longer has.
    if (row < 0 || row >= source_->rowCount())
        return {};
    return source_->data(source_->index(row, index.column()), role);
}

// Writes through to the source; the source's own dataChanged then comes back through
// SourceDataChanged and may move the row. Group rows refuse, as SourceRow gives -1.
bool TGridGroupModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int row = SourceRow(index);
    return source_ && row >= 0 && source_->setData(source_->index(row, index.column()), value, role);
}

QVariant TGridGroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return source_ ? source_->headerData(section, orientation, role) : QVariant();
}

Qt::ItemFlags TGridGroupModel::flags(const QModelIndex& index) const
{
    // Group rows can be selected but not edited, whatever the source allows.
    if (IsGroupRow(index))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int row = SourceRow(index);
    if (!source_ || row < 0 || row >= source_->rowCount())
        return Qt::NoItemFlags;
    // Said outright: opening every group (Select All does) would otherwise
    // keep a persistent index for each data row as if it could open too.
    return source_->flags(source_->index(row, index.column())) | Qt::ItemNeverHasChildren;
}
