/*
 * Keeps the catalogue's feature names in a list widget and in the ProductFeatures table side by
 * side. LoadFeatures fills the list from the table, and each item carries the id of its row, which
 * is how RemoveFeature finds the row to delete. AddFeature and RemoveFeature change the list and
 * the table together; ApplyUpdates hands the collected changes over for saving. The button, the
 * Return key and the remove link run through one wrapper that turns exceptions into messages,
 * while callers of the public methods get the exceptions themselves.
 */
#include "ProductFeaturesFrame.h"

#include "ui_ProductFeaturesFrame.h"
#include "util/WireText.h"

#include "datatables/DataAbstractData.h"
#include "util/StorableText.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// Item data: the feature's ProductFeatureId.
constexpr int FeatureIdRole = Qt::UserRole;

// The add button's glyph: a plus.
QIcon PlusIcon(const QPalette& palette)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.color(QPalette::ButtonText), 2.2));
    // Both strokes cross at (8, 8), the middle of the pixmap, and keep 3 pixels from each edge.
    painter.drawLine(QPointF(8, 3), QPointF(8, 13));
    painter.drawLine(QPointF(3, 8), QPointF(13, 8));
    return QIcon(pixmap);
}

// Listed in the order of the values grid's names: letter case aside, so
// that "alpha" does not land after "Zeta".
class TFeatureItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override
    {
        // Names equal but for letter case fall back to the exact comparison, so the order stays
        // definite: "Alpha" comes before "alpha", and both come before "Zeta".
        const int order = text().compare(other.text(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : text() < other.text();
    }
};

} // namespace

TProductFeaturesFrame::TProductFeaturesFrame(QWidget* parent)
    : QFrame(parent), ui_(std::make_unique<Ui::TProductFeaturesFrame>()),
      prompts_(std::make_shared<TFramePrompts>(this))
{
    // The child widgets exist from here on; the icon and the connections below need them.
    ui_->setupUi(this);
    setObjectName(QStringLiteral("ProductFeaturesFrame"));
    ui_->AddProductFeatureButton->setIcon(PlusIcon(palette()));
    // The dialog's own handlers: nothing may escape into the event loop.
    auto guarded = [this](void (TProductFeaturesFrame::*handler)()) {
        // The handler is captured by value, because the outer lambda's parameter is gone by the
        // time a signal arrives.
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                // The prompts are looked up when the error occurs, so a later SetPrompts also
                // applies to these connections.
                prompts_->ShowMessage(TMessageKind::Error, QString::fromLocal8Bit(e.what()));
            }
        };
    };
    connect(ui_->AddProductFeatureButton, &QToolButton::clicked, this,
            guarded(&TProductFeaturesFrame::AddProductFeatureButtonClick));
    connect(ui_->ProductFeatureTextEdit, &QLineEdit::returnPressed, this,
            guarded(&TProductFeaturesFrame::AddProductFeatureButtonClick));
    connect(ui_->RemoveProductFeatureLabel, &QLabel::linkActivated, this,
            guarded(&TProductFeaturesFrame::RemoveProductFeatureLabelClick));
    connect(ui_->ProductFeaturesListbox, &QListWidget::itemSelectionChanged, this,
            &TProductFeaturesFrame::ProductFeaturesListboxClick);
}

TProductFeaturesFrame::~TProductFeaturesFrame() = default;

QListWidget* TProductFeaturesFrame::ProductFeaturesListbox() const
{
    return ui_->ProductFeaturesListbox;
}

void TProductFeaturesFrame::SetPrompts(std::shared_ptr<IFramePrompts> prompts)
{
    // A null pointer brings back the standard prompts, so prompts_ is never null and Prompts() can
    // dereference it.
    prompts_ = prompts ? std::move(prompts) : std::make_shared<TFramePrompts>(this);
}

void TProductFeaturesFrame::LoadFeatures()
{
    TWaitCursor wait;
    QListWidget* list = ui_->ProductFeaturesListbox;
    // Painting is off while the items are added. The catch block turns it on again before passing
    // the exception on; otherwise the list would stay frozen after a failed load.
    list->setUpdatesEnabled(false);
    try {
        datatables::TDataAbstractData& data = FramesData();
        data.LoadProductFeatures();
        datatables::IzrProductFeatures& features = data.GetProductFeatures();
        for (features.first(); !features.eof(); features.next()) {
            auto* item = new TFeatureItem(fromWire(features.GetProductFeature()));
            // The id ties the item to its table row. The text could not do that, as it may be
            // listed with blanks that the table does not hold.
            item->setData(FeatureIdRole, features.GetProductFeatureId());
            list->addItem(item);
        }
    } catch (...) {
        list->setUpdatesEnabled(true);
        throw;
    }
    list->setUpdatesEnabled(true);
    if (list->count() > 0)
        list->setCurrentRow(0);
    UpdateRemoveLabel();
}

void TProductFeaturesFrame::AddFeature()
{
    const QString typed = ui_->ProductFeatureTextEdit->text();
    const QString name = typed.trimmed();
    QListWidget* list = ui_->ProductFeaturesListbox;
    if (const QString unstorable = UnstorableCharacters(name); !unstorable.isEmpty()) {
        prompts_->ShowMessage(TMessageKind::Warning, UnstorableTextMessage(QStringLiteral("feature name"), unstorable));
        return;
    }
    // One name per feature, whatever the letter case: the catalogue could
    // not tell "bluetooth" from "Bluetooth" apart.
    for (int i = 0; !name.isEmpty() && i < list->count(); ++i) {
        // Both sides are trimmed because an added item keeps its text as typed. With " GPS " in
        // the list, typing "gps" finds it and is turned down.
        if (list->item(i)->text().trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            prompts_->ShowMessage(TMessageKind::Warning,
                                  QStringLiteral("The feature \"%1\" already exists.").arg(list->item(i)->text().trimmed()));
            // The existing name is selected and the typed text marked, so the user sees the match
            // and can type over the entry.
            list->setCurrentRow(i);
            ui_->ProductFeatureTextEdit->selectAll();
            UpdateRemoveLabel();
            return;
        }
    }
    if (!name.isEmpty()) {
        auto* item = new TFeatureItem(typed);
        list->addItem(item);
        // Selected through the item and not through a row number, since a sorted list may place it
        // anywhere.
        list->setCurrentItem(item);
        datatables::IzrProductFeatures& features = FramesData().GetProductFeatures();
        features.append();
        features.SetProductFeature(toWire(name));
        features.post();
        // The row's provisional id, so that removing the name before it was
        // ever sent drops the pending row instead of nothing.
        item->setData(FeatureIdRole, features.GetProductFeatureId());
        ui_->ProductFeatureTextEdit->clear();
    }
    UpdateRemoveLabel();
}

void TProductFeaturesFrame::RemoveFeature()
{
    QListWidget* list = ui_->ProductFeaturesListbox;
    int index = list->currentRow();
    // A list can have a current item that is not selected. Both are required, in step with
    // UpdateRemoveLabel, which goes by the selection.
    if (index < 0 || !list->currentItem()->isSelected())
        return;
    if (prompts_->Confirm(QStringLiteral("Remove the selected feature?"))) {
        QListWidgetItem* item = list->currentItem();
        // The id is read before the item is deleted. Deleting a QListWidgetItem also takes it out
        // of its list, so the count below is already the new one.
        DeleteFeatureRow(item->data(FeatureIdRole).toInt());
        delete item;
    }
    // With three items and the last one removed, index 2 becomes min(2, 1) = 1. When the sole item
    // goes, the result is -1 and nothing is selected. After a refused question the index stays as
    // it was.
    index = std::min(index, list->count() - 1);
    if (index >= 0)
        list->setCurrentRow(index);
    UpdateRemoveLabel();
}

void TProductFeaturesFrame::DeleteFeatureRow(int Id)
{
    datatables::IzrProductFeatures& features = FramesData().GetProductFeatures();
    features.first();
    // The count taken before the loop is a second limit beside eof(), so the search makes at most
    // one step per row.
    const int count = features.recordCount();
    for (int i = 0; i < count && !features.eof(); ++i) {
        if (features.GetProductFeatureId() == Id) {
            features.remove();
            return;
        }
        features.next();
    }
}

void TProductFeaturesFrame::UpdateRemoveLabel()
{
    ui_->RemoveProductFeatureLabel->setEnabled(!ui_->ProductFeaturesListbox->selectedItems().isEmpty());
}

void TProductFeaturesFrame::ApplyUpdates()
{
    // An exception from saving passes through to the caller; the dialog's CloseButtonClick relies
    // on it to ask whether to close anyway.
    TWaitCursor wait;
    FramesData().SaveProductFeatures();
}

// Serves the add button and the Return key in the text field alike.
void TProductFeaturesFrame::AddProductFeatureButtonClick()
{
    AddFeature();
}

void TProductFeaturesFrame::RemoveProductFeatureLabelClick()
{
    RemoveFeature();
}

void TProductFeaturesFrame::ProductFeaturesListboxClick()
{
    UpdateRemoveLabel();
}
