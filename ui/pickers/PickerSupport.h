#pragma once

#include "util/WireText.h"
#include "controls/MessageBoxes.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <utility>

class QAbstractButton;
class QAction;
class QItemSelectionModel;
class QWidget;
class TApplicationData;
class TFormSaver;

// What the pickers share: their pictures, the registry folder of their
// window positions, the way they show errors and the way they tie a button
// to an action.
namespace pickers {

// The application data module; raises std::logic_error when none exists,
// since no picker can work without it.
TApplicationData& RequireApplicationData();

// The pictures of the pickers' lists and tool bars.
QIcon CategoryPicture(bool open);
QIcon ProductPicture();
QIcon RootCategoryPicture();
QIcon BackPicture();
QIcon UpPicture();
QIcon ViewsPicture();

// The message boxes a window uses: the ones it was given, else its own.
class TMessageBoxesHolder {
public:
    TMessageBoxesHolder(IMessageBoxes* given, QWidget* parent);
    IMessageBoxes& Get() const { return given_ ? *given_ : *own_; }
    // Null: its own again.
    void Set(IMessageBoxes* given) { given_ = given; }

private:
    std::unique_ptr<IMessageBoxes> own_;
    IMessageBoxes* given_;
};

// The text of an error for the user.
QString ErrorText(const std::exception_ptr& error);

// Runs work that the user started. An error must not cross Qt's event
// loop: it is shown as an error message instead, and false returned.
template <class Work>
bool RunHandled(IMessageBoxes& boxes, Work&& work)
{
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        boxes.ShowMessage(TMessageKind::Error, ErrorText(std::current_exception()));
        return false;
    }
}

// The distinct rows of a selection, ascending.
QList<int> SelectedRowNumbers(const QItemSelectionModel& selection);

// The button follows the action's enabled state and triggers it.
void BindButton(QAbstractButton* button, QAction* action);

// The window's frame centred on its screen, its size kept.
void CenterOnScreen(QWidget* window);

// Deletes the widget's child widgets now: a window whose views show models
// it owns as members lets the views go first.
void DeleteChildWidgets(QWidget* parent);

// The TFormSaver of a picker: the window's bounds under the program's
// "Position" key (in the registry file of the settings), restored now;
// saved by the window when it goes.
TFormSaver* CreateFormSaver(QWidget* window, const QString& key);
// Saves, reporting a failure as a warning: it runs while a window goes.
void SaveFormPosition(TFormSaver* saver);

} // namespace pickers
