#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QWidget;

// Links a control to an action: the control takes the action's enabled
// state, visibility and tool tip when linked and whenever one of them
// changes (a control hidden by its form is not shown again because the
// action changed something else), a click triggers the action, and the
// link goes when the action is destroyed. The control's own reaction
// (picture, caption) comes through onChange.
class TActionBinding : public QObject {
public:
    // checkDefaults is true only for a link that keeps what the control
    // already has (see SetAction).
    using ChangeHandler = std::function<void(bool checkDefaults)>;

    TActionBinding(QWidget* control, ChangeHandler onChange);

    QAction* Action() const { return action_; }
    // With checkDefaults the control keeps the values it already has and
    // only takes the action's where its own are still unset.
    void SetAction(QAction* action, bool checkDefaults);
    // Triggers the action when there is one and it is enabled.
    void Trigger();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Apply(bool all, bool checkDefaults);

    QWidget* control_;
    ChangeHandler onChange_;
    QPointer<QAction> action_;
    bool enabled_ = true;
    bool visible_ = true;
    QString toolTip_;
};
