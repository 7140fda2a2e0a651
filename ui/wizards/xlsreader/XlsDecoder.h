#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xlsreader {

// The reader's answer as it goes to the wizard (the format is described in
// XlsReaderMain.cpp): tagged records of little-endian fields.
struct TReply {
    // What the cells handed back may cost the wizard, which keeps each as a
    // cell of its own with its text in UTF-16 beside this reply: a budget
    // checked as cells are added, so that a short workbook whose one long
    // string fills many cells is refused before it swells anything. Each
    // cell counts CellCost, and every byte of the reply ByteCost.
    static constexpr uint64_t CellCost = 48;
    static constexpr uint64_t ByteCost = 3;
    static constexpr uint64_t MaxCost = uint64_t(160) << 20;
    static constexpr const char* TooLarge = "The workbook holds more cells and text than can be imported.";

    std::string bytes;
    uint64_t cells = 0;

    // Counts one more cell (already written); false once over the budget.
    bool TakeCell()
    {
        ++cells;
        return WithinBudget();
    }
    bool WithinBudget() const { return cells * CellCost + bytes.size() * ByteCost <= MaxCost; }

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
