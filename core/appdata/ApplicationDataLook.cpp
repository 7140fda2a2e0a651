// The application data module's shared look and grid helpers.
#include "appdata/ApplicationData.h"

#include "util/SystemFuncs.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QUrl>

namespace {

bool canExpandOrCollapseBelow(const QTreeView& view, const QAbstractItemModel& model, const QModelIndex& parent,
                              bool expand)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (!model.hasChildren(index))
            continue;
        const bool expanded = view.isExpanded(index);
        if (expanded != expand)
            return true;
        // Rows below a collapsed group are not shown.
        if (expanded && canExpandOrCollapseBelow(view, model, index, expand))
            return true;
    }
    return false;
}

} // namespace

QColor TApplicationData::GetLinkColor() const
{
    // Qt styles always draw themed, so only the look decides.
    if (lookKind_ == appdata::LookKind::Office11)
        return QColor(0, 61, 178);
    return QColor(0, 0, 255);
}

void TApplicationData::ApplyGroupBoxStyle(QWidget& control) const
{
    // Qt paints every widget double-buffered already; what is left is the
    // frame: flat in the Office 11 look, the style's own otherwise. Pages of
    // tab and stacked widgets are their descendants too.
    const bool flat = lookKind_ == appdata::LookKind::Office11;
    for (QGroupBox* box : control.findChildren<QGroupBox*>())
        box->setFlat(flat);
}

void TApplicationData::FocusFirstRecord(QTreeView& view)
{
    QAbstractItemModel* model = view.model();
    if (!model || model->rowCount() == 0)
        return;
    QModelIndex index = model->index(0, 0);
    while (model->hasChildren(index) && model->rowCount(index) > 0) {
        view.expandRecursively(index);
        index = model->index(0, 0, index);
    }
    if (QItemSelectionModel* selection = view.selectionModel()) {
        selection->clearSelection();
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The first record is the first row shown but for its group rows, which
    // scrolling to the record itself would push off the top.
    view.scrollToTop();
    view.setFocus();
}

bool TApplicationData::CanExpandOrCollapse(const QTreeView& view, bool Expand)
{
    const QAbstractItemModel* model = view.model();
    return model && canExpandOrCollapseBelow(view, *model, view.rootIndex(), Expand);
}

void TApplicationData::BuildSupportMailBody(QString& body)
{
    const QStringList lines = {
        QString(),
        QString(),
        QStringLiteral("Sincerely,"),
        QString(),
        QStringLiteral("Your Name"),
        QStringLiteral("Your Company Name"),
        QStringLiteral("Your Address"),
        QStringLiteral("Your City") + QStringLiteral(", ") + QStringLiteral("State") + QStringLiteral(" ") +
            QStringLiteral("Postal Code"),
        QStringLiteral("Your Country"),
        QString(),
        QStringLiteral("Phone: ") + QStringLiteral("Your Phone Number"),
        QString(),
        QStringLiteral("Application: Corvantis (Draftwell Edition)"),
        QStringLiteral("Application Version: ") + QString::fromStdString(GetFileVersionText(GetAppFileName())),
    };
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    // A URL's own encoding: "&", "#" or "?" in a line must not end the body,
    // and a mail client shows no HTML entities.
    body = QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QFont TApplicationData::MeasureFont()
{
    QFont font(QStringLiteral("Arial"), 10);
    font.setBold(true);
    return font;
}

qreal TApplicationData::MeasureTextWidth(const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 0;
    return QFontMetricsF(MeasureFont()).horizontalAdvance(text);
}
