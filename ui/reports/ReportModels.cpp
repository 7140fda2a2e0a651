/*
 * Turns report rows into sorted in-memory tables for Qt views and converts the dates that go into
 * them. The product and vehicle models take finished rows through SetRows, while the table model
 * copies columns and records out of a data::DataTable in Load and keeps no reference to the table
 * afterwards. Each load sorts the incoming rows first and swaps them in within a model reset, so a
 * view sees either the old set or the complete new one. Model indexes taken before a load must not
 * be used after it. The text order, header lookup and bold font are shared by all three models.
 */
#include "ReportModels.h"

#include "data/DataTable.h"

#include "remoting/Charset.h"

#include <QCollator>
#include <QFont>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

constexpr double UnixEpochDays = 25569.0; // 1970-01-01 counted from 1899-12-30

// Compares texts as the user's locale sorts them, letter case ignored.
class TextOrder {
public:
    TextOrder()
    {
        collator_.setCaseSensitivity(Qt::CaseInsensitive);
        // Runs of digits compare as numbers, so "P9" sorts before "P10".
        collator_.setNumericMode(true);
    }
    // Negative, zero or positive like strcmp. Texts that differ only in case give zero, which lets
    // the callers go on to their next sort key.
    int operator()(const QString& a, const QString& b) const { return collator_.compare(a, b); }

private:
    QCollator collator_;
};

// Gives the caption of a column, and an empty value for row headers, for other roles and for a
// section outside the list.
QVariant headerText(const QStringList& captions, int section, Qt::Orientation orientation, int role)
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= captions.size())
        return {};
    return captions.at(section);
}

QFont boldFont()
{
    QFont font;
    font.setBold(true);
    return font;
}

} // namespace

// Tries the fixed formats first, then a plain ISO date, then the user's locale. Only the fixed
// formats are read as UTC and shifted to local time; the other forms are taken as local already.
// Blank text gives an invalid QDateTime without an error, while text that no step can read throws
// ReportError.
QDateTime ReportDateTime(const std::string& text)
{
    const QString value = QString::fromStdString(remoting::cp1252ToUtf8(text)).trimmed();
    if (value.isEmpty())
        return {};
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        QDateTime utc = QDateTime::fromString(value, QString::fromLatin1(format));
        if (utc.isValid()) {
            // Parsing yields a local time, so the zone is replaced first, which keeps the clock
            // reading: "2024-01-05 12:00" becomes 12:00 UTC. The conversion after it then does the
            // real shift, giving 13:00 for a user at UTC+1.
            utc.setTimeZone(QTimeZone::utc());
            return utc.toLocalTime();
        }
    }
    const QDate date = QDate::fromString(value, Qt::ISODate);
    // A date without a time stays at local midnight. Treating it as UTC would move it to the
    // previous day for users west of Greenwich.
    if (date.isValid())
        return QDateTime(date, QTime(0, 0));
    const QLocale locale;
    for (QLocale::FormatType kind : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDateTime local = locale.toDateTime(value, kind);
        if (local.isValid())
            return local;
        const QDate localDate = locale.toDate(value, kind);
        if (localDate.isValid())
            return QDateTime(localDate, QTime(0, 0));
    }
    throw ReportError("'" + value.toStdString() + "' is not a valid date and time");
}

// The forgiving form of ReportDateTime for a grid cell: blank text gives an empty cell, and
// unreadable text is shown trimmed as it came instead of failing the report.
QVariant ReportDateCell(const std::string& text)
{
    try {
        const QDateTime moment = ReportDateTime(text);
        return moment.isValid() ? QVariant(moment) : QVariant();
    } catch (const ReportError&) {
        return QString::fromStdString(remoting::cp1252ToUtf8(text)).trimmed();
    }
}

QDateTime DateTimeFromDays(double days)
{
    // For example 25570.5 is 1.5 days after the epoch, so 129600000 ms, which is 1970-01-02 12:00
    // UTC. Rounding keeps a tiny floating-point error from costing a millisecond.
    const qint64 ms = std::llround((days - UnixEpochDays) * 86400000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toLocalTime();
}

double DaysFromDateTime(const QDateTime& moment)
{
    // The inverse of DateTimeFromDays. The milliseconds count from the UTC epoch whatever zone the
    // moment carries, so a local time needs no conversion first.
    return double(moment.toMSecsSinceEpoch()) / 86400000.0 + UnixEpochDays;
}

// ---- products

void TProductReportModel::SetRows(std::vector<TProductReportRow> rows)
{
    const TextOrder order;
    // Sorts by category, then part number; rows equal in both keep the order they were given in.
    std::stable_sort(rows.begin(), rows.end(), [&order](const TProductReportRow& a, const TProductReportRow& b) {
        if (const int c = order(a.Category, b.Category))
            return c < 0;
        return order(a.PartNumber, b.PartNumber) < 0;
    });
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int TProductReportModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TProductReportModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProductReportModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const TProductReportRow& row = rows_[size_t(index.row())];
    // The font has to be answered before the next check, which turns away every role but display.
    if (role == Qt::FontRole && index.column() == PartNumberColumn)
        return boldFont();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case PartNumberColumn:
        return row.PartNumber;
    case DescriptionColumn:
        return row.Description;
    case CategoryColumn:
        return row.Category;
    case UniversalColumn:
        return row.Universal;
    case ImageColumn:
        return row.Image;
    case InstructionsColumn:
        return row.Instructions;
    case CreatedColumn:
        return row.Created;
    case UpdatedColumn:
        return row.Updated;
    }
    return {};
}

QVariant TProductReportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Captions are found by position, so their order must follow the column numbers that data()
    // switches on.
    static const QStringList captions{QStringLiteral("Part Number"), QStringLiteral("Description"),
                                      QStringLiteral("Category"),    QStringLiteral("Universal"),
                                      QStringLiteral("Image"),       QStringLiteral("Instructions"),
                                      QStringLiteral("Created"),     QStringLiteral("Updated")};
    return headerText(captions, section, orientation, role);
}

// ---- vehicles

void TVehicleReportModel::SetRows(std::vector<TVehicleReportRow> rows)
{
    const TextOrder order;
    std::stable_sort(rows.begin(), rows.end(), [&order](const TVehicleReportRow& a, const TVehicleReportRow& b) {
        if (const int c = order(a.Make, b.Make))
            return c < 0;
        if (const int c = order(a.Model, b.Model))
            return c < 0;
        // Years run newest first, unlike the other keys: for the same make and model, 2020 comes
        // before 2019.
        if (a.Year != b.Year)
            return a.Year > b.Year;
        if (const int c = order(a.BodyType, b.BodyType))
            return c < 0;
        return order(a.Trim, b.Trim) < 0;
    });
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int TVehicleReportModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TVehicleReportModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TVehicleReportModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const TVehicleReportRow& row = rows_[size_t(index.row())];
    if (role == Qt::FontRole && index.column() == MakeColumn)
        return boldFont();
    // Only the year column sets its own alignment; the others are left to the view's default.
    if (role == Qt::TextAlignmentRole && index.column() == YearColumn)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case MakeColumn:
        return row.Make;
    case ModelColumn:
        return row.Model;
    case YearColumn:
        return row.Year;
    case BodyTypeColumn:
        return row.BodyType;
    case TrimLevelColumn:
        return row.Trim;
    }
    return {};
}

QVariant TVehicleReportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList captions{QStringLiteral("Make"), QStringLiteral("Model"), QStringLiteral("Year"),
                                      QStringLiteral("Body Type"), QStringLiteral("Trim Level")};
    return headerText(captions, section, orientation, role);
}

// ---- the report table

void TReportTableModel::Load(data::DataTable& table)
{
    // Names and captions are read even when the table is not active, so the model then has its
    // columns but no rows.
    QStringList names, captions;
    for (int i = 0; i < table.fieldCount(); ++i) {
        names << QString::fromStdString(table.fields()[i].name);
        captions << QString::fromStdString(table.fields()[i].label());
    }
    std::vector<std::vector<QVariant>> rows;
    if (table.active()) {
        rows.reserve(size_t(table.recordCount()));
        for (int r = 0; r < table.recordCount(); ++r) {
            // Values are read from the current record, so the loop moves the table's own position.
            // Afterwards the table stands on its first record, not where the caller had left it.
            table.moveTo(r);
            std::vector<QVariant> values;
            values.reserve(size_t(table.fieldCount()));
            for (int f = 0; f < table.fieldCount(); ++f) {
                const data::Value v = table.value(f);
                switch (v.kind()) {
                case data::ValueKind::Null:
                    // A null field still takes a place in the row, because data() finds values by
                    // column number.
                    values.emplace_back();
                    break;
                case data::ValueKind::Boolean:
                    values.emplace_back(v.toBool());
                    break;
                case data::ValueKind::Int32:
                case data::ValueKind::Int64:
                    values.emplace_back(qlonglong(v.toInt64()));
                    break;
                case data::ValueKind::DateTime:
                    values.emplace_back(DateTimeFromDays(v.toDateTime()));
                    break;
                case data::ValueKind::Double:
                    values.emplace_back(v.toDouble());
                    break;
                default:
                    // Remaining kinds are shown as text, converted from the Windows-1252 code
                    // page.
                    values.emplace_back(QString::fromStdString(remoting::cp1252ToUtf8(v.toString())));
                    break;
                }
            }
            rows.push_back(std::move(values));
        }
        if (table.recordCount() > 0)
            table.first();
    }
    const int category = names.indexOf(QStringLiteral("Category"));
    const int partNumber = names.indexOf(QStringLiteral("PartNumber"));
    const TextOrder order;
    // A missing column reads as empty text for every row, so it has no effect on the sort. With
    // both columns missing, the rows keep the table's order.
    auto text = [](const std::vector<QVariant>& row, int column) {
        return column < 0 ? QString() : row[size_t(column)].toString();
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        if (const int c = order(text(a, category), text(b, category)))
            return c < 0;
        return order(text(a, partNumber), text(b, partNumber)) < 0;
    });
    beginResetModel();
    // Names and rows must change together: data() checks the column against names_ and then
    // indexes the row with it.
    names_ = names;
    captions_ = captions;
    rows_ = std::move(rows);
    endResetModel();
}

// Drops the rows but keeps the columns, so headers and ColumnOf still work.
void TReportTableModel::Clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int TReportTableModel::ColumnOf(const QString& fieldName) const
{
    // The match is exact, including case, and gives -1 for an unknown field.
    return int(names_.indexOf(fieldName));
}

int TReportTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TReportTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant TReportTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= int(names_.size()))
        return {};
    // The column is found by field name, since its position depends on the loaded table.
    if (role == Qt::FontRole && names_.at(index.column()) == QLatin1String("PartNumber"))
        return boldFont();
    if (role != Qt::DisplayRole)
        return {};
    return rows_[size_t(index.row())][size_t(index.column())];
}

QVariant TReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return headerText(captions_, section, orientation, role);
}
