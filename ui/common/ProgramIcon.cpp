#include "ProgramIcon.h"

QIcon ProgramIcon()
{
    // The pictures live in this static library: the program linking it
    // registers them here, on first use.
    Q_INIT_RESOURCE(ProgramIcon);
    static const QIcon icon = [] {
        QIcon pictures;
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            pictures.addFile(QStringLiteral(":/icons/catalogue-editor-%1.png").arg(size), QSize(size, size));
        return pictures;
    }();
    return icon;
}
