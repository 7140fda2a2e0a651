#include "MatchingVehicles.h"

#include "appdata/ApplicationData.h"
#include "session/RemoteContext.h"

#include "zrCommon_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Charset.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

QString fromWire(const std::string& text)
{
    return QString::fromStdString(remoting::cp1252ToUtf8(text));
}

int compareText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// Vehicle rows are two lines high: the data, then the preview.
class TVehicleRowDelegate : public QStyledItemDelegate {
public:
    explicit TVehicleRowDelegate(TVehicleGridView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.parent().isValid())
            size.setHeight(size.height() + view_->PreviewHeight());
        else
            size.setHeight(size.height() + 4);
        return size;
    }

private:
    TVehicleGridView* view_;
};

} // namespace

// ---- The remote query

std::unique_ptr<zrVehicle2Array> GetVehiclesByProductSizes(session::RemoteContext& context,
                                                           const zrProductSizeArray& sizes)
{
    const session::WaitBracket wait(context);
    std::unique_ptr<IzrVehicleServices> service = CozrVehicleServices::Create(context.message(), context.channel());
    const std::string sessionId = context.sessionId();
    std::unique_ptr<zrVehicle2Array> vehicles;
    service->GetVehiclesByProductSizes(sessionId, &sizes, vehicles);
    return vehicles;
}

std::unique_ptr<zrVehicle2Array> GetVehiclesByProductAttributeValues(session::RemoteContext& context,
                                                                     const zrProductAttributeValueArray& values)
{
    const session::WaitBracket wait(context);
    std::unique_ptr<IzrVehicleServices> service = CozrVehicleServices::Create(context.message(), context.channel());
    const std::string sessionId = context.sessionId();
    std::unique_ptr<zrVehicle2Array> vehicles;
    service->GetVehiclesByProductAttributeValues(sessionId, &values, vehicles);
    return vehicles;
}

QString VehicleCountText(int count)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("vehicle") : QStringLiteral("vehicles"));
}

// ---- TMatchingVehiclesModel

TMatchingVehicle TMatchingVehiclesModel::FromContract(const zrVehicle2& vehicle)
{
    TMatchingVehicle row;
    row.Make = fromWire(vehicle.Make()->Make());
    row.Model = fromWire(vehicle.Model()->Model());
    row.Year = vehicle.Year();
    row.BodyType = fromWire(vehicle.BodyType()->BodyType());
    row.TrimLevel = fromWire(vehicle.Trim());
    if (row.TrimLevel.isEmpty())
        row.TrimLevel = QStringLiteral(" ");
    return row;
}

void TMatchingVehiclesModel::SetVehicles(const zrVehicle2Array& vehicles)
{
    std::map<QString, Group> byMake;
    int count = 0;
    for (const zrVehicle2* vehicle : vehicles) {
        if (!vehicle)
            continue;
        TMatchingVehicle row = FromContract(*vehicle);
        // Makes that differ only in letter case share one group.
        Group& group = byMake[row.Make.toCaseFolded()];
        if (group.Vehicles.empty())
            group.Make = row.Make;
        group.Vehicles.push_back(std::move(row));
        ++count;
    }
    beginResetModel();
    groups_.clear();
    for (auto& [key, group] : byMake) {
        std::stable_sort(group.Vehicles.begin(), group.Vehicles.end(),
                         [](const TMatchingVehicle& a, const TMatchingVehicle& b) {
                             if (const int c = compareText(a.Model, b.Model))
                                 return c < 0;
                             if (a.Year != b.Year)
                                 return a.Year > b.Year;
                             if (const int c = compareText(a.BodyType, b.BodyType))
                                 return c < 0;
                             return compareText(a.TrimLevel, b.TrimLevel) < 0;
                         });
        groups_.push_back(std::move(group));
    }
    std::stable_sort(groups_.begin(), groups_.end(),
                     [](const Group& a, const Group& b) { return compareText(a.Make, b.Make) < 0; });
    vehicleCount_ = count;
    endResetModel();
}

void TMatchingVehiclesModel::Clear()
{
    beginResetModel();
    groups_.clear();
    vehicleCount_ = 0;
    endResetModel();
}

const TMatchingVehicle* TMatchingVehiclesModel::Vehicle(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return nullptr;
    const Group& group = groups_[size_t(index.internalId() - 1)];
    return &group.Vehicles[size_t(index.row())];
}

QModelIndex TMatchingVehiclesModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(groups_.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0)
        return {};
    const Group& group = groups_[size_t(parent.row())];
    return row < int(group.Vehicles.size()) ? createIndex(row, column, quintptr(parent.row() + 1)) : QModelIndex();
}

QModelIndex TMatchingVehiclesModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int TMatchingVehiclesModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(groups_.size());
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return int(groups_[size_t(parent.row())].Vehicles.size());
}

int TMatchingVehiclesModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant TMatchingVehiclesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == 0) {
        const Group& group = groups_[size_t(index.row())];
        if (role == IsGroupRole)
            return true;
        if (role == MakeRole)
            return group.Make;
        if (role == Qt::DisplayRole && index.column() == 0)
            return QStringLiteral("Make: %1").arg(group.Make);
        return {};
    }
    const TMatchingVehicle& vehicle = *Vehicle(index);
    if (role == IsGroupRole)
        return false;
    if (role == MakeRole)
        return vehicle.Make;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case ModelColumn:
        return vehicle.Model;
    case YearColumn:
        return vehicle.Year;
    case BodyTypeColumn:
        return vehicle.BodyType;
    case TrimLevelColumn:
        return vehicle.TrimLevel;
    default:
        return {};
    }
}

QVariant TMatchingVehiclesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ModelColumn:
        return QStringLiteral("Model");
    case YearColumn:
        return QStringLiteral("Year");
    case BodyTypeColumn:
        return QStringLiteral("Body Type");
    case TrimLevelColumn:
        return QStringLiteral("Trim Level");
    default:
        return {};
    }
}

Qt::ItemFlags TMatchingVehiclesModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- TVehicleGridView

TVehicleGridView::TVehicleGridView(QWidget* parent) : QTreeView(parent)
{
    setItemDelegate(new TVehicleRowDelegate(this));
    setUniformRowHeights(false);
    setRootIsDecorated(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);
    setSortingEnabled(false);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(true);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(false);
    header()->setStretchLastSection(true);
}

int TVehicleGridView::PreviewHeight() const
{
    return fontMetrics().height() + 2;
}

void TVehicleGridView::keyboardSearch(const QString& search)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastSearch_ > QApplication::keyboardInputInterval())
        searchText_.clear();
    lastSearch_ = now;
    searchText_ += search;
    QAbstractItemModel* source = model();
    if (!source || searchText_.isEmpty())
        return;
    // Every vehicle in shown order, starting at the current one.
    QModelIndexList vehicles;
    for (int g = 0; g < source->rowCount(); ++g) {
        const QModelIndex group = source->index(g, 0);
        for (int v = 0; v < source->rowCount(group); ++v)
            vehicles.append(source->index(v, TMatchingVehiclesModel::ModelColumn, group));
    }
    const QModelIndex current = currentIndex().siblingAtColumn(TMatchingVehiclesModel::ModelColumn);
    const int start = std::max<qsizetype>(0, vehicles.indexOf(current));
    for (int i = 0; i < vehicles.size(); ++i) {
        const QModelIndex candidate = vehicles[(start + i) % vehicles.size()];
        if (candidate.data().toString().startsWith(searchText_, Qt::CaseInsensitive)) {
            expand(candidate.parent());
            selectionModel()->setCurrentIndex(candidate,
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            scrollTo(candidate);
            return;
        }
    }
}

void TVehicleGridView::DrawGroupRow(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // The Office 11 group row: a pale band, its text bold, a line below.
    const QRect rect = option.rect;
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    painter->save();
    painter->fillRect(rect, selected ? palette().color(QPalette::Highlight) : QColor(221, 236, 254));
    const QRect branchRect(columnViewportPosition(header()->logicalIndex(0)), rect.top(), indentation(),
                           rect.height());
    drawBranches(painter, branchRect, index);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(selected ? palette().color(QPalette::HighlightedText) : QColor(0, 45, 150));
    const QRect text = rect.adjusted(branchRect.right() + 4 - rect.left(), 0, -4, -1);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
    painter->setPen(QColor(123, 164, 224));
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter->restore();
}

void TVehicleGridView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.parent().isValid()) {
        DrawGroupRow(painter, option, index);
        return;
    }
    const int preview = PreviewHeight();
    QStyleOptionViewItem cells = option;
    cells.rect.setHeight(option.rect.height() - preview);
    QTreeView::drawRow(painter, cells, index);

    // The preview line: the trim level under the data cells, indented 2 on
    // both sides, starting where the first column's text starts.
    const QRect row = option.rect;
    const int left = columnViewportPosition(header()->logicalIndex(0)) + indentation() * 2;
    const QRect previewRect(left, cells.rect.bottom() + 1, row.right() - left + 1, preview);
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    painter->save();
    // The selection covers the preview from the row's left edge, as it
    // covers the data cells and their indentation.
    if (selected)
        painter->fillRect(QRect(row.left(), previewRect.top(), row.width(), preview),
                          palette().brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
    painter->setPen(selected ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::WindowText));
    painter->setFont(font());
    const QString trim = index.sibling(index.row(), TMatchingVehiclesModel::TrimLevelColumn).data().toString();
    painter->drawText(previewRect.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                      painter->fontMetrics().elidedText(trim, Qt::ElideRight, previewRect.width() - 4));

    // Thin separators in the button-shadow colour: along the right edge of
    // the last column and of the preview, and under the preview line.
    painter->setPen(palette().color(QPalette::Dark));
    int lastColumn = -1;
    for (int visual = header()->count() - 1; visual >= 0; --visual) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical)) {
            lastColumn = logical;
            break;
        }
    }
    if (lastColumn >= 0) {
        const int right = columnViewportPosition(lastColumn) + columnWidth(lastColumn) - 1;
        painter->drawLine(right, row.top(), right, row.bottom());
    }
    painter->drawLine(left, row.bottom(), row.right(), row.bottom());
    painter->restore();
}

// ---- TMatchingVehiclesPane

TMatchingVehiclesPane::TMatchingVehiclesPane(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    model_ = new TMatchingVehiclesModel(this);
    VehicleGrid_ = new TVehicleGridView(this);
    VehicleGrid_->setObjectName(QStringLiteral("VehicleGrid"));
    VehicleGrid_->setModel(model_);
    VehicleGrid_->setColumnHidden(TMatchingVehiclesModel::TrimLevelColumn, true);
    VehicleGrid_->header()->resizeSection(TMatchingVehiclesModel::ModelColumn, 180);
    VehicleGrid_->header()->resizeSection(TMatchingVehiclesModel::YearColumn, 60);
    CountPanel_ = new QLabel(QStringLiteral("0 Vehicles"), this);
    CountPanel_->setObjectName(QStringLiteral("CountPanel"));
    CountPanel_->setFrameShape(QFrame::StyledPanel);
    CountPanel_->setFrameShadow(QFrame::Sunken);
    CountPanel_->setAlignment(Qt::AlignCenter);
    CountPanel_->setMargin(3);
    layout->addWidget(VehicleGrid_, 1);
    layout->addWidget(CountPanel_);
    connect(model_, &QAbstractItemModel::modelReset, this, &TMatchingVehiclesPane::VehicleViewDataControllerDataChanged);
}

bool TMatchingVehiclesPane::ShowVehicles(const zrVehicle2Array* vehicles)
{
    if (!vehicles)
        return false;
    model_->SetVehicles(*vehicles);
    VehicleGrid_->expandAll();
    TApplicationData::FocusFirstRecord(*VehicleGrid_);
    return true;
}

void TMatchingVehiclesPane::VehicleViewDataControllerDataChanged()
{
    CountPanel_->setText(VehicleCountText(model_->VehicleCount()));
}
