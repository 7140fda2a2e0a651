#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>

class QAction;
class QWidget;

// Pictures of one size, shared by the controls that show them by index.
// Changed() tells them to repaint; a control that refers to the list
// forgets it when the list is destroyed.
class TImageList : public QObject {
    Q_OBJECT

public:
    TImageList(int width, int height, QObject* parent = nullptr);

    QSize Size() const { return size_; }
    int Width() const { return size_.width(); }
    int Height() const { return size_.height(); }
    int Count() const { return int(pictures_.size()); }

    // Pictures of another size are scaled to the list's. Add returns the index.
    int Add(const QPixmap& picture);
    void Replace(int index, const QPixmap& picture);
    void Delete(int index);
    void Clear();

    // A null pixmap for an index out of range.
    QPixmap Picture(int index) const;
    // The picture greyed, as a disabled control shows it.
    QPixmap DisabledPicture(int index, const QWidget* widget = nullptr) const;

signals:
    void Changed();

private:
    QPixmap Fitted(const QPixmap& picture) const;

    QSize size_;
    QList<QPixmap> pictures_;
};

// An action's picture in the image lists of the controls it drives: the
// action's property "ImageIndex"; -1 (none) when the action has none.
int ActionImageIndex(const QAction* action);
// Controls linked to the action take the new index.
void SetActionImageIndex(QAction* action, int index);
// Whether the action carries an image index at all.
bool HasActionImageIndex(const QAction* action);
