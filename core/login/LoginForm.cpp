/*
 * Shows the login dialog and passes its entries to a TLoginLogic object, which does the checking,
 * the login and the storing of settings. ShowLoginForm creates the form, runs it modally and
 * reports whether it was accepted. The constructor builds and connects the widgets, and the first
 * show fills in the users, the last user and the password. From then on each change of the user
 * name reloads the password and the check box.
 */
#include "LoginForm.h"

#include "ui_LoginForm.h"

#include "controls/ImageList.h"
#include "controls/LookHelpers.h"
#include "controls/MessageBoxes.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShowEvent>

#include <exception>

// Points to the form only while ShowLoginForm is running, and is null otherwise.
TLoginForm* LoginForm = nullptr;

namespace {

// LockPicture draws at fixed coordinates meant for this size, so another size needs new
// coordinates there.
constexpr int HeaderImageSize = 48;

// The header's own picture: a padlock in the palette's colours.
QPixmap LockPicture(const QPalette& palette)
{
    QPixmap pixmap(HeaderImageSize, HeaderImageSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen shackle(palette.color(QPalette::Dark), 5);
    shackle.setCapStyle(Qt::FlatCap);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    QPainterPath bow;
    bow.moveTo(14.5, 24);
    bow.lineTo(14.5, 16);
    // The rectangle runs from x 14.5 to 33.5 with its centre at y 16. Starting at 180 degrees and
    // turning by -180, which is clockwise in Qt, the arc leads from the left leg over the top to
    // the right one.
    bow.arcTo(QRectF(14.5, 5.5, 19, 21), 180, -180);
    bow.lineTo(33.5, 24);
    painter.drawPath(bow);
    painter.setPen(QPen(palette.color(QPalette::Highlight).darker(130), 1));
    painter.setBrush(palette.color(QPalette::Highlight));
    // Painted after the bow to cover its ends: the legs reach down to y 24, while the body begins
    // at 21.5.
    painter.drawRoundedRect(QRectF(8.5, 21.5, 31, 23), 4, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::Base));
    painter.drawEllipse(QPointF(24, 30.5), 3.5, 3.5);
    painter.drawRect(QRectF(22.5, 31, 3, 8));
    return pixmap;
}

} // namespace

TLoginForm::TLoginForm(TLoginLogic& logic, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TLoginForm>()), logic_(logic)
{
    ui_->setupUi(this);
    FormCreate();
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::FormCreate()
{
    SetVistaFonts(this);
    // A fixed dialog with the system menu and a close button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Corvantis Draftwell Login"));
    // The form is the parent, so Qt deletes the list with it.
    ownImages_ = new TImageList(HeaderImageSize, HeaderImageSize, this);
    ownImages_->Add(LockPicture(palette()));
    SetHeaderImages(nullptr);
    FirstActivation = true;

    // Every edit of the name, typed or set by code, replaces the password and the check box, so a
    // password entered before the name is lost.
    connect(ui_->UserComboBox, &QComboBox::editTextChanged, this, [this] { LoadUserSettings(); });
    connect(ui_->OkButton, &QPushButton::clicked, this, &TLoginForm::OkButtonClick);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &TLoginForm::CancelButtonClick);
    ui_->UserComboBox->setFocus();
    // The size has to be settled first, because centring works from the frame's dimensions.
    adjustSize();
    CenterOnScreen();
}

void TLoginForm::SetHeaderImages(TImageList* images)
{
    ui_->HeaderImage->SetImages(images ? images : ownImages_);
    ui_->HeaderImage->SetImageIndex(0);
}

void TLoginForm::CenterOnScreen()
{
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

void TLoginForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and are no reason to activate the form.
    if (!event->spontaneous())
        FormActivate();
}

void TLoginForm::FormActivate()
{
    if (!FirstActivation)
        return;
    FirstActivation = false;
    // Filled before it is on screen: filled later, by an event of its own,
    // it showed an empty user name for as long as the events queued before
    // that one took (a long list's work), and anything those events did
    // met an empty dialog.
    LoadInitialValues();
}

void TLoginForm::LoadInitialValues()
{
    LoadUsers();
    const QString lastUser = logic_.LastUser();
    if (!lastUser.isEmpty())
        ui_->UserComboBox->setEditText(lastUser);
    // Called directly as well, since the signal does not fire when there is no last user or the
    // text stays the same.
    LoadUserSettings();
    // Must come after the settings, which overwrite the password field.
    const QString lastPassword = logic_.LastPassword();
    if (!lastPassword.isEmpty())
        ui_->PasswordEdit->setText(lastPassword);
    // Only now is it known whether a user is named.
    if (!ui_->UserComboBox->currentText().trimmed().isEmpty())
        ui_->PasswordEdit->setFocus();
}

void TLoginForm::LoadUsers()
{
    QComboBox* users = ui_->UserComboBox;
    const QString typed = users->currentText();
    {
        // One batch: filling the list must not change or announce the text.
        const QSignalBlocker blocker(users);
        users->clear();
        users->addItems(logic_.LoadUsers());
        // Adding items to an empty combo box selects the first one. The index -1 undoes that
        // before the typed text is put back.
        users->setCurrentIndex(-1);
        users->setEditText(typed);
    }
}

void TLoginForm::LoadUserSettings()
{
    const TUserSettings values = logic_.LoadUserSettings(ui_->UserComboBox->currentText());
    ui_->PasswordEdit->setText(values.Password);
    ui_->SaveCheckBox->setChecked(values.SavePassword);
}

void TLoginForm::FocusField(TLoginField field)
{
    if (field == TLoginField::UserName)
        ui_->UserComboBox->setFocus();
    else if (field == TLoginField::Password)
        ui_->PasswordEdit->setFocus();
}

bool TLoginForm::ValidateInput()
{
    // The result None means valid input; FocusField then leaves the focus where it is.
    const TLoginField field = logic_.ValidateInput(ui_->UserComboBox->currentText(), ui_->PasswordEdit->text());
    FocusField(field);
    return field == TLoginField::None;
}

bool TLoginForm::DoLogin()
{
    TLoginField field = TLoginField::None;
    const bool done = logic_.DoLogin(ui_->UserComboBox->currentText(), ui_->PasswordEdit->text(), field);
    FocusField(field);
    return done;
}

void TLoginForm::SaveUserSettings()
{
    logic_.SaveUserSettings(ui_->UserComboBox->currentText(), ui_->PasswordEdit->text(),
                            ui_->SaveCheckBox->isChecked());
}

void TLoginForm::ShowError(const QString& text)
{
    logic_.Messages().ShowMessage(TMessageKind::Error, text);
}

void TLoginForm::OkButtonClick()
{
    TLoginField field = TLoginField::None;
    try {
        if (logic_.Accept(ui_->UserComboBox->currentText(), ui_->PasswordEdit->text(),
                          ui_->SaveCheckBox->isChecked(), field)) {
            accept();
            return;
        }
    } catch (const std::exception& e) {
        // An error must not cross Qt's event loop: it is shown here, and
        // the dialog stays open with its entries.
        ShowError(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"));
        return;
    }
    // Reached only when Accept returned false: the dialog stays open and the focus goes to the
    // field the logic named, if any.
    FocusField(field);
}

void TLoginForm::CancelButtonClick()
{
    reject();
}

bool ShowLoginForm(TLoginLogic& logic, QWidget* popupParent, TImageList* headerImages)
{
    const TWaitSuspension noWaitCursor;
    auto form = std::make_unique<TLoginForm>(logic, popupParent);
    if (headerImages)
        form->SetHeaderImages(headerImages);
    // Declared after the form and therefore destroyed before it, so the global is null again
    // before the form is deleted, also when exec throws.
    struct TClear {
        ~TClear() { LoginForm = nullptr; }
    } clear;
    LoginForm = form.get();
    return form->exec() == QDialog::Accepted;
}
