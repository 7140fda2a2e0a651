// The import wizard's workbook readers on whatever file a user may pick.
#include "ImportWorkbook.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
#if FUZZ_XLS
        // The legacy reader takes a file name.
        static QTemporaryFile file;
        if (!file.isOpen() && !file.open())
            return 0;
        file.resize(0);
        file.seek(0);
        file.write(bytes);
        file.flush();
        TImportWorkbook::ReadXls(file.fileName());
#else
        int active = 0;
        TImportWorkbook::ReadXlsx(bytes, &active);
#endif
    } catch (const std::exception&) {
    }
    return 0;
}
