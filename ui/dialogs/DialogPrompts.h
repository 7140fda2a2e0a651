#pragma once

#include "controls/MessageBoxes.h"

#include <QPointer>

class QWidget;

// The message boxes of the dialogs, reports and the update wizard: the
// house's messages plus the one question they ask, so that a test can
// answer both.
class IDialogPrompts : public IMessageBoxes {
public:
    // A confirmation with Yes and No; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
};

// Modal boxes over the given parent (else the active window), without the
// wait cursor while the user answers.
class TDialogPrompts : public IDialogPrompts {
public:
    explicit TDialogPrompts(QWidget* parent = nullptr);
    void ShowMessage(TMessageKind kind, const QString& text) override;
    bool Confirm(const QString& text) override;

private:
    QPointer<QWidget> parent_;
};
