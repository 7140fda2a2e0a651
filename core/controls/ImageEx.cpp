/*
 * Shows one picture of an image list in a label, optionally on a filled background, and can be
 * driven by an action. Changes to the list, the index or the action's image index lead to
 * ShowPicture, which hands the label a fresh pixmap.
 */
#include "ImageEx.h"

#include "ActionBinding.h"
#include "ImageList.h"

#include <QMouseEvent>
#include <QPainter>

TImageEx::TImageEx(QWidget* parent)
    : QLabel(parent), action_(new TActionBinding(this, [this](bool checkDefaults) { ActionChange(checkDefaults); }))
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

TImageEx::~TImageEx() = default;

void TImageEx::SetImages(TImageList* images)
{
    if (images_)
        disconnect(images_, nullptr, this, nullptr);
    images_ = images;
    if (images_) {
        connect(images_, &TImageList::Changed, this, &TImageEx::ShowPicture);
        // A destroyed list reads as null here, so the picture is cleared.
        connect(images_, &QObject::destroyed, this, &TImageEx::ShowPicture);
    }
    ShowPicture();
}

void TImageEx::SetImageIndex(int index)
{
    if (index == imageIndex_)
        return;
    imageIndex_ = index;
    ShowPicture();
}

void TImageEx::SetTransparent(bool value)
{
    transparent_ = value;
    update();
}

void TImageEx::SetCenter(bool value)
{
    center_ = value;
    setAlignment(center_ ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    update();
}

QColor TImageEx::Color() const
{
    // Until a colour is set, the palette's base colour is used and follows palette changes.
    return color_ ? *color_ : palette().color(QPalette::Base);
}

void TImageEx::SetColor(const QColor& color)
{
    color_ = color;
    update();
}

QAction* TImageEx::Action() const
{
    return action_->Action();
}

void TImageEx::SetAction(QAction* action, bool checkDefaults)
{
    action_->SetAction(action, checkDefaults);
}

void TImageEx::ActionChange(bool checkDefaults)
{
    const QAction* action = action_->Action();
    // The action is not null here, as the binding calls only while it has one. With checkDefaults
    // an index already chosen wins.
    if (HasActionImageIndex(action) && (!checkDefaults || imageIndex_ == -1))
        SetImageIndex(ActionImageIndex(action));
}

void TImageEx::ShowPicture()
{
    // QLabel greys the picture itself while the control is disabled.
    setPixmap(images_ ? images_->Picture(imageIndex_) : QPixmap());
    update();
}

void TImageEx::paintEvent(QPaintEvent* event)
{
    // Filled before QLabel paints, so the picture lies on top.
    if (!transparent_) {
        QPainter painter(this);
        painter.fillRect(rect(), Color());
    }
    QLabel::paintEvent(event);
}

void TImageEx::mousePressEvent(QMouseEvent* event)
{
    // Accepted, so that the release comes here too.
    event->accept();
}

void TImageEx::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    action_->Trigger();
    emit clicked();
}

void TImageEx::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this in place of the second press, and a release still follows, so a double click
    // also emits clicked twice and triggers the action twice.
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}
