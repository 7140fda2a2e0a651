#include "ProductListModel.h"

#include "zrCommon_Intf.h"

#include "remoting/Charset.h"

#include <QLocale>

namespace {

QString text(const std::string& value)
{
    return QString::fromStdString(remoting::cp1252ToUtf8(value));
}

} // namespace

TProductListModel::TProductListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TProductListModel::SetProducts(zrProduct13Array* products)
{
    beginResetModel();
    products_ = products;
    endResetModel();
}

void TProductListModel::BeginReload()
{
    beginResetModel();
    reloading_ = true;
    products_ = nullptr;
}

void TProductListModel::EndReload(zrProduct13Array* products)
{
    products_ = products;
    reloading_ = false;
    endResetModel();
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
    for (int row = 0; row < products_->Count(); ++row) {
        const zrProduct13* product = products_->GetItems(row);
        if (product && product->ProductID() == productId)
            return row;
    }
    return -1;
}

void TProductListModel::RowChanged(int row)
{
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void TProductListModel::RowsAppended(int first)
{
    const int last = rowCount() - 1;
    if (first < 0 || first > last)
        return;
    // The array already holds them; the view learns of them now.
    beginInsertRows(QModelIndex(), first, last);
    endInsertRows();
}

void TProductListModel::BeginRemoveRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
}

void TProductListModel::EndRemoveRow()
{
    endRemoveRows();
}

QDateTime TProductListModel::ParseDateTime(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QLocale locale;
    for (QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QDateTime parsed = locale.toDateTime(trimmed, type);
        if (parsed.isValid())
            return parsed;
    }
    QDateTime parsed = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!parsed.isValid())
        parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!parsed.isValid()) {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        if (date.isValid())
            parsed = date.startOfDay();
    }
    return parsed;
}

int TProductListModel::rowCount(const QModelIndex& parent) const
{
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
    switch (column) {
    case PartNumberColumn:
        return text(product->PartNumber());
    case DescriptionColumn: {
        const QString description = text(product->Description());
        return description.isEmpty() ? QString::fromLatin1(NoDescriptionText) : description;
    }
    case CreateDateColumn:
    case UpdateDateColumn: {
        const QString raw = text(column == CreateDateColumn ? product->CreateDate() : product->Updatedate());
        const QDateTime parsed = ParseDateTime(raw);
        if (role == Qt::EditRole)
            return parsed;
        // A date no format reads is shown as sent rather than lost.
        if (!parsed.isValid())
            return raw;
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
