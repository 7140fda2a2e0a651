// The window's side of its look: the look commands and their marks, the
// colours of its own panels, the status bar, the detail pages and their
// height, and the spelling command. The looks, skins, layouts and spelling
// themselves are the look controller's.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "ProductList.h"

#include "common/GridView.h"

#include "util/SystemFuncs.h"

#include <QApplication>
#include <QMenu>

namespace {

// The detail pages' designed height.
constexpr int DefaultProductHeightValue = 326;

} // namespace

// ---- Plain looks

void TMainForm::ApplyLookColors()
{
    const QPalette palette = QApplication::palette();
    const QColor top = palette.color(QPalette::Light);
    const QColor bottom = palette.color(QPalette::Button);
    const QColor line = palette.color(QPalette::Mid);
    ui->UserPanel->setStyleSheet(
        QStringLiteral("QLabel#UserPanel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
                       " color: %3; border-bottom: 1px solid %4; font-weight: bold; font-size: 12pt;"
                       " padding-left: 8px; }")
            .arg(top.name(), bottom.name(), palette.color(QPalette::ButtonText).name(), line.name()));
    products_->SetPreviewColor(look_->SkinName().isEmpty() ? QColor() : palette.color(QPalette::Text));
    ApplyLinkColors();
}

void TMainForm::StandardActionExecute()
{
    look_->SetLookKind(TLookKind::Standard);
}

void TMainForm::StandardActionUpdate()
{
    ui->StandardAction->setChecked(look_->ShowsPlainLook(TLookKind::Standard));
}

void TMainForm::Office10ActionExecute()
{
    look_->SetLookKind(TLookKind::UltraFlat);
}

void TMainForm::Office10ActionUpdate()
{
    ui->Office10Action->setChecked(look_->ShowsPlainLook(TLookKind::UltraFlat));
}

void TMainForm::Office11ActionExecute()
{
    look_->SetLookKind(TLookKind::Office11);
}

void TMainForm::Office11ActionUpdate()
{
    ui->Office11Action->setChecked(look_->ShowsPlainLook(TLookKind::Office11));
}

// ---- Bars

QString TMainForm::ProgramFolder() const
{
    QString folder = QString::fromStdString(options_.data.programFolder ? *options_.data.programFolder
                                                                        : GetAppDirectory());
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QMenu* TMainForm::createPopupMenu()
{
    // Tool bars are hidden and shown from the menu only with the advanced options.
    if (!look_->AdvancedBars())
        return nullptr;
    return QMainWindow::createPopupMenu();
}

// ---- Status bar and detail pages

void TMainForm::StatusBarActionExecute()
{
    ui->StatusBar->setVisible(ui->StatusBar->isHidden());
}

void TMainForm::StatusBarActionUpdate()
{
    ui->StatusBarAction->setChecked(!ui->StatusBar->isHidden());
}

void TMainForm::DetailsActionExecute()
{
    if (ui->PageControl->isHidden())
        ui->PageControl->show();
    else
        SplitterBeforeClose();
}

void TMainForm::DetailsActionUpdate()
{
    ui->DetailsAction->setChecked(!ui->PageControl->isHidden());
}

bool TMainForm::SplitterBeforeClose()
{
    return false;
}

int TMainForm::ProductHeight() const
{
    return shownOnce_ ? ui->PageControl->height() : productHeight_;
}

void TMainForm::SetProductHeight(int height)
{
    // A stored height the window cannot show keeps the designed one.
    if (height < 60 || height > 10000)
        height = DefaultProductHeightValue;
    productHeight_ = height;
    if (shownOnce_)
        ApplyProductHeight();
}

void TMainForm::ApplyProductHeight()
{
    const QList<int> sizes = ui->Splitter->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    if (total <= 0)
        return;
    ui->Splitter->setSizes({qMax(total - productHeight_, 60), productHeight_});
}

// ---- Spelling

void TMainForm::CheckSpellingActionExecute()
{
    // The action's own toggle already flipped the mark; the checker decides.
    look_->ToggleSpelling();
}

void TMainForm::CheckSpellingActionUpdate()
{
    ui->CheckSpellingAction->setEnabled(look_->SpellingAvailable());
    ui->CheckSpellingAction->setChecked(look_->SpellingActive());
}
