// The import wizard's workbook readers on whatever file a user may pick:
// the .xlsx reader with every sheet it finds, and the decoder that the
// legacy-workbook reader process runs on .xls files.
#if FUZZ_XLS
#include "xlsreader/XlsDecoder.h"
#else
#include "ImportWorkbook.h"

#include <QByteArray>
#endif

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if FUZZ_XLS
    xlsreader::TReply reply;
    xlsreader::DecodeXls(std::vector<unsigned char>(data, data + size), reply);
#else
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const TImportWorkbook book = TImportWorkbook::FromXlsx(bytes);
        for (int i = 0; i < book.SheetCount(); ++i) {
            try {
                book.Sheet(i);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
#endif
    return 0;
}
