/*
 * Shows three clickable options as pictures with titles and descriptions, and keeps them in step
 * with the pending choices held by the logic object. A click reaches the event filter, which
 * changes the pending value, redraws that option and decides again whether Apply is enabled.
 * Nothing reaches the settings until OK or Apply runs ApplyOptions, so Cancel has nothing to undo.
 * The actions and pictures have to be built before the options are loaded, because loading already
 * updates them.
 */
#include "OptionsForm.h"

#include "ui_OptionsForm.h"

#include "DialogLook.h"
#include "DialogPrompts.h"

#include "appdata/ApplicationData.h"
#include "controls/ImageEx.h"
#include "controls/ImageList.h"
#include "controls/LookHelpers.h"

#include <QAction>
#include <QMouseEvent>

namespace {

// Place of the header picture, counted from 0, in the caller's list and in the dialog's own alike.
constexpr int HeaderPictureIndex = 2;

} // namespace

TOptionsForm::TOptionsForm(TqlbSettings& settings, IMessageBoxes& messages, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TOptionsForm>()), logic_(settings, messages)
{
    ui_->setupUi(this);
    FormCreate();
}

// Makes the message boxes before the dialog exists and hands them to the private constructor,
// which keeps them alive.
TOptionsForm::TOptionsForm(TApplicationData& data, QWidget* parent)
    : TOptionsForm(data.GetSettings(), std::make_unique<TDialogPrompts>(parent), parent)
{
}

TOptionsForm::TOptionsForm(TqlbSettings& settings, std::unique_ptr<IMessageBoxes> messages, QWidget* parent)
    : TOptionsForm(settings, *messages, parent)
{
    // The logic already refers to the object behind this pointer. Moving the pointer leaves the
    // object where it is, so that reference stays good; ownMessages_ is declared before logic_, so
    // the message boxes also outlive the logic.
    ownMessages_ = std::move(messages);
}

// Defined here because the header only declares the Ui class, and unique_ptr needs the complete
// type to delete it.
TOptionsForm::~TOptionsForm() = default;

void TOptionsForm::FormCreate()
{
    SetVistaFonts(this);
    dialoglook::SetFixedDialogFrame(*this);
    dialoglook::StyleFormBackground(*this);
    dialoglook::StyleHeaderPanel(*ui_->HeaderPanel);
    QFont bold = ui_->HeaderCaption->font();
    bold.setBold(true);
    ui_->HeaderCaption->setFont(bold);

    ownHeaderImages_ = new TImageList(48, 48, this);
    // Two empty pictures fill places 0 and 1, so that the drawn one lands at place 2, where
    // HeaderPictureIndex looks for it.
    ownHeaderImages_->Add(QPixmap());
    ownHeaderImages_->Add(QPixmap());
    ownHeaderImages_->Add(dialoglook::DrawPicture(dialoglook::Picture::Options, 48, this));
    ui_->HeaderImage->SetTransparent(true);
    SetHeaderImages(nullptr);

    using dialoglook::Picture;
    optionImages_ = new TImageList(48, 48, this);
    // The order has to match the numbers in optionpictures: Defaults 0, BarsOn 1, BarsOff 2,
    // GridsOn 3, GridsOff 4.
    for (Picture picture : {Picture::Defaults, Picture::BarsOn, Picture::BarsOff, Picture::GridsOn, Picture::GridsOff})
        optionImages_->Add(dialoglook::DrawPicture(picture, 48, this));

    for (TOptionKind option : {TOptionKind::ToolBars, TOptionKind::Grids, TOptionKind::Defaults}) {
        TImageEx* image = OptionImage(option);
        image->SetTransparent(true);
        image->SetImages(optionImages_);
        // Each option starts with its "on" picture, matching the design texts; LoadOptions then
        // changes only what differs.
        image->SetImageIndex(TOptionsLogic::PictureFor(option, true));
        QFont titleFont = OptionTitle(option)->font();
        titleFont.setBold(true);
        OptionTitle(option)->setFont(titleFont);
        for (QWidget* part : {static_cast<QWidget*>(image), static_cast<QWidget*>(OptionTitle(option)),
                              static_cast<QWidget*>(OptionDescription(option))}) {
            part->setCursor(Qt::PointingHandCursor);
            part->installEventFilter(this);
        }
    }

    okAction_ = new QAction(QStringLiteral("OK"), this);
    applyAction_ = new QAction(QStringLiteral("Apply"), this);
    dialoglook::BindButton(*ui_->OkButton, *okAction_);
    dialoglook::BindButton(*ui_->ApplyButton, *applyAction_);
    connect(okAction_, &QAction::triggered, this, &TOptionsForm::OkActionExecute);
    connect(applyAction_, &QAction::triggered, this, &TOptionsForm::ApplyActionExecute);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &TOptionsForm::CancelButtonClick);

    // Uses applyAction_ and the option pictures, so it comes after both. The texts it sets can
    // change the size, which has to be settled before the dialog is centred.
    LoadOptions();
    adjustSize();
    dialoglook::CenterOnScreen(*this);
}

void TOptionsForm::SetHeaderImages(TImageList* images)
{
    ui_->HeaderImage->SetImages(images ? images : ownHeaderImages_);
    ui_->HeaderImage->SetImageIndex(HeaderPictureIndex);
}

TImageEx* TOptionsForm::OptionImage(TOptionKind option) const
{
    switch (option) {
    case TOptionKind::ToolBars:
        return ui_->BarImage;
    case TOptionKind::Grids:
        return ui_->GridImage;
    case TOptionKind::Defaults:
        break;
    }
    return ui_->DefaultImage;
}

QLabel* TOptionsForm::OptionTitle(TOptionKind option) const
{
    switch (option) {
    case TOptionKind::ToolBars:
        return ui_->BarTitleLabel;
    case TOptionKind::Grids:
        return ui_->GridTitleLabel;
    case TOptionKind::Defaults:
        break;
    }
    return ui_->DefaultTitleLabel;
}

QLabel* TOptionsForm::OptionDescription(TOptionKind option) const
{
    switch (option) {
    case TOptionKind::ToolBars:
        return ui_->BarDescLabel;
    case TOptionKind::Grids:
        return ui_->GridDescLabel;
    case TOptionKind::Defaults:
        break;
    }
    return ui_->DefaultDescLabel;
}

void TOptionsForm::LoadOptions()
{
    logic_.LoadOptions();
    if (logic_.DefaultsChosen)
        ShowOptionState(TOptionKind::Defaults);
    // An option that is on keeps its design texts.
    if (!logic_.AdvancedBars)
        ShowOptionState(TOptionKind::ToolBars);
    if (!logic_.AdvancedGrids)
        ShowOptionState(TOptionKind::Grids);
    ApplyActionUpdate();
}

void TOptionsForm::ShowOptionState(TOptionKind option)
{
    // Choosing the defaults cannot be undone here, so the parts are greyed and lose the hand
    // cursor; being disabled also makes eventFilter pass over later clicks on them.
    if (option == TOptionKind::Defaults) {
        OptionImage(option)->SetImageIndex(optionpictures::Defaults);
        OptionImage(option)->setEnabled(false);
        OptionTitle(option)->setEnabled(false);
        OptionDescription(option)->setEnabled(false);
        for (QWidget* part : {static_cast<QWidget*>(OptionImage(option)), static_cast<QWidget*>(OptionTitle(option)),
                              static_cast<QWidget*>(OptionDescription(option))})
            part->unsetCursor();
        return;
    }
    const bool on = option == TOptionKind::ToolBars ? logic_.AdvancedBars : logic_.AdvancedGrids;
    // The new texts are made from those now on show, so repeating the call with the same state
    // leaves them as they are.
    OptionTitle(option)->setText(TOptionsLogic::TitleFor(OptionTitle(option)->text(), on));
    OptionDescription(option)->setText(TOptionsLogic::DescriptionFor(OptionDescription(option)->text(), on));
    OptionImage(option)->SetImageIndex(TOptionsLogic::PictureFor(option, on));
}

bool TOptionsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QWidget* part = qobject_cast<QWidget*>(watched);
        // The widget that was pressed still gets the release when the pointer has been dragged
        // away, so a release outside its area cancels the click, as with a button.
        if (part && part->isEnabled() && part->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            for (TOptionKind option : {TOptionKind::ToolBars, TOptionKind::Grids, TOptionKind::Defaults}) {
                if (part != OptionImage(option) && part != OptionTitle(option) && part != OptionDescription(option))
                    continue;
                if (option == TOptionKind::ToolBars)
                    BarImageClick();
                else if (option == TOptionKind::Grids)
                    GridImageClick();
                else
                    DefaultImageClick();
                // The event is not swallowed, so the label or picture still handles it itself.
                return false;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TOptionsForm::BarImageClick()
{
    logic_.ToggleBars();
    ShowOptionState(TOptionKind::ToolBars);
    ApplyActionUpdate();
}

void TOptionsForm::GridImageClick()
{
    logic_.ToggleGrids();
    ShowOptionState(TOptionKind::Grids);
    ApplyActionUpdate();
}

void TOptionsForm::DefaultImageClick()
{
    logic_.ChooseDefaults();
    ShowOptionState(TOptionKind::Defaults);
    ApplyActionUpdate();
}

bool TOptionsForm::ApplyOptions()
{
    const bool done = logic_.ApplyOptions();
    ApplyActionUpdate();
    return done;
}

void TOptionsForm::ApplyActionUpdate()
{
    applyAction_->setEnabled(logic_.IsModified());
}

void TOptionsForm::OkActionExecute()
{
    // The result is always true, so it need not hold back the closing.
    ApplyOptions();
    accept();
}

void TOptionsForm::ApplyActionExecute()
{
    ApplyOptions();
}

void TOptionsForm::CancelButtonClick()
{
    reject();
}

bool ShowOptionsForm(TqlbSettings& settings, QWidget* popupParent, TImageList* headerImages)
{
    // Declared before the form and so destroyed after it: the form's logic keeps a reference to
    // these prompts.
    TDialogPrompts prompts(popupParent);
    TOptionsForm form(settings, prompts, popupParent);
    form.SetHeaderImages(headerImages);
    return form.exec() == QDialog::Accepted;
}
