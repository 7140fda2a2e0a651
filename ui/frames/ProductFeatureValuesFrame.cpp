#include "ProductFeatureValuesFrame.h"

#include "common/GridFuncs.h"
#include "common/ViewState.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "controls/LookHelpers.h"
#include "datatables/DataAbstractData.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

const QString AlreadyAssignedText = QStringLiteral("That feature is already assigned to the product.");

} // namespace

// The feature column's editor: a list of the known names only. Picking a
// name commits it, unless the frame refuses it; then the editor stays open.
class TFeatureNameDelegate : public QStyledItemDelegate {
public:
    explicit TFeatureNameDelegate(TProductFeaturesValues* frame) : QStyledItemDelegate(frame), frame_(frame) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("ProductFeatureEditor"));
        combo->setEditable(false);
        combo->addItems(frame_->featureNames_);
        connect(combo, &QComboBox::activated, this, [this, combo] {
            if (Accept(combo)) {
                auto* self = const_cast<TFeatureNameDelegate*>(this);
                emit self->commitData(combo);
                emit self->closeEditor(combo, QAbstractItemDelegate::NoHint);
            }
        });
        editor_ = combo;
        editedRow_ = QPersistentModelIndex(index);
        return combo;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->setCurrentIndex(combo->findText(index.data(Qt::EditRole).toString()));
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* combo = static_cast<QComboBox*>(editor);
        const QString text = combo->currentText();
        if (text.isEmpty() || text == index.data(Qt::EditRole).toString())
            return;
        if (Accept(combo))
            model->setData(index, text, Qt::EditRole);
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        if (editor == editor_)
            editor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    // The validation of a value being accepted, with its message.
    bool Accept(QComboBox* combo) const
    {
        QString error;
        const int row = frame_->ProductFeatureValuesGrid->SourceRow(editedRow_);
        if (frame_->ValidateFeature(combo->currentText(), row, error))
            return true;
        const QScopedValueRollback<bool> refusing(refusing_, true);
        frame_->ShowError(error);
        return false;
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The message box of a refusal takes the focus: that must neither
        // post the refused name nor close (and delete) the editor, which may
        // still be inside its own key handling.
        if (refusing_ && (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide))
            return false;
        // Enter on a refused name keeps the editor open, as picking one does.
        if (event->type() == QEvent::KeyPress && object == editor_) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && editedRow_.isValid()) {
                const QString text = editor_->currentText();
                if (!text.isEmpty() && text != editedRow_.data(Qt::EditRole).toString() && !Accept(editor_))
                    return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

    QComboBox* OpenEditor() const { return editor_; }

private:
    TProductFeaturesValues* frame_;
    mutable QComboBox* editor_ = nullptr;
    mutable QPersistentModelIndex editedRow_;
    mutable bool refusing_ = false;
};

TProductFeaturesValues::TProductFeaturesValues(QWidget* parent)
    : QFrame(parent), prompts_(std::make_shared<TFramePrompts>(this))
{
    setObjectName(QStringLiteral("ProductFeaturesValues"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ProductFeatureValuesGrid = new TDataGridView(this);
    ProductFeatureValuesGrid->setObjectName(QStringLiteral("ProductFeatureValuesGrid"));
    layout->addWidget(ProductFeatureValuesGrid);
    WatchViewState(*ProductFeatureValuesGrid->View(), this, [this] { emit StateChanged(); });

    TDataGridView* view = ProductFeatureValuesGrid;
    view->SetVisibleFields({QStringLiteral("ProductFeature"), QStringLiteral("value")});
    view->SetCaption(QStringLiteral("value"), QString());
    view->SetEditableFields({QStringLiteral("ProductFeature")});
    view->SetColumnWidth(QStringLiteral("value"), 4);
    view->SetStretchField(QStringLiteral("ProductFeature"));
    SetupGridTableView(view, true);
    view->View()->setSelectionMode(QAbstractItemView::SingleSelection);
    featureDelegate_ = new TFeatureNameDelegate(this);
    // The delegate for the feature column is set once the table gives it a column.
    connect(&view->Records(), &QAbstractItemModel::modelReset, this, [this] {
        const int column = ProductFeatureValuesGrid->Records().ColumnOf("ProductFeature");
        if (column >= 0 && ProductFeatureValuesGrid->View()->itemDelegateForColumn(column) != featureDelegate_)
            ProductFeatureValuesGrid->View()->setItemDelegateForColumn(column, featureDelegate_);
    });
    connect(featureDelegate_, &QAbstractItemDelegate::closeEditor, this, &TProductFeaturesValues::EditorClosed,
            Qt::QueuedConnection);
    connect(&view->Records(), &TDataTableModel::EditFailed, this, &TProductFeaturesValues::ShowError);
    connect(view, &TDataGridView::MoveFailed, this, &TProductFeaturesValues::ShowError);
}

TProductFeaturesValues::~TProductFeaturesValues()
{
    // The grid and its model outlive this object while the widget tree is
    // torn down; their last signals must not reach it.
    disconnect(ProductFeatureValuesGrid, nullptr, this, nullptr);
    disconnect(&ProductFeatureValuesGrid->Records(), nullptr, this, nullptr);
    disconnect(featureDelegate_, nullptr, this, nullptr);
    UnwatchViewState(*ProductFeatureValuesGrid->View(), this);
}

void TProductFeaturesValues::SetPrompts(std::shared_ptr<IFramePrompts> prompts)
{
    prompts_ = prompts ? std::move(prompts) : std::make_shared<TFramePrompts>(this);
}

void TProductFeaturesValues::ShowError(const QString& text)
{
    prompts_->ShowMessage(TMessageKind::Error, text);
}

void TProductFeaturesValues::BindData()
{
    {
        TWaitCursor wait;
        TDataGridView* view = ProductFeatureValuesGrid;
        view->setUpdatesEnabled(false);
        view->SetTable(&FramesData().ProductFeatureValuesTable);
        view->setUpdatesEnabled(true);
        TApplicationData::FocusFirstRecord(*view->View());
    }
    LoadFeatureList();
}

void TProductFeaturesValues::LoadFeatureList()
{
    if (QComboBox* editor = featureDelegate_->OpenEditor()) {
        QString error;
        if (!ProductFeatureColumnPropertiesValidate(editor->currentText(), error))
            return;
        ProductFeatureValuesGrid->setFocus();
        emit featureDelegate_->commitData(editor);
        emit featureDelegate_->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    featureNames_.clear();
    datatables::TDataAbstractData& data = FramesData();
    data.LoadProductFeatures();
    datatables::IzrProductFeatures& features = data.GetProductFeatures();
    for (features.first(); !features.eof(); features.next())
        featureNames_.append(fromWire(features.GetProductFeature()));
    featureNames_.sort(Qt::CaseInsensitive);
    featureNames_.removeDuplicates();
}

void TProductFeaturesValues::AddFeature()
{
    TDataGridView* view = ProductFeatureValuesGrid;
    SetupGridTableView(view, true);
    FramesData().GetProductFeatureValues().append();
    const int column = view->Records().ColumnOf("ProductFeature");
    const QModelIndex index = view->IndexOfSourceRow(view->Records().CurrentRow(), column);
    if (!index.isValid())
        return;
    view->View()->setFocus();
    view->View()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    view->View()->edit(index);
}

void TProductFeaturesValues::RemoveFeature()
{
    const int recId = ProductFeatureValuesGrid->FocusedRecId();
    data::DataTable* table = ProductFeatureValuesGrid->Table();
    if (recId == 0 || !table || !table->active())
        return;
    // A row still being added is dropped with its editor.
    if (table->state() == data::TableState::Insert && table->recId() == recId) {
        table->cancel();
        return;
    }
    if (table->gotoRecId(recId))
        table->remove();
}

bool TProductFeaturesValues::HasFocusedRecord() const
{
    return ProductFeatureValuesGrid->FocusedRecId() != 0;
}

bool TProductFeaturesValues::ProductFeatureColumnPropertiesValidate(const QString& text, QString& errorText) const
{
    return ValidateFeature(text, ProductFeatureValuesGrid->FocusedRecordIndex(), errorText);
}

bool TProductFeaturesValues::ValidateFeature(const QString& text, int editedRow, QString& errorText) const
{
    const TDataTableModel& records = ProductFeatureValuesGrid->Records();
    const int column = records.ColumnOf("ProductFeature");
    for (int row = 0; row < records.rowCount(); ++row) {
        if (row == editedRow)
            continue;
        if (records.index(row, column).data(Qt::EditRole).toString().compare(text, Qt::CaseInsensitive) == 0) {
            errorText = AlreadyAssignedText;
            return false;
        }
    }
    return true;
}

void TProductFeaturesValues::EditorClosed()
{
    // A new row left without a feature is dropped: it could never be posted.
    data::DataTable* table = ProductFeatureValuesGrid->Table();
    if (featureDelegate_->OpenEditor() || !table || table->state() != data::TableState::Insert)
        return;
    try {
        table->cancel();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
}
