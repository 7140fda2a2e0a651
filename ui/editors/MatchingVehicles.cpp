/*
 * Asks a remote service for the vehicles that fit given product sizes or attribute values, and
 * shows them in a grid with a count below it. Each query hands its caller an owned array;
 * ShowVehicles copies the entries into the model's own rows, which the grid then displays. When
 * the grid signals that its rows changed, the pane rewrites the count from what the filter leaves.
 */
#include "MatchingVehicles.h"

#include "appdata/ApplicationData.h"
#include "session/RemoteContext.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"
#include "zrVehicles_Intf.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

// ---- The remote query

std::unique_ptr<zrVehicle2Array> GetVehiclesByProductSizes(session::RemoteContext& context,
                                                           const zrProductSizeArray& sizes)
{
    // Held until the function returns, so it spans both the creation of the service and the call
    // itself.
    const session::WaitBracket wait(context);
    std::unique_ptr<IzrVehicleServices> service = CozrVehicleServices::Create(context.message(), context.channel());
    const std::string sessionId = context.sessionId();
    std::unique_ptr<zrVehicle2Array> vehicles;
    // The result comes back through the last argument and stays null if the call does not set it;
    // ShowVehicles accepts a null array.
    service->GetVehiclesByProductSizes(sessionId, &sizes, vehicles);
    return vehicles;
}

// Takes the same path as GetVehiclesByProductSizes, with attribute values as the criteria; a
// change to the session or wait handling belongs in both.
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

// Only 1 takes the singular: 0 gives "0 vehicles", 1 gives "1 vehicle".
QString VehicleCountText(int count)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("vehicle") : QStringLiteral("vehicles"));
}

// ---- TMatchingVehiclesModel

TMatchingVehicle TMatchingVehiclesModel::FromContract(const zrVehicle2& vehicle)
{
    TMatchingVehicle row;
    // The vehicle must carry a make, a model and a body type, because each is dereferenced here.
    row.Make = fromWire(vehicle.Make()->Make());
    row.Model = fromWire(vehicle.Model()->Model());
    row.Year = vehicle.Year();
    row.BodyType = fromWire(vehicle.BodyType()->BodyType());
    row.TrimLevel = fromWire(vehicle.Trim());
    // An empty trim becomes one space, so this field, which the pane also uses as the grid's
    // preview column, is never an empty string.
    if (row.TrimLevel.isEmpty())
        row.TrimLevel = QStringLiteral(" ");
    return row;
}

void TMatchingVehiclesModel::SetVehicles(const zrVehicle2Array& vehicles)
{
    // The rows are built before the reset begins, so an exception during conversion leaves the old
    // rows in place and the views out of a half-done reset. Null entries are skipped, so a row
    // number can be lower than the entry's index in the array.
    std::vector<TMatchingVehicle> rows;
    rows.reserve(size_t(vehicles.Count()));
    for (const zrVehicle2* vehicle : vehicles)
        if (vehicle)
            rows.push_back(FromContract(*vehicle));
    beginResetModel();
    vehicles_ = std::move(rows);
    endResetModel();
}

void TMatchingVehiclesModel::Clear()
{
    beginResetModel();
    vehicles_.clear();
    endResetModel();
}

// Gives null for a row outside the list, such as -1. The pointer refers into the model's storage
// and holds only until the next SetVehicles or Clear.
const TMatchingVehicle* TMatchingVehiclesModel::Vehicle(int row) const
{
    return row >= 0 && size_t(row) < vehicles_.size() ? &vehicles_[size_t(row)] : nullptr;
}

int TMatchingVehiclesModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: only the invisible root has rows, and a valid parent has none.
    return parent.isValid() ? 0 : int(vehicles_.size());
}

int TMatchingVehiclesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TMatchingVehiclesModel::data(const QModelIndex& index, int role) const
{
    const TMatchingVehicle* vehicle = index.isValid() ? Vehicle(index.row()) : nullptr;
    if (!vehicle || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    switch (index.column()) {
    case MakeColumn:
        return vehicle->Make;
    case ModelColumn:
        return vehicle->Model;
    case YearColumn:
        return vehicle->Year;
    case BodyTypeColumn:
        return vehicle->BodyType;
    case TrimLevelColumn:
        return vehicle->TrimLevel;
    default:
        return {};
    }
}

QVariant TMatchingVehiclesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case MakeColumn:
        return QStringLiteral("Make");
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

// ---- TMatchingVehiclesPane

TMatchingVehiclesPane::TMatchingVehiclesPane(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    model_ = new TMatchingVehiclesModel(this);
    VehicleGrid_ = new TGrid(this);
    VehicleGrid_->setObjectName(QStringLiteral("VehicleGrid"));
    VehicleGrid_->SetSourceModel(model_);
    // The grid's own options: the user may filter, sort and move columns;
    // there is no group-by box, the make is the only grouping column.
    TGridOptions options;
    options.Filtering = options.Sorting = options.ColumnMoving = true;
    VehicleGrid_->SetOptions(options);
    VehicleGrid_->SetGroupColumns({TMatchingVehiclesModel::MakeColumn});
    // The make stays a column of the model for grouping; only its header section is hidden.
    VehicleGrid_->View()->header()->setSectionHidden(TMatchingVehiclesModel::MakeColumn, true);
    // The keys apply in this order: for one model, 2020 comes before 2018, and body type then trim
    // level settle equal years.
    VehicleGrid_->SetSortKeys({{TMatchingVehiclesModel::ModelColumn, Qt::AscendingOrder},
                               {TMatchingVehiclesModel::YearColumn, Qt::DescendingOrder},
                               {TMatchingVehiclesModel::BodyTypeColumn, Qt::AscendingOrder},
                               {TMatchingVehiclesModel::TrimLevelColumn, Qt::AscendingOrder}});
    VehicleGrid_->SetPreviewColumn(TMatchingVehiclesModel::TrimLevelColumn);
    VehicleGrid_->SetFindColumn(TMatchingVehiclesModel::ModelColumn);
    TGridView* view = VehicleGrid_->View();
    view->SetPreviewColor(view->palette().color(QPalette::WindowText));
    view->SetRowLines(TGridView::RowLines::Separators);
    view->header()->setStretchLastSection(true);
    view->header()->resizeSection(TMatchingVehiclesModel::ModelColumn, 180);
    view->header()->resizeSection(TMatchingVehiclesModel::YearColumn, 60);
    CountPanel_ = new QLabel(QStringLiteral("0 Vehicles"), this);
    CountPanel_->setObjectName(QStringLiteral("CountPanel"));
    CountPanel_->setFrameShape(QFrame::StyledPanel);
    CountPanel_->setFrameShadow(QFrame::Sunken);
    CountPanel_->setAlignment(Qt::AlignCenter);
    CountPanel_->setMargin(3);
    // The stretch of 1 gives the grid all spare height, while the count label keeps its own.
    layout->addWidget(VehicleGrid_, 1);
    layout->addWidget(CountPanel_);
    // Connected last because the slot writes to CountPanel_, which must exist by then; signals
    // from the setup above do not reach it.
    connect(VehicleGrid_, &TGrid::RowsChanged, this, &TMatchingVehiclesPane::VehicleViewDataControllerDataChanged);
}

TMatchingVehiclesPane::~TMatchingVehiclesPane()
{
    // The grid goes first, before the model it shows, and tells this pane
    // nothing more on its way.
    disconnect(VehicleGrid_, nullptr, this, nullptr);
    // Left to QObject, the children would go in order of creation, the model before the grid.
    // Deleting the grid here also takes it off the child list, so it is not deleted twice.
    delete VehicleGrid_;
}

// Null means there is no result: the rows shown stay and the answer is false. An empty array is a
// result, so it empties the list and returns true.
bool TMatchingVehiclesPane::ShowVehicles(const zrVehicle2Array* vehicles)
{
    if (!vehicles)
        return false;
    model_->SetVehicles(*vehicles);
    // Expanding and focusing act on the rows just loaded, so both must follow SetVehicles.
    VehicleGrid_->ExpandAll();
    VehicleGrid_->FocusFirstRecord();
    return true;
}

// Sorting, filtering and grouping make grid positions differ from model rows, so the index is
// first mapped to its source row. A source row outside the model gives null.
const TMatchingVehicle* TMatchingVehiclesPane::VehicleAt(const QModelIndex& index) const
{
    return model_->Vehicle(VehicleGrid_->SourceRow(index));
}

void TMatchingVehiclesPane::VehicleViewDataControllerDataChanged()
{
    // Uses the grid's filtered count rather than the model's rowCount, so the label follows the
    // user's filter.
    CountPanel_->setText(VehicleCountText(VehicleGrid_->FilteredRecordCount()));
}
