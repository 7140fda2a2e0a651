#pragma once

class QAction;
class QWidget;

// What other windows need of the main window. The main window registers
// itself at creation and unregisters at destruction, so MainForm() is null
// before the window exists, after it is gone, and in tests without it.
class IMainWindow {
public:
    virtual ~IMainWindow() = default;

    // The "&Refresh" command: reloads the current category's product list and
    // keeps the focused product focused. A wizard or import that changed
    // products ends with MainForm()->RefreshAction()->trigger(). A disabled
    // action ignores trigger(), as a command should.
    virtual QAction* RefreshAction() const = 0;

    // The category whose products the main window lists; -1 for
    // "My Products" (no category).
    virtual int CurrentCategoryId() const = 0;

    // ProductID of the product shown in the detail area; -1 when none is
    // shown or the shown one is new and not yet saved.
    virtual int CurrentProductId() const = 0;

    // The window to parent modal dialogs, message boxes and file dialogs to.
    virtual QWidget* PopupParent() const = 0;
};

// The one main window, or null when there is none.
IMainWindow* MainForm();

// Called by the main window only: itself at creation, null at destruction.
void SetMainForm(IMainWindow* form);
