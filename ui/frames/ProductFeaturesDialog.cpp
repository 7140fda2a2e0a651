#include "ProductFeaturesDialog.h"

#include "ui_ProductFeaturesDialog.h"

#include "frames/ProductFeaturesFrame.h"

#include "controls/LookHelpers.h"

#include <QKeyEvent>
#include <QScreen>

TProductFeatures::TProductFeatures(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TProductFeatures>())
{
    ui_->setupUi(this);
    SetVistaFonts(this);
    // A single border with the close button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    connect(ui_->CloseButton, &QPushButton::clicked, this, &TProductFeatures::CloseButtonClick);
    FormCreate();
}

TProductFeatures::TProductFeatures(TApplicationData&, QWidget* parent) : TProductFeatures(parent) {}

TProductFeatures::~TProductFeatures() = default;

TProductFeaturesFrame* TProductFeatures::ProductFeaturesFrame1() const
{
    return ui_->ProductFeaturesFrame1;
}

void TProductFeatures::FormCreate()
{
    try {
        ui_->ProductFeaturesFrame1->LoadFeatures();
    } catch (const std::exception& e) {
        ui_->ProductFeaturesFrame1->Prompts().ShowMessage(TMessageKind::Error, QString::fromLocal8Bit(e.what()));
    }
}

void TProductFeatures::CloseButtonClick()
{
    try {
        ui_->ProductFeaturesFrame1->ApplyUpdates();
    } catch (const std::exception& e) {
        // Not sent. The user may stay for another try or leave: left, the
        // changes stay pending as after closing from the title bar, and the
        // next opening's Close sends them.
        const QString question = QString::fromLocal8Bit(e.what()) +
            QStringLiteral("\n\nThe changes were not sent. Close anyway? They are kept while the program runs and "
                           "sent when this dialog is closed the next time.");
        if (ui_->ProductFeaturesFrame1->Prompts().Confirm(question))
            reject();
        return;
    }
    accept();
}

void TProductFeatures::keyPressEvent(QKeyEvent* event)
{
    // "&Close" is also the cancel button: Esc presses it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ui_->CloseButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TProductFeatures::showEvent(QShowEvent* event)
{
    setFixedSize(size());
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}
