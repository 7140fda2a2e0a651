/*
 * Shows messages through a shared box object and asks Yes/No questions in a modal box of its own.
 */
#include "EditorMessageBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

void TEditorMessageBoxes::ShowMessage(TMessageKind kind, const QString& text)
{
    boxes_.ShowMessage(kind, text);
}

bool TEditorMessageBoxes::Confirm(const QString& text)
{
    QWidget* parent = parent_ ? parent_ : QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    const TWaitSuspension noWaitCursor;
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Enter takes the default Yes, while Escape or closing the box counts as No.
    return box.exec() == QMessageBox::Yes;
}
