#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string>
#include <vector>

namespace data {
class DataTable;
}

// A value a report cannot read, such as a date text in no known form.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The date-time of a record's date text: the server's "yyyy-MM-dd
// hh:mm:ss" (UTC) shown in local time, a bare date, or the locale's short
// date and time. Empty text gives an invalid (empty) value; any other text
// raises ReportError.
QDateTime ReportDateTime(const std::string& text);

// A date cell of a report: the date-time when its text could be read,
// else the text as the server sent it, so one odd value never stops a
// report.
QVariant ReportDateCell(const std::string& text);

// One product line of a report.
struct TProductReportRow {
    QString PartNumber;
    QString Description; // the preview line; never empty
    QString Category;
    bool Universal = false;
    bool Image = false;
    bool Instructions = false;
    // A date-time, or the server's text when it is no readable date.
    QVariant Created;
    QVariant Updated;
};

// The product report's rows, sorted by category, then part number (both
// ascending, letter case ignored). Columns in order: "Part Number" (bold),
// "Description", "Category", "Universal", "Image", "Instructions",
// "Created", "Updated".
class TProductReportModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        PartNumberColumn,
        DescriptionColumn,
        CategoryColumn,
        UniversalColumn,
        ImageColumn,
        InstructionsColumn,
        CreatedColumn,
        UpdatedColumn,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    void SetRows(std::vector<TProductReportRow> rows);
    const std::vector<TProductReportRow>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TProductReportRow> rows_;
};

// One vehicle line of a report.
struct TVehicleReportRow {
    QString Make;
    QString Model;
    int Year = 0;
    QString BodyType;
    QString Trim; // the preview line; a single blank when there is none
};

// The vehicle report's rows, sorted by make, model, year (newest first),
// body type and trim. Columns: "Make" (bold), "Model", "Year",
// "Body Type", "Trim Level".
class TVehicleReportModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { MakeColumn, ModelColumn, YearColumn, BodyTypeColumn, TrimLevelColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void SetRows(std::vector<TVehicleReportRow> rows);
    const std::vector<TVehicleReportRow>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TVehicleReportRow> rows_;
};

// The rows of the report table as they are when Load runs (the visible
// rows: the local filter applies), one column per field in field order,
// captioned with the field's label, sorted by Category, then PartNumber.
// Date-times are shown as dates, Booleans as check boxes. The table is
// not touched after Load, so printing cannot move its cursor.
class TReportTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void Load(data::DataTable& table);
    void Clear();
    // The model column of a field; -1 when the table had no such field.
    int ColumnOf(const QString& fieldName) const;
    const QStringList& FieldNames() const { return names_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList names_;
    QStringList captions_;
    std::vector<std::vector<QVariant>> rows_;
};

// Days since 30 December 1899 (the fraction is the time of day) as a
// local date-time, and back.
QDateTime DateTimeFromDays(double days);
double DaysFromDateTime(const QDateTime& moment);
