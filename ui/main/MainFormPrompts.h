#pragma once

#include "controls/MessageBoxes.h"

#include <QString>
#include <QUrl>

class QWidget;

// The answers of a Yes/No/Cancel question.
enum class TYesNoCancel { Yes, No, Cancel };

// Everything the main window asks the user or hands to the desktop, behind
// one interface so that a test can answer: messages, questions, the file
// dialogs and the opening of files, web pages and mail.
class IMainFormPrompts : public IMessageBoxes {
public:
    // A confirmation with Yes, No and Cancel; closing the box is Cancel.
    virtual TYesNoCancel AskYesNoCancel(const QString& text) = 0;
    // A confirmation with Yes and No; closing the box is No.
    virtual bool AskYesNo(const QString& text) = 0;
    // The file to write; empty when cancelled. The dialog asks before an
    // existing file is overwritten.
    virtual QString GetSaveFileName(const QString& title, const QString& filter, const QString& proposed) = 0;
    // An existing file to read; empty when cancelled.
    virtual QString GetOpenFileName(const QString& title, const QString& filter, const QString& folder) = 0;
    // Opens a file, a web page or a mailto link with the desktop's program.
    virtual bool OpenUrl(const QUrl& url) = 0;
};

// The real boxes and dialogs, over `parent`.
class TMainFormPrompts : public IMainFormPrompts {
public:
    explicit TMainFormPrompts(QWidget* parent) : parent_(parent) {}

    void ShowMessage(TMessageKind kind, const QString& text) override;
    TYesNoCancel AskYesNoCancel(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    QString GetSaveFileName(const QString& title, const QString& filter, const QString& proposed) override;
    QString GetOpenFileName(const QString& title, const QString& filter, const QString& folder) override;
    bool OpenUrl(const QUrl& url) override;

private:
    QWidget* parent_;
};
