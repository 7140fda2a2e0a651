#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xlsreader {

// The reader's answer as it goes to the wizard (the format is described in
// XlsReaderMain.cpp): tagged records of little-endian fields.
struct TReply {
    std::string bytes;
    void U8(unsigned v);
    void U16(unsigned v);
    void U32(uint32_t v);
    void F64(double v);
    void Text(const std::string& text);
};

enum class TDecoded {
    Done,  // the reply holds the workbook, or why it cannot be read
    Older, // an Excel 5 or 95 workbook: for freexl
};

// Decodes an Excel 97-2003 workbook (a compound file holding a "Workbook"
// stream) into `reply`. Every size and offset is checked against the file:
// hostile input ends in a refusal, never in a read outside it.
TDecoded DecodeXls(std::vector<unsigned char> file, TReply& reply);

} // namespace xlsreader
