#pragma once

#include <QByteArray>
#include <QString>

// A JPEG cut short still decodes: the missing part comes out grey and the
// decoder reports no error. Its markers tell: a whole one runs on to its
// end marker after the last scan. Bytes that are no JPEG are not judged
// here (false).
bool IsJpegCutShort(const QByteArray& bytes);
// The same for a file; a file that cannot be read is not judged (false).
bool IsJpegFileCutShort(const QString& path);
