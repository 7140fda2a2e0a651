#pragma once

#include "ImageList.h"

#include <QColor>
#include <QLabel>
#include <QPointer>

#include <optional>

class QAction;
class TActionBinding;

// Shows one picture of an image list, optionally driven by an action: the
// step marks of the wizards, the clickable pictures of the options dialog.
// The picture sits at the top-left corner or, with Center, in the middle
// (fractions dropped); a disabled control shows it greyed. Unless
// Transparent, the background is filled with Color first.
class TImageEx : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(bool Center READ Center WRITE SetCenter)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)

public:
    explicit TImageEx(QWidget* parent = nullptr);
    ~TImageEx() override;

    // Repaints whenever the list's pictures change; forgets a list that is
    // destroyed.
    TImageList* Images() const { return images_; }
    void SetImages(TImageList* images);
    // -1 shows no picture. Setting the current value does nothing.
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    bool Center() const { return center_; }
    void SetCenter(bool value);
    // The system's window (text background) colour until one is set.
    QColor Color() const;
    void SetColor(const QColor& color);

    // Enabled state, visibility and tool tip follow the action, and so does
    // ImageIndex when the action has an image index (ActionImageIndex).
    // With checkDefaults a picture already chosen is kept.
    QAction* Action() const;
    void SetAction(QAction* action, bool checkDefaults = false);

signals:
    // A left click (after the action, if any, was triggered).
    void clicked();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ActionChange(bool checkDefaults);
    void ShowPicture();

    QPointer<TImageList> images_;
    int imageIndex_ = -1;
    bool transparent_ = false;
    bool center_ = false;
    std::optional<QColor> color_;
    TActionBinding* action_;
};
