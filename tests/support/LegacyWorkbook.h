/*
 * Builds a complete .xls file in memory and returns it as a string of bytes. bytes() first writes
 * the workbook stream out of record() calls, going back to fill in where each sheet starts, then
 * wraps it in a header, a sector table (FAT) and a directory. The sector numbers in those three
 * parts depend on the order in which they are joined at the end, so layout and numbering must
 * change together.
 */
#pragma once

// Legacy .xls workbooks built byte by byte, as small as a reader accepts:
// the workbook stream (globals with the shared strings and one sheet entry
// per sheet, then each sheet's cells) in a compound file of 512-byte
// sectors, or of 4096-byte ones for a stream over 6 MiB. Texts are Latin-1;
// the shared strings must fit one record (8,224 bytes with their headers).

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace legacy_workbook {

struct Cell {
    // Selects which one of `shared`, `text` and `number` is written; the other two are ignored.
    enum Kind { Shared, Text, Number };
    uint16_t row = 0;
    uint16_t column = 0;
    Kind kind = Text;
    uint32_t shared = 0; // the shared string's index
    std::string text;
    double number = 0;
};

struct Sheet {
    std::string name;
    std::vector<Cell> cells; // in the order the records go
};

// Low byte first; bits above the lowest 16 are dropped.
inline void u16(std::string& b, uint32_t v)
{
    b += char(v & 0xFF);
    b += char(v >> 8 & 0xFF);
}

inline void u32(std::string& b, uint32_t v)
{
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}

inline void record(std::string& b, uint32_t type, const std::string& body)
{
    // The size counts the body alone, without these four bytes of type and size, and has only 16
    // bits to hold it.
    u16(b, type);
    u16(b, uint32_t(body.size()));
    b += body;
}

inline std::string bytes(const std::vector<std::string>& shared, const std::vector<Sheet>& sheets)
{
    auto bof = [](uint32_t kind) {
        std::string body;
        u16(body, 0x0600); u16(body, kind); u16(body, 0x0DBB); u16(body, 0x07CC); u32(body, 0); u32(body, 0x0206);
        return body;
    };
    std::string sst;
    u32(sst, 0);
    u32(sst, uint32_t(shared.size()));
    for (const std::string& text : shared) {
        // Each string is its length in 16 bits, a zero byte that marks one byte per character, and
        // the characters.
        u16(sst, uint32_t(text.size()));
        sst += '\0';
        sst += text;
    }
    if (sst.size() > 8224)
        throw std::length_error("the shared strings need more than one record");

    std::string globals;
    record(globals, 0x0809, bof(0x0005));
    record(globals, 0x0042, std::string("\xE4\x04", 2)); // code page 1252
    std::vector<size_t> offsets;
    for (const Sheet& sheet : sheets) {
        std::string body;
        u32(body, 0); // patched below
        body += std::string("\0\0", 2);
        // A sheet name's length takes a single byte, unlike the 16-bit lengths of the texts.
        body += char(sheet.name.size());
        body += '\0';
        body += sheet.name;
        // The 4 skips the record's type and size, so the offset points at the placeholder that
        // opens the body.
        offsets.push_back(globals.size() + 4);
        record(globals, 0x0085, body);
    }
    record(globals, 0x00FC, sst);
    record(globals, 0x000A, {});
    std::string stream = globals;
    for (size_t i = 0; i < sheets.size(); ++i) {
        // The stream ends here just before the sheet's first record is appended, so its size is
        // the sheet's start. The patch overwrites four bytes in place and moves nothing.
        const auto at = uint32_t(stream.size());
        for (size_t k = 0; k < 4; ++k)
            stream[offsets[i] + k] = char(at >> (8 * k) & 0xFF);
        std::string part;
        record(part, 0x0809, bof(0x0010));
        uint32_t rows = 0, columns = 0;
        for (const Cell& cell : sheets[i].cells) {
            // The bounds are one past the last cell used: a cell in row 4 gives 5, and a sheet
            // without cells gives 0.
            rows = std::max<uint32_t>(rows, cell.row + 1u);
            columns = std::max<uint32_t>(columns, cell.column + 1u);
        }
        std::string dimensions;
        u32(dimensions, 0); u32(dimensions, rows); u16(dimensions, 0); u16(dimensions, columns); u16(dimensions, 0);
        record(part, 0x0200, dimensions);
        for (const Cell& cell : sheets[i].cells) {
            std::string body;
            u16(body, cell.row); u16(body, cell.column); u16(body, 0x0F);
            if (cell.kind == Cell::Shared) {
                u32(body, cell.shared);
                record(part, 0x00FD, body);
            } else if (cell.kind == Cell::Text) {
                u16(body, uint32_t(cell.text.size()));
                body += '\0';
                body += cell.text;
                record(part, 0x0204, body);
            } else {
                const double value = cell.number;
                uint64_t bits;
                static_assert(sizeof bits == sizeof value);
                // Copies the double's bit pattern, which then goes out with its low half first.
                __builtin_memcpy(&bits, &value, sizeof bits);
                u32(body, uint32_t(bits));
                u32(body, uint32_t(bits >> 32));
                record(part, 0x0203, body);
            }
        }
        record(part, 0x000A, {});
        stream += part;
    }

    const auto streamSize = uint32_t(stream.size());
    // At 6 MiB, 512-byte sectors number 12288 and take 97 FAT sectors, still under the 109 the
    // header can list.
    const uint32_t shift = stream.size() > (size_t(6) << 20) ? 12 : 9;
    const size_t sector = size_t(1) << shift;
    // A FAT entry takes 4 bytes, so a sector holds 128 or 1024 of them.
    const uint32_t perFat = uint32_t(sector / 4);
    // Streams under 4096 bytes would live in the mini stream.
    std::string padded = std::move(stream);
    padded.resize(std::max<size_t>(4096, (padded.size() + sector - 1) / sector * sector), '\0');
    const auto streamSectors = uint32_t(padded.size() / sector);
    // The FAT sectors come first, then the directory, then the stream.
    const uint32_t fatSectors = (streamSectors + 1 + perFat - 2) / (perFat - 1);
    // The count above allows for the FAT's own sectors and the directory needing entries too: at
    // 128 per sector, 126 stream sectors fit one FAT sector and 127 need two.
    if (fatSectors > 109)
        throw std::length_error("the workbook stream needs more FAT sectors than the header lists");
    const uint32_t directorySector = fatSectors;
    const uint32_t firstStreamSector = fatSectors + 1;

    std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header += std::string(16, '\0');
    u16(header, 0x003E); u16(header, shift == 9 ? 3 : 4); u16(header, 0xFFFE); u16(header, shift); u16(header, 6);
    header += std::string(6, '\0');
    u32(header, 0); u32(header, fatSectors); u32(header, directorySector); u32(header, 0); u32(header, 4096);
    u32(header, 0xFFFFFFFE); u32(header, 0); u32(header, 0xFFFFFFFE); u32(header, 0);
    for (uint32_t i = 0; i < 109; ++i)
        u32(header, i < fatSectors ? i : 0xFFFFFFFF);
    // Sector 0 starts one whole sector into the file, so with 4096-byte sectors the 512 header
    // bytes are padded out.
    header.resize(sector, '\0');

    std::string fat;
    for (uint32_t s = 0; s < fatSectors; ++s)
        u32(fat, 0xFFFFFFFD);
    u32(fat, 0xFFFFFFFE); // the directory
    // Each entry names the next sector of the stream and the last one ends the chain. With one FAT
    // sector and 8 stream sectors, entry 2 holds 3 and entry 9 holds the end mark.
    for (uint32_t s = 0; s < streamSectors; ++s)
        u32(fat, s + 1 < streamSectors ? firstStreamSector + s + 1 : 0xFFFFFFFE);
    fat.resize(size_t(fatSectors) * sector, '\xFF');

    auto entry = [](const std::string& name, int type, uint32_t child, uint32_t start, uint32_t size) {
        std::string e;
        for (const char ch : name)
            u16(e, uint8_t(ch));
        e.resize(64, '\0');
        // The length is in bytes and includes the terminating zero: "Workbook" gives 18.
        u16(e, uint32_t((name.size() + 1) * 2));
        e += char(type);
        e += char(1);
        u32(e, 0xFFFFFFFF); u32(e, 0xFFFFFFFF); u32(e, child);
        e += std::string(16 + 4 + 16, '\0');
        u32(e, start); u32(e, size); u32(e, 0);
        return e;
    };
    std::string directory =
        entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) + entry("Workbook", 2, 0xFFFFFFFF, firstStreamSector, streamSize);
    // An entry is 128 bytes, so two empty ones fill a 512-byte sector and thirty a 4096-byte one.
    while (directory.size() < sector)
        directory += entry("", 0, 0xFFFFFFFF, 0, 0);
    return header + fat + directory + padded;
}

} // namespace legacy_workbook
