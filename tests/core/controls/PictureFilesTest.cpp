// Telling a JPEG cut short from a whole one by its markers.
#include "controls/PictureFiles.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace {

QByteArray encoded(const char* format, bool progressive = false, bool withText = false)
{
    // A picture with much detail gives enough coded data for a cut to fall well inside it.
    QImage picture(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    if (withText)
        writer.setText(QStringLiteral("Description"), QStringLiteral("a note in a segment of its own"));
    EXPECT_TRUE(writer.write(picture));
    return bytes;
}

TEST(PictureFiles, AJpegIsCutShortWhenItEndsBeforeItsEndMarker)
{
    const QByteArray baseline = encoded("JPEG");
    const QByteArray progressive = encoded("JPEG", true);
    const QByteArray noted = encoded("JPEG", false, true);
    // Noise at quality 100: marker bytes stuffed in the coded data.
    QByteArray stuffed;
    {
        QBuffer buffer(&stuffed);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPEG");
        writer.setQuality(100);
        QImage noise(64, 64, QImage::Format_RGB32);
        // A generator with a fixed start gives the same noise, and so the same bytes, on each run.
        quint32 state = 1;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                noise.setPixel(x, y, (state = state * 1103515245u + 12345u) >> 8);
        ASSERT_TRUE(writer.write(noise));
    }
    // If the coded data held no such pair, the two stuffed cases below would prove nothing. The
    // length is given because the literal contains a zero byte.
    ASSERT_TRUE(stuffed.contains(QByteArray("\xFF\x00", 2)));
    // The end marker is the two bytes FF D9, so dropping the last two removes just that. The cut
    // in the stuffed data keeps an FF and loses the 00 after it, so the file stops in the middle
    // of a pair. Data that is no JPEG at all is never reported as cut short.
    const struct {
        const char* what;
        QByteArray bytes;
        bool cutShort;
    } cases[] = {
        {"whole", baseline, false},
        {"whole, progressive", progressive, false},
        {"whole, with a text segment", noted, false},
        {"whole, stuffed bytes in the coded data", stuffed, false},
        {"whole, bytes after the end (a camera's trailer)", baseline + QByteArray(300, '\x55'), false},
        {"cut in half", baseline.left(baseline.size() / 2), true},
        {"only the end marker missing", baseline.left(baseline.size() - 2), true},
        {"cut in the headers", baseline.left(40), true},
        {"progressive cut between scans", progressive.left(progressive.size() * 2 / 3), true},
        {"stuffed data cut after a marker byte", stuffed.left(stuffed.indexOf(QByteArray("\xFF\x00", 2)) + 1),
         true},
        {"no JPEG: a PNG", encoded("PNG"), false},
        {"no JPEG: empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsJpegCutShort(c.bytes), c.cutShort) << c.what;
        // What the check is for: the decoder takes each of them without an error.
        if (c.cutShort && c.bytes.size() > baseline.size() / 3) {
            // Only cuts longer than a third of the baseline file are decoded; one that stops in
            // the headers has no picture to give. QImageReader opens the buffer itself.
            QBuffer buffer;
            buffer.setData(c.bytes);
            EXPECT_FALSE(QImageReader(&buffer).read().isNull()) << c.what;
        }
    }
}

} // namespace
