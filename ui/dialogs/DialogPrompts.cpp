/*
 * Puts messages and a yes/no question on screen as modal boxes over the widget given at
 * construction, or over the active window when that widget is null or gone.
 */
#include "DialogPrompts.h"

#include <QApplication>
#include <QMessageBox>

TDialogPrompts::TDialogPrompts(QWidget* parent) : parent_(parent) {}

void TDialogPrompts::ShowMessage(TMessageKind kind, const QString& text)
{
    TMessageBoxes(parent_ ? parent_.data() : QApplication::activeWindow()).ShowMessage(kind, text);
}

bool TDialogPrompts::Confirm(const QString& text)
{
    const TWaitSuspension normalCursor;
    QWidget* parent = parent_ ? parent_.data() : QApplication::activeWindow();
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Closing the box without choosing Yes counts as No.
    return box.exec() == QMessageBox::Yes;
}
