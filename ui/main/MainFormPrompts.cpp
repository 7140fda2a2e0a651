/*
 * Puts questions and file dialogs over one parent widget and turns each answer into a plain value.
 * Questions and file dialogs wait for the user and hold a TWaitSuspension while they are open;
 * messages go to TMessageBoxes and links to the desktop.
 */
#include "MainFormPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace {

QString title()
{
    return QApplication::applicationDisplayName();
}

} // namespace

void TMainFormPrompts::ShowMessage(TMessageKind kind, const QString& text)
{
    TMessageBoxes(parent_).ShowMessage(kind, text);
}

TYesNoCancel TMainFormPrompts::AskYesNoCancel(const QString& text)
{
    TWaitSuspension normalCursor;
    QMessageBox box(QMessageBox::Question, title(), text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent_);
    // Enter answers Yes, while Escape or closing the box arrives as Cancel and ends in the default
    // branch below.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes: return TYesNoCancel::Yes;
    case QMessageBox::No: return TYesNoCancel::No;
    default: return TYesNoCancel::Cancel;
    }
}

bool TMainFormPrompts::AskYesNo(const QString& text)
{
    TWaitSuspension normalCursor;
    QMessageBox box(QMessageBox::Question, title(), text, QMessageBox::Yes | QMessageBox::No, parent_);
    // Enter and Escape both answer No, so only a deliberate Yes confirms.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString TMainFormPrompts::GetSaveFileName(const QString& caption, const QString& filter, const QString& proposed)
{
    TWaitSuspension normalCursor;
    // Qt takes the start path before the filter, the reverse of this method's order. A proposed
    // path with a file name also fills in the name.
    return QFileDialog::getSaveFileName(parent_, caption, proposed, filter);
}

QString TMainFormPrompts::GetOpenFileName(const QString& caption, const QString& filter, const QString& folder)
{
    TWaitSuspension normalCursor;
    return QFileDialog::getOpenFileName(parent_, caption, folder, filter);
}

bool TMainFormPrompts::OpenUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
