#include "PictureFiles.h"

#include <QFile>

namespace {

constexpr unsigned char Marker = 0xFF;
constexpr unsigned char StartOfImage = 0xD8;
constexpr unsigned char EndOfImage = 0xD9;
constexpr unsigned char StartOfScan = 0xDA;

bool isRestart(unsigned char code)
{
    return code >= 0xD0 && code <= 0xD7;
}

// Markers without a length after them.
bool standsAlone(unsigned char code)
{
    return isRestart(code) || code == StartOfImage || code == 0x01 || code == 0x00;
}

} // namespace

bool IsJpegCutShort(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 2 || p[0] != Marker || p[1] != StartOfImage)
        return false;
    qsizetype i = 2;
    for (;;) {
        // As the decoder does: stray bytes and fill bytes before a marker are passed over.
        while (i < n && p[i] != Marker)
            ++i;
        while (i < n && p[i] == Marker)
            ++i;
        if (i >= n)
            return true;
        const unsigned char code = p[i++];
        if (code == EndOfImage)
            return false;
        if (standsAlone(code))
            continue;
        if (i + 2 > n)
            return true;
        const qsizetype length = (qsizetype(p[i]) << 8) | p[i + 1];
        if (length < 2)
            return false; // damaged, not short: the decoder judges it
        i += length;
        if (i > n)
            return true;
        if (code != StartOfScan)
            continue;
        // The coded data: a marker byte in it is followed by a stuffed zero
        // or a restart code; any other code ends the scan.
        for (;;) {
            while (i < n && p[i] != Marker)
                ++i;
            qsizetype j = i + 1;
            while (j < n && p[j] == Marker)
                ++j;
            if (j >= n)
                return true;
            if (p[j] == 0x00 || isRestart(p[j])) {
                i = j + 1;
                continue;
            }
            i = j - 1;
            break;
        }
    }
}

bool IsJpegFileCutShort(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return IsJpegCutShort(file.readAll());
}
