/*
 * Wires a button's clicks to an action through a binding, and moves a window to the middle of a
 * screen's available area.
 */
#include "EditorHelpers.h"

#include "controls/ActionBinding.h"

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void BindButton(QAbstractButton* button, QAction* action)
{
    auto* binding = new TActionBinding(button, {});
    binding->SetAction(action, false);
    QObject::connect(button, &QAbstractButton::clicked, binding, [binding] { binding->Trigger(); });
}

void CenterOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes the title bar and borders, and move() places that same outer corner.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
