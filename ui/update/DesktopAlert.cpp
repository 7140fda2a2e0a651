/*
 * Builds one frameless tool window and reuses it for each notice. Show fills the labels, sizes and
 * places the window, then starts a single-shot timer that hides it. The pointer entering stops
 * that timer and leaving starts it afresh, so the full interval runs again. Time-out, close button
 * and left click all end in hide, but only the click emits Clicked.
 */
#include "DesktopAlert.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TDesktopAlert::TDesktopAlert(QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      picture_(new QLabel(this)), caption_(new QLabel(this)), text_(new QLabel(this)), close_(new QToolButton(this)),
      timer_(new QTimer(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    // The "#DesktopAlert" selector below matches this name, which keeps the gradient and border
    // off the child labels.
    setObjectName(QStringLiteral("DesktopAlert"));
    setStyleSheet(QStringLiteral("#DesktopAlert { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, "
                                 "stop:1 #dfe8f5); border: 1px solid #7a96c2; }"));
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(340);

    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    text_->setWordWrap(true);
    close_->setText(QStringLiteral("\u00D7"));
    close_->setAutoRaise(true);
    close_->setCursor(Qt::ArrowCursor);
    close_->setToolTip(QStringLiteral("Close"));

    auto* top = new QHBoxLayout;
    top->addWidget(caption_, 1);
    top->addWidget(close_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addLayout(top);
    texts->addWidget(text_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 8, 10);
    layout->setSpacing(10);
    layout->addWidget(picture_, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);

    timer_->setSingleShot(true);
    timer_->setInterval(DisplayTimeMs);
    connect(timer_, &QTimer::timeout, this, &QWidget::hide);
    connect(close_, &QToolButton::clicked, this, &QWidget::hide);
}

void TDesktopAlert::Show(const QString& caption, const QString& text, const QPixmap& picture)
{
    caption_->setText(caption);
    text_->setText(text);
    picture_->setPixmap(picture);
    // The width is fixed, so this fits the height to the wrapped text. It must come before
    // PlaceOnScreen, which computes the corner from the current size.
    adjustSize();
    PlaceOnScreen();
    show();
    raise();
    // Starting a running timer restarts it, so a second Show gets its full time.
    timer_->start();
}

QString TDesktopAlert::Caption() const
{
    return caption_->text();
}

QString TDesktopAlert::Text() const
{
    return text_->text();
}

void TDesktopAlert::PlaceOnScreen()
{
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // With an available area of 1920 x 1040 at 0,0 and an alert 100 high, right() is 1919 and
    // bottom() 1039, giving x = 1919 - 340 - 12 = 1567 and y = 1039 - 100 - 12 = 927.
    move(area.right() - width() - 12, area.bottom() - height() - 12);
}

void TDesktopAlert::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the alert before release does not count as a click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // Hidden first, because a slot on Clicked may run a modal dialog and return only when that
    // closes.
    hide();
    emit Clicked();
}

void TDesktopAlert::enterEvent(QEnterEvent* event)
{
    // Stays while the pointer rests on it.
    timer_->stop();
    QFrame::enterEvent(event);
}

void TDesktopAlert::leaveEvent(QEvent* event)
{
    // Hiding the window can bring a leave event too; the timer is not started for a hidden alert.
    if (isVisible())
        timer_->start();
    QFrame::leaveEvent(event);
}
