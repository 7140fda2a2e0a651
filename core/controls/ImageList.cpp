/*
 * Holds pictures scaled to one common size and hands them out by position, emitting Changed()
 * after each alteration. Pictures pass through Fitted on their way in, so Picture returns them as
 * stored, while DisabledPicture derives the grey form anew on each call. The free functions at the
 * end keep an action's picture number in a dynamic property, which spares a subclass of QAction.
 */
#include "ImageList.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>

namespace {

const char* const ImageIndexProperty = "ImageIndex";

} // namespace

TImageList::TImageList(int width, int height, QObject* parent) : QObject(parent), size_(width, height) {}

QPixmap TImageList::Fitted(const QPixmap& picture) const
{
    if (picture.isNull() || picture.deviceIndependentSize().toSize() == size_)
        return picture;
    // A picture drawn for a scaled screen keeps its finer pixels.
    const qreal ratio = picture.devicePixelRatio();
    // The target is in device pixels. In a 16x16 list, a 64x32 picture of ratio 2 is scaled within
    // 32x32 to 32x16 and shows as 16x8: the proportions are kept, so one side may stay shorter
    // than the list's size.
    QPixmap fitted = picture.scaled(size_ * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    fitted.setDevicePixelRatio(ratio);
    return fitted;
}

int TImageList::Add(const QPixmap& picture)
{
    pictures_.append(Fitted(picture));
    emit Changed();
    return int(pictures_.size()) - 1;
}

void TImageList::Replace(int index, const QPixmap& picture)
{
    if (index < 0 || index >= pictures_.size())
        return;
    pictures_[index] = Fitted(picture);
    emit Changed();
}

void TImageList::Delete(int index)
{
    if (index < 0 || index >= pictures_.size())
        return;
    // Later pictures move down by one, so an index kept elsewhere may now mean another picture.
    pictures_.removeAt(index);
    emit Changed();
}

void TImageList::Clear()
{
    if (pictures_.isEmpty())
        return;
    pictures_.clear();
    emit Changed();
}

QPixmap TImageList::Picture(int index) const
{
    if (index < 0 || index >= pictures_.size())
        return QPixmap();
    return pictures_[index];
}

QPixmap TImageList::DisabledPicture(int index, const QWidget* widget) const
{
    const QPixmap picture = Picture(index);
    if (picture.isNull())
        return picture;
    QStyleOption option;
    if (widget)
        option.initFrom(widget);
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->generatedIconPixmap(QIcon::Disabled, picture, &option);
}

int ActionImageIndex(const QAction* action)
{
    if (!action)
        return -1;
    bool ok = false;
    // An unset property or one that is no number leaves ok false, which gives -1.
    const int index = action->property(ImageIndexProperty).toInt(&ok);
    return ok ? index : -1;
}

void SetActionImageIndex(QAction* action, int index)
{
    if (action)
        action->setProperty(ImageIndexProperty, index);
}

bool HasActionImageIndex(const QAction* action)
{
    return action && action->property(ImageIndexProperty).isValid();
}
