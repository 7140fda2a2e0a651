#pragma once

#include "ImageList.h"

#include <QLabel>
#include <QPointer>

class QAction;
class TActionBinding;

// A link label driven by an action (the Apply and Cancel links of the
// Integration Solutions panel): it shows the action's text, follows its
// enabled state, visibility and tool tip, and a left click triggers it.
// An optional glyph of an image list sits left of the caption.
//
// With Underline the caption has the link look (underlined, in the link
// colour); without it the font stays as set and the link reads like a
// plain label, also under the mouse. With AutoSize the width follows the
// caption: text width plus the margins plus the glyph area.
class TTBXActionLink : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool Underline READ Underline WRITE SetUnderline)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)

public:
    // Room between the glyph and the caption.
    static constexpr int GlyphSpacing = 4;

    explicit TTBXActionLink(QWidget* parent = nullptr);
    ~TTBXActionLink() override;

    bool Underline() const { return underline_; }
    void SetUnderline(bool value);
    TImageList* Images() const { return images_; }
    void SetImages(TImageList* images);
    // -1: no glyph.
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool value);
    // The caption without an action; unlike QLabel::setText it resizes
    // the link under AutoSize.
    void SetCaption(const QString& caption);

    // The caption becomes the action's text without its mnemonic marks;
    // ImageIndex follows the action's image index (ActionImageIndex), with
    // checkDefaults only while no glyph is chosen yet.
    QAction* Action() const;
    void SetAction(QAction* action, bool checkDefaults = false);

signals:
    // A left click (after the action, if any, was triggered).
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ActionChange(bool checkDefaults);
    void AdjustFont();
    void AdjustSize();
    QPixmap Glyph() const;

    bool underline_ = false;
    QPointer<TImageList> images_;
    int imageIndex_ = -1;
    bool autoSize_ = true;
    bool adjustingFont_ = false;
    bool linkStyled_ = false;
    TActionBinding* action_;
};
