/*
 * Offers three radio buttons and translates between the checked one and an index. Reading and
 * setting both go through Item(), the one place that ties an index to a button.
 */
#include "MediaTypesForm.h"

#include "ui_MediaTypesForm.h"

#include "PromptLook.h"

#include <QRadioButton>

TMediaTypesForm::TMediaTypesForm(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TMediaTypesForm>())
{
    ui_->setupUi(this);
    FormCreate();
}

TMediaTypesForm::~TMediaTypesForm() = default;

void TMediaTypesForm::FormCreate()
{
    SetUpReportPrompt(*this, *ui_->HeaderPanel, *ui_->HeaderCaption, *ui_->HeaderImage, dialoglook::Picture::Media);
    connect(ui_->OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    ui_->RadioButton0->setFocus();
}

int TMediaTypesForm::ItemIndex() const
{
    // With no button checked the result is -1, which TDialogReportPrompts also returns for a
    // cancelled prompt, so the report does not run.
    for (int i = 0; i < 3; ++i)
        if (Item(i)->isChecked())
            return i;
    return -1;
}

void TMediaTypesForm::SetItemIndex(int index)
{
    // An index outside 0 to 2 gives no button and leaves the choice as it is.
    if (QRadioButton* button = Item(index))
        button->setChecked(true);
}

QRadioButton* TMediaTypesForm::Item(int index) const
{
    switch (index) {
    case 0:
        return ui_->RadioButton0;
    case 1:
        return ui_->RadioButton1;
    case 2:
        return ui_->RadioButton2;
    }
    return nullptr;
}
