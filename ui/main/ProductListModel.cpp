/*
 * Serves the product array as table cells, working out converted texts and parsed dates on demand
 * and keeping them by row and column. A read enters through data, which takes the element from
 * Product, lets WorkOut fill the kept slot if needed and answers from that slot. The kept lists
 * are indexed by row like the array, so whatever shifts, cuts or replaces the array's rows must do
 * the same to them. Such changes run inside Qt's begin/end pairs: BeginReload needs its EndReload
 * and BeginRemoveRow its EndRemoveRow, or attached views stay stuck in the middle of a change.
 */
#include "ProductListModel.h"

#include "zrCommon_Intf.h"

#include "remoting/Charset.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <type_traits>

namespace {

QString text(const std::string& value)
{
    // Plain ASCII, by far the most common, reads the same in every one of
    // these encodings.
    bool ascii = true;
    for (const char c : value)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return QString::fromLatin1(value.data(), qsizetype(value.size()));
    // One byte of 0x80 or above sends the whole string through the converter: Latin-1 has control
    // characters where cp1252 has signs such as the euro at 0x80.
    return QString::fromStdString(remoting::cp1252ToUtf8(value));
}

// The server's own "yyyy-MM-dd HH:mm:ss", read without a format parser.
bool serverDateTime(const QString& text, QDate& date, QTime& time)
{
    // The fixed length keeps text[i] in range below; padded text fails here and is left to the
    // slower parser, which trims it.
    if (text.size() != 19)
        return false;
    static constexpr char pattern[] = "dddd-dd-dd dd:dd:dd";
    int value[6] = {};
    int field = 0;
    // Digits build up the current field and each separator moves to the next: "2024-03-05
    // 07:08:09" ends as 2024, 3, 5, 7, 8, 9.
    for (int i = 0; i < 19; ++i) {
        const char16_t c = text[i].unicode();
        if (pattern[i] == 'd') {
            if (c < u'0' || c > u'9')
                return false;
            value[field] = value[field] * 10 + int(c - u'0');
        } else {
            if (c != char16_t(pattern[i]))
                return false;
            ++field;
        }
    }
    // The pattern checks only the shape; a 30 February or an hour of 25 passes it and is turned
    // down by the validity test.
    date = QDate(value[0], value[1], value[2]);
    time = QTime(value[3], value[4], value[5]);
    return date.isValid() && time.isValid();
}

} // namespace

TProductListModel::TProductListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TProductListModel::SetProducts(zrProduct13Array* products)
{
    beginResetModel();
    products_ = products;
    ForgetKeys();
    endResetModel();
}

void TProductListModel::BeginReload()
{
    // The reset stays open until EndReload. With the pointer null and no rows reported, the old
    // array can be freed meanwhile without a read reaching it.
    beginResetModel();
    reloading_ = true;
    products_ = nullptr;
    // Must happen on every replacement: WorkOut knows an element by its address, and a new record
    // may be allocated where an old one was freed.
    ForgetKeys();
}

void TProductListModel::EndReload(zrProduct13Array* products)
{
    products_ = products;
    reloading_ = false;
    ForgetKeys();
    endResetModel();
}

QDateTime TProductListModel::LocalDateTime(const QString& text) const
{
    QDate date;
    QTime time;
    // Text in any other form takes the general route, which tries the locale formats and ISO 8601.
    if (!serverDateTime(text, date, time))
        return ParseDateTime(text);
    // The server writes UTC; the list shows the same moment in local time,
    // without asking the system for the zone on every row.
    if (!zone_.isValid())
        zone_ = QTimeZone::systemTimeZone();
    const QDateTime utc(date, time, QTimeZone::utc());
    return zone_.isValid() ? utc.toTimeZone(zone_) : utc.toLocalTime();
}

// The one place that names the kept lists. A list left out here would keep its old rows when the
// others are shifted or emptied, and show values of the wrong product.
template <typename F>
void TProductListModel::EachKeyList(F&& f) const
{
    f(keyProducts_);
    f(keyColumns_);
    f(partNumbers_);
    f(descriptions_);
    f(created_);
    f(updated_);
}

void TProductListModel::ForgetKeys()
{
    EachKeyList([](auto& values) { values.Clear(); });
}

// Looks without allocating: null means that no row of the block was ever worked out. Erase and
// Truncate rely on this to pass over gaps.
template <typename T>
T* TProductListModel::RowValues<T>::Find(size_t row)
{
    const size_t block = row / BlockRows;
    return block < blocks_.size() && blocks_[block] ? &blocks_[block][row % BlockRows] : nullptr;
}

template <typename T>
T& TProductListModel::RowValues<T>::Slot(size_t row)
{
    const size_t block = row / BlockRows;
    if (block >= blocks_.size())
        blocks_.resize(block + 1);
    // make_unique value-initialises the array, so a fresh row has a null owner and no column bits,
    // which WorkOut reads as nothing kept.
    if (!blocks_[block])
        blocks_[block] = std::make_unique<T[]>(BlockRows);
    return blocks_[block][row % BlockRows];
}

template <typename T>
void TProductListModel::RowValues<T>::Truncate(size_t first)
{
    // Rounds up so that the block holding `first` survives unless `first` starts it. Truncate(300)
    // keeps (300 + 255) / 256 = 2 blocks and then resets rows 300 to 511 one by one.
    const size_t keep = (first + BlockRows - 1) / BlockRows;
    if (keep < blocks_.size())
        blocks_.resize(keep);
    for (size_t row = first; row < keep * BlockRows; ++row)
        if (T* value = Find(row))
            *value = T();
}

template <typename T>
void TProductListModel::RowValues<T>::Erase(size_t first, size_t end)
{
    if (end <= first)
        return;
    const size_t count = end - first, rows = blocks_.size() * BlockRows;
    // Values move up by `count`, and a gap moves up as a reset value, so no row keeps its
    // predecessor's text. With one block, Erase(10, 12) fills row 10 from 12 and so on to row 253
    // from 255; Truncate(254) then clears the last two.
    for (size_t row = first; row + count < rows; ++row) {
        if (T* from = Find(row + count))
            Slot(row) = std::move(*from);
        else if (T* to = Find(row))
            *to = T();
    }
    // The last `count` rows moved up; none below `first` changed.
    Truncate(std::max(first, rows > count ? rows - count : 0));
}

// Fills at most one column of one row. The owner and the bit mask decide whether the slot still
// counts; data calls this before each read of a kept text or date.
void TProductListModel::WorkOut(int row, const zrProduct13& product, int column) const
{
    const zrProduct13*& owner = keyProducts_.Slot(size_t(row));
    quint8& columns = keyColumns_.Slot(size_t(row));
    // A slot holding another element (set in place of the old one) starts over.
    if (owner != &product) {
        owner = &product;
        columns = 0;
    }
    // One bit per column, so the mask has room for eight: UpdateDateColumn, being 3, uses 8.
    const quint8 bit = quint8(1u << column);
    if (columns & bit)
        return;
    switch (column) {
    case PartNumberColumn:
        partNumbers_.Slot(size_t(row)) = text(product.PartNumber());
        break;
    case DescriptionColumn: {
        QString& description = descriptions_.Slot(size_t(row));
        description = text(product.Description());
        if (description.isEmpty())
            description = QString::fromLatin1(NoDescriptionText);
        break;
    }
    case CreateDateColumn:
    case UpdateDateColumn: {
        DateKey& date = (column == CreateDateColumn ? created_ : updated_).Slot(size_t(row));
        QString sent = text(column == CreateDateColumn ? product.CreateDate() : product.Updatedate());
        date.value = LocalDateTime(sent);
        // The sent text is kept only when parsing failed, as data needs it just for that case; a
        // readable date leaves it empty.
        date.text = date.value.isValid() ? QString() : std::move(sent);
        break;
    }
    default:
        break;
    }
    // Set last, so that a conversion that throws leaves the column unmarked and the next read
    // tries again.
    columns |= bit;
}

zrProduct13* TProductListModel::Product(int row) const
{
    if (!products_ || row < 0 || row >= products_->Count())
        return nullptr;
    return products_->GetItems(row);
}

int TProductListModel::RowOfProductId(int productId) const
{
    if (!products_)
        return -1;
    // A linear scan in array order: with duplicate ids the first row wins, and null elements are
    // passed over.
    for (int row = 0; row < products_->Count(); ++row) {
        const zrProduct13* product = products_->GetItems(row);
        if (product && product->ProductID() == productId)
            return row;
    }
    return -1;
}

void TProductListModel::RowChanged(int row)
{
    if (row >= 0 && row < rowCount()) {
        // The element's address is unchanged, so the owner test in WorkOut would not notice the
        // edit; clearing the mask makes every column of the row be worked out afresh.
        keyColumns_[size_t(row)] = 0;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
}

void TProductListModel::RowsAppended(int first)
{
    // The array has already grown, so its count gives the last new row; an empty addition makes
    // `first` exceed it and nothing is announced.
    const int last = rowCount() - 1;
    if (first < 0 || first > last)
        return;
    // Whatever was worked out for rows from `first` on was for other elements.
    EachKeyList([first](auto& values) { values.Truncate(size_t(first)); });
    // The array already holds them; the view learns of them now.
    beginInsertRows(QModelIndex(), first, last);
    endInsertRows();
}

void TProductListModel::BeginRemoveRow(int row)
{
    // Views hear of the removal while the row's values are still in place; the kept lists close up
    // only afterwards. The caller deletes the element between this call and EndRemoveRow.
    beginRemoveRows(QModelIndex(), row, row);
    if (row >= 0)
        EachKeyList([row](auto& values) { values.Erase(size_t(row), size_t(row) + 1); });
}

void TProductListModel::EndRemoveRow()
{
    endRemoveRows();
}

bool TProductListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || !products_ || row < 0 || count <= 0 || row + count > products_->Count())
        return false;
    // The range in one step: the grid's filter model walks all its rows on
    // every removal it hears of.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    EachKeyList([row, count](auto& values) { values.Erase(size_t(row), size_t(row) + size_t(count)); });
    // The array shrinks to its count on every delete: rows up to the end go
    // at once.
    if (row + count == products_->Count()) {
        // Removing rows 7 to 9 of 10 is Resize(7), one step in place of three deletes.
        products_->Resize(row);
    } else {
        // Backwards, because each delete moves the later elements down: for rows 3 to 5 the order
        // 5, 4, 3 keeps the remaining indexes right.
        for (int r = row + count - 1; r >= row; --r)
            products_->Delete(r);
    }
    endRemoveRows();
    return true;
}

QDateTime TProductListModel::ParseDateTime(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return {};
    // The server's format is what nearly every date arrives in, in UTC.
    QDate date;
    QTime time;
    if (serverDateTime(trimmed, date, time))
        return QDateTime(date, time, QTimeZone::utc()).toLocalTime();
    QDateTime parsed;
    const QLocale locale;
    // The locale's own complete formats come first; the hand-built mix below is reached only when
    // neither reads.
    for (QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        parsed = locale.toDateTime(trimmed, type);
        if (parsed.isValid())
            return parsed;
    }
    // The user's short date and long time, in local time. The
    // zone name that the long time may end with does not always read back
    // (or reads as another zone), so it is left out.
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ');
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zoneSection(QStringLiteral("\\s*\\bt+\\b\\s*$"));
    QString text = trimmed;
    // Format and text must lose the zone together: "h:mm:ss AP t" becomes "h:mm:ss AP", and
    // "2:07:08 PM EST" becomes "2:07:08 PM".
    if (timeFormat.contains(zoneSection)) {
        timeFormat.remove(zoneSection);
        // Without a space lastIndexOf gives -1, for which left would return the whole text; qMax
        // turns that into an empty one.
        text = text.left(qMax<qsizetype>(0, text.lastIndexOf(QLatin1Char(' '))));
    }
    parsed = locale.toDateTime(text, dateFormat + timeFormat);
    if (parsed.isValid()) {
        // A two-digit year reads as 19xx; a stamp is written now.
        if (!dateFormat.contains(QStringLiteral("yyyy")) && parsed.date().year() < 2000)
            parsed = parsed.addYears(100);
        return parsed;
    }
    parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!parsed.isValid()) {
        // A date without a time becomes the first moment of that day in local time.
        date = QDate::fromString(trimmed, Qt::ISODate);
        if (date.isValid())
            parsed = date.startOfDay();
    }
    return parsed;
}

int TProductListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    if (parent.isValid() || !products_ || reloading_)
        return 0;
    return products_->Count();
}

int TProductListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProductListModel::data(const QModelIndex& index, int role) const
{
    const zrProduct13* product = index.isValid() ? Product(index.row()) : nullptr;
    if (!product)
        return {};
    if (role == ProductIdRole)
        return product->ProductID();
    const int column = index.column();
    // Answered straight from the record, bypassing the kept values. The display role gets nothing,
    // so the cell carries a check state and no text.
    if (column == UniversalColumn) {
        if (role == Qt::CheckStateRole)
            return product->Universal() ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::EditRole)
            return product->Universal();
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    // Must precede the reads below, which return whatever the slot holds, even a value never
    // filled.
    WorkOut(index.row(), *product, column);
    const size_t row = size_t(index.row());
    switch (column) {
    case PartNumberColumn:
        return partNumbers_[row];
    case DescriptionColumn:
        return descriptions_[row];
    case CreateDateColumn:
    case UpdateDateColumn: {
        const DateKey& date = column == CreateDateColumn ? created_[row] : updated_[row];
        const QDateTime& parsed = date.value;
        // The edit role gives the date-time itself, which compares by moment; the displayed short
        // format would sort as text.
        if (role == Qt::EditRole)
            return parsed;
        // A date no format reads is shown as sent rather than lost.
        if (!parsed.isValid())
            return date.text;
        const QLocale locale;
        return locale.toString(parsed.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               locale.toString(parsed.time(), QLocale::ShortFormat);
    }
    default:
        return {};
    }
}

QVariant TProductListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles keep Qt's default behaviour.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case PartNumberColumn: return QStringLiteral("Part Number");
    case DescriptionColumn: return QStringLiteral("Description");
    case CreateDateColumn: return QStringLiteral("Created");
    case UpdateDateColumn: return QStringLiteral("Updated");
    case UniversalColumn: return QStringLiteral("Universal");
    default: return {};
    }
}
