/*
 * Connects the specification list, its edit field and its four buttons to a list model that holds
 * the lines. A click reads the selected row, calls the matching model operation and passes the row
 * it returns to Select. That last step is needed because a move resets the model, and a reset
 * drops the view's selection. The lines and the modified flag live in the model, so nothing here
 * has to be copied back before the caller reads them.
 */
#include "ProductSpecsFrame.h"

#include "ui_ProductSpecsFrame.h"

#include "EditorIcons.h"
#include "EditorMessageBoxes.h"
#include "ProductSpecsModel.h"

#include "util/StorableText.h"

#include "zrCommon_Intf.h"

TProductSpecsFrame::TProductSpecsFrame(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TProductSpecsFrame>()), model_(new TProductSpecsModel(this)),
      ownBoxes_(std::make_unique<TEditorMessageBoxes>(this)), boxes_(ownBoxes_.get())
{
    ui_->setupUi(this);
    ui_->ProductSpecsListbox->setModel(model_);
    ui_->AddSpecButton->setIcon(EditorIcon(TEditorGlyph::Add));
    ui_->RemoveSpecButton->setIcon(EditorIcon(TEditorGlyph::Remove));
    ui_->MoveUpButton->setIcon(EditorIcon(TEditorGlyph::MoveUp));
    ui_->MoveDownButton->setIcon(EditorIcon(TEditorGlyph::MoveDown));
    connect(ui_->AddSpecButton, &QToolButton::clicked, this, &TProductSpecsFrame::AddSpecButtonClick);
    connect(ui_->RemoveSpecButton, &QToolButton::clicked, this, &TProductSpecsFrame::RemoveSpecButtonClick);
    connect(ui_->MoveUpButton, &QToolButton::clicked, this, &TProductSpecsFrame::MoveUpButtonClick);
    connect(ui_->MoveDownButton, &QToolButton::clicked, this, &TProductSpecsFrame::MoveDownButtonClick);
}

TProductSpecsFrame::~TProductSpecsFrame() = default;

void TProductSpecsFrame::LoadSpecs(const zrProductSpecArray& source)
{
    model_->LoadSpecs(source);
    // An empty list has no row to select, so -1 goes to Select, which then clears the selection.
    Select(model_->SelectIndex() < model_->rowCount() ? model_->SelectIndex() : -1);
}

const zrProductSpecArray& TProductSpecsFrame::Specs() const
{
    return model_->Specs();
}

bool TProductSpecsFrame::Modified() const
{
    return model_->Modified();
}

void TProductSpecsFrame::SetModified(bool value)
{
    model_->SetModified(value);
}

int TProductSpecsFrame::SelectedIndex() const
{
    // Reads the selection, not the current index: a row can be current without being selected, and
    // the buttons act on selected lines.
    const QModelIndexList selected = ui_->ProductSpecsListbox->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TProductSpecsFrame::Select(int row)
{
    QItemSelectionModel* selection = ui_->ProductSpecsListbox->selectionModel();
    if (row < 0 || row >= model_->rowCount()) {
        // Clears the current index along with the selection, so SelectedIndex gives -1 afterwards.
        selection->clear();
        return;
    }
    const QModelIndex index = model_->index(row);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    ui_->ProductSpecsListbox->scrollTo(index);
}

void TProductSpecsFrame::SetMessageBoxes(IEditorMessageBoxes* boxes)
{
    // A box set passed in is not owned and must outlive its use here; null goes back to the
    // frame's own.
    boxes_ = boxes ? boxes : ownBoxes_.get();
}

void TProductSpecsFrame::AddSpecButtonClick()
{
    // A line the catalogue would store with "?" in it stays in the box to
    // be mended.
    if (const QString unstorable = UnstorableCharacters(ui_->SpecEdit->text()); !unstorable.isEmpty()) {
        boxes_->ShowMessage(TMessageKind::Warning, UnstorableTextMessage(QStringLiteral("specification"), unstorable));
        ui_->SpecEdit->setFocus();
        return;
    }
    // The selection stays where it was.
    if (model_->AddSpec(ui_->SpecEdit->text()))
        ui_->SpecEdit->clear();
}

void TProductSpecsFrame::RemoveSpecButtonClick()
{
    const int selected = SelectedIndex();
    if (selected < 0)
        return;
    // RemoveSpec gives -1 once the list is empty, which clears the selection.
    Select(model_->RemoveSpec(selected));
}

void TProductSpecsFrame::MoveUpButtonClick()
{
    const int selected = SelectedIndex();
    // Covers both no selection (-1) and the first line (0), which has nothing above it.
    if (selected < 1)
        return;
    Select(model_->MoveUp(selected));
}

void TProductSpecsFrame::MoveDownButtonClick()
{
    const int selected = SelectedIndex();
    if (selected < 0 || selected >= model_->rowCount() - 1)
        return;
    Select(model_->MoveDown(selected));
}
