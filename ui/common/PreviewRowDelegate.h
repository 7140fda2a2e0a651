#pragma once

#include <QColor>
#include <QStyledItemDelegate>

class QTreeView;

// Draws every record of a flat list on two lines: the record's cells, and
// below them the text of one column (the preview column, which the view
// hides) across the whole row, indented. Each record is closed by a line
// under its preview, and the last visible column has a line on its right.
class TPreviewRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    TPreviewRowDelegate(QTreeView* view, int previewColumn);

    int PreviewColumn() const { return previewColumn_; }
    // Text colour of the preview; invalid: the palette's dark shade.
    void SetPreviewColor(const QColor& color) { previewColor_ = color; }
    QColor PreviewColor() const { return previewColor_; }

    // Pixels left of and right of the preview text.
    static constexpr int PreviewIndent = 2;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int PreviewHeight(const QStyleOptionViewItem& option) const;
    bool IsLastVisibleColumn(int column) const;

    QTreeView* view_;
    int previewColumn_;
    QColor previewColor_;
};
