/*
 * Lets the user edit the manufacturer's address and contact details in a modal dialog. Box texts
 * travel as one TManufacturerFields value: LoadFields takes it from logic_ and fills the boxes,
 * CurrentFields reads them back, and ApplyChanges hands them to logic_ to be tidied, checked and
 * saved. Edits run ApplyActionUpdate, which compares the boxes with logic_'s copy, so the Apply
 * action's enabled state also tells OK whether there is anything to save. FormCreate needs ui_ and
 * logic_ ready, and must create the actions before it first fills the boxes.
 */
#include "ManufacturerForm.h"

#include "ui_ManufacturerForm.h"

#include "DialogLook.h"
#include "DialogPrompts.h"

#include "appdata/ApplicationData.h"
#include "controls/ImageList.h"
#include "controls/LookHelpers.h"
#include "controls/MessageBoxes.h"
#include "util/StringFuncs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <exception>

namespace {

constexpr int HeaderPictureIndex = 1;

} // namespace

TManufacturerForm::TManufacturerForm(IManufacturerStore& store, IMessageBoxes& messages, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TManufacturerForm>()), messages_(messages), logic_(store, messages)
{
    ui_->setupUi(this);
    FormCreate();
}

TManufacturerForm::TManufacturerForm(TApplicationData& data, QWidget* parent)
    : TManufacturerForm(std::make_unique<TApplicationManufacturerStore>(data), std::make_unique<TDialogPrompts>(parent),
                        parent)
{
}

// The target constructor binds references while the parameters still own both objects; moving the
// pointers afterwards leaves the objects where they are, so those references stay valid. The
// owning members are declared before logic_ and so are destroyed after it.
TManufacturerForm::TManufacturerForm(std::unique_ptr<IManufacturerStore> store, std::unique_ptr<IMessageBoxes> messages,
                                     QWidget* parent)
    : TManufacturerForm(*store, *messages, parent)
{
    ownStore_ = std::move(store);
    ownMessages_ = std::move(messages);
}

// Defaulted here because destroying ui_ needs the complete type from ui_ManufacturerForm.h.
TManufacturerForm::~TManufacturerForm() = default;

void TManufacturerForm::FormCreate()
{
    SetVistaFonts(this);
    dialoglook::SetFixedDialogFrame(*this);
    dialoglook::StyleFormBackground(*this);
    dialoglook::StyleHeaderPanel(*ui_->HeaderPanel);
    QFont bold = ui_->HeaderCaption->font();
    bold.setBold(true);
    ui_->HeaderCaption->setFont(bold);

    ownImages_ = new TImageList(48, 48, this);
    ownImages_->Add(QPixmap()); // keeps the picture at the main window's index
    ownImages_->Add(dialoglook::DrawPicture(dialoglook::Picture::Manufacturer, 48, this));
    ui_->HeaderImage->SetTransparent(true);
    SetHeaderImages(nullptr);

    const QString countries = QString::fromStdString(GetCountryList());
    ui_->CountryComboBox->addItems(countries.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
    // Adding items to an empty combo box selects the first one; this clears that choice, so no
    // country is suggested.
    ui_->CountryComboBox->setCurrentIndex(-1);
    // A sizeable drop-down: as wide as the longest country name.
    ui_->CountryComboBox->view()->setMinimumWidth(ui_->CountryComboBox->view()->sizeHintForColumn(0) + 24);
    QPalette link = ui_->WebsiteEdit->palette();
    link.setColor(QPalette::Text, QColor(0, 0, 255));
    ui_->WebsiteEdit->setPalette(link);
    if (TApplicationData* data = ApplicationData())
        data->ApplyGroupBoxStyle(*this);
    // One column for every caption, so that all boxes start at one edge.
    const QList<QLabel*> captions{ui_->ManufacturerLabel, ui_->Address1Label, ui_->CityLabel, ui_->StateLabel,
                                  ui_->PostalCodeLabel,   ui_->CountryLabel,  ui_->PhoneLabel, ui_->FaxLabel,
                                  ui_->EmailLabel,        ui_->WebsiteLabel};
    int captionWidth = 0;
    // Two passes, as the widest caption must be known before any is fixed: hints of 40, 62 and 55
    // make all three 62 wide.
    for (QLabel* caption : captions)
        captionWidth = std::max(captionWidth, caption->sizeHint().width());
    for (QLabel* caption : captions)
        caption->setFixedWidth(captionWidth);

    okAction_ = new QAction(QStringLiteral("OK"), this);
    applyAction_ = new QAction(QStringLiteral("Apply"), this);
    dialoglook::BindButton(*ui_->OkButton, *okAction_);
    dialoglook::BindButton(*ui_->ApplyButton, *applyAction_);
    connect(okAction_, &QAction::triggered, this, &TManufacturerForm::OkActionExecute);
    connect(applyAction_, &QAction::triggered, this, &TManufacturerForm::ApplyActionExecute);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &TManufacturerForm::CancelButtonClick);

    // Filled before the boxes are connected, so that loading does not run ApplyActionUpdate for
    // box after box; ShowFields runs it once at its end. The actions must exist by now.
    LoadFields();
    for (int i = 0; i < ManufacturerBoxCount; ++i) {
        if (QLineEdit* edit = Edit(TManufacturerBox(i)))
            connect(edit, &QLineEdit::textChanged, this, &TManufacturerForm::ApplyActionUpdate);
    }
    connect(ui_->CountryComboBox, &QComboBox::editTextChanged, this, &TManufacturerForm::ApplyActionUpdate);
    ApplyActionUpdate();
    ui_->ManufacturerEdit->setFocus();
    // The order matters: the layout gets its final height first, the window then takes its size
    // from it, and only a window of final size can be centred.
    FitToScreen();
    adjustSize();
    dialoglook::CenterOnScreen(*this);
}

void TManufacturerForm::FitToScreen()
{
    // A large font on a small screen makes the dialog taller than the
    // screen: then the address and contact boxes scroll, so that OK, Cancel
    // and Apply stay in reach.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // This dialog has no frame before it is shown; its owner's tells how
    // much the window system adds.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QMargins frame = owner && owner->windowHandle() ? owner->windowHandle()->frameMargins() : QMargins();
    // With 728 pixels available and a frame of 30 above and 8 below, room is 690. A layout of 800
    // is then 110 too high, and boxes of 500 get a scroll area of 390.
    const int room = screen->availableGeometry().height() - frame.top() - frame.bottom();
    const int excess = layout()->sizeHint().height() - room;
    if (excess <= 0)
        return;
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(ui_->BodyLayout->spacing());
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("BoxesArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidgetResizable(true);
    // Read before the group boxes move to the new layout, which takes them out of BodyLayout; the
    // area then goes in where the address box was.
    const int at = ui_->BodyLayout->indexOf(ui_->AddressGroupBox);
    contentLayout->addWidget(ui_->AddressGroupBox);
    contentLayout->addWidget(ui_->ContactGroupBox);
    area->setWidget(content);
    // Must follow setWidget, which turns the background filling on; without it the form's colour
    // would not show through.
    content->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    const QSize boxes = content->sizeHint();
    // The scroll bar's width is added because horizontal scrolling is off and the boxes would
    // otherwise be cut at the side.
    area->setFixedSize(boxes.width() + area->verticalScrollBar()->sizeHint().width(),
                       std::max(boxes.height() - excess, 0));
    ui_->BodyLayout->insertWidget(at, area);
    ui_->BodyLayout->activate();
    // Drops the cached size hints, so that adjustSize in FormCreate works with the reduced height.
    layout()->invalidate();
    layout()->activate();
}

void TManufacturerForm::SetHeaderImages(TImageList* images)
{
    ui_->HeaderImage->SetImages(images ? images : ownImages_);
    ui_->HeaderImage->SetImageIndex(HeaderPictureIndex);
}

QLineEdit* TManufacturerForm::Edit(TManufacturerBox box) const
{
    switch (box) {
    case TManufacturerBox::Manufacturer:
        return ui_->ManufacturerEdit;
    case TManufacturerBox::Address1:
        return ui_->Address1Edit;
    case TManufacturerBox::Address2:
        return ui_->Address2Edit;
    case TManufacturerBox::City:
        return ui_->CityEdit;
    case TManufacturerBox::State:
        return ui_->StateEdit;
    case TManufacturerBox::PostalCode:
        return ui_->PostalCodeEdit;
    case TManufacturerBox::Country:
        // Needs the combo box to be editable: lineEdit() is null otherwise, and CurrentFields
        // reads through the result directly.
        return ui_->CountryComboBox->lineEdit();
    case TManufacturerBox::Phone:
        return ui_->PhoneEdit;
    case TManufacturerBox::Fax:
        return ui_->FaxEdit;
    case TManufacturerBox::Email:
        return ui_->EmailEdit;
    case TManufacturerBox::Website:
        return ui_->WebsiteEdit;
    }
    return nullptr;
}

QWidget* TManufacturerForm::BoxWidget(TManufacturerBox box) const
{
    if (box == TManufacturerBox::Country)
        return ui_->CountryComboBox;
    return Edit(box);
}

TManufacturerFields TManufacturerForm::CurrentFields() const
{
    TManufacturerFields fields;
    for (int i = 0; i < ManufacturerBoxCount; ++i)
        fields.Text[size_t(i)] = Edit(TManufacturerBox(i))->text();
    return fields;
}

// A line edit that already holds the text is left alone, since setText would move its cursor and
// drop its undo history.
void TManufacturerForm::ShowFields(const TManufacturerFields& fields)
{
    for (int i = 0; i < ManufacturerBoxCount; ++i) {
        const auto box = TManufacturerBox(i);
        if (box == TManufacturerBox::Country)
            ui_->CountryComboBox->setEditText(fields[box]);
        else if (Edit(box)->text() != fields[box])
            Edit(box)->setText(fields[box]);
    }
    // The change signals are not enough: after a save the texts may be the same while logic_'s
    // copy has changed, and Apply must then go grey.
    ApplyActionUpdate();
}

void TManufacturerForm::LoadFields()
{
    ShowFields(logic_.LoadFields());
}

bool TManufacturerForm::IsModified() const
{
    return logic_.IsModified(CurrentFields());
}

void TManufacturerForm::FocusBox(TManufacturerBox box)
{
    QWidget* widget = BoxWidget(box);
    widget->setFocus();
    if (QLineEdit* edit = Edit(box))
        edit->selectAll();
}

// True only when the details were saved. The fields are passed by reference and come back tidied,
// so the boxes show trimmed texts and formatted numbers even when a check or the save fails.
bool TManufacturerForm::ApplyChanges()
{
    TManufacturerFields fields = CurrentFields();
    std::optional<TManufacturerBox> focus;
    bool saved = false;
    try {
        saved = logic_.ApplyChanges(fields, focus);
    } catch (const std::exception& e) {
        // The save failed on the server: the dialog stays open as typed.
        ShowFields(fields);
        messages_.ShowMessage(TMessageKind::Error, QString::fromUtf8(e.what()));
        return false;
    }
    // Comes before the focusing, because setting a text would clear the selection FocusBox makes.
    ShowFields(fields);
    if (focus)
        FocusBox(*focus);
    return saved;
}

void TManufacturerForm::ApplyActionUpdate()
{
    applyAction_->setEnabled(IsModified());
}

void TManufacturerForm::OkActionExecute()
{
    ApplyActionUpdate();
    // With nothing changed the dialog closes without checking or saving, even if a required box is
    // empty. Otherwise it closes only after a successful save.
    if (!applyAction_->isEnabled() || ApplyChanges())
        accept();
}

void TManufacturerForm::ApplyActionExecute()
{
    ApplyChanges();
}

void TManufacturerForm::CancelButtonClick()
{
    reject();
}

bool ShowManufacturerForm(TApplicationData& data, QWidget* popupParent, TImageList* headerImages)
{
    // Declared before the form, which keeps references to both, so that they outlive it. Having
    // the prompts outside the form also allows a failed construction to be reported.
    TDialogPrompts prompts(popupParent);
    TApplicationManufacturerStore store(data);
    std::unique_ptr<TManufacturerForm> form;
    try {
        form = std::make_unique<TManufacturerForm>(store, prompts, popupParent);
    } catch (const std::exception& e) {
        prompts.ShowMessage(TMessageKind::Error, QString::fromUtf8(e.what()));
        return false;
    }
    form->SetHeaderImages(headerImages);
    return form->exec() == QDialog::Accepted;
}
