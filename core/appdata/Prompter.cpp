/*
 * Turns each prompt into a modal message box and its answer into a plain result. The four public
 * methods differ only in icon, buttons and defaults; show() builds the box, blocks until it is
 * answered and returns the button. A cursor guard in show() outlives the box, so callers may
 * prompt in the middle of work that displays a wait cursor.
 */
#include "appdata/Prompter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

namespace appdata {

namespace {

// Shows the normal cursor for as long as it lives.
class NormalCursor {
public:
    NormalCursor()
    {
        if (QGuiApplication::overrideCursor()) {
            QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
            pushed_ = true;
        }
    }
    ~NormalCursor()
    {
        // Override cursors form a stack, so only the entry pushed here may be popped; an unmatched
        // pop would take the caller's wait cursor away.
        if (pushed_)
            QGuiApplication::restoreOverrideCursor();
    }
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

private:
    bool pushed_ = false;
};

QMessageBox::StandardButton show(QMessageBox::Icon icon, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                 QMessageBox::StandardButton escapeButton)
{
    NormalCursor cursor;
    QMessageBox box(icon, title, text, buttons, QApplication::activeWindow());
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(escapeButton);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

MessageBoxPrompter::MessageBoxPrompter(QString title) : title_(std::move(title))
{
    // Looked up once, here: a display name set later does not reach this prompter.
    if (title_.isEmpty())
        title_ = QGuiApplication::applicationDisplayName();
}

bool MessageBoxPrompter::Question(const QString& text)
{
    // Enter answers Yes, while Escape or closing the box answers No.
    return show(QMessageBox::Question, title_, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                QMessageBox::No) ==
           QMessageBox::Yes;
}

void MessageBoxPrompter::Error(const QString& text)
{
    show(QMessageBox::Critical, title_, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageBoxPrompter::Information(const QString& text)
{
    show(QMessageBox::Information, title_, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageBoxPrompter::AbortRetry(const QString& text)
{
    // Closing the box counts as Abort, never as a silent retry.
    return show(QMessageBox::Information, title_, text, QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Retry,
                QMessageBox::Abort) ==
           QMessageBox::Retry;
}

} // namespace appdata
