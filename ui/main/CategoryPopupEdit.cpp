/*
 * Joins a read-only line, a button and a pop-up frame into one drop-down box that hosts a control
 * handed over by its owner. A click on the line or button, F4 or Alt+Down leads to ShowPopup,
 * which signals InitPopup, places and shows the frame, then signals Popup. An event filter on the
 * frame turns its hiding into CloseUp, however it was closed. The width is worked out anew at each
 * placing, since opened branches change what the rows need.
 */
#include "CategoryPopupEdit.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

TCategoryPopupEdit::TCategoryPopupEdit(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("CategoryPopupText"));
    edit_->setReadOnly(true);
    // Reached with Tab, so that F4 or Alt+Down opens the pop-up.
    edit_->setFocusPolicy(Qt::StrongFocus);
    edit_->installEventFilter(this);
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("CategoryPopupButton"));
    button_->setArrowType(Qt::DownArrow);
    // A click on the button leaves the keyboard focus where it is.
    button_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] { PopupVisible() ? ClosePopup() : ShowPopup(); });

    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName(QStringLiteral("CategoryPopup"));
    popup_->setFrameShape(QFrame::StyledPanel);
    auto* popupLayout = new QVBoxLayout(popup_);
    popupLayout->setContentsMargins(1, 1, 1, 1);
    popup_->installEventFilter(this);
    // Focus given to the box as a whole goes to the line, where the keys that open the pop-up are
    // caught.
    setFocusProxy(edit_);
}

QString TCategoryPopupEdit::Text() const
{
    return edit_->text();
}

void TCategoryPopupEdit::SetText(const QString& text)
{
    edit_->setText(text);
    // Shows the start of a text too long for the line.
    edit_->setCursorPosition(0);
}

void TCategoryPopupEdit::SetPopupControl(QWidget* control)
{
    if (control_)
        popup_->layout()->removeWidget(control_);
    control_ = control;
    if (control) {
        control->setParent(popup_);
        popup_->layout()->addWidget(control);
        // Changing the parent hides a widget, so it has to be shown again inside the frame.
        control->show();
        // Deeper names opened while the pop-up shows widen it too.
        if (auto* tree = qobject_cast<QTreeView*>(control))
            connect(tree, &QTreeView::expanded, this, [this] {
                if (PopupVisible())
                    PlacePopup();
            });
    }
}

bool TCategoryPopupEdit::PopupVisible() const
{
    return popup_->isVisible();
}

void TCategoryPopupEdit::ShowPopup()
{
    if (PopupVisible())
        return;
    // Owners can prepare the control here, before its size is measured.
    emit InitPopup();
    PlacePopup();
    popup_->show();
    if (control_)
        control_->setFocus();
    emit Popup();
    // Showing may have opened the branch down to the chosen node.
    PlacePopup();
}

int TCategoryPopupEdit::ContentWidth() const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(control_.data());
    if (!view)
        return 0;
    // The widest row shown, with its indentation, plus what is around it.
    const int rows = view->sizeHintForColumn(0);
    // Without rows there is nothing to measure, and 0 leaves the width to the other candidates in
    // PlacePopup.
    if (rows <= 0)
        return 0;
    const QMargins margins = popup_->layout()->contentsMargins();
    return rows + 2 * view->frameWidth() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view) +
           margins.left() + margins.right() + 2 * popup_->frameWidth();
}

void TCategoryPopupEdit::PlacePopup()
{
    QPoint below = mapToGlobal(QPoint(0, height()));
    // The widest of three wins: with a set width of 248, a box of 300 and rows needing 280, the
    // pop-up is 300 wide. The height is fixed by the pop-up size.
    QSize size(std::max({popupSize_.width(), width(), ContentWidth()}), popupSize_.height());
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        size.setWidth(qMin(size.width(), area.width()));
        if (below.y() + size.height() > area.bottom())
            below.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
        // Keeps the right edge on the screen, but never at the cost of the left one: the qMax
        // holds the upper bound at or above the lower.
        below.setX(qBound(area.left(), below.x(), qMax(area.left(), area.right() + 1 - size.width())));
    }
    popup_->setGeometry(QRect(below, size));
}

void TCategoryPopupEdit::ClosePopup()
{
    if (PopupVisible())
        popup_->hide();
}

bool TCategoryPopupEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == popup_ && event->type() == QEvent::Hide) {
        emit CloseUp();
    } else if (watched == edit_) {
        // The press is taken here, so the line does not start a text selection under the opening
        // pop-up.
        if (event->type() == QEvent::MouseButtonPress) {
            ShowPopup();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier))) {
                ShowPopup();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
