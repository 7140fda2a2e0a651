#include "MessageBoxes.h"

#include "util/SystemFuncs.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>

TWaitSuspension::TWaitSuspension()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    waiting_ = cursor && cursor->shape() == Qt::WaitCursor;
    if (!waiting_)
        return;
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
    QWidget* parent = parent_ ? parent_ : QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    const TWaitSuspension noWaitCursor;
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.exec();
}
