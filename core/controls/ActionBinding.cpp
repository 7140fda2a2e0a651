/*
 * Keeps a control in step with one action. The action's change signal and its dynamic property
 * events both end in Apply, which compares the action with the values last passed on, updates the
 * control and then calls the owner's handler.
 */
#include "ActionBinding.h"

#include <QAction>
#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QWidget>

TActionBinding::TActionBinding(QWidget* control, ChangeHandler onChange)
    : QObject(control), control_(control), onChange_(std::move(onChange))
{
}

void TActionBinding::SetAction(QAction* action, bool checkDefaults)
{
    if (action_ == action)
        return;
    // The old action must let go first, or its changes would still reach the control.
    if (action_) {
        action_->removeEventFilter(this);
        disconnect(action_, nullptr, this, nullptr);
    }
    action_ = action;
    if (!action_)
        return;
    connect(action_, &QAction::changed, this, [this] { Apply(false, false); });
    // Controls show the action's image index, a dynamic property.
    action_->installEventFilter(this);
    // A full pass, since the remembered values may stem from an earlier action.
    Apply(true, checkDefaults);
}

void TActionBinding::Trigger()
{
    if (action_ && action_->isEnabled())
        action_->trigger();
}

bool TActionBinding::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == action_ && event->type() == QEvent::DynamicPropertyChange)
        Apply(false, false);
    // Only observed; the action still handles the event itself.
    return false;
}

void TActionBinding::Apply(bool all, bool checkDefaults)
{
    if (!action_)
        return;
    if (all || action_->isEnabled() != enabled_) {
        enabled_ = action_->isEnabled();
        control_->setEnabled(enabled_);
    }
    if (all || action_->isVisible() != visible_) {
        visible_ = action_->isVisible();
        // A control without a parent would become a window of its own.
        if (!visible_)
            control_->hide();
        else if (control_->parentWidget())
            control_->show();
    }
    if (all || action_->toolTip() != toolTip_) {
        toolTip_ = action_->toolTip();
        control_->setToolTip(toolTip_);
    }
    // Called even when nothing above differed, because the change may concern the text or image.
    if (onChange_)
        onChange_(checkDefaults);
}
