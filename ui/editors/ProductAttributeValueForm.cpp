/*
 * Runs the dialog in which product attribute values are edited row by row and tried against the
 * vehicle service. The constructor builds the widgets, joins them to the model and hands both to
 * the base class through Bind. LoadValues then fills the model, and GetValues writes its rows into
 * an array the form owns. The attribute of a row comes from a second dialog, run through
 * runBrowser_, while QueryVehicles sends the rows as they stand at that moment.
 */
#include "ProductAttributeValueForm.h"

#include "ui_ProductAttributeValueForm.h"

#include "EditorData.h"
#include "EditorGrid.h"
#include "EditorIcons.h"
#include "EditorMessageBoxes.h"
#include "MatchingVehicles.h"
#include "ProductAttributeValueModel.h"

#include "attributes/AttributeStructure.h"
#include "controls/LookHelpers.h"

#include "zrCommon_Intf.h"

#include <QHeaderView>

#include <exception>

// The model is a child of the form, which deletes it. runBrowser_ starts as a plain exec();
// SetBrowserRunner can replace it, so the ellipsis handler also works without a modal window.
TProductAttributeValueForm::TProductAttributeValueForm(QWidget* parent, TEditorData* data)
    : TVehicleMatchEditor(data, parent), ui_(std::make_unique<Ui::TProductAttributeValueForm>()),
      model_(new TProductAttributeValueModel(this)),
      runBrowser_([](TAttributeBrowseForm& browser) { return browser.exec(); })
{
    ui_->setupUi(this);
    FormCreate();
}

// Defaulted here because the header only declares the Ui class and the value array, and unique_ptr
// needs the complete types to delete them.
TProductAttributeValueForm::~TProductAttributeValueForm() = default;

void TProductAttributeValueForm::FormCreate()
{
    SetVistaFonts(this);
    TEditorGridView* grid = ui_->AttributeValueGrid;
    // Must precede the column calls below: the header has no sections to hide or size until the
    // grid has a model.
    grid->setModel(model_);
    SetupGridTableView(grid, true);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 10);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setSortingEnabled(false);
    grid->setColumnHidden(TProductAttributeValueModel::AttributeIdColumn, true);
    QHeaderView* header = grid->horizontalHeader();
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(TProductAttributeValueModel::AttributeColumn, QHeaderView::Stretch);
    header->resizeSection(TProductAttributeValueModel::ValueColumn, 130);
    header->resizeSection(TProductAttributeValueModel::AnyValueColumn, 70);

    auto* attributeDelegate = new TEllipsisDelegate(grid);
    connect(attributeDelegate, &TEllipsisDelegate::ButtonClicked, this,
            &TProductAttributeValueForm::AttributeColumnPropertiesButtonClick);
    // A view does not take ownership of its delegates; the grid, passed as their parent, deletes
    // them.
    grid->setItemDelegateForColumn(TProductAttributeValueModel::AttributeColumn, attributeDelegate);
    grid->setItemDelegateForColumn(TProductAttributeValueModel::AnyValueColumn, new TCenteredCheckDelegate(grid));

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
    Bind(parts);
    Data().LoadAttributeStructure();
    ClearModified();
}

// The lambda may hold a reference to the local because the model calls it during the load and does
// not store it. The first row is focused after the load, since a model reset drops the current
// cell.
void TProductAttributeValueForm::LoadValues(const zrProductAttributeValueArray& values)
{
    TEditorData& data = Data();
    model_->LoadValues(values, [&data](int32_t id) { return data.GetAttributePath(id); });
    ui_->AttributeValueGrid->FocusFirstRecord();
    ClearModified();
}

// Each call refills the same array from the current rows, so a reference from an earlier call
// shows the new contents, and its old elements are gone.
const zrProductAttributeValueArray& TProductAttributeValueForm::GetValues()
{
    if (!ResultValues)
        ResultValues = std::make_unique<zrProductAttributeValueArray>();
    model_->FillValues(*ResultValues);
    return *ResultValues;
}

void TProductAttributeValueForm::AttributeColumnPropertiesButtonClick(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return;
    // The row is followed through the browser's own event loop.
    const QPersistentModelIndex row(model_->index(index.row(), TProductAttributeValueModel::AttributeColumn));
    const attributes::TzrAttribute* chosen = nullptr;
    try {
        TAttributeBrowseForm browser(this, &Data());
        // A new row has no id yet, and an id may be absent from the structure; in both cases the
        // browser opens without a preselection.
        if (const auto& id = model_->Rows()[size_t(row.row())].AttributeId) {
            if (const attributes::TzrAttribute* current =
                    Data().GetAttributeStructure().Categories().FindAttribute(*id))
                browser.SelectAttribute(*current);
        }
        if (runBrowser_(browser) != QDialog::Accepted)
            return;
        chosen = browser.GetSelectedAttribute();
        // Rows may have gone while the browser was open. If row 1 was removed, a click on row 3
        // now lands in row 2, which row.row() reports; if the clicked row itself was removed, the
        // index is invalid and the choice is dropped.
        if (!chosen || !row.isValid())
            return;
        model_->SetAttribute(row.row(), chosen->AttributeId(), Data().GetAttributePath(chosen->AttributeId()));
    } catch (const std::exception& error) {
        // Loading the attribute structure failed: the row stays as it was.
        MessageBoxes().ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
    }
}

// Fills a local array, not ResultValues, so a preview leaves the array handed out by GetValues
// untouched.
std::unique_ptr<zrVehicle2Array> TProductAttributeValueForm::QueryVehicles()
{
    zrProductAttributeValueArray values;
    model_->FillValues(values);
    return GetVehiclesByProductAttributeValues(Data().GetRemoteContext(), values);
}
