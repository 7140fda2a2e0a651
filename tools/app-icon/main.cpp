// app-icon: paints the editor's program icon, a car on a blue tile under
// the arcs of a signal, as PNG files of the sizes a desktop asks for.
// The pictures in ui/common/icons/ are its output; run it again after a
// change here:
//
//   app-icon ui/common/icons
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Drawn on a 256-unit square and scaled; small sizes leave out the detail
// that would only blur.
QImage Paint(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);
    const bool small = size <= 24;

    // The tile.
    const QRectF tile(8, 8, 240, 240);
    QLinearGradient blue(tile.topLeft(), tile.bottomLeft());
    blue.setColorAt(0, QColor(0x3f, 0x8c, 0xd8));
    blue.setColorAt(1, QColor(0x17, 0x4a, 0x8c));
    painter.setPen(QPen(QColor(0x10, 0x33, 0x63), small ? 12 : 6));
    painter.setBrush(blue);
    painter.drawRoundedRect(tile, 44, 44);

    // The signal: three arcs over the car's roof.
    const QColor amber(0xff, 0xb3, 0x2e);
    const QPointF source(128, 120);
    painter.setBrush(Qt::NoBrush);
    const int arcs = small ? 1 : 3;
    for (int i = 0; i < arcs; ++i) {
        const double radius = small ? 64 : 34 + i * 26;
        painter.setPen(QPen(amber, small ? 26 : 15, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius), 50 * 16, 80 * 16);
    }

    // The car, side on: body, cabin, windows, wheels.
    QPainterPath body;
    body.moveTo(36, 186);
    body.lineTo(36, 160);
    body.quadTo(38, 146, 56, 142);
    body.lineTo(82, 138);
    body.lineTo(104, 112);
    body.quadTo(110, 106, 120, 106);
    body.lineTo(158, 106);
    body.quadTo(168, 106, 176, 114);
    body.lineTo(198, 138);
    body.lineTo(206, 140);
    body.quadTo(220, 144, 220, 160);
    body.lineTo(220, 186);
    body.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(body);
    if (!small) {
        painter.setBrush(QColor(0x2a, 0x66, 0xad));
        QPainterPath front;
        front.moveTo(98, 138);
        front.lineTo(113, 120);
        front.quadTo(116, 117, 121, 117);
        front.lineTo(135, 117);
        front.lineTo(135, 138);
        front.closeSubpath();
        QPainterPath rear;
        rear.moveTo(145, 117);
        rear.lineTo(160, 117);
        rear.quadTo(165, 117, 169, 121);
        rear.lineTo(184, 138);
        rear.lineTo(145, 138);
        rear.closeSubpath();
        painter.drawPath(front);
        painter.drawPath(rear);
        // Head and tail lights.
        painter.setBrush(amber);
        painter.drawRoundedRect(QRectF(206, 150, 14, 10), 3, 3);
        painter.setBrush(QColor(0xe0, 0x3a, 0x2f));
        painter.drawRoundedRect(QRectF(36, 150, 10, 10), 3, 3);
    }
    for (const double x : {80.0, 176.0}) {
        painter.setBrush(QColor(0x1b, 0x1f, 0x26));
        painter.setPen(QPen(QColor(0x17, 0x4a, 0x8c), small ? 0 : 6));
        painter.drawEllipse(QPointF(x, 188), 24, 24);
        if (!small) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xc8, 0xd0, 0xda));
            painter.drawEllipse(QPointF(x, 188), 9, 9);
        }
    }
    painter.end();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: app-icon FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "app-icon: cannot make the folder %s\n", argv[1]);
        return 1;
    }
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString name = folder.filePath(QStringLiteral("catalogue-editor-%1.png").arg(size));
        if (!Paint(size).save(name, "PNG")) {
            std::fprintf(stderr, "app-icon: cannot write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
