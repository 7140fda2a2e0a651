/*
 * Draws a label as a link and lets an action feed its caption and glyph. Changes to the action
 * arrive through the binding in ActionChange, which sets caption and image index; these, like a
 * change of images or underline, end in AdjustSize, which reserves the glyph's room and repaints.
 * A left click goes back through the binding to the action, then out as a signal.
 */
#include "ActionLink.h"

#include "ActionBinding.h"
#include "ImageList.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>

namespace {

// "&Apply" shows as "Apply", "&&" as one "&".
QString WithoutMnemonics(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // Of a double mark the second is kept, and a lone one is dropped, also at the end of
            // the text: "A && B&" gives "A & B".
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                ++i;
            else
                continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace

TTBXActionLink::TTBXActionLink(QWidget* parent)
    : QLabel(parent),
      action_(new TActionBinding(this, [this](bool checkDefaults) { ActionChange(checkDefaults); }))
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    AdjustFont();
}

TTBXActionLink::~TTBXActionLink() = default;

void TTBXActionLink::SetUnderline(bool value)
{
    if (underline_ == value)
        return;
    underline_ = value;
    AdjustFont();
}

void TTBXActionLink::SetImages(TImageList* images)
{
    if (images_)
        disconnect(images_, nullptr, this, nullptr);
    images_ = images;
    if (images_) {
        connect(images_, &TImageList::Changed, this, &TTBXActionLink::AdjustSize);
        // The guarded pointer is already null when this signal comes, so AdjustSize then removes
        // the glyph's margin.
        connect(images_, &QObject::destroyed, this, &TTBXActionLink::AdjustSize);
    }
    AdjustSize();
}

void TTBXActionLink::SetImageIndex(int index)
{
    if (imageIndex_ == index)
        return;
    imageIndex_ = index;
    AdjustSize();
}

void TTBXActionLink::SetAutoSize(bool value)
{
    autoSize_ = value;
    AdjustSize();
}

void TTBXActionLink::SetCaption(const QString& caption)
{
    setText(caption);
    AdjustSize();
}

QAction* TTBXActionLink::Action() const
{
    return action_->Action();
}

void TTBXActionLink::SetAction(QAction* action, bool checkDefaults)
{
    action_->SetAction(action, checkDefaults);
}

void TTBXActionLink::ActionChange(bool checkDefaults)
{
    const QAction* action = action_->Action();
    // Without an action the last caption and glyph stay.
    if (!action)
        return;
    if (!checkDefaults || text().isEmpty())
        SetCaption(WithoutMnemonics(action->text()));
    if (HasActionImageIndex(action) && (!checkDefaults || imageIndex_ == -1))
        SetImageIndex(ActionImageIndex(action));
}

void TTBXActionLink::AdjustFont()
{
    // setFont calls changeEvent before it returns; the flag keeps that call from starting this
    // method again.
    adjustingFont_ = true;
    QFont linkFont = font();
    if (underline_)
        linkFont.setUnderline(true);
    else if (linkStyled_)
        linkFont.setUnderline(false); // only the underline the link look added
    // Remembers whether the underline came from here, so that a later switch-off leaves alone one
    // set by the form.
    linkStyled_ = underline_;
    setFont(linkFont);
    setForegroundRole(underline_ ? QPalette::Link : QPalette::WindowText);
    adjustingFont_ = false;
    AdjustSize();
}

QPixmap TTBXActionLink::Glyph() const
{
    if (!images_ || imageIndex_ < 0)
        return QPixmap();
    return isEnabled() ? images_->Picture(imageIndex_) : images_->DisabledPicture(imageIndex_, this);
}

void TTBXActionLink::AdjustSize()
{
    // The glyph area is a left margin, so QLabel's size hint counts it.
    const int glyphWidth = images_ && imageIndex_ >= 0 ? images_->Width() + GlyphSpacing : 0;
    QMargins margins = contentsMargins();
    // With 16-pixel images the margin is 16 + 4 = 20; without a glyph it is 0.
    if (margins.left() != glyphWidth) {
        margins.setLeft(glyphWidth);
        setContentsMargins(margins);
    }
    if (images_ && imageIndex_ >= 0)
        setMinimumHeight(images_->Height());
    else
        setMinimumHeight(0);
    if (autoSize_)
        adjustSize();
    update();
}

void TTBXActionLink::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    const QPixmap glyph = Glyph();
    if (glyph.isNull())
        return;
    QPainter painter(this);
    const int glyphHeight = images_->Height();
    // Centred in height: a 16-pixel glyph in a 20-pixel link starts at y = 2.
    painter.drawPixmap(0, (height() - glyphHeight) / 2, glyph);
}

void TTBXActionLink::mousePressEvent(QMouseEvent* event)
{
    // Accepted, so that the release comes here too.
    event->accept();
}

void TTBXActionLink::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the link cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The action goes first, so receivers of the signal see its effects. The signal is sent even
    // when there is no action to trigger.
    action_->Trigger();
    emit clicked();
}

void TTBXActionLink::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A font set by the form gets the link look again.
    if (event->type() == QEvent::FontChange && !adjustingFont_ && underline_ && !font().underline())
        AdjustFont();
    else if (event->type() == QEvent::EnabledChange)
        update();
}
