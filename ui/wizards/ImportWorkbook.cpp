/*
 * Reads Excel workbooks into sheets that answer cell lookups as shown text or as numbers.
 * LoadFromFile picks a path by the file's first bytes: a zip package goes to FromXlsx, which reads
 * the shared strings, styles and sheet list at once but leaves each sheet's cells for the first
 * Sheet call; a legacy file goes to a separate helper process, whose tagged reply is decoded into
 * sheets straight away. Both paths store cells through TImportSheet's Set methods and then call
 * Seal, which lookups depend on. Failures travel as ImportWorkbookError, and a sheet's failure is
 * remembered so that the other sheets stay usable.
 */
#include "ImportWorkbook.h"

#include <expat.h>
#include <unzip.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cmath>
#include <functional>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define IMPORT_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The macro is set for compilers that announce the address sanitizer by either route; runHelper
// then leaves out its address space limit.
#define IMPORT_UNDER_SANITIZER 1
#endif
#endif

#include <sys/resource.h>

namespace {

// What one part of a package may inflate to: a whole sheet of 1,048,576
// rows is read piece by piece; the other parts are small.
constexpr qint64 MaxPartBytes = 256LL * 1024 * 1024;
constexpr qint64 MaxSheetPartBytes = 4LL * 1024 * 1024 * 1024;

const QString RelationshipsNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

[[noreturn]] void fail(const QString& text)
{
    throw ImportWorkbookError(text.toStdString());
}

// Damage found in a part: named after the sheet when it is a sheet's part.
class DamagedPart : public ImportWorkbookError {
public:
    // A type of its own lets TImportWorkbook::Sheet catch damage apart from other import errors
    // and replace this general text with one that names the sheet.
    DamagedPart() : ImportWorkbookError("The workbook is damaged or is not a Microsoft Excel workbook.") {}
};

[[noreturn]] void damaged()
{
    throw DamagedPart();
}

[[noreturn]] void tooLarge()
{
    // This raises the plain error type, not DamagedPart, so Sheet keeps this text as it stands
    // when a sheet's part inflates past its limit.
    fail(QStringLiteral("The workbook is too large to import."));
}

[[noreturn]] void sheetTooLarge(const QString& name)
{
    fail(QStringLiteral("The sheet \"%1\" is larger than %2 rows or %3 columns, more than can be imported.")
             .arg(name)
             .arg(TImportSheet::MaxRows)
             .arg(TImportSheet::MaxColumns));
}

// ---- zip package

// The parts of a zip package, read with minizip's unzip API: it reads the
// directory and the local headers, inflates and checks each part's CRC.
// Sizes declared in the directory are not trusted: what a part inflates to
// is counted as it comes.
class ZipPackage {
public:
    // minizip is given this object as both the "file name" and the open stream, so its callbacks
    // read straight from data_. The object must therefore stay at one address while zip_ is open;
    // Content holds it by unique_ptr, so moving a workbook does not move it.
    explicit ZipPackage(const QByteArray& data) : data_(data)
    {
        zlib_filefunc64_def io{};
        io.zopen64_file = [](voidpf, const void* file, int) -> voidpf { return const_cast<void*>(file); };
        io.zread_file = [](voidpf, voidpf file, void* buffer, uLong size) -> uLong {
            return uLong(static_cast<ZipPackage*>(file)->read(buffer, size));
        };
        // The package is only read, so a write reports that nothing was written.
        io.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
        io.ztell64_file = [](voidpf, voidpf file) -> ZPOS64_T { return static_cast<ZipPackage*>(file)->at_; };
        io.zseek64_file = [](voidpf, voidpf file, ZPOS64_T offset, int origin) -> long {
            return static_cast<ZipPackage*>(file)->seek(offset, origin);
        };
        io.zclose_file = [](voidpf, voidpf) -> int { return 0; };
        io.zerror_file = [](voidpf, voidpf) -> int { return 0; };
        zip_.reset(unzOpen2_64(this, &io));
        if (!zip_)
            damaged();
        // The directory once, by name (the last of two entries of one name
        // wins), so that looking a part up does not walk it again.
        static thread_local std::vector<char> name(0x10000);
        unzFile zip = zip_.get();
        // The walk ends only at the end-of-list code. Any other failure on the way refuses the
        // whole package, so entries_ is never left half filled.
        for (int result = unzGoToFirstFile(zip); result != UNZ_END_OF_LIST_OF_FILE; result = unzGoToNextFile(zip)) {
            unz_file_info64 info;
            unz64_file_pos position;
            if (result != UNZ_OK ||
                unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK ||
                unzGetFilePos64(zip, &position) != UNZ_OK)
                damaged();
            const qsizetype length = qsizetype(std::min<uLong>(info.size_filename, uLong(name.size())));
            // Inserting under a name already present replaces the earlier position, which is how
            // the last entry wins.
            entries_.insert(QString::fromUtf8(name.data(), length), position);
        }
    }

    bool contains(const QString& name) const { return entries_.contains(name); }

    // Hands the part's bytes to `sink` in pieces as they inflate; at most
    // `limit` bytes.
    void stream(const QString& name, qint64 limit, const std::function<void(const char*, qint64)>& sink)
    {
        // The saved position takes minizip straight to the entry. A name that is not in the
        // package counts as damage, so callers ask contains() first about parts that may be
        // absent.
        const auto it = entries_.constFind(name);
        unz_file_info64 info;
        if (it == entries_.constEnd() || unzGoToFilePos64(zip_.get(), &*it) != UNZ_OK ||
            unzGetCurrentFileInfo64(zip_.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            damaged();
        // Encrypted parts, and methods no spreadsheet program writes, are
        // not for us.
        if (info.flag & 1 || (info.compression_method != 0 && info.compression_method != Z_DEFLATED))
            damaged();
        // A stored part is copied without inflating, so its two declared sizes have to agree.
        if (info.compression_method == 0 && info.compressed_size != info.uncompressed_size)
            damaged();
        if (unzOpenCurrentFile(zip_.get()) != UNZ_OK)
            damaged();
        // The guard closes the entry when the sink or a check below throws. On the normal path it
        // is disarmed first, because the result of closing has to be looked at and a destructor
        // could not report it.
        struct Close {
            unzFile zip;
            ~Close()
            {
                if (zip)
                    unzCloseCurrentFile(zip);
            }
        } close{zip_.get()};
        // One buffer serves all calls on a thread, and the package has one current entry at a
        // time. A sink must therefore use or copy its bytes before returning and must not call
        // stream itself.
        static thread_local std::vector<char> chunk(256 * 1024);
        qint64 total = 0;
        for (;;) {
            const int read = unzReadCurrentFile(zip_.get(), chunk.data(), unsigned(chunk.size()));
            if (read < 0)
                damaged();
            if (read == 0)
                break;
            total += read;
            // The check comes before the sink, so the sink never gets a byte beyond the limit; a
            // piece that crosses it is dropped whole.
            if (total > limit)
                tooLarge();
            sink(chunk.data(), read);
        }
        // A part whose bytes do not match its CRC is damaged.
        close.zip = nullptr;
        // minizip reports a CRC mismatch only here, after the sink has had all the bytes. Callers
        // must not publish what they built until stream has returned.
        if (unzCloseCurrentFile(zip_.get()) != UNZ_OK)
            damaged();
    }

    QByteArray part(const QString& name)
    {
        // The whole part is gathered in memory, so this suits only the small ones; sheets, styles
        // and shared strings go through stream piece by piece.
        QByteArray out;
        stream(name, MaxPartBytes, [&](const char* bytes, qint64 size) { out.append(bytes, qsizetype(size)); });
        return out;
    }

private:
    // minizip's file, over the bytes in memory.
    qint64 read(void* buffer, uLong size)
    {
        // The count is cut to what is left, and 0 tells minizip that the end is reached. With 10
        // bytes left, a request for 64 returns 10 and the next returns 0.
        const qint64 count = std::min<qint64>(qint64(size), data_.size() - qint64(at_));
        if (count <= 0)
            return 0;
        std::memcpy(buffer, data_.constData() + at_, size_t(count));
        at_ += ZPOS64_T(count);
        return count;
    }
    long seek(ZPOS64_T offset, int origin)
    {
        const ZPOS64_T size = ZPOS64_T(data_.size());
        ZPOS64_T base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            base = at_;
        else if (origin == ZLIB_FILEFUNC_SEEK_END)
            base = size;
        else if (origin != ZLIB_FILEFUNC_SEEK_SET)
            return -1;
        // Comparing with the room left avoids an overflow in base + offset. With 100 bytes and at_
        // at 40, a relative offset of 60 lands on the end and 61 is refused. Because the offset is
        // unsigned, a relative seek only goes forward.
        if (offset > size - base)
            return -1;
        at_ = base + offset;
        return 0;
    }

    const QByteArray data_; // shared, not copied
    // Read position, kept between 0 and the size of data_ by read and seek; the subtractions in
    // both rely on that.
    ZPOS64_T at_ = 0;
    // Declared after data_ and at_, so it is closed before the bytes its callbacks use are
    // released.
    std::unique_ptr<void, int (*)(unzFile)> zip_{nullptr, unzClose};
    QHash<QString, unz64_file_pos> entries_;
};

// ---- sheet parts, read with expat as they inflate

// The local name of an element, without its prefix.
const char* localName(const char* name)
{
    // The parser is created without namespace handling, so names arrive as written in the file:
    // "x:row" gives "row", and "row" stays as it is.
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

const char* attribute(const char** attributes, const char* name)
{
    // Expat passes names and values in turn, ended by a null, hence the step of two. Prefixes are
    // ignored and the first match wins; the result points into expat's memory and holds only
    // during the handler call.
    for (int i = 0; attributes[i]; i += 2)
        if (std::strcmp(localName(attributes[i]), name) == 0)
            return attributes[i + 1];
    return nullptr;
}

// A text of the package as the spreadsheet shows it. Characters that XML
// cannot hold are written _xHHHH_ (a carriage return is _x000D_), and a
// "_x" of the text itself is written _x005F_x.
QString packageText(const std::string& utf8)
{
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Most texts have no escape and leave here without being rebuilt.
    qsizetype at = text.indexOf(QLatin1String("_x"));
    if (at < 0)
        return text;
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (at >= 0) {
        // An escape takes exactly seven characters. In "a_x000D_b" it starts at 1, its closing
        // underscore is at 7, and the result is "a", a carriage return and "b".
        if (at + 7 <= text.size() && text[at + 6] == u'_' && isHex(text[at + 2]) && isHex(text[at + 3]) &&
            isHex(text[at + 4]) && isHex(text[at + 5])) {
            out += QStringView(text).mid(from, at - from);
            // Each escape gives one UTF-16 unit, so a character outside the basic plane takes two
            // escapes in a row.
            out += QChar(char16_t(QStringView(text).mid(at + 2, 4).toUInt(nullptr, 16)));
            // The search goes on behind the whole escape, so an underscore that was itself escaped
            // cannot begin another one: "_x005F_x000D_" becomes the literal text "_x000D_".
            from = at + 7;
            at = text.indexOf(QLatin1String("_x"), from);
        } else {
            // Only one character is skipped after a false start, because a real escape may begin
            // within the next few: in "_x_x0041_" the second "_x" is the one that counts.
            at = text.indexOf(QLatin1String("_x"), at + 1);
        }
    }
    out += QStringView(text).mid(from);
    return out;
}

// "AB12" -> column 27, row 11; false when it is no cell reference.
bool parseReference(const char* text, int& column, int& row)
{
    // Letters are digits in base 26 running from 1 to 26. For "AB12", A gives 1, B gives 1 * 26 +
    // 2 = 28, and taking off one makes column 27. At most three letters are read, so "ABCD1" fails
    // at the D.
    int i = 0;
    qint64 c = 0;
    while (i < 3 && std::isalpha(static_cast<unsigned char>(text[i]))) {
        c = c * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
        ++i;
    }
    if (i == 0)
        return false;
    qint64 r = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text + i, end, r);
    // The digits must run to the end of the text, and the row must fit an int. A missing number,
    // as in "AB", also fails here. Whether the place lies within the sheet limits is left to
    // TImportSheet::add.
    if (ec != std::errc() || ptr != end || r < 1 || r > 0x7FFFFFFF)
        return false;
    // The outputs are written only on success, so a failed call leaves the caller's position as it
    // was.
    column = int(c - 1);
    row = int(r - 1);
    return true;
}

// An XML part parsed as it inflates. Document type declarations (and so
// the file's own entities) are refused; malformed XML is damage.
class ExpatPart {
public:
    // Naming the encoding here overrides the one declared in the document, so every part is read
    // as UTF-8.
    ExpatPart() : parser_(XML_ParserCreate("UTF-8"))
    {
        if (!parser_)
            throw std::bad_alloc();
        // Derived classes cast this pointer directly to their own type in their handlers, so
        // ExpatPart has to remain their first base.
        XML_SetUserData(parser_, this);
        XML_SetStartDoctypeDeclHandler(parser_, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            static_cast<ExpatPart*>(self)->stop();
        });
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    virtual ~ExpatPart() { XML_ParserFree(parser_); }
    // The parser holds a pointer to this object and is freed by it, so a copy would share both.
    ExpatPart(const ExpatPart&) = delete;
    ExpatPart& operator=(const ExpatPart&) = delete;

    void feed(const char* bytes, qint64 size)
    {
        while (size > 0) {
            // XML_Parse takes its length as an int, so larger input is cut into pieces of at most
            // 1 GiB.
            const int piece = int(std::min<qint64>(size, 1 << 30));
            if (XML_Parse(parser_, bytes, piece, XML_FALSE) != XML_STATUS_OK)
                failed();
            bytes += piece;
            size -= piece;
        }
    }
    // Has to be called once after the last feed. Only the final call reveals a document that
    // breaks off early or has no root element.
    void finish()
    {
        if (XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK)
            failed();
    }

protected:
    XML_Parser parser_;
    // An error raised inside a handler, kept until expat has unwound.
    std::exception_ptr error_;

    // Handlers call this instead of throwing, because an exception must not pass through expat's C
    // frames. Expat then returns an error from XML_Parse, and failed() throws the stored exception
    // from our own frame. Without an argument the error is damage.
    void stop(std::exception_ptr error = {})
    {
        // Expat may still make a few callbacks after being stopped, so the first error is kept and
        // later ones are dropped.
        if (!error_)
            error_ = error ? error : std::make_exception_ptr(DamagedPart());
        XML_StopParser(parser_, XML_FALSE);
    }

private:
    [[noreturn]] void failed()
    {
        if (error_)
            std::rethrow_exception(error_);
        damaged();
    }
};

// The shared strings: the text of every <si>, leaving out phonetic runs.
class SharedStringsPart : public ExpatPart {
public:
    // The strings are appended to the caller's vector, which must outlive this object.
    explicit SharedStringsPart(std::vector<QString>& out) : out_(out)
    {
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
    }

private:
    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**)
    {
        auto* self = static_cast<SharedStringsPart*>(data);
        const char* local = localName(name);
        if (std::strcmp(local, "si") == 0) {
            // The text is cleared per item and not per <t>, so the runs of a rich text join up:
            // "<r><t>ab</t></r><r><t>c</t></r>" becomes "abc".
            self->text_.clear();
            self->inItem_ = true;
        } else if (std::strcmp(local, "rPh") == 0) {
            // A <t> inside a phonetic run is the reading of the text, not the text itself; the
            // counter keeps it out until the run has closed.
            ++self->phonetic_;
        } else if (std::strcmp(local, "t") == 0 && self->inItem_ && self->phonetic_ == 0) {
            self->inText_ = true;
        }
    }
    static void XMLCALL onEnd(void* data, const XML_Char* name)
    {
        auto* self = static_cast<SharedStringsPart*>(data);
        const char* local = localName(name);
        if (std::strcmp(local, "si") == 0) {
            // An empty item is stored too, because cells refer to these strings by position and a
            // gap would shift all that follow.
            self->out_.push_back(packageText(self->text_));
            self->inItem_ = false;
        } else if (std::strcmp(local, "rPh") == 0) {
            --self->phonetic_;
        } else if (std::strcmp(local, "t") == 0) {
            self->inText_ = false;
        }
    }
    static void XMLCALL onText(void* data, const XML_Char* text, int length)
    {
        // Expat may deliver one text in several calls, for example around an entity or at the edge
        // of a piece, so the text is appended and only used at the end tag.
        auto* self = static_cast<SharedStringsPart*>(data);
        if (self->inText_)
            self->text_.append(text, size_t(length));
    }

    std::vector<QString>& out_;
    std::string text_;
    bool inItem_ = false;
    bool inText_ = false;
    int phonetic_ = 0;
};

// The styles: each cell style's number format.
class StylesPart : public ExpatPart {
public:
    QHash<int, QString> customCodes; // numFmtId -> code
    std::vector<int> styleFormats;   // cell style index -> numFmtId

    StylesPart() { XML_SetElementHandler(parser_, onStart, onEnd); }

private:
    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto* self = static_cast<StylesPart*>(data);
        const char* local = localName(name);
        if (std::strcmp(local, "numFmt") == 0) {
            const char* id = attribute(attributes, "numFmtId");
            const char* code = attribute(attributes, "formatCode");
            if (id && code)
                self->customCodes.insert(std::atoi(id), QString::fromUtf8(code));
        } else if (std::strcmp(local, "cellXfs") == 0) {
            // <xf> elements also occur in other lists of the styles part, but a cell's style
            // number counts only those under <cellXfs>.
            self->inCellStyles_ = true;
        } else if (std::strcmp(local, "xf") == 0 && self->inCellStyles_) {
            const char* id = attribute(attributes, "numFmtId");
            // A style without a number format still takes its place with format 0, so that later
            // styles keep their index.
            self->styleFormats.push_back(id ? std::atoi(id) : 0);
        }
    }
    static void XMLCALL onEnd(void* data, const XML_Char* name)
    {
        if (std::strcmp(localName(name), "cellXfs") == 0)
            static_cast<StylesPart*>(data)->inCellStyles_ = false;
    }

    bool inCellStyles_ = false;
};

// A worksheet's cells.
class SheetPart : public ExpatPart {
public:
    // The sheet and the style table are held by reference and must outlive the parse. The sheet
    // needs its formats and shared strings set beforehand, since cells are stored as they are met.
    SheetPart(TImportSheet& sheet, int sharedCount, const std::vector<int>& styleFormats)
        : sheet_(sheet), sharedCount_(sharedCount), styleFormats_(styleFormats)
    {
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onText);
    }

private:
    // Where character data goes: None drops it, which is how formula text is left out; Value fills
    // value_ from <v>, and Text fills inline_ from a <t> inside <is>.
    enum class Collect { None, Value, Text };

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        auto* self = static_cast<SheetPart*>(data);
        // Storing a cell can throw when a limit is passed. The exception is caught here and
        // carried past expat by stop().
        try {
            self->start(localName(name), attributes);
        } catch (...) {
            self->stop(std::current_exception());
        }
    }
    static void XMLCALL onEnd(void* data, const XML_Char* name)
    {
        auto* self = static_cast<SheetPart*>(data);
        try {
            self->end(localName(name));
        } catch (...) {
            self->stop(std::current_exception());
        }
    }
    static void XMLCALL onText(void* data, const XML_Char* text, int length)
    {
        auto* self = static_cast<SheetPart*>(data);
        if (self->collect_ == Collect::Value)
            self->value_.append(text, size_t(length));
        else if (self->collect_ == Collect::Text && self->phonetic_ == 0)
            self->inline_.append(text, size_t(length));
    }

    void start(const char* name, const char** attributes)
    {
        // Outside a cell only rows and cells matter; inside one, only its value, inline text and
        // phonetic runs do.
        if (!inCell_) {
            if (std::strcmp(name, "row") == 0) {
                if (const char* r = attribute(attributes, "r")) {
                    int value = 0;
                    const auto [ptr, ec] = std::from_chars(r, r + std::strlen(r), value);
                    if (ec != std::errc() || *ptr || value < 1)
                        damaged();
                    // Row numbers in the file begin at 1 and ours at 0. A row without a number
                    // follows the one before it; row_ begins at -1, so a first row without a
                    // number becomes row 0.
                    row_ = value - 1;
                } else {
                    ++row_;
                }
                // With -1 the first cell of the row lands in column 0 when it carries no
                // reference.
                column_ = -1;
            } else if (std::strcmp(name, "c") == 0) {
                if (const char* r = attribute(attributes, "r")) {
                    // A cell's own reference sets the row as well as the column, overriding what
                    // <row> said.
                    if (!parseReference(r, column_, row_))
                        damaged();
                } else {
                    ++column_;
                }
                // Reached by a cell without a reference that comes before any <row>.
                if (row_ < 0)
                    row_ = 0;
                const char* t = attribute(attributes, "t");
                type_ = t ? t : "";
                const char* s = attribute(attributes, "s");
                style_ = s ? std::atoi(s) : 0;
                // Everything a previous cell left must go, since a cell may have no <v> or <is> at
                // all and would otherwise take over the old text.
                value_.clear();
                inline_.clear();
                hasInline_ = false;
                inCell_ = true;
            }
            return;
        }
        if (std::strcmp(name, "v") == 0) {
            collect_ = Collect::Value;
        } else if (std::strcmp(name, "is") == 0) {
            hasInline_ = true;
        } else if (std::strcmp(name, "t") == 0 && hasInline_) {
            // A <t> counts only once the cell has opened an <is>.
            collect_ = Collect::Text;
        } else if (std::strcmp(name, "rPh") == 0) {
            ++phonetic_;
        }
    }

    void end(const char* name)
    {
        if (!inCell_)
            return;
        if (std::strcmp(name, "v") == 0 || std::strcmp(name, "t") == 0) {
            collect_ = Collect::None;
        } else if (std::strcmp(name, "rPh") == 0) {
            --phonetic_;
        } else if (std::strcmp(name, "c") == 0) {
            inCell_ = false;
            collect_ = Collect::None;
            // The type and value are complete only at the end tag, so the cell is stored here and
            // not when <v> closes.
            storeCell();
        }
    }

    void storeCell()
    {
        // The value is an index into the shared strings. An empty or non-numeric value, or one
        // outside 0 to sharedCount_ - 1, damages the sheet, because no text can be found for it.
        if (type_ == "s") {
            int index = -1;
            const auto [ptr, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
            if (ec != std::errc() || index < 0 || index >= sharedCount_)
                damaged();
            sheet_.SetSharedCell(column_, row_, index);
        } else if (type_ == "inlineStr" || hasInline_) {
            // The presence of <is> is enough, even where the type says something else, except for
            // type "s", which is handled above.
            sheet_.SetCell(column_, row_, packageText(inline_));
        } else if (type_ == "b") {
            if (!value_.empty())
                sheet_.SetCell(column_, row_, value_ == "1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
        } else if (type_ == "str") {
            sheet_.SetCell(column_, row_, packageText(value_));
        } else if (type_ == "e" || type_ == "d") {
            // These values are stored as text exactly as written, without decoding _xHHHH_
            // escapes.
            sheet_.SetCell(column_, row_, QString::fromUtf8(value_.data(), qsizetype(value_.size())));
        } else if (!value_.empty()) {
            double number = 0;
            const char* begin = value_.data();
            const char* end = begin + value_.size();
            // from_chars does not skip leading spaces itself. It is also independent of the
            // locale, so a point is the decimal sign on every system.
            while (begin < end && *begin == ' ')
                ++begin;
            const auto [ptr, ec] = std::from_chars(begin, end, number);
            if (ec != std::errc()) {
                // A value that does not begin with a number, or is out of range for a double, is
                // kept as text instead of being lost.
                sheet_.SetCell(column_, row_, QString::fromUtf8(value_.data(), qsizetype(value_.size())));
                return;
            }
            // The cell names a style, and the table turns that into an index into the workbook's
            // formats. A style beyond the table falls back to 0, the General format.
            const int format = style_ >= 0 && size_t(style_) < styleFormats_.size() ? styleFormats_[size_t(style_)] : 0;
            sheet_.SetNumber(column_, row_, number, format);
        }
    }

    TImportSheet& sheet_;
    const int sharedCount_;
    const std::vector<int>& styleFormats_;
    int row_ = -1, column_ = -1, style_ = 0;
    bool inCell_ = false, hasInline_ = false;
    int phonetic_ = 0;
    Collect collect_ = Collect::None;
    std::string type_, value_, inline_;
};

// A small XML part read whole with Qt's reader.
class PartReader {
public:
    explicit PartReader(const QByteArray& xml) : xml_(xml) {}

    // The next start element, or false at the end.
    bool nextStart()
    {
        // atEnd() also becomes true on an error, so the loop ends for malformed XML as well and
        // the check behind it tells the two apart.
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            if (token == QXmlStreamReader::DTD)
                damaged();
            if (token == QXmlStreamReader::StartElement)
                return true;
        }
        if (xml_.hasError())
            damaged();
        return false;
    }
    QXmlStreamReader& xml() { return xml_; }

private:
    QXmlStreamReader xml_;
};

QString resolveTarget(const QString& target)
{
    // Targets are relative to the xl folder unless they begin with a slash:
    // "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", and "/xl/styles.xml" gives
    // "xl/styles.xml". Cleaning resolves "..", so the result matches the names in the package.
    const QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
    return QDir::cleanPath(path);
}

QString relationshipId(const QXmlStreamAttributes& attributes)
{
    // The namespace is asked first, as a file may bind it to any prefix. The literal "r:id" serves
    // files that use another namespace; the result is empty when neither is there.
    if (attributes.hasAttribute(RelationshipsNs, QStringLiteral("id")))
        return attributes.value(RelationshipsNs, QStringLiteral("id")).toString();
    return attributes.value(QStringLiteral("r:id")).toString();
}

} // namespace

// ---- TImportSheet

TImportSheet::TImportSheet(QString name) : name_(std::move(name)) {}

// All cells pass through here, so the limits and the order are watched in one place. For a text
// cell, value is a text id as read by textOf; for a number it is an index into numbers_.
void TImportSheet::add(int column, int row, quint16 format, quint32 value)
{
    if (column < 0 || row < 0 || column >= MaxColumns || row >= MaxRows)
        sheetTooLarge(name_);
    if (qint64(cells_.size()) >= MaxCells)
        fail(QStringLiteral("The sheet \"%1\" holds more cells than can be imported.").arg(name_));
    if (!cells_.empty()) {
        const Cell& last = cells_.back();
        // Sorted means strictly rising by row, then column. A repeated place also clears the flag,
        // so that Seal removes the duplicate.
        if (quint32(row) < last.row || (quint32(row) == last.row && column <= last.column))
            sorted_ = false;
    }
    cells_.push_back({quint32(row), quint16(column), format, value});
    firstColumn_ = std::min(firstColumn_, column);
    lastColumn_ = std::max(lastColumn_, column);
    lastRow_ = std::max(lastRow_, row);
}

void TImportSheet::SetCell(int column, int row, const QString& text)
{
    // An empty text makes no cell, so looking that place up gives the same empty result as a place
    // never set.
    if (text.isEmpty())
        return;
    textCharacters_ += text.size();
    if (textCharacters_ > MaxTextCharacters)
        fail(QStringLiteral("The sheet \"%1\" holds more text than can be imported.").arg(name_));
    // Text ids run through the shared strings first and the sheet's own texts after them: with 100
    // shared strings the first own text has id 100. The shared strings must therefore be set
    // before the first cell and not change afterwards.
    const quint32 shared = shared_ ? quint32(shared_->size()) : 0;
    // The cell is added before its text is stored, so the id is the coming position, and a limit
    // raised in add leaves texts_ as it was.
    add(column, row, TextCell, shared + quint32(texts_.size()));
    texts_.push_back(text);
}

void TImportSheet::SetSharedCell(int column, int row, int sharedIndex)
{
    if (!shared_ || sharedIndex < 0 || size_t(sharedIndex) >= shared_->size())
        damaged();
    if ((*shared_)[size_t(sharedIndex)].isEmpty())
        return;
    // Only the index is kept, so a string used by many cells is held once and does not count
    // towards MaxTextCharacters.
    add(column, row, TextCell, quint32(sharedIndex));
}

void TImportSheet::SetNumber(int column, int row, double value, int format)
{
    const int formats = formats_ ? int(formats_->Formats.size()) : 0;
    // The format number shares its field with the TextCell mark, so it must stay below that mark
    // and inside the table; anything else is shown as General.
    add(column, row, quint16(format > 0 && format < formats && format < TextCell ? format : 0), quint32(numbers_.size()));
    numbers_.push_back(value);
}

// Must follow the last Set call: it sorts where needed and builds the row index that find uses.
void TImportSheet::Seal()
{
    if (!sorted_) {
        // The last of two cells at one place wins, as it would in the file.
        std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        std::vector<Cell> unique;
        unique.reserve(cells_.size());
        for (const Cell& cell : cells_) {
            // The sort is stable, so cells of one place still stand in the order they were added,
            // and overwriting the kept one leaves the latest.
            if (!unique.empty() && unique.back().row == cell.row && unique.back().column == cell.column)
                unique.back() = cell;
            else
                unique.push_back(cell);
        }
        cells_.swap(unique);
        sorted_ = true;
    }
    // rowStart_[r] is the position of the first cell in row r or later, with one extra entry for
    // the end. Cells in rows 0, 0 and 2 give 0, 2, 2, 3: row 0 spans 0 to 2, row 1 is empty and
    // row 2 spans 2 to 3.
    rowStart_.assign(size_t(lastRow_ + 2), 0);
    size_t at = 0;
    for (int row = 0; row <= lastRow_ + 1; ++row) {
        while (at < cells_.size() && cells_[at].row < quint32(row))
            ++at;
        rowStart_[size_t(row)] = quint32(at);
    }
    cells_.shrink_to_fit();
}

const TImportSheet::Cell* TImportSheet::find(int column, int row) const
{
    // The size check makes a sheet that has not been sealed answer that it has no cell, instead of
    // reading past the index.
    if (column < 0 || row < 0 || row > lastRow_ || rowStart_.size() < size_t(lastRow_ + 2))
        return nullptr;
    const auto begin = cells_.begin() + rowStart_[size_t(row)];
    const auto end = cells_.begin() + rowStart_[size_t(row) + 1];
    // The cells of a row are in column order, so a binary search within the row's span is enough.
    // The pointer returned stays valid only until cells are added or sealed again.
    const auto it = std::lower_bound(begin, end, column, [](const Cell& c, int col) { return c.column < col; });
    return it != end && it->column == column ? &*it : nullptr;
}

QString TImportSheet::textOf(quint32 id) const
{
    const size_t shared = shared_ ? shared_->size() : 0;
    return id < shared ? (*shared_)[id] : texts_[id - shared];
}

QString TImportSheet::CellText(int column, int row) const
{
    const Cell* cell = find(column, row);
    if (!cell)
        return {};
    if (cell->format == TextCell)
        return textOf(cell->value);
    const double value = numbers_[cell->value];
    // Format 0 is General by convention of the format table, so it needs no lookup.
    if (!formats_ || cell->format == 0)
        return TImportNumberFormat::General(value);
    // Date1904 belongs to the workbook, not to the format: it decides from which day date serials
    // are counted.
    return formats_->Formats[cell->format].Format(value, formats_->Date1904);
}

std::optional<double> TImportSheet::CellNumber(int column, int row) const
{
    const Cell* cell = find(column, row);
    // Text gives no number even when it looks like one; only cells stored by SetNumber do.
    if (!cell || cell->format == TextCell)
        return std::nullopt;
    return numbers_[cell->value];
}

// ---- TImportWorkbook

struct TImportWorkbook::Content {
    // names, sheets and errors run in parallel, one entry per sheet; parts does too, but only for
    // a package.
    QStringList names;
    // The number as the file gives it, which may be out of range; ActiveSheetIndex checks it.
    int active = 0;
    // An .xlsx package, read a sheet at a time.
    std::unique_ptr<ZipPackage> zip;
    QStringList parts;
    std::shared_ptr<const std::vector<QString>> shared;
    std::shared_ptr<const TImportFormats> formats;
    std::vector<int> styleFormats; // cell style -> index into formats
    // Sheets read so far, or why they cannot be.
    std::vector<std::shared_ptr<const TImportSheet>> sheets;
    std::vector<QString> errors;
};

namespace {

QString& xlsReaderProgram()
{
    // One setting for the whole process; empty means the helper beside the application.
    static QString program;
    return program;
}

int& xlsReaderSeconds()
{
    static int seconds = 60;
    return seconds;
}

// Format codes by workbook number; the codes a cell style may name.
class FormatTable {
public:
    FormatTable() { formats_->Formats.emplace_back(); } // 0: General

    // Equal codes share one index, and the first code other than General gets 1. A missing code
    // counts as General.
    int indexOf(const QString& code)
    {
        if (code.isEmpty() || code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
            return 0;
        const auto it = byCode_.constFind(code);
        if (it != byCode_.constEnd())
            return *it;
        // The cap keeps indices within the 16 bits of a cell's format field; further codes are
        // shown as General.
        if (formats_->Formats.size() >= 0xFF00)
            return 0;
        const int index = int(formats_->Formats.size());
        formats_->Formats.emplace_back(code);
        byCode_.insert(code, index);
        return index;
    }
    void setDate1904(bool on) { formats_->Date1904 = on; }
    // Hands the table over and leaves formats_ null, so indexOf and setDate1904 must not be called
    // afterwards.
    std::shared_ptr<const TImportFormats> take() { return std::move(formats_); }

private:
    std::shared_ptr<TImportFormats> formats_ = std::make_shared<TImportFormats>();
    QHash<QString, int> byCode_;
};

// ---- legacy workbooks, read by the helper program

[[noreturn]] void unreadableLegacy()
{
    fail(QStringLiteral("The file cannot be read: it is damaged or is not a Microsoft Excel workbook."));
}

// What the helper writes: a tagged stream of little-endian records.
class HelperReply {
public:
    // Keeps a reference, so the reply must outlive the reader. Every read goes through need()
    // first, and a reply that breaks off ends as an unreadable file.
    explicit HelperReply(const QByteArray& data) : data_(data) {}

    bool atEnd() const { return at_ >= data_.size(); }
    quint8 u8() { need(1); return quint8(data_[at_++]); }
    // The low byte comes first: 0x34, 0x12 reads as 0x1234. Taking it in a statement of its own
    // fixes the order of the two reads.
    quint16 u16() { quint16 v = u8(); return quint16(v | u8() << 8); }
    quint32 u32() { quint32 v = u16(); return v | quint32(u16()) << 16; }
    double f64()
    {
        need(8);
        // Assembling the bits by shifting makes the result independent of the byte order of this
        // machine.
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= quint64(quint8(data_[at_ + i])) << (8 * i);
        at_ += 8;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    QString text()
    {
        // A text is its length in bytes, then that many bytes of UTF-8. The length is checked
        // against what is left before anything is copied.
        const quint32 size = u32();
        need(size);
        const QString out = QString::fromUtf8(data_.constData() + at_, qsizetype(size));
        at_ += size;
        return out;
    }

private:
    void need(qint64 size) const
    {
        if (size < 0 || at_ + size > data_.size())
            unreadableLegacy();
    }
    const QByteArray& data_;
    qint64 at_ = 0;
};

// Limits of the helper: a damaged file may make its reader run wild, but
// only in there and only so far.
constexpr rlim_t HelperMemoryBytes = rlim_t(2) * 1024 * 1024 * 1024;
// The reader refuses a workbook whose cells and text pass its budget long
// before its reply gets this long (a third of the budget at most).
constexpr qint64 HelperReplyBytes = 64LL * 1024 * 1024;

QByteArray runHelper(const QString& fileName)
{
    QString program = xlsReaderProgram();
    if (program.isEmpty())
        program = QCoreApplication::applicationDirPath() + QStringLiteral("/catalogue-xls-reader");
    QProcess helper;
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.setStandardInputFile(QProcess::nullDevice());
    const int seconds = xlsReaderSeconds();
    helper.setChildProcessModifier([seconds] {
        // Runs in the child before the program starts: only plain calls.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // A file size limit of zero stops the helper from writing to files; its reply is not
        // affected, since it goes through a pipe.
        setrlimit(RLIMIT_FSIZE, &none);
        // This bounds processor time only. A helper that merely waits is stopped by the clock in
        // the loop below.
        struct rlimit cpu = {rlim_t(seconds), rlim_t(seconds)};
        setrlimit(RLIMIT_CPU, &cpu);
#ifndef IMPORT_UNDER_SANITIZER
        // The sanitizers reserve far more address space than they use.
        struct rlimit memory = {HelperMemoryBytes, HelperMemoryBytes};
        setrlimit(RLIMIT_AS, &memory);
#endif
    });
    // The "--" conventionally ends the options, so a file name beginning with a dash is not taken
    // for one.
    helper.start(program, {QStringLiteral("--"), fileName}, QIODevice::ReadOnly);
    if (!helper.waitForStarted(10000))
        fail(QStringLiteral("The legacy workbook reader \"%1\" cannot be started.").arg(QDir::toNativeSeparators(program)));
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // Read as it comes, so that a flood is stopped near the bound.
    helper.setReadChannel(QProcess::StandardOutput);
    while (helper.state() != QProcess::NotRunning) {
        const qint64 left = qint64(seconds) * 1000 - clock.elapsed();
        if (left <= 0 || reply.size() > HelperReplyBytes) {
            helper.kill();
            helper.waitForFinished(5000);
            unreadableLegacy();
        }
        // Waiting in slices of at most 200 ms brings the loop back to check the time and the size
        // of the reply even when nothing arrives.
        helper.waitForReadyRead(int(std::min<qint64>(left, 200)));
        reply += helper.readAllStandardOutput();
    }
    // Collects what arrived between the last read and the exit.
    reply += helper.readAllStandardOutput();
    // A helper killed by one of its limits does not exit normally, so a partial reply is dropped
    // here.
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0)
        unreadableLegacy();
    return reply;
}

} // namespace

TImportWorkbook::TImportWorkbook() : content_(std::make_unique<Content>()) {}
TImportWorkbook::~TImportWorkbook() = default;
// A workbook that was moved from has no content_, so it must be assigned to or cleared before any
// other use.
TImportWorkbook::TImportWorkbook(TImportWorkbook&&) noexcept = default;
TImportWorkbook& TImportWorkbook::operator=(TImportWorkbook&&) noexcept = default;

void TImportWorkbook::SetXlsReaderProgram(const QString& path, int seconds)
{
    xlsReaderProgram() = path;
    xlsReaderSeconds() = std::max(1, seconds);
}

void TImportWorkbook::Clear()
{
    content_ = std::make_unique<Content>();
}

void TImportWorkbook::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    if (file.size() > MaxFileBytes)
        tooLarge();
    // Asking for one byte more than allowed catches a file that grew after its size was checked.
    const QByteArray data = file.read(MaxFileBytes + 1);
    if (data.size() > MaxFileBytes)
        tooLarge();
    file.close();

    // The result is built apart and moved into this workbook at the very end, so a failed load
    // leaves the old content in place.
    TImportWorkbook book;
    if (data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06")) {
        book = FromXlsx(data);
    } else if (data.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"))) {
        // The helper opens the file by its name itself; the bytes read here serve only to
        // recognise the kind.
        const QByteArray reply = runHelper(fileName);
        Content& c = *book.content_;
        HelperReply in(reply);
        FormatTable formats;
        // Entries of -1 are numbers the helper has not defined.
        std::vector<int> formatIndex; // the helper's numbers -> ours
        std::shared_ptr<TImportSheet> sheet;
        bool ended = false;
        // A sheet beyond the limits is unreadable by itself; the others stay.
        auto keepWithinSheet = [&](const std::function<void()>& store) {
            try {
                store();
            } catch (const ImportWorkbookError& error) {
                // The current sheet is the last one, so back() is its entry. With sheet reset, its
                // remaining records are still read, to keep the place in the stream, but are not
                // stored.
                c.errors.back() = QString::fromStdString(error.what());
                c.sheets.back().reset();
                sheet.reset();
            }
        };
        while (!in.atEnd() && !ended) {
            switch (in.u8()) {
            case 'F': {
                const quint16 number = in.u16();
                const QString code = in.text();
                if (c.formats)
                    unreadableLegacy(); // formats come before the first sheet
                if (formatIndex.size() <= number)
                    formatIndex.resize(size_t(number) + 1, -1);
                formatIndex[number] = formats.indexOf(code);
                break;
            }
            case 'D':
                if (c.formats)
                    unreadableLegacy();
                formats.setDate1904(in.u8() != 0);
                break;
            case 'S':
                if (sheet)
                    sheet->Seal();
                // The first sheet closes the format table: built-in codes fill the numbers from 0
                // to 49 that no 'F' record defined, and sheets share the finished table from here
                // on.
                if (!c.formats) {
                    // Numbers the workbook does not define are built-in formats.
                    if (formatIndex.size() < 50)
                        formatIndex.resize(50, -1);
                    for (size_t id = 0; id < 50; ++id)
                        if (formatIndex[id] < 0)
                            formatIndex[id] = formats.indexOf(TImportNumberFormat::BuiltInCode(int(id)));
                    c.formats = formats.take();
                }
                c.names << in.text();
                sheet = std::make_shared<TImportSheet>(c.names.back());
                sheet->SetFormats(c.formats);
                // The list sees the sheet as const, while the local pointer goes on filling it
                // until the next 'S', an error or the end.
                c.sheets.push_back(sheet);
                c.errors.emplace_back();
                break;
            case 'X':
                if (!sheet)
                    unreadableLegacy();
                // The helper could not read this one sheet; its reason is kept and Sheet reports
                // it when the sheet is asked for.
                c.errors.back() = in.text();
                c.sheets.back().reset();
                sheet.reset();
                break;
            case 'T': {
                const quint32 row = in.u32();
                const quint16 column = in.u16();
                const QString text = in.text();
                // The row is capped before it becomes an int, as a larger value would turn
                // negative. A capped row is then refused by add as beyond the sheet's limits.
                if (sheet)
                    keepWithinSheet([&] { sheet->SetCell(int(column), int(std::min<quint32>(row, 0x7FFFFFFF)), text); });
                break;
            }
            case 'N': {
                const quint32 row = in.u32();
                const quint16 column = in.u16();
                const quint16 number = in.u16();
                const double value = in.f64();
                if (sheet)
                    keepWithinSheet([&] {
                        sheet->SetNumber(int(column), int(std::min<quint32>(row, 0x7FFFFFFF)), value,
                                         number < formatIndex.size() ? std::max(0, formatIndex[number]) : 0);
                    });
                break;
            }
            case 'E':
                // The helper gave up on the whole file, and its own text becomes the message. fail
                // does not return, so the next case is not entered.
                fail(in.text());
            case 'Z':
                ended = true;
                break;
            default:
                unreadableLegacy();
            }
        }
        // Without the closing 'Z' the reply was cut short, even if its last record looks complete.
        if (!ended)
            unreadableLegacy();
        // An 'S' seals only the sheet before it, so the last one is sealed here.
        if (sheet)
            sheet->Seal();
    } else {
        damaged();
    }
    if (book.SheetCount() == 0)
        fail(QStringLiteral("The workbook holds no sheets."));
    *this = std::move(book);
}

TImportWorkbook TImportWorkbook::FromXlsx(const QByteArray& data)
{
    TImportWorkbook book;
    Content& c = *book.content_;
    c.zip = std::make_unique<ZipPackage>(data);
    ZipPackage& zip = *c.zip;
    if (!zip.contains(QStringLiteral("xl/workbook.xml")))
        damaged();

    QHash<QString, QString> targets;
    // The usual names serve when the relationships do not name these parts.
    QString stylesPart = QStringLiteral("xl/styles.xml"), sharedPart = QStringLiteral("xl/sharedStrings.xml");
    if (zip.contains(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
        PartReader reader(zip.part(QStringLiteral("xl/_rels/workbook.xml.rels")));
        while (reader.nextStart())
            if (reader.xml().name() == QLatin1String("Relationship")) {
                const QXmlStreamAttributes a = reader.xml().attributes();
                const QString target = resolveTarget(a.value(QStringLiteral("Target")).toString());
                const QString type = a.value(QStringLiteral("Type")).toString();
                targets.insert(a.value(QStringLiteral("Id")).toString(), target);
                // Only the end of the type is compared, because the namespace in front of it
                // differs between variants of the format.
                if (type.endsWith(QLatin1String("/styles")))
                    stylesPart = target;
                else if (type.endsWith(QLatin1String("/sharedStrings")))
                    sharedPart = target;
            }
    }

    // A package without shared strings gets an empty list and not a null one, since Sheet reads
    // its size without asking.
    auto shared = std::make_shared<std::vector<QString>>();
    if (zip.contains(sharedPart)) {
        SharedStringsPart part(*shared);
        zip.stream(sharedPart, MaxPartBytes, [&](const char* bytes, qint64 size) { part.feed(bytes, size); });
        part.finish();
    }
    c.shared = std::move(shared);

    FormatTable formats;
    if (zip.contains(stylesPart)) {
        StylesPart part;
        zip.stream(stylesPart, MaxPartBytes, [&](const char* bytes, qint64 size) { part.feed(bytes, size); });
        part.finish();
        // Two steps become one: cell style to numFmtId, and that to an index into our table. A
        // code defined by the workbook goes before the built-in one. If style 3 has id 164 with
        // the code "0.000" and that is the first code other than General, styleFormats[3] is 1.
        for (const int id : part.styleFormats)
            c.styleFormats.push_back(formats.indexOf(part.customCodes.contains(id) ? part.customCodes.value(id)
                                                                                  : TImportNumberFormat::BuiltInCode(id)));
    }

    {
        PartReader reader(zip.part(QStringLiteral("xl/workbook.xml")));
        while (reader.nextStart()) {
            const QXmlStreamAttributes a = reader.xml().attributes();
            const auto name = reader.xml().name();
            if (name == QLatin1String("workbookView") && a.hasAttribute(QStringLiteral("activeTab"))) {
                c.active = a.value(QStringLiteral("activeTab")).toInt();
            } else if (name == QLatin1String("workbookPr")) {
                const auto value = a.value(QStringLiteral("date1904"));
                formats.setDate1904(value == QLatin1String("1") || value == QLatin1String("true"));
            } else if (name == QLatin1String("sheet")) {
                c.names << a.value(QStringLiteral("name")).toString();
                // An unknown relationship leaves an empty part name, which the check after the
                // loop refuses.
                c.parts << targets.value(relationshipId(a));
            }
        }
    }
    for (const QString& part : std::as_const(c.parts))
        if (part.isEmpty() || !zip.contains(part))
            damaged();
    // Taken only now, because the date system is read from workbook.xml above and has to be set
    // before the table is handed over.
    c.formats = formats.take();
    // A null sheet with an empty error means not read yet.
    c.sheets.resize(size_t(c.names.size()));
    c.errors.resize(size_t(c.names.size()));
    return book;
}

int TImportWorkbook::SheetCount() const
{
    return int(content_->names.size());
}

QStringList TImportWorkbook::SheetNames() const
{
    return content_->names;
}

std::shared_ptr<const TImportSheet> TImportWorkbook::Sheet(int index) const
{
    // Though const, the call fills the cache and moves the package's read position, so calls on
    // one workbook must not run at the same time.
    Content& c = *content_;
    if (index < 0 || index >= SheetCount())
        return nullptr;
    const size_t i = size_t(index);
    if (c.sheets[i])
        return c.sheets[i];
    // A sheet that failed once fails again with the same text, without being parsed a second time.
    if (!c.errors[i].isEmpty())
        fail(c.errors[i]);
    if (!c.zip)
        unreadableLegacy();
    try {
        auto sheet = std::make_shared<TImportSheet>(c.names.at(index));
        sheet->SetFormats(c.formats);
        sheet->SetSharedStrings(c.shared);
        SheetPart part(*sheet, int(c.shared->size()), c.styleFormats);
        c.zip->stream(c.parts.at(index), MaxSheetPartBytes, [&](const char* bytes, qint64 size) { part.feed(bytes, size); });
        part.finish();
        sheet->Seal();
        // Stored only after the part has been read to the end, its CRC checked and the sheet
        // sealed, so a half-read sheet is never handed out.
        c.sheets[i] = std::move(sheet);
    } catch (const DamagedPart&) {
        // The other sheets of the workbook may well be fine.
        c.errors[i] = QStringLiteral("The sheet \"%1\" is damaged and cannot be read.").arg(c.names.at(index));
        // DamagedPart derives from ImportWorkbookError, so its handler must stay ahead of the
        // general one, or the sheet's name would be lost from the message.
        fail(c.errors[i]);
    } catch (const ImportWorkbookError& error) {
        // Limit errors already carry a text fit to show, so it is kept and the error passes on
        // unchanged.
        c.errors[i] = QString::fromStdString(error.what());
        throw;
    } catch (const std::bad_alloc&) {
        // Running out of memory is turned into an import error for this sheet alone; what was
        // built so far has been released by the time this runs.
        c.errors[i] = QStringLiteral("The sheet \"%1\" is too large to import.").arg(c.names.at(index));
        fail(c.errors[i]);
    }
    return c.sheets[i];
}

std::shared_ptr<const TImportSheet> TImportWorkbook::ActiveSheet() const
{
    return Sheet(ActiveSheetIndex());
}

int TImportWorkbook::ActiveSheetIndex() const
{
    // An index outside the list falls back to the first sheet. With no sheets at all this gives 0,
    // and Sheet then returns null.
    return content_->active >= 0 && content_->active < SheetCount() ? content_->active : 0;
}
