/*
 * Shows a text modally with the icon of its kind, in a plain message box or, when the text needs
 * more than two thirds of the screen's height, in a dialog that scrolls. ShowMessage chooses the
 * parent, lifts the wait cursor through TWaitSuspension, measures the text and then picks one of
 * the two. Either way it returns only once the user has closed the window, and the wait cursor
 * comes back after that.
 */
#include "MessageBoxes.h"

#include "util/SystemFuncs.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

bool tallerThanScreen(const QString& text, QWidget* parent)
{
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    // About the width a message box wraps its text at.
    const QFontMetrics metrics(parent ? parent->font() : QApplication::font());
    // The huge height is only a bound that keeps the text from being limited; the width of 500
    // makes it wrap. With 1080 pixels available the limit is 720, and a text of exactly 720 still
    // gets the plain box.
    const QRect needed = metrics.boundingRect(QRect(0, 0, 500, 1 << 24), Qt::TextWordWrap, text);
    return needed.height() > screen->availableGeometry().height() * 2 / 3;
}

void showScrolling(QMessageBox::Icon icon, const QString& text, QWidget* parent)
{
    // A text of thousands of lines (a run naming every row it skipped) would
    // make a box taller than the screen, its OK button out of reach: the
    // same text, scrolling.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ScrollingMessage"));
    dialog.setWindowTitle(QGuiApplication::applicationDisplayName());
    auto* picture = new QLabel(&dialog);
    const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    switch (icon) {
    case QMessageBox::Warning: pixmap = QStyle::SP_MessageBoxWarning; break;
    case QMessageBox::Critical: pixmap = QStyle::SP_MessageBoxCritical; break;
    case QMessageBox::Question: pixmap = QStyle::SP_MessageBoxQuestion; break;
    default: break;
    }
    if (icon != QMessageBox::NoIcon)
        picture->setPixmap(dialog.style()->standardIcon(pixmap, nullptr, &dialog).pixmap(side, side));
    picture->setAlignment(Qt::AlignTop);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* area = new QScrollArea(&dialog);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The label takes the width of the area and wraps there, growing downwards only, which is why
    // no horizontal bar is needed.
    area->setWidgetResizable(true);
    // The area becomes the owner of the label, which was created without a parent.
    area->setWidget(label);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(picture);
    row->addWidget(area, 1);
    auto* column = new QVBoxLayout(&dialog);
    column->addLayout(row, 1);
    column->addWidget(buttons);
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    // A screen with 1920x1080 available gives a dialog of 600x720; one narrower than 600 limits
    // the width to its own.
    dialog.resize(std::min(600, room.width()), room.height() * 2 / 3);
    dialog.exec();
}

} // namespace

TWaitSuspension::TWaitSuspension()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // The shape is read before the loop below, since restoring the cursor invalidates the pointer.
    // An override of another shape is left alone.
    waiting_ = cursor && cursor->shape() == Qt::WaitCursor;
    if (!waiting_)
        return;
    // Override cursors form a stack, so each level has to be popped; a single one left would still
    // cover the normal cursor.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

TWaitSuspension::~TWaitSuspension()
{
    // With the cursor back at the default, BeginWait starts counting afresh.
    if (waiting_)
        BeginWait();
}

void TMessageBoxes::ShowMessage(TMessageKind kind, const QString& text)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (kind) {
    case TMessageKind::Information:
        icon = QMessageBox::Information;
        break;
    case TMessageKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case TMessageKind::Error:
        icon = QMessageBox::Critical;
        break;
    case TMessageKind::Confirmation:
        icon = QMessageBox::Question;
        break;
    }
    // Without a given parent the active modal dialog comes before the active window, because it is
    // the one taking input. If neither exists, the box opens without a parent.
    QWidget* parent = parent_ ? parent_ : QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    // Has to be a named object: it lives until the function returns, after the box is closed. An
    // unnamed temporary would bring the wait cursor back at once.
    const TWaitSuspension noWaitCursor;
    if (tallerThanScreen(text, parent)) {
        showScrolling(icon, text, parent);
        return;
    }
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.exec();
}
