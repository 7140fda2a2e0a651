// Our own decoder of Excel 97-2003 workbooks, beside freexl (which reads
// only the older Excel 5 and 95 ones here). freexl hands a cell over as its
// type and value alone: neither the cell's format record nor the workbook's
// format codes can be asked for (FREEXL_BIFF_FORMAT_COUNT counts them, no
// call returns one), and dates come back as ISO text. The wizard shows a
// cell as the spreadsheet shows it ("$1,234.50", "12%", "6/7/2009"), so it
// needs each number's format code, which is what this decoder reads from
// the FORMAT and XF records.
#include "XlsDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xlsreader {

// Keeps the low byte of v alone, so U16 and U32 can pass a shifted value without masking it.
// Numbers go out lowest byte first: U16(0x0102) writes 02 01.
void TReply::U8(unsigned v) { bytes += char(v & 0xFF); }
void TReply::U16(unsigned v) { U8(v); U8(v >> 8); }
void TReply::U32(uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
void TReply::F64(double v)
{
    // The bit pattern is copied and then shifted out, so the byte order in the reply does not
    // depend on the machine's own.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        U8(unsigned(bits >> (8 * i)));
}
void TReply::Text(const std::string& s)
{
    // The length stands before the bytes and no terminator follows, so the reader has to take it
    // first. "AB" becomes 02 00 00 00 41 42.
    U32(uint32_t(s.size()));
    bytes += s;
}

} // namespace xlsreader

namespace {

// The reply being written; one decode at a time.
xlsreader::TReply* reply = nullptr;

void u8(unsigned v) { reply->U8(v); }
void u16(unsigned v) { reply->U16(v); }
void u32(uint32_t v) { reply->U32(v); }
void f64(double v) { reply->F64(v); }
// A null pointer is written as an empty string, with a length of 0.
void text(const char* s) { reply->Text(s ? s : ""); }

} // namespace

namespace {

// Thrown by a read past the end or by a structure that contradicts itself. Inside a sheet it costs
// that sheet alone; anywhere else it makes DecodeXls refuse the whole workbook.
struct Damaged {};
// More cells and text than the wizard may be handed.
struct OverBudget {};

// For output that is not a cell, such as format codes and sheet names; cells are checked through
// TakeCell as they are written.
void withinBudget()
{
    if (!reply->WithinBudget())
        throw OverBudget();
}

// Bytes with every read checked against their end.
class Bytes {
public:
    Bytes() = default;
    // A view without ownership: the buffer has to outlive it and must not be reallocated
    // meanwhile.
    Bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    size_t size() const { return size_; }
    const unsigned char* data() const { return data_; }
    void need(size_t at, size_t n) const
    {
        // Compares by subtraction because at + n could wrap around for a huge n and pass. The
        // first test keeps size_ - at from going below zero.
        if (at > size_ || n > size_ - at)
            throw Damaged();
    }
    unsigned u8(size_t at) const { need(at, 1); return data_[at]; }
    unsigned u16(size_t at) const { need(at, 2); return data_[at] | unsigned(data_[at + 1]) << 8; }
    // Each half is checked by its own u16, so a value cut off in the middle throws as well.
    uint32_t u32(size_t at) const { return u16(at) | uint32_t(u16(at + 2)) << 16; }
    double f64(size_t at) const
    {
        need(at, 8);
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t(data_[at + size_t(i)]) << (8 * i);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// The streams of a compound file, found through its sector tables.
class CompoundFile {
public:
    // bytes_ looks into file_, not into the parameter, which is already moved from by then. This
    // relies on file_ being declared before bytes_, as members are initialized in that order.
    explicit CompoundFile(std::vector<unsigned char> file) : file_(std::move(file)), bytes_(file_.data(), file_.size())
    {
        static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        // The memcmp below is unchecked and relies on this; the header fields read afterwards all
        // lie within these 512 bytes too.
        bytes_.need(0, 512);
        if (std::memcmp(file_.data(), signature, 8) != 0)
            throw Damaged();
        // The sector size as a power of two: 9 gives 512 bytes, 12 gives 4096. Other values are
        // refused before the shift is used.
        const unsigned shift = bytes_.u16(0x1E);
        if (shift != 9 && shift != 12)
            throw Damaged();
        sector_ = size_t(1) << shift;
        miniCutoff_ = bytes_.u32(0x38);
        // Counts the header's share too, so it is one more than the sectors that can be addressed.
        // A 5120-byte file gives 10, yet sector 9 would start at 5120, and the range check in
        // offsetOf rejects it.
        sectors_ = file_.size() / sector_;
        // The sector table's own sectors: 109 in the header, the rest in a chain.
        std::vector<uint32_t> tableSectors;
        for (size_t i = 0; i < 109; ++i) {
            const uint32_t s = bytes_.u32(0x4C + i * 4);
            // Values from FreeSector up are marks rather than sector numbers, so unused entries
            // are skipped.
            if (s < FreeSector)
                tableSectors.push_back(s);
        }
        uint32_t difat = bytes_.u32(0x44);
        for (size_t guard = 0; difat < FreeSector; ++guard) {
            // A chain that leads back into itself would never end; more steps than the file has
            // sectors proves such a loop.
            if (guard > sectors_)
                throw Damaged();
            const size_t at = offsetOf(difat);
            // The last word of the sector is the number of the next one in this chain, not an
            // entry. A 512-byte sector holds 128 words, so 127 entries and the link.
            for (size_t i = 0; i + 1 < sector_ / 4; ++i) {
                const uint32_t s = bytes_.u32(at + i * 4);
                if (s < FreeSector)
                    tableSectors.push_back(s);
            }
            difat = bytes_.u32(at + sector_ - 4);
        }
        // Bounds the memory for fat_: a list that names the same sectors repeatedly cannot make
        // the table larger than the file.
        if (tableSectors.size() > sectors_)
            throw Damaged();
        // Joined in list order, the tables form one array in which fat_[s] is the sector that
        // follows s. chain depends on that order.
        for (uint32_t s : tableSectors) {
            const size_t at = offsetOf(s);
            for (size_t i = 0; i < sector_ / 4; ++i)
                fat_.push_back(bytes_.u32(at + i * 4));
        }
        // The directory's length is not known here, so SIZE_MAX lets chain run to the end mark.
        directory_ = chain(fat_, bytes_.u32(0x30), sector_, [this](uint32_t s) { return offsetOf(s); }, SIZE_MAX);
        miniFat_ = toWords(chain(fat_, bytes_.u32(0x3C), sector_, [this](uint32_t s) { return offsetOf(s); }, SIZE_MAX));
        // The root entry holds the mini stream.
        const Bytes dir(directory_.data(), directory_.size());
        // Type 5 marks the root entry, with its start sector at 116 and its size at 120. Without
        // one ministream_ stays empty, and stream() then reads small streams from whole sectors.
        if (dir.size() >= 128 && dir.u8(66) == 5)
            ministream_ = chain(fat_, dir.u32(116), sector_, [this](uint32_t s) { return offsetOf(s); }, dir.u32(120));
    }

    // The stream of that name below the root, or empty.
    std::vector<unsigned char> stream(const char* wanted) const
    {
        const Bytes dir(directory_.data(), directory_.size());
        // Entries of 128 bytes are scanned in stored order, not through their tree links, and the
        // first stream with the name is taken.
        for (size_t at = 0; at + 128 <= dir.size(); at += 128) {
            if (dir.u8(at + 66) != 2)
                continue;
            // The name's length in bytes, including its two-byte terminator, within a field of 64
            // bytes. "Workbook" has 18, and the loop below stops after 8 characters.
            const unsigned length = dir.u16(at + 64);
            if (length < 2 || length > 64)
                continue;
            std::string name;
            // Characters outside ASCII become '?', which is enough for comparing with the plain
            // names asked for.
            for (unsigned i = 0; i + 2 < length; i += 2)
                name += char(dir.u16(at + i) < 0x80 ? dir.u16(at + i) : '?');
            if (name != wanted)
                continue;
            const uint32_t start = dir.u32(at + 116);
            const size_t size = dir.u32(at + 120);
            // Small streams live in the mini stream; a file without one
            // keeps them in whole sectors.
            if (size < miniCutoff_ && !ministream_.empty()) {
                const Bytes mini(ministream_.data(), ministream_.size());
                // Same walk with other parts: the small table, units of 64 bytes, and the mini
                // stream as source instead of the file. The lambda does the bounds check that
                // offsetOf does for whole sectors.
                return chain(miniFat_, start, 64, [&mini](uint32_t s) {
                    mini.need(size_t(s) * 64, 64);
                    return size_t(s) * 64;
                }, size, &ministream_);
            }
            return chain(fat_, start, sector_, [this](uint32_t s) { return offsetOf(s); }, size);
        }
        // A stream of size 0 also comes back empty, so callers cannot tell it from a missing one.
        return {};
    }

private:
    static constexpr uint32_t FreeSector = 0xFFFFFFFA; // and the marks above it

    size_t offsetOf(uint32_t sector) const
    {
        if (sector >= sectors_)
            throw Damaged();
        // Sector 0 begins after the header, which takes up one whole sector: with 512-byte
        // sectors, sector 2 starts at 1536.
        const size_t at = (size_t(sector) + 1) * sector_;
        bytes_.need(at, sector_);
        return at;
    }
    static std::vector<uint32_t> toWords(const std::vector<unsigned char>& bytes)
    {
        // Bytes at the end that do not fill a word are dropped.
        std::vector<uint32_t> out(bytes.size() / 4);
        const Bytes b(bytes.data(), bytes.size());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = b.u32(i * 4);
        return out;
    }
    template <class Offset>
    std::vector<unsigned char> chain(const std::vector<uint32_t>& table, uint32_t start, size_t unit, Offset offset,
                                     size_t size, const std::vector<unsigned char>* source = nullptr) const
    {
        // Offsets are taken relative to this buffer, so the `offset` function passed in has to
        // belong to the same one.
        const unsigned char* base = source ? source->data() : file_.data();
        std::vector<unsigned char> out;
        uint32_t s = start;
        // Stops at an end mark or once enough bytes are there, whichever comes first. With size 0
        // the start sector is never looked at.
        for (size_t guard = 0; s < FreeSector && out.size() < size; ++guard) {
            // Without a loop, a chain cannot take more steps than its table has entries. A sector
            // number beyond the table is refused before it is used as an index.
            if (guard > table.size() || s >= table.size())
                throw Damaged();
            const size_t at = offset(s);
            // This copy is unchecked; `offset` must already have thrown if the unit does not lie
            // wholly inside the source.
            out.insert(out.end(), base + at, base + at + unit);
            s = table[s];
        }
        // Whole units were copied, so a known size cuts off the rest: 100 bytes in units of 64 are
        // read as 128 and trimmed. A chain that ends too early is damage, not a shorter stream.
        if (size != SIZE_MAX) {
            if (out.size() < size)
                throw Damaged();
            out.resize(size);
        }
        return out;
    }

    std::vector<unsigned char> file_;
    Bytes bytes_;
    size_t sector_ = 512;
    size_t sectors_ = 0;
    size_t miniCutoff_ = 4096;
    std::vector<uint32_t> fat_, miniFat_;
    std::vector<unsigned char> directory_, ministream_;
};

// Writes one code point in one to four bytes; U+20AC becomes E2 82 AC. Surrogate halves are dealt
// with by StringReader::chars before it calls this.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Characters of an Excel string: 8-bit (the low bytes of UTF-16) or UTF-16.
// A record boundary inside the characters starts with a new option byte,
// which `pieces` tells where they are.
class StringReader {
public:
    // The record bodies of one record and its continuations.
    explicit StringReader(std::vector<Bytes> pieces) : pieces_(std::move(pieces)) {}

    // Steps over used-up pieces first, so a position at the end of the last piece counts as the
    // end.
    bool atEnd() { return skipEmpty(), piece_ >= pieces_.size(); }
    unsigned u8() { skipEmpty(); need(); return pieces_[piece_].u8(at_++); }
    // Goes byte by byte, so a number may be split across two records. The low byte is read in a
    // statement of its own to fix the order.
    unsigned u16() { unsigned v = u8(); return v | u8() << 8; }
    uint32_t u32() { uint32_t v = u16(); return v | uint32_t(u16()) << 16; }
    // Crosses record boundaries without expecting an option byte, unlike chars, so it suits
    // formatting runs and extra data but not characters.
    void skip(size_t n)
    {
        while (n > 0) {
            skipEmpty();
            need();
            const size_t here = std::min(n, pieces_[piece_].size() - at_);
            at_ += here;
            n -= here;
        }
    }
    // A string of `count` characters after its option byte.
    std::string chars(size_t count, bool wide)
    {
        std::string out;
        // Kept outside the loop so that a surrogate pair split by a record boundary is still
        // joined.
        uint32_t high = 0;
        while (count > 0) {
            skipEmpty();
            need();
            if (pieces_[piece_].size() == at_)
                continue;
            const size_t unit = wide ? 2 : 1;
            // In units of the current width. `count` also counts UTF-16 units, so a surrogate pair
            // uses up two of it.
            size_t available = (pieces_[piece_].size() - at_) / unit;
            if (available == 0)
                throw Damaged();
            for (; available > 0 && count > 0; --available, --count) {
                uint32_t c = wide ? pieces_[piece_].u16(at_) : pieces_[piece_].u8(at_);
                at_ += unit;
                if (c >= 0xD800 && c < 0xDC00) {
                    high = c;
                    continue;
                }
                if (c >= 0xDC00 && c < 0xE000 && high) {
                    // Joins the two halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
                    // A low half with no high half before it becomes U+FFFD.
                    c = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
                } else if (c >= 0xD800 && c < 0xE000) {
                    c = 0xFFFD;
                }
                high = 0;
                appendUtf8(out, c);
            }
            if (count > 0) {
                // The characters go on in the next record, after an option byte.
                ++piece_;
                at_ = 0;
                skipEmpty();
                need();
                // The width can change here: a string may begin with 8-bit characters and go on in
                // UTF-16.
                wide = pieces_[piece_].u8(at_++) & 1;
            }
        }
        return out;
    }
    // An XLUnicodeString: a count of `countBytes` bytes, options, characters,
    // and the runs and extra data that follow it.
    std::string unicodeString(int countBytes)
    {
        // Sheet names have a one-byte count, the other strings two bytes. The optional sizes come
        // before the characters, in this order, although their data comes after them.
        const size_t count = countBytes == 1 ? u8() : u16();
        const unsigned options = u8();
        size_t runs = 0, extra = 0;
        if (options & 0x08)
            runs = u16();
        if (options & 0x04)
            extra = u32();
        std::string out = chars(count, options & 1);
        // Each run takes 4 bytes, so 2 runs and 10 extra bytes skip 18. Without this the next
        // string of the shared table would start in the wrong place.
        skip(runs * 4 + extra);
        return out;
    }

private:
    void skipEmpty()
    {
        // Afterwards either at_ points at a byte still to be read or piece_ is past the last
        // piece, which need() then reports.
        while (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) {
            ++piece_;
            at_ = 0;
        }
    }
    void need() const
    {
        if (piece_ >= pieces_.size())
            throw Damaged();
    }

    std::vector<Bytes> pieces_;
    size_t piece_ = 0, at_ = 0;
};

// A record of the workbook stream and its continuations.
struct Record {
    unsigned type = 0;
    size_t at = 0; // of the header
    std::vector<Bytes> bodies;
};

// Holds a view of the stream, as do the records it returns, so the vector must live as long as
// they do.
class Biff {
public:
    explicit Biff(const std::vector<unsigned char>& stream) : stream_(stream.data(), stream.size()) {}

    // The record at `at`, with the CONTINUE records after it.
    Record read(size_t at) const
    {
        // bodies[0] is present in each record returned, though it can be empty, so its fields
        // still need checked reads.
        Record r;
        r.at = at;
        r.type = stream_.u16(at);
        size_t length = stream_.u16(at + 2);
        stream_.need(at + 4, length);
        r.bodies.emplace_back(stream_.data() + at + 4, length);
        size_t next = at + 4 + length;
        while (next + 4 <= stream_.size() && stream_.u16(next) == 0x003C) {
            length = stream_.u16(next + 2);
            stream_.need(next + 4, length);
            r.bodies.emplace_back(stream_.data() + next + 4, length);
            next += 4 + length;
        }
        // next() tells where the latest read ended, so callers must fetch it before they read
        // another record.
        next_ = next;
        return r;
    }
    size_t next() const { return next_; }
    size_t size() const { return stream_.size(); }

private:
    Bytes stream_;
    mutable size_t next_ = 0;
};

double rkValue(uint32_t rk)
{
    // Bit 1 chooses a signed 30-bit integer or the top 30 bits of a double, bit 0 a division by
    // 100. 49383 is 12345 * 4 + 3, an integer with division: 123.45.
    double value;
    if (rk & 0x02) {
        value = double(int32_t(rk) >> 2);
    } else {
        // The two flag bits are cleared and the lower 32 bits of the double are zero.
        const uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 0x01 ? value / 100.0 : value;
}

const char* errorText(unsigned code)
{
    switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    default: return "#N/A";
    }
}

void textCell(unsigned row, unsigned column, const std::string& value)
{
    // Empty texts are left out of the reply and do not count as cells.
    if (value.empty())
        return;
    u8('T');
    u32(row);
    u16(column);
    u32(uint32_t(value.size()));
    reply->bytes += value;
    // Asked after the cell is written. OverBudget is not caught by the sheet loop, so it ends the
    // whole decode.
    if (!reply->TakeCell())
        throw OverBudget();
}

void numberCell(unsigned row, unsigned column, unsigned xf, const std::vector<unsigned>& xfFormats, double value)
{
    u8('N');
    u32(row);
    u16(column);
    // The cell names an XF record by position, and the reply carries that record's format number
    // instead. A position outside the list falls back to 0.
    u16(xf < xfFormats.size() ? xfFormats[xf] : 0);
    f64(value);
    if (!reply->TakeCell())
        throw OverBudget();
}

// Reads an Excel 97-2003 workbook stream; false when it is of another kind.
bool readBiff8(const std::vector<unsigned char>& stream)
{
    Biff biff(stream);
    Record bof = biff.read(0);
    // False makes DecodeXls report damage, as nothing has been written yet.
    if (bof.type != 0x0809 || bof.bodies[0].u16(0) != 0x0600)
        return false;

    struct Sheet {
        uint32_t at;
        std::string name;
    };
    std::vector<Sheet> sheets;
    std::vector<std::string> shared;
    std::vector<unsigned> xfFormats;
    std::string formats;
    bool date1904 = false;
    for (size_t at = biff.next(); at + 4 <= biff.size();) {
        const Record r = biff.read(at);
        at = biff.next();
        const Bytes& b = r.bodies[0];
        if (r.type == 0x000A) {
            break; // the end of the globals
        } else if (r.type == 0x002F) {
            // Drops what was written so far, so the reply is this error alone. Returning true
            // marks it as finished, and DecodeXls leaves it alone.
            reply->bytes.clear();
            u8('E');
            text("The workbook is protected by a password.");
            u8('Z');
            return true;
        } else if (r.type == 0x0022) {
            date1904 = b.u16(0) == 1;
        } else if (r.type == 0x041E) {
            StringReader in(r.bodies);
            const unsigned number = in.u16();
            const std::string code = in.unicodeString(2);
            // Collected aside and written after the globals. Number 164 with the code "0.0%" gives
            // 'F', A4 00, 04 00 00 00 and the four characters.
            formats += 'F';
            formats += char(number & 0xFF);
            formats += char(number >> 8);
            const uint32_t n = uint32_t(code.size());
            for (int i = 0; i < 4; ++i)
                formats += char(n >> (8 * i));
            formats += code;
        } else if (r.type == 0x00E0) {
            // All XF records are kept, in file order, because cells refer to them by position.
            xfFormats.push_back(b.u16(2));
        } else if (r.type == 0x0085) {
            if (b.u8(5) == 0) { // a worksheet, not a chart or macro sheet
                StringReader in(r.bodies);
                in.skip(6);
                sheets.push_back({b.u32(0), in.unicodeString(1)});
            }
        } else if (r.type == 0x00FC) {
            StringReader in(r.bodies);
            in.skip(4);
            const uint32_t unique = in.u32();
            // The stated count is not relied on to reserve memory; reading stops when the data
            // runs out. A cell that refers to a string beyond those read counts as damage in its
            // sheet.
            for (uint32_t i = 0; i < unique && !in.atEnd(); ++i)
                shared.push_back(in.unicodeString(2));
        }
    }

    // Formats and the date flag go before the sheets, so they are known to the reader before the
    // first cell.
    reply->bytes += formats;
    withinBudget();
    u8('D');
    u8(date1904 ? 1 : 0);
    for (const Sheet& sheet : sheets) {
        u8('S');
        text(sheet.name.c_str());
        withinBudget();
        // Taken after the name, so a damaged sheet loses its cells but still appears by name.
        const size_t mark = reply->bytes.size();
        try {
            if (sheet.at + 4 > biff.size() || biff.read(sheet.at).type != 0x0809)
                throw Damaged();
            // A formula with a text result has the text in a later record, so its place is
            // remembered until that record comes.
            unsigned formulaRow = 0, formulaColumn = 0;
            bool formulaString = false;
            for (size_t at = biff.next(); at + 4 <= biff.size();) {
                const Record r = biff.read(at);
                at = biff.next();
                const Bytes& b = r.bodies[0];
                if (r.type == 0x000A)
                    break;
                switch (r.type) {
                case 0x00FD: { // a shared string
                    const uint32_t index = b.u32(6);
                    if (index >= shared.size())
                        throw Damaged();
                    textCell(b.u16(0), b.u16(2), shared[index]);
                    break;
                }
                case 0x0204: // a string of its own
                case 0x00D6: {
                    StringReader in(r.bodies);
                    in.skip(6);
                    textCell(b.u16(0), b.u16(2), in.unicodeString(2));
                    break;
                }
                case 0x0203:
                    numberCell(b.u16(0), b.u16(2), b.u16(4), xfFormats, b.f64(6));
                    break;
                case 0x027E:
                    numberCell(b.u16(0), b.u16(2), b.u16(4), xfFormats, rkValue(b.u32(6)));
                    break;
                case 0x00BD: { // several numbers in a row
                    // Otherwise the subtraction below would wrap around and give an enormous
                    // count.
                    if (b.size() < 6)
                        throw Damaged();
                    const unsigned row = b.u16(0), first = b.u16(2);
                    // Four bytes of row and first column, six per cell and two at the end: three
                    // cells make 24 bytes, and (24 - 6) / 6 = 3.
                    const size_t count = (b.size() - 6) / 6;
                    for (size_t i = 0; i < count; ++i)
                        numberCell(row, unsigned(first + i), b.u16(4 + i * 6), xfFormats, rkValue(b.u32(6 + i * 6)));
                    break;
                }
                case 0x0205:
                    // Byte 7 tells whether byte 6 is an error code or a truth value.
                    textCell(b.u16(0), b.u16(2), b.u8(7) ? errorText(b.u8(6)) : (b.u8(6) ? "TRUE" : "FALSE"));
                    break;
                case 0x0006: { // a formula's last result
                    formulaString = false;
                    // FFFF in the top two bytes of the result means it is not a number; byte 6
                    // then gives the kind. Kinds other than 0, 1 and 2 write no cell.
                    if (b.u16(12) != 0xFFFF) {
                        numberCell(b.u16(0), b.u16(2), b.u16(4), xfFormats, b.f64(6));
                    } else if (b.u8(6) == 0) {
                        formulaString = true;
                        formulaRow = b.u16(0);
                        formulaColumn = b.u16(2);
                    } else if (b.u8(6) == 1) {
                        textCell(b.u16(0), b.u16(2), b.u8(8) ? "TRUE" : "FALSE");
                    } else if (b.u8(6) == 2) {
                        textCell(b.u16(0), b.u16(2), errorText(b.u8(8)));
                    }
                    break;
                }
                case 0x0207:
                    // Other records may stand between the formula and its text, since they leave
                    // the flag set. A text with no formula waiting is ignored.
                    if (formulaString) {
                        StringReader in(r.bodies);
                        textCell(formulaRow, formulaColumn, in.unicodeString(2));
                        formulaString = false;
                    }
                    break;
                default:
                    break;
                }
            }
        } catch (const Damaged&) {
            // Removes all cells of this sheet, including a half-written one, and the loop goes on
            // with the next sheet.
            reply->bytes.resize(mark);
            u8('X');
            text("The sheet is damaged.");
        }
    }
    u8('Z');
    return true;
}

} // namespace


xlsreader::TDecoded xlsreader::DecodeXls(std::vector<unsigned char> file, TReply& out)
{
    reply = &out;
    // Clears the shared pointer on every way out, including an exception that is not caught here.
    struct Done {
        ~Done() { reply = nullptr; }
    } done;
    // A refusal replaces any partial output and is itself a complete reply, hence Done rather than
    // a failure value.
    auto refuse = [&](const char* why) {
        out.bytes.clear();
        out.U8('E');
        out.Text(why);
        out.U8('Z');
        return TDecoded::Done;
    };
    try {
        const CompoundFile compound(std::move(file));
        // Has to stay alive through readBiff8, whose records are views into it.
        const std::vector<unsigned char> workbook = compound.stream("Workbook");
        if (!workbook.empty()) {
            if (!readBiff8(workbook))
                throw Damaged();
            return TDecoded::Done;
        }
        // Excel 5 and 95 name their stream "Book".
        if (compound.stream("Book").empty())
            throw Damaged();
    } catch (const Damaged&) {
        return refuse("The workbook is damaged or is not a Microsoft Excel workbook.");
    } catch (const OverBudget&) {
        return refuse(TReply::TooLarge);
    }
    // The caller gets an empty reply with Older, as this decoder reads nothing from a "Book"
    // stream.
    out.bytes.clear();
    return TDecoded::Older;
}
