#pragma once

#include <QString>

class QWidget;

enum class TMessageKind { Information, Warning, Error, Confirmation };

// The message boxes that logic shows, behind an interface so that a
// test can answer them.
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // The text with the kind's icon and an OK button; returns when closed.
    virtual void ShowMessage(TMessageKind kind, const QString& text) = 0;
};

// While it lives, a wait cursor of the caller gives way to the normal one,
// so that a box or dialog the user must answer looks answerable; it comes
// back afterwards (the caller's EndWait then ends it).
class TWaitSuspension {
public:
    TWaitSuspension();
    ~TWaitSuspension();
    TWaitSuspension(const TWaitSuspension&) = delete;
    TWaitSuspension& operator=(const TWaitSuspension&) = delete;

private:
    bool waiting_ = false;
};

// Modal message boxes over the active window (or the given parent), titled
// with the application's display name, without the wait cursor.
class TMessageBoxes : public IMessageBoxes {
public:
    explicit TMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void ShowMessage(TMessageKind kind, const QString& text) override;

private:
    QWidget* parent_;
};
