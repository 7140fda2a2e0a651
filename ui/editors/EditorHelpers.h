#pragma once

class QAbstractButton;
class QAction;
class QWidget;

// The button takes the action's enabled state and hint, and a click runs
// the action when it is enabled.
void BindButton(QAbstractButton* button, QAction* action);

// Puts the window in the middle of the screen it is on (else the primary).
void CenterOnScreen(QWidget* window);
