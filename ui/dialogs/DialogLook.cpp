/*
 * Gives dialogs a common frame, background and placing, and draws their pictures in code instead
 * of loading image files. DrawPicture prepares a transparent, scaled pixmap and hands its painter
 * to one drawing helper, which works in fixed units whatever the final size. Helpers set the pen
 * and brush they need, since these carry over from whatever was drawn before. The rest of the
 * functions change the widget they are given and keep nothing.
 */
#include "DialogLook.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace dialoglook {

namespace {

QPalette paletteOf(const QWidget* widget)
{
    return widget ? widget->palette() : QGuiApplication::palette();
}

const QColor Accent(0x2F, 0x6E, 0xB5);
// Also the banner's bottom colour. The about form's style sheet repeats it as #8cb8e8, so the two
// must change together or a seam shows below the picture.
const QColor AccentLight(0x8C, 0xB8, 0xE8);
const QColor Good(0x2E, 0x9E, 0x4F);
const QColor Warm(0xE0, 0x8A, 0x1E);
const QColor Off(0x9A, 0x9A, 0x9A);

// Everything is drawn on a 48-unit square and scaled to the size asked for.
void drawBuilding(QPainter& p)
{
    p.setPen(QPen(Accent.darker(140), 1.5));
    p.setBrush(AccentLight);
    p.drawRect(QRectF(8, 14, 20, 28));
    p.setBrush(Accent);
    p.drawRect(QRectF(28, 22, 12, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Four rows of three windows: the last starts at x 22 and y 35 and ends at 25.5 and 39, inside
    // the wall that ends at 28 and 42.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF(11 + col * 5.5, 17 + row * 6, 3.5, 4));
    p.setBrush(AccentLight.lighter(120));
    for (int row = 0; row < 3; ++row)
        p.drawRect(QRectF(31, 25 + row * 5.5, 6, 3.5));
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 2));
    p.drawLine(QPointF(4, 42.5), QPointF(44, 42.5));
}

// Draws a gear of eight teeth around any centre, so that one picture can combine several. The
// outline is a single path, with sixteen short edges alternating between the full radius and 78
// percent of it.
void drawCog(QPainter& p, const QPointF& centre, double radius, const QColor& colour)
{
    QPainterPath cog;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const double angle = i * M_PI / teeth;
        const double r = (i % 2 == 0) ? radius : radius * 0.78;
        // Each edge spans 22.5 degrees, 11.25 either side of its angle. One edge ends at the angle
        // where the next begins, so the line joining them runs straight in or out and forms the
        // side of a tooth.
        const double a1 = angle - M_PI / teeth / 2, a2 = angle + M_PI / teeth / 2;
        const QPointF p1 = centre + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        const QPointF p2 = centre + QPointF(std::cos(a2) * r, std::sin(a2) * r);
        if (i == 0)
            cog.moveTo(p1);
        else
            cog.lineTo(p1);
        cog.lineTo(p2);
    }
    cog.closeSubpath();
    cog.addEllipse(centre, radius * 0.32, radius * 0.32);
    // Odd-even filling leaves the inner circle open, so the background shows through the hub.
    cog.setFillRule(Qt::OddEvenFill);
    p.setPen(QPen(colour.darker(150), 1.2));
    p.setBrush(colour);
    p.drawPath(cog);
}

void drawCalendar(QPainter& p)
{
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7, 9, 34, 32), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC8, 0x3A, 0x3A));
    p.drawRect(QRectF(8, 10, 32, 8));
    p.setBrush(QColor(0x90, 0x90, 0x90));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col)
            p.drawRect(QRectF(11 + col * 6, 22 + row * 6, 4, 4));
    // Marks one day by painting over a grey square: column 3, row 1 of the grid gives 11 + 3 * 6 =
    // 29 and 22 + 1 * 6 = 28.
    p.setBrush(Accent);
    p.drawRect(QRectF(29, 28, 4, 4));
}

void drawMedia(QPainter& p)
{
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6, 10, 36, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9F, 0xD0, 0xF0));
    p.drawRect(QRectF(9, 13, 30, 22));
    p.setBrush(Good);
    QPolygonF hills;
    hills << QPointF(9, 35) << QPointF(19, 22) << QPointF(26, 30) << QPointF(31, 25) << QPointF(39, 35);
    p.drawPolygon(hills);
    p.setBrush(QColor(0xF5, 0xC5, 0x1E));
    p.drawEllipse(QPointF(33, 18), 3, 3);
}

void drawEye(QPainter& p)
{
    QPainterPath eye;
    eye.moveTo(5, 24);
    // A quadratic curve passes halfway between its ends and its control point, so the lids reach y
    // 14 and 34, not 4 and 44. The iris, from 16 to 32, fits between them.
    eye.quadTo(24, 4, 43, 24);
    eye.quadTo(24, 44, 5, 24);
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.5));
    p.setBrush(Qt::white);
    p.drawPath(eye);
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawEllipse(QPointF(24, 24), 8, 8);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawEllipse(QPointF(24, 24), 4, 4);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(21.5, 21.5), 1.6, 1.6);
}

// The box sets all proportions: the shaft takes 36 percent of the width and the upper half of the
// height, the head 84 percent and the lower half. A box 16 wide and 24 high gives a head about
// 13.4 wide and 12 high.
void drawArrowDown(QPainter& p, const QRectF& box, const QColor& colour)
{
    QPolygonF arrow;
    const double cx = box.center().x();
    const double w = box.width();
    arrow << QPointF(cx - w * 0.18, box.top()) << QPointF(cx + w * 0.18, box.top())
          << QPointF(cx + w * 0.18, box.top() + box.height() * 0.5) << QPointF(cx + w * 0.42, box.top() + box.height() * 0.5)
          << QPointF(cx, box.bottom()) << QPointF(cx - w * 0.42, box.top() + box.height() * 0.5)
          << QPointF(cx - w * 0.18, box.top() + box.height() * 0.5);
    p.setPen(QPen(colour.darker(140), 1.2));
    p.setBrush(colour);
    p.drawPolygon(arrow);
}

void drawGlobe(QPainter& p)
{
    QRadialGradient sea(QPointF(18, 18), 24);
    sea.setColorAt(0, AccentLight.lighter(115));
    sea.setColorAt(1, Accent);
    p.setPen(QPen(Accent.darker(150), 1.5));
    p.setBrush(sea);
    p.drawEllipse(QPointF(22, 22), 17, 17);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 170), 1));
    p.drawEllipse(QPointF(22, 22), 7, 17);
    p.drawLine(QPointF(5, 22), QPointF(39, 22));
    // Nine units from the centre a circle of radius 17 is about 14.4 wide on each side, from 7.6
    // to 36.4, so lines from 8 to 36 end just inside the edge.
    p.drawLine(QPointF(8, 13), QPointF(36, 13));
    p.drawLine(QPointF(8, 31), QPointF(36, 31));
    // Drawn last, so that the arrow lies over the globe's lower right part.
    drawArrowDown(p, QRectF(27, 24, 18, 21), Good);
}

void drawAlertBox(QPainter& p)
{
    p.setPen(QPen(QColor(0x8A, 0x6A, 0x3A), 1.5));
    p.setBrush(QColor(0xE8, 0xC8, 0x8A));
    p.drawRect(QRectF(7, 24, 34, 18));
    p.setBrush(QColor(0xD8, 0xB0, 0x6A));
    QPolygonF lid;
    lid << QPointF(7, 24) << QPointF(14, 17) << QPointF(34, 17) << QPointF(41, 24);
    p.drawPolygon(lid);
    // The arrow's tip reaches y 26, two units below the box's front edge at 24, so it must be
    // drawn after the box to seem to drop into it.
    drawArrowDown(p, QRectF(16, 2, 16, 24), Good);
}

void drawStepArrow(QPainter& p)
{
    QPolygonF arrow;
    arrow << QPointF(8, 18) << QPointF(24, 18) << QPointF(24, 8) << QPointF(42, 24) << QPointF(24, 40)
          << QPointF(24, 30) << QPointF(8, 30);
    p.setPen(QPen(Warm.darker(140), 2));
    p.setBrush(Warm);
    p.drawPolygon(arrow);
}

void drawTick(QPainter& p, const QColor& colour)
{
    // The pen is 7 wide with round ends, so the stroke reaches 3.5 units past the points below: 39
    // becomes 42.5, still within the 48-unit square.
    QPen pen(colour, 7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPolygonF tick;
    tick << QPointF(9, 25) << QPointF(19, 35) << QPointF(39, 12);
    p.drawPolyline(tick);
}

void drawNext(QPainter& p)
{
    QPolygonF arrow;
    arrow << QPointF(10, 10) << QPointF(36, 24) << QPointF(10, 38);
    p.setPen(Qt::NoPen);
    p.setBrush(Good);
    p.drawPolygon(arrow);
}

void drawFlag(QPainter& p)
{
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), 3));
    p.drawLine(QPointF(12, 6), QPointF(12, 44));
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) {
            // Adjacent squares differ because row + col changes by one. Four columns and three
            // rows of 7 make the 28 by 21 outline drawn afterwards.
            p.setBrush((row + col) % 2 ? Qt::white : QColor(0x20, 0x20, 0x20));
            p.drawRect(QRectF(13 + col * 7, 7 + row * 7, 7, 7));
        }
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(13, 7, 28, 21));
}

// The two states differ in more than colour: the badge carries a tick when on and a dash when off,
// so they can be told apart without seeing red and green.
void drawBars(QPainter& p, bool on)
{
    const QColor body = on ? Accent : Off;
    p.setPen(QPen(body.darker(140), 1.2));
    p.setBrush(QColor(0xF2, 0xF2, 0xF2));
    p.drawRect(QRectF(4, 8, 40, 32));
    p.setBrush(body);
    p.drawRect(QRectF(4, 8, 40, 8));
    p.setBrush(body.lighter(160));
    p.drawRect(QRectF(4, 16, 40, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(7 + i * 7, 17.5, 5, 4));
    p.setBrush(on ? Good : QColor(0xC8, 0x3A, 0x3A));
    p.drawEllipse(QPointF(36, 33), 7, 7);
    p.setPen(QPen(Qt::white, 2.2));
    if (on)
        p.drawPolyline(QPolygonF({QPointF(32.5, 33), QPointF(35, 35.5), QPointF(39.5, 30.5)}));
    else
        p.drawLine(QPointF(33, 33), QPointF(39, 33));
}

void drawGrid(QPainter& p, bool on)
{
    const QColor body = on ? Accent : Off;
    p.setPen(QPen(body.darker(140), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 6, 40, 34));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRect(QRectF(4.6, 6.6, 39, 7));
    p.setPen(QPen(body.lighter(150), 1));
    // Inner lines fall at y 19, 24.5, 30 and 35.5; the frame drawn above already closes the grid
    // at 40.
    for (int row = 1; row < 5; ++row)
        p.drawLine(QPointF(5, 13.5 + row * 5.5), QPointF(43, 13.5 + row * 5.5));
    p.drawLine(QPointF(18, 14), QPointF(18, 39));
    p.drawLine(QPointF(31, 14), QPointF(31, 39));
    p.setPen(Qt::NoPen);
    p.setBrush(on ? Good : QColor(0xC8, 0x3A, 0x3A));
    p.drawEllipse(QPointF(37, 37), 7, 7);
    p.setPen(QPen(Qt::white, 2.2));
    if (on)
        p.drawPolyline(QPolygonF({QPointF(33.5, 37), QPointF(36, 39.5), QPointF(40.5, 34.5)}));
    else
        p.drawLine(QPointF(34, 37), QPointF(40, 37));
}

void drawDefaults(QPainter& p)
{
    QPen pen(Accent, 5);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts at 100 degrees and covers 290, leaving a gap of 70 degrees at the upper right; the
    // arrow head sits at the start and points into it.
    p.drawArc(QRectF(9, 9, 30, 30), 100 * 16, 290 * 16);
    QPolygonF head;
    head << QPointF(17, 3) << QPointF(27, 10) << QPointF(16, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Accent);
    p.drawPolygon(head);
}

void drawBanner(QPainter& p, int size)
{
    // Tall: size wide, twice as high, drawn in 48 x 96 units.
    QLinearGradient sky(0, 0, 0, 96);
    sky.setColorAt(0, Accent.darker(130));
    sky.setColorAt(1, AccentLight);
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRect(QRectF(0, 0, 48, 96));
    drawCog(p, QPointF(24, 30), 14, QColor(255, 255, 255, 200));
    p.setBrush(QColor(255, 255, 255, 60));
    // Both circles run past the picture's left, right or bottom edge and are cut off there.
    p.drawEllipse(QPointF(10, 78), 18, 18);
    p.drawEllipse(QPointF(40, 88), 12, 12);
    Q_UNUSED(size);
}

} // namespace

// The colour of text fields and lists in the widget's own palette, so dialogs follow a light or
// dark theme.
QColor ContentColor(const QWidget& widget)
{
    return widget.palette().color(QPalette::Base);
}

void StyleHeaderPanel(QWidget& panel)
{
    // The panel paints its gradient through a style sheet on itself only.
    const QColor top = ContentColor(panel);
    const QColor bottom = panel.palette().color(QPalette::Window);
    const QColor rule = panel.palette().color(QPalette::Mid);
    // The style sheet selects by object name, which keeps it off the panel's children, so a
    // nameless panel has to get a name first. The colours are written in as fixed values; a later
    // palette change shows only after another call.
    panel.setObjectName(panel.objectName().isEmpty() ? QStringLiteral("HeaderPanel") : panel.objectName());
    panel.setStyleSheet(QStringLiteral("#%1 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, "
                                       "stop:1 %3); border: none; border-bottom: 1px solid %4; }")
                            .arg(panel.objectName(), top.name(), bottom.name(), rule.name()));
}

// Children that inherit the palette take the new window colour too. For such a panel both ends of
// StyleHeaderPanel's gradient would then be the same colour, so the order of the two calls
// matters.
void StyleFormBackground(QWidget& form)
{
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, ContentColor(form));
    form.setPalette(palette);
    form.setAutoFillBackground(true);
}

// Call it before the dialog is shown: setWindowFlags hides a visible window. With
// CustomizeWindowHint only the title bar parts listed here are asked for. The fixed-size hint acts
// on Windows alone.
void SetFixedDialogFrame(QDialog& dialog)
{
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog.setSizeGripEnabled(false);
}

void CenterOnScreen(QWidget& window)
{
    // A dialog opens on its parent's screen, which need not be the primary one. With no screen at
    // all the window stays where it is.
    QScreen* screen = window.parentWidget() ? window.parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window.frameGeometry();
    // On an area 1000 wide starting at 0, a window 1200 wide would be centred at -100; the larger
    // of the two values puts it at 0.
    frame.moveCenter(area.center());
    // A window larger than the screen keeps its top left corner, title and
    // first controls on it.
    window.move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

QPixmap DrawPicture(Picture picture, int size, const QWidget* widget)
{
    const bool tall = picture == Picture::AboutBanner;
    // Drawn with the screen's own pixels, so that it stays sharp on a scaled screen.
    const qreal ratio = widget ? widget->devicePixelRatioF() : qGuiApp->devicePixelRatio();
    // A banner of size 96 on a screen scaled by 1.5 gets 144 by 288 real pixels.
    QPixmap pixmap((QSizeF(size, tall ? size * 2 : size) * ratio).toSize());
    // Set before the painter starts, so that drawing counts in unscaled pixels and the scale below
    // needs only the size asked for.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // One factor for both directions: size 96 doubles each unit, and the banner's 96 units of
    // height fill 192 pixels.
    p.scale(size / 48.0, size / 48.0);
    const QPalette palette = paletteOf(widget);
    // There is no default branch, so a picture added without a case here comes out fully
    // transparent.
    switch (picture) {
    case Picture::Manufacturer:
        drawBuilding(p);
        break;
    case Picture::Options:
        drawCog(p, QPointF(20, 20), 15, QColor(0x9A, 0xA8, 0xB8));
        // The gears overlap, and the later, smaller one lies on top.
        drawCog(p, QPointF(34, 34), 10, Accent);
        break;
    case Picture::Calendar:
        drawCalendar(p);
        break;
    case Picture::Media:
        drawMedia(p);
        break;
    case Picture::Visibility:
        drawEye(p);
        break;
    case Picture::Update:
        drawGlobe(p);
        break;
    case Picture::Alert:
        drawAlertBox(p);
        break;
    case Picture::StepWorking:
        drawStepArrow(p);
        break;
    case Picture::StepDone:
        drawTick(p, Good);
        break;
    case Picture::NextGlyph:
        drawNext(p);
        break;
    case Picture::FinishGlyph:
        drawFlag(p);
        break;
    case Picture::BarsOn:
    case Picture::BarsOff:
        drawBars(p, picture == Picture::BarsOn);
        break;
    case Picture::GridsOn:
    case Picture::GridsOff:
        drawGrid(p, picture == Picture::GridsOn);
        break;
    case Picture::Defaults:
        drawDefaults(p);
        break;
    case Picture::AboutBanner:
        drawBanner(p, size);
        break;
    }
    Q_UNUSED(palette);
    return pixmap;
}

} // namespace dialoglook

#include <QAbstractButton>
#include <QAction>

namespace dialoglook {

// Makes a button stand for an action: state and text flow from the action to the button, clicks
// flow back. Neither is owned, and each connection ends when either object is destroyed, so the
// captured references are not used after that.
void BindButton(QAbstractButton& button, QAction& action)
{
    auto follow = [&button, &action] {
        button.setEnabled(action.isEnabled());
        // An action without text leaves the button its own caption.
        if (!action.text().isEmpty())
            button.setText(action.text());
    };
    // changed() reports later changes only, so the present state is copied once by hand.
    follow();
    QObject::connect(&action, &QAction::changed, &button, follow);
    QObject::connect(&button, &QAbstractButton::clicked, &action, [&action] { action.trigger(); });
}

} // namespace dialoglook
