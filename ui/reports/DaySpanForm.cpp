/*
 * Asks for a number of days in a spin box; the caller runs the dialog and reads Span() once it was
 * accepted.
 */
#include "DaySpanForm.h"

#include "ui_DaySpanForm.h"

#include "PromptLook.h"

#include <QSpinBox>

TDaySpanForm::TDaySpanForm(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TDaySpanForm>())
{
    ui_->setupUi(this);
    FormCreate();
}

TDaySpanForm::~TDaySpanForm() = default;

void TDaySpanForm::FormCreate()
{
    SetUpReportPrompt(*this, *ui_->HeaderPanel, *ui_->HeaderCaption, *ui_->HeaderImage, dialoglook::Picture::Calendar);
    connect(ui_->OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Fast steps: Page Up and Page Down move ten days, a held arrow speeds up.
    ui_->SpanEdit->setFocus();
    // With the whole value selected, typing a number replaces it.
    ui_->SpanEdit->selectAll();
}

int TDaySpanForm::Span() const
{
    return ui_->SpanEdit->value();
}

void TDaySpanForm::SetSpan(int days)
{
    // The spin box pulls a value outside its range to the nearest limit, so Span() may differ from
    // what was set.
    ui_->SpanEdit->setValue(days);
}

QSpinBox* TDaySpanForm::SpanEdit() const
{
    return ui_->SpanEdit;
}
