#pragma once

#include "controls/MessageBoxes.h"

class QWidget;

// The editors' boxes: the house messages plus a Yes/No confirmation, so
// that a test can answer both.
class IEditorMessageBoxes : public IMessageBoxes {
public:
    // A confirmation with Yes and No; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
};

// Modal boxes over the given parent (else the active window).
class TEditorMessageBoxes : public IEditorMessageBoxes {
public:
    explicit TEditorMessageBoxes(QWidget* parent = nullptr) : parent_(parent), boxes_(parent) {}
    void ShowMessage(TMessageKind kind, const QString& text) override;
    bool Confirm(const QString& text) override;

private:
    QWidget* parent_;
    TMessageBoxes boxes_;
};
