/*
 * Paints small button and tree pictures with QPainter and keeps one finished icon per glyph.
 * EditorIcon looks in its cache first and calls paint only on a miss; paint picks the drawing by
 * glyph and leaves the shapes that several glyphs share to arrow and folder. The drawings use
 * fixed coordinates on a transparent square pixmap. Since pixmaps need a running QGuiApplication,
 * the first request must come after that object exists.
 */
#include "EditorIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>

namespace {

// Every coordinate below is written for this size, so a change here alone would clip the pictures
// or leave them in a corner.
constexpr int Size = 16;

// The outline runs from the tip through seven points. The two directions mirror each other about y
// = 8: the tip at y 2 becomes 14, and the base of the head at 9 becomes 7.
void arrow(QPainter& p, bool up, const QColor& color)
{
    QPainterPath path;
    if (up) {
        path.moveTo(8, 2);
        path.lineTo(14, 9);
        path.lineTo(10.5, 9);
        path.lineTo(10.5, 14);
        path.lineTo(5.5, 14);
        path.lineTo(5.5, 9);
        path.lineTo(2, 9);
    } else {
        path.moveTo(8, 14);
        path.lineTo(14, 7);
        path.lineTo(10.5, 7);
        path.lineTo(10.5, 2);
        path.lineTo(5.5, 2);
        path.lineTo(5.5, 7);
        path.lineTo(2, 7);
    }
    // Draws the last edge back to the tip, which the points above leave open.
    path.closeSubpath();
    p.setPen(QPen(color.darker(140), 1));
    p.setBrush(color);
    p.drawPath(path);
}

void folder(QPainter& p, bool open)
{
    const QColor body(236, 196, 92);
    p.setPen(QPen(body.darker(150), 1));
    p.setBrush(body.darker(110));
    // The tab goes first because the body, starting one pixel below the tab's top, covers its
    // lower part. The half-pixel offsets centre the one-pixel outline on whole pixels, which keeps
    // it sharp under antialiasing.
    p.drawRect(QRectF(1.5, 3.5, 5, 2));
    p.drawRect(QRectF(1.5, 4.5, 13, 9));
    // The open folder is the closed one with a lighter, slanted front painted over its lower part.
    if (open) {
        QPainterPath lid;
        lid.moveTo(3.5, 7.5);
        lid.lineTo(15.5, 7.5);
        lid.lineTo(13.5, 13.5);
        lid.lineTo(1.5, 13.5);
        lid.closeSubpath();
        p.setBrush(body.lighter(115));
        p.drawPath(lid);
    }
}

QPixmap paint(TEditorGlyph glyph)
{
    QPixmap pixmap(Size, Size);
    // A new pixmap has undefined contents, so it must be filled before anything is painted.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (glyph) {
    case TEditorGlyph::Add:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(46, 139, 56));
        p.drawRoundedRect(QRectF(6.5, 2, 3, 12), 1, 1);
        p.drawRoundedRect(QRectF(2, 6.5, 12, 3), 1, 1);
        break;
    case TEditorGlyph::Remove:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(196, 43, 28));
        p.drawRoundedRect(QRectF(2, 6.5, 12, 3), 1, 1);
        break;
    case TEditorGlyph::MoveUp:
        arrow(p, true, QColor(52, 112, 196));
        break;
    case TEditorGlyph::MoveDown:
        arrow(p, false, QColor(52, 112, 196));
        break;
    case TEditorGlyph::Refresh: {
        p.setPen(QPen(QColor(46, 139, 56), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, counterclockwise from three o'clock. The arc
        // starts at 60 degrees and spans 290, so it ends at 350 and leaves a 70 degree gap at the
        // upper right, where the arrow head sits.
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(9.5, 0.5);
        head.lineTo(14, 4.5);
        head.lineTo(8.5, 6.5);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(46, 139, 56));
        p.drawPath(head);
        break;
    }
    case TEditorGlyph::Save:
        p.setPen(QPen(QColor(46, 139, 56), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
        break;
    case TEditorGlyph::Cancel:
        p.setPen(QPen(QColor(196, 43, 28), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case TEditorGlyph::Back: {
        QPainterPath path;
        path.moveTo(2, 8);
        path.lineTo(8, 2.5);
        path.lineTo(8, 6);
        path.lineTo(14, 6);
        path.lineTo(14, 10);
        path.lineTo(8, 10);
        path.lineTo(8, 13.5);
        path.closeSubpath();
        p.setPen(QPen(QColor(46, 139, 56).darker(140), 1));
        p.setBrush(QColor(46, 139, 56));
        p.drawPath(path);
        break;
    }
    case TEditorGlyph::UpOneLevel:
        folder(p, false);
        p.setPen(QPen(QColor(46, 139, 56), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5.5, 9), QPointF(8.5, 6), QPointF(11.5, 9)}));
        p.drawLine(QPointF(8.5, 6.5), QPointF(8.5, 12));
        break;
    case TEditorGlyph::Vehicle: {
        const QColor paint(52, 112, 196);
        QPainterPath body;
        body.moveTo(1, 11);
        body.lineTo(1, 8);
        body.lineTo(4, 7.5);
        body.lineTo(6, 4.5);
        body.lineTo(11, 4.5);
        body.lineTo(13, 7.5);
        body.lineTo(15, 8);
        body.lineTo(15, 11);
        body.closeSubpath();
        p.setPen(QPen(paint.darker(150), 1));
        p.setBrush(paint);
        p.drawPath(body);
        // The body's outline pen stays in force for the window and the wheels; only the brush
        // changes.
        p.setBrush(QColor(220, 235, 250));
        p.drawRect(QRectF(6.5, 5.5, 4, 2));
        p.setBrush(QColor(60, 60, 60));
        p.drawEllipse(QPointF(4.5, 11.5), 2, 2);
        p.drawEllipse(QPointF(11.5, 11.5), 2, 2);
        break;
    }
    case TEditorGlyph::FolderClosed:
        folder(p, false);
        break;
    case TEditorGlyph::FolderOpen:
        folder(p, true);
        break;
    case TEditorGlyph::Attribute: {
        const QColor tag(52, 112, 196);
        QPainterPath path;
        path.moveTo(2, 3);
        path.lineTo(9, 3);
        path.lineTo(14, 8);
        path.lineTo(9, 13);
        path.lineTo(2, 13);
        path.closeSubpath();
        p.setPen(QPen(tag.darker(150), 1));
        p.setBrush(tag.lighter(130));
        p.drawPath(path);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(5, 8), 1.3, 1.3);
        break;
    }
    }
    return pixmap;
}

} // namespace

QIcon EditorIcon(TEditorGlyph glyph)
{
    // The cache lives as long as the process and has no lock, so calls belong on the GUI thread.
    static std::map<TEditorGlyph, QIcon> icons;
    auto found = icons.find(glyph);
    if (found == icons.end())
        found = icons.emplace(glyph, QIcon(paint(glyph))).first;
    return found->second;
}
