/*
 * Wraps the specifications frame in a modal-style window, hands that frame to the caller and
 * centres itself once.
 */
#include "ProductSpecsForm.h"

#include "ui_ProductSpecsForm.h"

#include "EditorHelpers.h"
#include "ProductSpecsFrame.h"

#include "controls/LookHelpers.h"

TProductSpecsForm::TProductSpecsForm(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TProductSpecsForm>())
{
    ui_->setupUi(this);
    SetVistaFonts(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

TProductSpecsForm::~TProductSpecsForm() = default;

TProductSpecsFrame* TProductSpecsForm::ProductSpecs() const
{
    return ui_->ProductSpecs;
}

void TProductSpecsForm::showEvent(QShowEvent* event)
{
    // The flag limits centring to the first show, so a dialog shown again keeps the place the user
    // gave it.
    if (!centered_) {
        centered_ = true;
        CenterOnScreen(this);
    }
    QDialog::showEvent(event);
}
