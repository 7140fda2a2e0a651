/*
 * Runs the dialog in which the sizes of a product are edited and tried against the vehicle
 * service. Construction sets up the grid, gives the base class its widgets through Bind and loads
 * the size types that feed the pick lists. LoadSizes then fills the model, and both GetSizes and
 * QueryVehicles read the rows back from it, each into an array of its own.
 */
#include "ProductSizeForm.h"

#include "ui_ProductSizeForm.h"

#include "EditorData.h"
#include "EditorGrid.h"
#include "EditorIcons.h"
#include "MatchingVehicles.h"
#include "ProductSizeModel.h"

#include "controls/LookHelpers.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QHeaderView>

TProductSizeForm::TProductSizeForm(QWidget* parent, TEditorData* data)
    : TVehicleMatchEditor(data, parent), ui_(std::make_unique<Ui::TProductSizeForm>()),
      model_(new TProductSizeModel(this))
{
    ui_->setupUi(this);
    FormCreate();
}

// The Ui class and the size array are incomplete in the header, so the unique_ptr members can be
// destroyed only from here.
TProductSizeForm::~TProductSizeForm() = default;

void TProductSizeForm::FormCreate()
{
    SetVistaFonts(this);
    TEditorGridView* grid = ui_->SizeGrid;
    // The resize modes and widths below address header sections, which exist only once the model
    // is set.
    grid->setModel(model_);
    SetupGridTableView(grid, true);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 10);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setSortingEnabled(false);
    grid->horizontalHeader()->setSectionsMovable(false);
    grid->horizontalHeader()->setSectionsClickable(false);
    // Type and Value share the width; a narrow dialog needs no scroll bar.
    grid->horizontalHeader()->setStretchLastSection(false);
    grid->horizontalHeader()->setSectionResizeMode(TProductSizeModel::TypeColumn, QHeaderView::Stretch);
    grid->horizontalHeader()->setSectionResizeMode(TProductSizeModel::SizeColumn, QHeaderView::Stretch);
    grid->horizontalHeader()->resizeSection(TProductSizeModel::DepthColumn, 90);

    // The lambda asks the model for the types when the delegate calls it, so the list need not be
    // loaded yet at this point; LoadSizeTypes runs further down.
    grid->setItemDelegateForColumn(TProductSizeModel::TypeColumn,
                                   new TPickListDelegate([this](const QModelIndex&) { return model_->TypeItems(); },
                                                         grid));
    // The Value list follows the row's type each time its editor opens.
    grid->setItemDelegateForColumn(
        TProductSizeModel::SizeColumn,
        new TPickListDelegate([this](const QModelIndex& index) { return model_->ValueItemsForRow(index.row()); },
                              grid));
    // Depth may stay blank: the model keeps an empty optional for it, and FillSizes writes that as
    // 0.
    grid->setItemDelegateForColumn(TProductSizeModel::DepthColumn, new TOptionalNumberDelegate(0.5, 1.0, grid));

    ui_->PngBitBtn1->setIcon(EditorIcon(TEditorGlyph::Add));
    ui_->RemoveButton->setIcon(EditorIcon(TEditorGlyph::Remove));
    ui_->RefreshButton->setIcon(EditorIcon(TEditorGlyph::Refresh));
    ui_->SaveButton->setIcon(EditorIcon(TEditorGlyph::Save));
    ui_->CancelButton->setIcon(EditorIcon(TEditorGlyph::Cancel));
    ui_->Splitter->setStretchFactor(0, 2);
    ui_->Splitter->setStretchFactor(1, 3);

    Parts parts;
    parts.Grid = grid;
    parts.Model = model_;
    parts.Vehicles = ui_->VehiclePane;
    parts.AddButton = ui_->PngBitBtn1;
    parts.RemoveButton = ui_->RemoveButton;
    parts.RefreshButton = ui_->RefreshButton;
    parts.SaveButton = ui_->SaveButton;
    parts.CancelButton = ui_->CancelButton;
    parts.RemoveAction = ui_->RemoveAction;
    parts.SaveAction = ui_->SaveAction;
    parts.RefreshAction = ui_->RefreshAction;
    // Bind takes pointers to the widgets made by setupUi and to the model, so both must exist by
    // now.
    Bind(parts);
    LoadSizeTypes();
    // Comes last, so that the set-up above does not count as a user's edit.
    ClearModified();
}

// The model copies names and values into its own list, so it does not depend on the array
// afterwards.
void TProductSizeForm::LoadSizeTypes()
{
    model_->SetSizeTypes(Data().GetSizeTypes());
}

// The focus is set after the load because the model reset drops the current cell, and the modified
// state is cleared once both are done.
void TProductSizeForm::LoadSizes(const zrProductSizeArray& sizes)
{
    model_->LoadSizes(sizes);
    ui_->SizeGrid->FocusFirstRecord();
    ClearModified();
}

// The array is created on the first call and refilled on each later one, so elements taken from an
// earlier result do not survive the next call.
const zrProductSizeArray& TProductSizeForm::GetSizes()
{
    if (!ResultSizes)
        ResultSizes = std::make_unique<zrProductSizeArray>();
    model_->FillSizes(*ResultSizes);
    return *ResultSizes;
}

// Works on a local array, so a refresh does not disturb what GetSizes returned; it sends the
// current rows, including edits not yet saved.
std::unique_ptr<zrVehicle2Array> TProductSizeForm::QueryVehicles()
{
    zrProductSizeArray sizes;
    model_->FillSizes(sizes);
    return GetVehiclesByProductSizes(Data().GetRemoteContext(), sizes);
}
