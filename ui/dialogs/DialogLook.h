#pragma once

#include <QColor>
#include <QPixmap>

class QDialog;
class QWidget;

// What the small dialogs, the report prompts and the update wizard share:
// the header panel's look, the fixed dialog frame, centring, and the
// pictures they draw themselves while no image list of the main window is
// given to them.
namespace dialoglook {

// The content colour of the header panel: the form's background takes it,
// so header and body read as one surface.
QColor ContentColor(const QWidget& widget);

// A header panel: a light gradient with a rule along its bottom edge.
void StyleHeaderPanel(QWidget& panel);
// The whole form in the content colour.
void StyleFormBackground(QWidget& form);

// A fixed single border with only the system menu and the close box.
void SetFixedDialogFrame(QDialog& dialog);
// Centres the window on the screen of its parent (else the primary one).
void CenterOnScreen(QWidget& window);

// Drawn pictures, each `size` pixels square, in the widget's palette.
enum class Picture {
    Manufacturer, // a building: the manufacturer's details
    Options,      // a cog: the application options
    Calendar,     // the day span prompt
    Media,        // a picture frame: missing media
    Visibility,   // an eye: product visibility
    Update,       // a globe with an arrow: the update wizard
    Alert,        // the desktop alert: a box with a downward arrow
    StepWorking,  // a step mark under way: an arrow
    StepDone,     // a step mark done: a tick
    NextGlyph,    // the Next button: an arrow to the right
    FinishGlyph,  // the Finish button: a flag
    BarsOn,       // advanced tool bars on / off
    BarsOff,
    GridsOn,      // advanced grids on / off
    GridsOff,
    Defaults,     // restore the default layouts
    AboutBanner,  // the about box's banner (tall: size x 2 size)
};

QPixmap DrawPicture(Picture picture, int size, const QWidget* widget = nullptr);

} // namespace dialoglook

class QAbstractButton;
class QAction;

namespace dialoglook {

// The button shows the action's text (when it has one) and enabled state
// and triggers it when clicked.
void BindButton(QAbstractButton& button, QAction& action);

} // namespace dialoglook
