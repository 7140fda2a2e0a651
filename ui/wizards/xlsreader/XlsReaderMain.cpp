// Reads a legacy .xls workbook for the import wizard and writes its sheets
// to standard output. It runs as a short-lived process of its own, under
// limits the wizard sets, so that a damaged file that makes the reader
// misbehave can take down only this process.
//
//   catalogue-xls-reader -- FILE
//
// Excel 97-2003 workbooks are read here with their number formats; older
// ones through freexl, whose numbers show as General.
//
// Output: records of a tag byte and little-endian fields; texts are a
// 32-bit byte count and UTF-8.
//   'F' u16 number, text   a number format of the workbook's own (before
//                          the first sheet); other numbers are built-in
//                          formats
//   'D' u8                 1 when dates count from 1904
//   'S' text               a sheet begins, with its name
//   'X' text               the sheet just begun cannot be read
//   'T' u32 row, u16 column, text
//   'N' u32 row, u16 column, u16 format number, f64
//   'E' text               the workbook cannot be read, and why
//   'Z'                    the end
// Exit code 0 when the output is whole.
#include "XlsDecoder.h"

#include <freexl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

xlsreader::TReply reply;
std::string& out = reply.bytes;

void u8(unsigned v) { reply.U8(v); }
void u16(unsigned v) { reply.U16(v); }
void u32(uint32_t v) { reply.U32(v); }
void f64(double v) { reply.F64(v); }
void text(const char* s) { reply.Text(s ? s : ""); }

// Flushes what was gathered; the parent reads until the end.
int finish(int code)
{
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
        return 3;
    return code;
}

int refuse(const char* why)
{
    out.clear();
    u8('E');
    text(why);
    u8('Z');
    return finish(0);
}


// Older workbooks (Excel 5 and 95), whose cells freexl reads; their
// numbers show as General.
int readWithFreexl(const char* path)
{
    const void* handle = nullptr;
    if (freexl_open(path, &handle) != FREEXL_OK)
        return refuse("The workbook is damaged or is not a Microsoft Excel workbook.");
    unsigned int value = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK && value == FREEXL_BIFF_OBFUSCATED) {
        freexl_close(handle);
        return refuse("The workbook is protected by a password.");
    }
    unsigned int sheets = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets > 0xFFFF) {
        freexl_close(handle);
        return refuse("The workbook is damaged or is not a Microsoft Excel workbook.");
    }
    for (unsigned short index = 0; index < sheets; ++index) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(handle, index, &name) != FREEXL_OK)
            return 1;
        u8('S');
        text(name);
        if (!reply.WithinBudget()) {
            freexl_close(handle);
            return refuse(xlsreader::TReply::TooLarge);
        }
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (freexl_select_active_worksheet(handle, index) != FREEXL_OK ||
            freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
            u8('X');
            text("The sheet is damaged.");
            continue;
        }
        for (unsigned int row = 0; row < rows; ++row)
            for (unsigned short column = 0; column < columns; ++column) {
                FreeXL_CellValue cell;
                if (freexl_get_cell_value(handle, row, column, &cell) != FREEXL_OK)
                    continue;
                const size_t before = out.size();
                switch (cell.type) {
                case FREEXL_CELL_INT:
                case FREEXL_CELL_DOUBLE:
                    u8('N');
                    u32(row);
                    u16(column);
                    u16(0);
                    f64(cell.type == FREEXL_CELL_INT ? double(cell.value.int_value) : cell.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    if (cell.value.text_value && *cell.value.text_value) {
                        u8('T');
                        u32(row);
                        u16(column);
                        text(cell.value.text_value);
                    }
                    break;
                default:
                    break;
                }
                if (out.size() != before && !reply.TakeCell()) {
                    freexl_close(handle);
                    return refuse(xlsreader::TReply::TooLarge);
                }
            }
    }
    freexl_close(handle);
    u8('Z');
    return finish(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--") != 0) {
        std::fprintf(stderr, "usage: catalogue-xls-reader -- FILE\n");
        return 2;
    }
    std::vector<unsigned char> file;
    if (FILE* f = std::fopen(argv[2], "rb")) {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            file.insert(file.end(), buffer, buffer + n);
        std::fclose(f);
    } else {
        return refuse("The workbook cannot be opened.");
    }
    if (xlsreader::DecodeXls(std::move(file), reply) == xlsreader::TDecoded::Done)
        return finish(0);
    return readWithFreexl(argv[2]);
}
