/*
 * Turns requests, responses, events and faults into SOAP envelopes and back. On the way out,
 * SoapWriter appends finished XML to body_ and encode wraps that text in an envelope. On the way
 * in, decode has parseXml build a flat SoapDocument from expat's callbacks, takes the header and
 * names from it, and leaves a SoapReader over the call or detail element, from which values are
 * pulled by name or position. The reader's elements point into document_, so that must outlive the
 * reader. Strings are Windows-1252 in memory and UTF-8 in the message. Parsing and decoding each
 * work against a memory limit.
 */
#include "SoapMessage.h"

#include "Array.h"
#include "Charset.h"
#include "ContractException.h"
#include "DecodeMemory.h"
#include "Errors.h"
#include "Registry.h"
#include "Structure.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace remoting {

namespace {

constexpr std::string_view EnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view XsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view XsiNs = "http://www.w3.org/2001/XMLSchema-instance";
// Expat reports qualified names as "uri local" with this separator.
constexpr char NsSeparator = ' ';

constexpr int64_t MsPerDay = 86400000;

// Strips the four characters XML counts as white space and no others, whatever the C locale says.
std::string_view trim(std::string_view s)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// ---- text

// XML 1.0 cannot carry C0 controls other than tab and line feed, not even as
// character references, so they travel as U+E000 + code. Windows-1252 has no
// private-use characters, so the mapping cannot meet a real one.
void appendEscaped(std::string& out, std::string_view utf8)
{
    // Works byte by byte: the bytes of a multi-byte UTF-8 sequence are 0x80 or above, so they
    // match no case and no control test and pass through unchanged. Quotes are escaped because
    // encode also uses this for attribute values.
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break; // a literal one would come back as a line feed
        default:
            if (c < 0x20 && ch != '\t' && ch != '\n') {
                // In UTF-8, U+E000 + code is EE 80 followed by 0x80 | code: code 0x01 becomes EE
                // 80 81. fromXmlText looks for exactly this form, so the two must change together.
                out += "\xEE\x80";
                out += char(0x80 | c);
            } else {
                out += ch;
            }
        }
    }
}

void appendText(std::string& out, std::string_view cp1252)
{
    appendEscaped(out, cp1252ToUtf8(cp1252));
}

// Undoes appendText. Expat has already resolved the references, so what is left is to turn EE 80
// 80 to EE 80 9F back into codes 0 to 31. That has to come before the charset conversion, as
// Windows-1252 has no place for private-use characters.
std::string fromXmlText(std::string_view utf8)
{
    std::string raw;
    raw.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Zero when fewer than three bytes are left, which fails the range test and so keeps the
        // look at i + 1 inside the text.
        const auto third = i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0;
        if (third >= 0x80 && third <= 0x9F && utf8[i] == '\xEE' && utf8[i + 1] == '\x80') {
            raw += char(third - 0x80);
            i += 2;
        } else {
            raw += utf8[i];
        }
    }
    return utf8ToCp1252(raw);
}

// ---- base64

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes make four digits, and a rest of one or two bytes is padded to a full group. The
// single byte 0x4D gives v = 0x4D0000, digits 19 and 16, and so "TQ==".
void appendBase64(std::string& out, const std::vector<uint8_t>& bytes)
{
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += Base64Digits[v >> 18];
        out += Base64Digits[(v >> 12) & 63];
        out += Base64Digits[(v >> 6) & 63];
        out += Base64Digits[v & 63];
    }
    if (const size_t rest = bytes.size() - i) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += Base64Digits[v >> 18];
        out += Base64Digits[(v >> 12) & 63];
        out += rest == 2 ? Base64Digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Accepts white space anywhere and takes padding as optional: "TWE=" and "TWE" both give the bytes
// 0x4D 0x61. Empty text gives an empty block, which is not the same as the empty answer for
// invalid text.
std::optional<std::vector<uint8_t>> parseBase64(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0, padding = 0;
    size_t digits = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        // strchr also finds the terminating zero, so a zero byte has to be ruled out first or it
        // would count as digit 64.
        const char* at = c ? std::strchr(Base64Digits, c) : nullptr;
        if (!at || padding)
            return std::nullopt; // not a digit, or a digit after the padding
        // acc holds the bits not yet given out, at most six between two digits, so it cannot
        // overflow. In "TWE=", the W brings 12 bits, gives 0x4D and leaves 4; the E makes them 10,
        // gives 0x61 and leaves 2, which are dropped.
        acc = acc << 6 | uint32_t(at - Base64Digits);
        bits += 6;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // One digit beyond a full group carries six bits, too few for a byte. Padding, when present,
    // must complete the last group: "TWE==" fails because 3 + 2 is not a multiple of 4.
    if (digits % 4 == 1 || (padding && (digits + size_t(padding)) % 4 != 0) || padding > 2)
        return std::nullopt;
    return out;
}

// ---- numbers

template <class Int>
std::optional<Int> parseInteger(std::string_view text)
{
    // from_chars takes no leading plus, so one is removed, but not in front of a minus: "+-5"
    // keeps its plus and is refused. Empty text, trailing characters and a number beyond the range
    // of Int give no value either.
    text = trim(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string formatDouble(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale. That is at most 24 characters, so the buffer is large enough and the
    // error code needs no test.
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::optional<double> parseDouble(std::string_view text)
{
    text = trim(text);
    // The XML words are matched before from_chars, which knows spellings of its own such as
    // "infinity"; those end at the isfinite test below. A number too large for a double is an
    // error there, so infinity comes from the INF words alone.
    if (equalsNoCase(text, "NaN"))
        return std::nan("");
    if (equalsNoCase(text, "INF") || equalsNoCase(text, "+INF"))
        return HUGE_VAL;
    if (equalsNoCase(text, "-INF"))
        return -HUGE_VAL;
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string formatCurrency(Currency value)
{
    const bool negative = value.raw < 0;
    // Negated as unsigned, since the magnitude of the lowest int64_t has no signed counterpart.
    // The sign is written apart because the whole part can be 0: raw -5 gives "-0.0005".
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value.raw) : uint64_t(value.raw);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "", (unsigned long long)(magnitude / 10000),
                  (unsigned long long)(magnitude % 10000));
    return buf;
}

// Decimal text to the four-decimal fixed point; further decimals round half
// away from zero.
std::optional<Currency> parseCurrency(std::string_view text)
{
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // 2^63, the magnitude of the lowest int64_t; a positive amount may reach one less. The work is
    // done on the unsigned magnitude and the sign is applied last.
    constexpr uint64_t Limit = uint64_t(INT64_MAX) + 1;
    const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    uint64_t whole = 0, fraction = 0;
    size_t digits = 0, i = 0;
    for (; digit(i); ++i, ++digits) {
        whole = whole * 10 + uint64_t(text[i] - '0');
        // Tested after each digit, so whole stays small enough that neither the next digit nor the
        // later scaling can overflow 64 bits.
        if (whole > Limit / Currency::Scale)
            return std::nullopt;
    }
    int places = 0;
    bool roundUp = false;
    if (i < text.size() && text[i] == '.') {
        // "1.23456" gives whole 1, fraction 2345 and a roundUp from the 6, so raw 12346. Digits
        // after the fifth place must be digits but do not affect the value. Both sides of the
        // point add to the digit count, so ".5" and "5." are accepted while "." is not.
        for (++i; digit(i); ++i, ++digits) {
            if (places < 4)
                fraction = fraction * 10 + uint64_t(text[i] - '0');
            else if (places == 4)
                roundUp = text[i] >= '5';
            ++places;
        }
    }
    if (digits == 0 || i != text.size())
        return std::nullopt;
    // Brings a short fraction to four places: "1.5" has fraction 5 after one place, which becomes
    // 5000.
    for (; places < 4; ++places)
        fraction *= 10;
    const uint64_t magnitude = whole * Currency::Scale + fraction + (roundUp ? 1 : 0);
    // Tested after rounding, which can itself carry past the limit. -922337203685477.5808 is
    // accepted; the same amount without the sign is not.
    if (magnitude > Limit || (!negative && magnitude == Limit))
        return std::nullopt;
    return Currency::fromRaw(negative ? int64_t(uint64_t(0) - magnitude) : int64_t(magnitude));
}

// ---- calendar: the day count on <chrono>'s proleptic Gregorian calendar

namespace chr = std::chrono;

// Day 0 is 30 December 1899, so 1.0 is the 31st and -1.0 is the 29th.
constexpr chr::sys_days DayZero = chr::year(1899) / chr::December / 30;
// <chrono> holds the years -32767 to 32767; a date beyond them would wrap.
constexpr chr::sys_days FirstDay = chr::year::min() / chr::January / 1;
constexpr chr::sys_days LastDay = chr::year::max() / chr::December / 31;

} // namespace

// A parsed document in a few flat blocks: per element four numbers, per
// attribute four, each distinct name once, and the text. Elements are in
// document order and each knows where its content ends, so its children
// are found by skipping from one to the next.
struct SoapDocument {
    // If a holds b and d, and b holds c, the elements are stored as a, b, c, d with ends 4, 3, 3,
    // 4. A leaf's end is its own index plus one. While an element is still open its end is 0, so
    // the navigation in SoapElement works on a finished document.
    struct Element {
        uint32_t name, text, textLength;
        uint32_t end; // one past the last element inside this one
    };
    struct Attribute {
        // owner is the index of the element that carries the attribute. The list is sorted by it,
        // which the binary search in SoapElement::attribute relies on.
        uint32_t owner, name, value, valueLength;
    };
    struct Name {
        // at is the start of the local name, just past the namespace byte that ParseState::name
        // stores in front of it.
        uint32_t ns, at, length;
    };
    std::string strings;               // names, values and texts
    std::vector<Element> elements;     // in document order; the root first
    std::vector<Attribute> attributes; // in document order, so by owner
    std::vector<Name> names;
    std::vector<std::string> namespaces;

    std::string_view string(uint32_t at, uint32_t length) const { return std::string_view(strings).substr(at, length); }
};

// One element of a SoapDocument, or none.
class SoapElement {
public:
    // Stands for "not found". text, attribute, nil, childCount and the look-ups for children
    // accept such an element and find nothing, so calls can be chained without a test in between.
    // ns, name and nextWithin need a real element.
    SoapElement() = default;
    SoapElement(const SoapDocument* doc, uint32_t index) : doc_(doc), index_(index) {}

    explicit operator bool() const { return doc_ != nullptr; }
    std::string_view ns() const { return doc_->namespaces[n().ns]; }
    std::string_view name() const { return doc_->string(n().at, n().length); }
    std::string_view text() const { return doc_ ? doc_->string(e().text, e().textLength) : std::string_view(); }

    // Children in order: the first, then each one's next within `parent`.
    SoapElement firstChild() const { return doc_ && index_ + 1 < e().end ? SoapElement(doc_, index_ + 1) : SoapElement(); }
    // Jumps over everything inside this element by going to its end. With the ends 4, 3, 3, 4 from
    // above, b at index 1 leads to d at index 3, and d is the last child because its end equals
    // the parent's.
    SoapElement nextWithin(const SoapElement& parent) const
    {
        return e().end < parent.e().end ? SoapElement(doc_, e().end) : SoapElement();
    }
    size_t childCount() const
    {
        size_t count = 0;
        for (SoapElement c = firstChild(); c; c = c.nextWithin(*this))
            ++count;
        return count;
    }

    std::optional<std::string_view> attribute(std::string_view inNs, std::string_view local) const
    {
        if (!doc_)
            return std::nullopt;
        const auto& all = doc_->attributes;
        // Goes straight to this element's first attribute; a plain scan would pass over the
        // attributes of the whole document at each look-up. An attribute written without a prefix
        // is in the empty namespace, so a plain "type" is not taken for xsi:type.
        auto a = std::lower_bound(all.begin(), all.end(), index_,
                                  [](const SoapDocument::Attribute& x, uint32_t owner) { return x.owner < owner; });
        for (; a != all.end() && a->owner == index_; ++a) {
            const SoapDocument::Name& name = doc_->names[a->name];
            if (doc_->string(name.at, name.length) == local && doc_->namespaces[name.ns] == inNs)
                return doc_->string(a->value, a->valueLength);
        }
        return std::nullopt;
    }
    // Needs both the namespace and the exact local name, as the envelope's own parts do;
    // childNamed is the lenient look-up for values.
    SoapElement child(std::string_view inNs, std::string_view local) const
    {
        for (SoapElement c = firstChild(); c; c = c.nextWithin(*this))
            if (c.name() == local && c.ns() == inNs)
                return c;
        return {};
    }
    // By local name in any namespace: exact case first, then any case.
    SoapElement childNamed(std::string_view local) const
    {
        // Two passes, so that a child with the exact spelling wins over an earlier one that
        // differs in case. Among equals the first in document order is taken.
        for (SoapElement c = firstChild(); c; c = c.nextWithin(*this))
            if (c.name() == local)
                return c;
        for (SoapElement c = firstChild(); c; c = c.nextWithin(*this))
            if (equalsNoCase(c.name(), local))
                return c;
        return {};
    }
    // An XML Schema boolean may be written as a word or a digit, so both forms of true count. An
    // element without the attribute is not nil.
    bool nil() const
    {
        const auto v = attribute(XsiNs, "nil");
        return v && (trim(*v) == "true" || trim(*v) == "1");
    }

private:
    const SoapDocument::Element& e() const { return doc_->elements[index_]; }
    const SoapDocument::Name& n() const { return doc_->names[e().name]; }
    const SoapDocument* doc_ = nullptr;
    uint32_t index_ = 0;
};

// ---- parsing

namespace {

// What parsing one document holds, expat's own allocations included, and
// what it may. Expat's allocator hooks take no context, so the count of
// the parse running on this thread is found through this.
struct ParseMemory {
    size_t limit = 0;
    size_t document = 0; // what the document's blocks hold
    size_t expat = 0;    // what expat has allocated so far
    bool exceeded = false;

    // Tells whether that many more bytes fit beside what is held. A refusal is noted in exceeded
    // because expat reports a refused block merely as lack of memory, and parseXml has to tell the
    // two apart.
    bool allows(size_t more)
    {
        if (document + expat + more <= limit)
            return true;
        exceeded = true;
        return false;
    }
};
// Null outside a parse, when the hooks allocate without counting. There is one slot per thread, so
// a parse must not start inside another one.
thread_local ParseMemory* parseMemory = nullptr;

// Expat's blocks count from when they are allocated to the end of the
// parse, freed or not: a block freed while growing stays resident with the
// allocator for a while, and expat frees little before it ends anyway.
void* expatMalloc(size_t size)
{
    if (parseMemory && !parseMemory->allows(size))
        return nullptr;
    void* block = std::malloc(size);
    if (block && parseMemory)
        parseMemory->expat += size;
    return block;
}

void expatFree(void* pointer)
{
    std::free(pointer);
}

// A null answer, whether from the budget or from realloc itself, leaves the old block intact and
// still owned by expat, as its callers expect of realloc. The new size is counted in full, not
// just the growth.
void* expatRealloc(void* pointer, size_t size)
{
    if (parseMemory && !parseMemory->allows(size))
        return nullptr;
    void* block = std::realloc(pointer, size);
    if (block && parseMemory)
        parseMemory->expat += size;
    return block;
}

const XML_Memory_Handling_Suite ExpatMemory = {expatMalloc, expatRealloc, expatFree};

struct ParseState {
    XML_Parser parser = nullptr;
    SoapDocument* doc = nullptr;
    ParseMemory memory;
    size_t maxElements = 0;
    size_t maxAttributes = 0;
    // An element whose end tag is still to come, innermost last. hasChild decides what happens to
    // blank text.
    struct Open {
        uint32_t element;
        bool hasChild;
    };
    std::vector<Open> open; // never deeper than MaxDepth
    // Names by namespace (one byte) and local name, as kept in strings.
    // Ordered: a hostile document cannot make its look-ups collide.
    std::map<std::string_view, uint32_t, std::less<>> nameIndex;
    // The ids index doc->namespaces and double as the first byte of a key in nameIndex.
    std::map<std::string, uint32_t, std::less<>> namespaceIndex;
    // Scratch space for name(), a member so that its memory is reused from one name to the next.
    std::string key;
    std::string error;

    // The first message is kept, since later ones may just follow from it. Expat can still make
    // some calls after XML_StopParser, which is why onStart, onEnd and onText look at error before
    // doing anything. The message becomes an exception in parseXml, after XML_Parse has returned,
    // and so does not unwind through expat's C code.
    void fail(std::string message)
    {
        if (error.empty())
            error = std::move(message);
        XML_StopParser(parser, XML_FALSE);
    }

    // What a distinct name costs in the index beyond its characters.
    static constexpr size_t NameCost = sizeof(SoapDocument::Name) + 64;

    // Charges what the document's blocks now hold; false (and the parse
    // stopped) when that passes the budget.
    bool charge()
    {
        // Computed afresh from the current sizes, so charging twice counts nothing twice. Each
        // distinct name adds 76 bytes on top of its characters: 12 for the Name and 64 for its
        // index entry.
        memory.document = doc->strings.size() + doc->elements.size() * sizeof(SoapDocument::Element) +
                          doc->attributes.size() * sizeof(SoapDocument::Attribute) + doc->names.size() * NameCost;
        if (memory.allows(0))
            return true;
        fail(format("XML document takes more than %zu bytes of memory to read", memory.limit));
        return false;
    }

    // Copies into the string block, which was sized for the whole input
    // and never moves: names are kept once, and expat never reports more
    // text than the document holds.
    bool keep(std::string_view text, uint32_t& at)
    {
        // Refuses instead of growing: nameIndex holds views into strings, and a reallocation would
        // leave them pointing at freed memory.
        if (doc->strings.capacity() - doc->strings.size() < text.size()) {
            fail("XML document expands beyond its size");
            return false;
        }
        at = uint32_t(doc->strings.size());
        doc->strings.append(text);
        return true;
    }

    // Expat reports qualified names as "uri local"; the name's index.
    bool name(const char* qualified, uint32_t& id)
    {
        const std::string_view q(qualified);
        const size_t sep = q.find(NsSeparator);
        // A name in no namespace comes without a separator and is filed under the empty uri.
        const std::string_view uri = sep == q.npos ? std::string_view() : q.substr(0, sep);
        const std::string_view local = sep == q.npos ? q : q.substr(sep + 1);
        auto ns = namespaceIndex.find(uri);
        if (ns == namespaceIndex.end()) {
            // The id has to fit the single byte in front of a key, which allows 0 to 255.
            if (doc->namespaces.size() >= 256) {
                fail("XML document uses too many namespaces");
                return false;
            }
            ns = namespaceIndex.emplace(std::string(uri), uint32_t(doc->namespaces.size())).first;
            doc->namespaces.emplace_back(uri);
        }
        // The leading byte keeps equal local names from different namespaces apart. For Body in
        // namespace 1, stored at offset 40, five bytes go into strings and the Name becomes {1,
        // 41, 4}.
        key.assign(1, char(ns->second));
        key += local;
        if (const auto found = nameIndex.find(key); found != nameIndex.end()) {
            id = found->second;
            return true;
        }
        uint32_t at = 0;
        if (!keep(key, at))
            return false;
        id = uint32_t(doc->names.size());
        doc->names.push_back({ns->second, at + 1, uint32_t(local.size())});
        // The index must refer to the copy in strings, not to key, whose content changes with the
        // next name.
        nameIndex.emplace(std::string_view(doc->strings).substr(at, key.size()), id);
        return charge();
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto& s = *static_cast<ParseState*>(data);
    if (!s.error.empty())
        return;
    if (s.open.size() >= size_t(SoapMessage::MaxDepth))
        return s.fail(format("XML nesting deeper than %d levels", SoapMessage::MaxDepth));
    if (s.doc->elements.size() >= s.maxElements)
        return s.fail(format("XML document has more than %zu elements", s.maxElements));
    // The element is stored after its attributes, but its index is already certain because nothing
    // adds elements in between. Owners therefore rise through the attribute list. A return halfway
    // leaves attributes without an element, which does no harm as parseXml then throws and drops
    // the document.
    const auto index = uint32_t(s.doc->elements.size());
    SoapDocument::Element node{};
    if (!s.name(name, node.name))
        return;
    for (size_t i = 0; attributes[i]; i += 2) {
        if (s.doc->attributes.size() >= s.maxAttributes)
            return s.fail(format("XML document has more than %zu attributes", s.maxAttributes));
        SoapDocument::Attribute a{index, 0, 0, 0};
        const std::string_view value(attributes[i + 1]);
        if (!s.name(attributes[i], a.name) || !s.keep(value, a.value))
            return;
        a.valueLength = uint32_t(value.size());
        s.doc->attributes.push_back(a);
    }
    if (!s.open.empty()) {
        // Blanks that lay out elements are not text: those before the
        // first child go now, those after it are never kept.
        ParseState::Open& parent = s.open.back();
        SoapDocument::Element& p = s.doc->elements[parent.element];
        // Dropping the blanks means setting the length to 0; the characters stay in strings, which
        // is not compacted. Text with anything else in it is kept.
        if (!parent.hasChild && trim(s.doc->string(p.text, p.textLength)).empty())
            p.textLength = 0;
        parent.hasChild = true;
    }
    s.doc->elements.push_back(node);
    s.open.push_back({index, false});
    s.charge();
}

void XMLCALL onEnd(void* data, const XML_Char*)
{
    auto& s = *static_cast<ParseState*>(data);
    if (!s.error.empty() || s.open.empty())
        return;
    // Elements added since the start tag lie inside this one, so the present count is one past the
    // last of them.
    s.doc->elements[s.open.back().element].end = uint32_t(s.doc->elements.size());
    s.open.pop_back();
}

// Expat may deliver one run of text in several pieces, for example around line breaks and
// references, and they are joined here. An element's text has to be one unbroken stretch of
// strings: the first piece fixes where it starts, and further ones can simply follow while nothing
// else has been stored behind it.
void XMLCALL onText(void* data, const XML_Char* text, int length)
{
    auto& s = *static_cast<ParseState*>(data);
    if (!s.error.empty() || s.open.empty())
        return;
    const std::string_view piece(text, size_t(length));
    ParseState::Open& open = s.open.back();
    SoapDocument::Element& node = s.doc->elements[open.element];
    std::string& strings = s.doc->strings;
    if (node.textLength == 0) {
        if (open.hasChild && trim(piece).empty())
            return;
        node.text = uint32_t(strings.size());
    } else if (node.text + node.textLength != strings.size()) {
        // Text after a child: the text so far moves to the end to go on.
        if (open.hasChild && trim(piece).empty())
            return;
        // Say a holds "xy", then a child b with text "z", then "w". The name and text of b lie
        // behind "xy" when the "w" arrives, so "xy" is copied to the end and the text becomes
        // "xyw". The first copy stays where it was and still takes up room. The temporary string
        // keeps append from reading the block it is writing to.
        uint32_t at = 0;
        if (!s.keep(std::string(s.doc->string(node.text, node.textLength)), at))
            return;
        node.text = at;
    }
    uint32_t at = 0;
    if (!s.keep(piece, at))
        return;
    node.textLength += uint32_t(piece.size());
    s.charge();
}

// Entity declarations are where expansion attacks live; a message has no
// use for a document type at all.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<ParseState*>(data)->fail("XML document type declarations are not accepted");
}

void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                      const XML_Char*, const XML_Char*)
{
    static_cast<ParseState*>(data)->fail("XML entity declarations are not accepted");
}

// `held` answers what the parse held when it ended, refused or not.
std::unique_ptr<SoapDocument> parseXml(std::span<const uint8_t> bytes, size_t& held)
{
    // Every element needs at least "<a/>", every attribute at least ' a=""'.
    // Real messages spend far more on each; the limits keep a document of
    // empty elements from costing much more than its own size.
    const size_t maxElements = bytes.size() / 8 + 256;
    // A message of 1 MiB may have 131072 + 256 = 131328 elements and as many attributes. The
    // constant gives very small messages some room.
    const size_t maxAttributes = bytes.size() / 8 + 256;
    // All that reading holds, expat included, whatever the document's shape:
    // with the message and the request it came in, a few times its size.
    const size_t limit = bytes.size() + bytes.size() / 2 + (size_t(2) << 20);
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    // Upper bounds for the reservations below: an element needs a "<" and an attribute an "=". A
    // message that is mostly text thus reserves little for either.
    const size_t tags = size_t(std::count(begin, begin + bytes.size(), '<'));
    const size_t equals = size_t(std::count(begin, begin + bytes.size(), '='));

    auto doc = std::make_unique<SoapDocument>();
    // Reserved, not touched: the blocks never move, and what the budget
    // counts is what they hold. Text in a one-byte encoding other than
    // UTF-8 can double when converted.
    doc->strings.reserve(2 * bytes.size() + 16);
    doc->elements.reserve(std::min({tags, maxElements, limit / sizeof(SoapDocument::Element) + 1}));
    doc->attributes.reserve(std::min({equals, maxAttributes, limit / sizeof(SoapDocument::Attribute) + 1}));

    ParseState state;
    // Reports through its destructor, so the caller learns the cost of a document that ended in a
    // throw too. It is declared before counting and parser and therefore runs after both are gone.
    struct Held {
        const ParseMemory& memory;
        size_t& held;
        ~Held() { held = memory.document + memory.expat; }
    } told{state.memory, held};
    state.doc = doc.get();
    // For a message of 1 MiB this is 1048576 + 524288 + 2097152 = 3670016 bytes.
    state.memory.limit = limit;
    state.maxElements = maxElements;
    state.maxAttributes = maxAttributes;
    // Counts expat's allocations from its creation to its end.
    struct Counting {
        // Has to be in place before the parser is created, or the parser's own first blocks would
        // go uncounted.
        explicit Counting(ParseMemory& m) { parseMemory = &m; }
        ~Counting() { parseMemory = nullptr; }
    } counting(state.memory);
    static const XML_Char separator[] = {NsSeparator, 0};
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(
        XML_ParserCreate_MM(nullptr, &ExpatMemory, separator), XML_ParserFree);
    if (!parser)
        throw RemoteError("Out of memory creating the XML parser");
    state.parser = parser.get();
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(state.parser, onText);
    XML_SetStartDoctypeDeclHandler(state.parser, onDoctype);
    XML_SetEntityDeclHandler(state.parser, onEntity);
    XML_SetParamEntityParsing(state.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat copies what it is given into a buffer of its own: small pieces
    // keep that buffer small.
    constexpr size_t Chunk = size_t(1) << 20;
    size_t at = 0;
    // Runs at least once: empty input reaches expat as a final piece of 0 bytes and is reported as
    // malformed. The last flag tells expat that the document is complete, so an element left open
    // becomes an error.
    do {
        const size_t n = std::min(Chunk, bytes.size() - at);
        const bool last = at + n == bytes.size();
        if (XML_Parse(state.parser, begin + at, int(n), last) != XML_STATUS_OK) {
            // The order of the tests matters. After fail(), expat itself would report just an
            // aborted parse, and after a refused block just a lack of memory, so the more telling
            // causes come first. Line and column are given for faults expat found on its own.
            if (!state.error.empty())
                throw RemoteError(state.error);
            if (state.memory.exceeded)
                throw RemoteError(format("XML document takes more than %zu bytes of memory to read", limit));
            throw RemoteError(format("Malformed XML at line %lu, column %lu: %s",
                                     (unsigned long)XML_GetCurrentLineNumber(state.parser),
                                     (unsigned long)XML_GetCurrentColumnNumber(state.parser),
                                     XML_ErrorString(XML_GetErrorCode(state.parser))));
        }
        at += n;
    } while (at < bytes.size());
    if (!state.error.empty())
        throw RemoteError(state.error);
    if (doc->elements.empty())
        throw RemoteError("Malformed XML: no document element");
    return doc;
}

} // namespace

// ---- date and time

std::string formatXmlDateTime(double value)
{
    // Checked before the conversion to an integer, which a value this large
    // would overflow; the calendar's own bounds follow.
    if (!std::isfinite(value) || std::fabs(value) >= 1e9)
        throw RemoteError(format("Invalid date value %g", value));
    // The whole part picks the day and the fraction counts forward from that day's midnight, on
    // negative days too: 1.25 is 1899-12-31T06:00:00.000 and -1.25 is 1899-12-29T06:00:00.000.
    // Hence trunc and fabs here, where floor would give another day.
    const double whole = std::trunc(value);
    int64_t day = int64_t(whole);
    int64_t ms = std::llround(std::fabs(value - whole) * double(MsPerDay));
    // Rounding can reach a full day: 0.9999999999 gives 86400000 ms. That becomes midnight of the
    // next day instead of an hour 24.
    if (ms >= MsPerDay) {
        ms -= MsPerDay;
        ++day;
    }
    const chr::sys_days date = DayZero + chr::days(day);
    if (date < FirstDay || date > LastDay)
        throw RemoteError(format("Invalid date value %g", value));
    const chr::year_month_day ymd(date);
    // The sign is written apart so that the digits are still padded to four: year -5 gives
    // "-0005".
    const int y = int(ymd.year());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02uT%02d:%02d:%02d.%03d", y < 0 ? "-" : "", y < 0 ? -y : y,
                  unsigned(ymd.month()), unsigned(ymd.day()), int(ms / 3600000), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    return buf;
}

// Takes a date, then optionally a time with a fraction of a second, then optionally a zone. The
// lambdas share the position i, so the order of their calls is the format itself, and the final
// test that i reached the end refuses anything left over.
std::optional<double> parseXmlDateTime(std::string_view text)
{
    text = trim(text);
    size_t i = 0;
    // Reads digits at i and fails when there are too few or when one more follows the maximum:
    // "2024-011-05" is refused at the month.
    const auto number = [&](size_t minDigits, size_t maxDigits, int64_t& out) {
        size_t n = 0;
        out = 0;
        while (i < text.size() && n < maxDigits && text[i] >= '0' && text[i] <= '9') {
            out = out * 10 + (text[i++] - '0');
            ++n;
        }
        return n >= minDigits && !(i < text.size() && n == maxDigits && text[i] >= '0' && text[i] <= '9');
    };
    const auto expect = [&](char c) { return i < text.size() && text[i] == c ? (++i, true) : false; };

    const bool negativeYear = expect('-');
    int64_t y, mo, d, h = 0, mi = 0, s = 0;
    if (!number(4, 9, y) || !expect('-') || !number(2, 2, mo) || !expect('-') || !number(2, 2, d))
        return std::nullopt;
    if (negativeYear)
        y = -y;
    int64_t ms = 0;
    if (expect('T')) {
        if (!number(2, 2, h) || !expect(':') || !number(2, 2, mi) || !expect(':') || !number(2, 2, s))
            return std::nullopt;
        if (expect('.')) {
            // Milliseconds, rounded on the first digit beyond them.
            int64_t scale = 100;
            size_t n = 0;
            // ".1236" adds 100, 20 and 3, then 1 for the 6, and gives 124; ".5" gives 500. ".9996"
            // gives 1000, which the sum below carries into the next second.
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++n) {
                if (n < 3) {
                    ms += (text[i] - '0') * scale;
                    scale /= 10;
                } else if (n == 3 && text[i] >= '5') {
                    ++ms;
                }
            }
            if (n == 0)
                return std::nullopt;
        }
    }
    // A zone is checked for form and range, but the result is the date and time as written, with
    // no offset applied.
    if (expect('Z')) {
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
        int64_t zh, zm;
        if (!number(2, 2, zh) || !expect(':') || !number(2, 2, zm) || zh > 14 || zm > 59)
            return std::nullopt;
    }
    // Hour 24 is accepted as the midnight that ends a day, so nothing may follow it but zeros. The
    // year is tested here because chr::year cannot hold the nine digits that number() lets
    // through.
    if (i != text.size() || y < int(chr::year::min()) || y > int(chr::year::max()) || mi > 59 || s > 59 || h > 24 ||
        (h == 24 && (mi || s || ms)))
        return std::nullopt;
    // The digits checked above keep month and day within what the types hold.
    const chr::year_month_day date{chr::year(int(y)), chr::month(unsigned(mo)), chr::day(unsigned(d))};
    // Refuses a month 13 or a day its month does not have, such as 30 February.
    if (!date.ok())
        return std::nullopt;
    int64_t day = (chr::sys_days(date) - DayZero).count();
    int64_t time = h * 3600000 + mi * 60000 + s * 1000 + ms;
    // Reached by hour 24 and by a fraction that was rounded up: 23:59:59.9996 comes to 86400000
    // ms, midnight of the next day.
    if (time >= MsPerDay) {
        time -= MsPerDay;
        ++day;
    }
    const double fraction = double(time) / double(MsPerDay);
    // The counterpart of formatXmlDateTime: before day 0 the fraction is subtracted.
    // 1899-12-29T06:00:00 is day -1 with a fraction of 0.25 and gives -1.25.
    return day < 0 ? double(day) - fraction : double(day) + fraction;
}

// ---- writer

class SoapWriter : public Serializer {
public:
    // Both arguments are kept by reference and must outlive the writer. SoapMessage passes its own
    // body_ and sendUntyped_, so clearing the body or changing the flag takes effect with the next
    // value, without a new writer.
    SoapWriter(std::string& out, const bool& untyped) : out_(out), untyped_(untyped) {}

    bool recordStrictOrder() const override { return true; }

    void writeInteger(std::string_view name, int32_t value, int) override
    {
        simple(name, "xsd:int", std::to_string(value));
    }
    void writeInt64(std::string_view name, int64_t value, int) override
    {
        simple(name, "xsd:long", std::to_string(value));
    }
    void writeEnumerated(std::string_view name, const EnumInfo& type, int32_t ordinal, int) override
    {
        std::string text;
        // An ordinal the type has no value for goes out as its number instead of reading past the
        // values. External names are escaped, as simple() does not do it.
        if (ordinal >= 0 && ordinal < type.count())
            appendText(text, type.values[size_t(ordinal)].externalName);
        else
            text = std::to_string(ordinal);
        // Booleans arrive here as an enumerated type, recognised by the address of BooleanType,
        // and get the standard schema type in place of a class in the NS namespace.
        if (&type == &BooleanType)
            simple(name, "xsd:boolean", text);
        else
            simple(name, "NS:" + std::string(type.name), text);
    }
    void writeAnsiString(std::string_view name, const std::string& value, int) override
    {
        std::string text;
        appendText(text, value);
        simple(name, "xsd:string", text);
    }
    void writeDateTime(std::string_view name, double value, int) override
    {
        simple(name, "xsd:dateTime", formatXmlDateTime(value));
    }
    void writeDouble(std::string_view name, double value, int) override
    {
        simple(name, "xsd:double", formatDouble(value));
    }
    void writeCurrency(std::string_view name, Currency value, int) override
    {
        simple(name, "xsd:decimal", formatCurrency(value));
    }
    void writeBinary(std::string_view name, const BinaryStream* value, int) override
    {
        // An absent stream is written as nil and an empty one as an element without text, so
        // SoapReader gives back null for the first and an empty stream for the second.
        if (!value)
            return nil(name);
        std::string text;
        appendBase64(text, value->bytes());
        simple(name, "xsd:base64Binary", text);
    }
    void writeStruct(std::string_view name, const Structure* value, const ClassInfo& declared, int) override
    {
        if (!value)
            return nil(name);
        const ClassInfo& actual = value->classInfo();
        // Even in untyped messages a record of another class than the declared one names its
        // class, because SoapReader would otherwise create the declared class and miss the added
        // fields. WriteComplex then calls back into this writer for the content, which lands
        // between the two tags.
        open(name, !untyped_ || &actual != &declared ? actual.name : nullptr);
        value->WriteComplex(*this);
        close(name);
    }
    void writeArray(std::string_view name, const Array* value, const ClassInfo&, int) override
    {
        if (!value)
            return nil(name);
        // Arrays need no type to be read back: SoapReader::readArray creates the declared class in
        // any case.
        open(name, untyped_ ? nullptr : value->ClassName());
        value->WriteComplex(*this);
        close(name);
    }

    // This class works in one direction; the reads are here because Serializer declares them pure
    // virtual.
    [[noreturn]] static void unavailable() { throw RemoteError("Operation not supported by this serializer"); }
    void readInteger(std::string_view, int32_t&, int) override { unavailable(); }
    void readInt64(std::string_view, int64_t&, int) override { unavailable(); }
    void readEnumerated(std::string_view, const EnumInfo&, int32_t&, int) override { unavailable(); }
    void readAnsiString(std::string_view, std::string&, int) override { unavailable(); }
    void readDateTime(std::string_view, double&, int) override { unavailable(); }
    void readDouble(std::string_view, double&, int) override { unavailable(); }
    void readCurrency(std::string_view, Currency&, int) override { unavailable(); }
    std::optional<std::unique_ptr<BinaryStream>> readBinary(std::string_view, BinaryStream*, int) override
    {
        unavailable();
    }
    std::optional<std::unique_ptr<Structure>> readStruct(std::string_view, const ClassInfo&, Structure*, int) override
    {
        unavailable();
    }
    std::optional<std::unique_ptr<Structure>> readArray(std::string_view, const ClassInfo&, Structure*, int) override
    {
        unavailable();
    }

private:
    // Writes the text as it is, so callers escape what may hold markup. Numbers, dates and base64
    // digits cannot and are passed directly. Names are written unescaped as well and must be valid
    // XML names.
    void simple(std::string_view name, std::string_view xsdType, std::string_view text)
    {
        out_ += '<';
        out_ += name;
        if (!untyped_) {
            out_ += " xsi:type=\"";
            out_ += xsdType;
            out_ += '"';
        }
        out_ += '>';
        out_ += text;
        close(name);
    }
    // A null className leaves out the type. The NS prefix used here is declared by encode on the
    // element around the body.
    void open(std::string_view name, const char* className)
    {
        out_ += '<';
        out_ += name;
        if (className) {
            out_ += " xsi:type=\"NS:";
            out_ += className;
            out_ += '"';
        }
        out_ += '>';
    }
    void close(std::string_view name)
    {
        out_ += "</";
        out_ += name;
        out_ += '>';
    }
    // The mark that SoapReader::present takes as an absent value.
    void nil(std::string_view name)
    {
        out_ += '<';
        out_ += name;
        out_ += " xsi:nil=\"true\"/>";
    }

    std::string& out_;
    const bool& untyped_;
};

// ---- reader

class SoapReader : public Serializer {
public:
    // The root may be an empty element, as for a fault without a detail; look-ups by name then
    // find nothing. This bottom level is not popped, so current_.back() stays valid throughout.
    explicit SoapReader(SoapElement root) { current_.push_back({root, {}, 0}); }

    bool recordStrictOrder() const override { return true; }

    void readInteger(std::string_view name, int32_t& value, int index) override
    {
        scalar(name, index, value, parseInteger<int32_t>);
    }
    void readInt64(std::string_view name, int64_t& value, int index) override
    {
        scalar(name, index, value, parseInteger<int64_t>);
    }
    void readEnumerated(std::string_view name, const EnumInfo& type, int32_t& ordinal, int index) override
    {
        // Names are tried before numbers, so a value whose external name is itself a number is
        // found by its name. A plain number is accepted when it is an ordinal of the type; other
        // text is an error.
        scalar(name, index, ordinal, [&](std::string_view text) -> std::optional<int32_t> {
            const std::string_view t = trim(text);
            const std::string name8 = fromXmlText(t);
            if (const int32_t found = type.ordinalOf(name8); found >= 0)
                return found;
            const auto number = parseInteger<int32_t>(t);
            if (number && *number >= 0 && *number < type.count())
                return number;
            return std::nullopt;
        });
    }
    void readAnsiString(std::string_view name, std::string& value, int index) override
    {
        // A missing or nil element leaves the caller's string as it was, while an empty element
        // makes it empty. Unlike the other scalars the text is not trimmed, since blanks are part
        // of a string.
        if (const SoapElement node = present(name, index)) {
            std::string text = fromXmlText(node.text());
            memory_.charge(DecodeMemory::text(text.size()));
            value = std::move(text);
        }
    }
    void readDateTime(std::string_view name, double& value, int index) override
    {
        scalar(name, index, value, parseXmlDateTime);
    }
    void readDouble(std::string_view name, double& value, int index) override
    {
        scalar(name, index, value, parseDouble);
    }
    void readCurrency(std::string_view name, Currency& value, int index) override
    {
        scalar(name, index, value, parseCurrency);
    }
    std::optional<std::unique_ptr<BinaryStream>> readBinary(std::string_view name, BinaryStream*, int index) override
    {
        // An absent element answers a null stream, which replaces the caller's current one, unlike
        // scalars, which keep their old value.
        const SoapElement node = present(name, index);
        if (!node)
            return std::unique_ptr<BinaryStream>();
        // What the digits can make at most, before it is made.
        memory_.charge(DecodeMemory::binary(node.text().size() / 4 * 3 + 2));
        // The bound just charged holds for unpadded text too: 7 digits carry 42 bits, which is 5
        // bytes, and 7 / 4 * 3 + 2 is 5.
        auto bytes = parseBase64(node.text());
        if (!bytes)
            invalid(node.text(), name);
        return std::make_unique<BinaryStream>(std::move(*bytes));
    }
    std::optional<std::unique_ptr<Structure>> readStruct(std::string_view name, const ClassInfo& declared, Structure*,
                                                         int index) override
    {
        const SoapElement node = present(name, index);
        if (!node)
            return std::unique_ptr<Structure>();
        const ClassInfo* cls = &declared;
        // The class may be named with a prefix, as in "NS:Name". The prefix is cut off without
        // looking up its namespace, since the class is found by its bare name. Without a type the
        // declared class is used.
        if (const auto type = node.attribute(XsiNs, "type")) {
            std::string_view className = trim(*type);
            if (const size_t colon = className.find(':'); colon != className.npos)
                className.remove_prefix(colon + 1);
            const std::string owned(className);
            // The declared class needs no registration to be named.
            cls = equalsNoCase(className, declared.name) ? &declared : findClass(owned);
            if (!cls)
                throw RemoteError(format("Unknown class \"%s\" found in stream.", owned.c_str()));
            // The caller stores the answer as the declared class, so a registered class from
            // elsewhere must not get through.
            if (!cls->derivesFrom(declared))
                throw RemoteError(format("Unexpected class found in stream; class \"%s\" does not descend from \"%s\".",
                                         owned.c_str(), declared.name));
        }
        // Charged before the object exists, so a message over the limit is stopped before the
        // memory is taken. The unique_ptr frees the object when reading its fields throws.
        memory_.charge(DecodeMemory::object(*cls));
        std::unique_ptr<Structure> object(cls->create());
        // Makes this element the one in which names are looked up while ReadComplex calls back
        // into the reader. The level is popped when the scope ends, by an exception as well.
        Enter enter(*this, node);
        object->ReadComplex(*this);
        return object;
    }
    std::optional<std::unique_ptr<Structure>> readArray(std::string_view name, const ClassInfo& declared, Structure*,
                                                        int index) override
    {
        const SoapElement node = present(name, index);
        if (!node)
            return std::unique_ptr<Structure>();
        // The element limit keeps the count far below INT_MAX.
        const size_t count = node.childCount();
        // The charge covers the room for the items, which prepareForRead is told about next; what
        // the items hold themselves is charged as they are read. The count includes nil items, so
        // positions stay the same as in the message.
        memory_.charge(DecodeMemory::array(declared, count));
        std::unique_ptr<Structure> object(declared.create());
        auto* array = static_cast<Array*>(object.get());
        array->prepareForRead(int(count));
        Enter enter(*this, node);
        array->ReadComplex(*this);
        return object;
    }

    [[noreturn]] static void unavailable() { throw RemoteError("Operation not supported by this serializer"); }
    void writeInteger(std::string_view, int32_t, int) override { unavailable(); }
    void writeInt64(std::string_view, int64_t, int) override { unavailable(); }
    void writeEnumerated(std::string_view, const EnumInfo&, int32_t, int) override { unavailable(); }
    void writeAnsiString(std::string_view, const std::string&, int) override { unavailable(); }
    void writeDateTime(std::string_view, double, int) override { unavailable(); }
    void writeDouble(std::string_view, double, int) override { unavailable(); }
    void writeCurrency(std::string_view, Currency, int) override { unavailable(); }
    void writeBinary(std::string_view, const BinaryStream*, int) override { unavailable(); }
    void writeStruct(std::string_view, const Structure*, const ClassInfo&, int) override { unavailable(); }
    void writeArray(std::string_view, const Array*, const ClassInfo&, int) override { unavailable(); }

    // What the values read so far take, and what they may.
    DecodeMemory& memory() { return memory_; }

private:
    struct Enter {
        Enter(SoapReader& r, SoapElement node) : reader(r) { reader.current_.push_back({node, {}, 0}); }
        ~Enter() { reader.current_.pop_back(); }
        SoapReader& reader;
    };

    // Array items by position, everything else by name; nothing when the
    // element is missing or nil.
    SoapElement present(std::string_view name, int index)
    {
        // This reference into current_ holds because nothing is pushed or popped before the
        // function returns.
        Level& at = current_.back();
        SoapElement node;
        if (index >= 0) {
            // Items are read in order: each is found from the one before.
            if (!at.item || size_t(index) < at.itemIndex) {
                // Starts from the first child at the first item, when an earlier item is asked
                // for, or when the last search ran off the end. Reading 1000 items in order takes
                // 999 steps this way, against 499500 if each search began at the first.
                at.item = at.node.firstChild();
                at.itemIndex = 0;
            }
            while (at.item && at.itemIndex < size_t(index)) {
                at.item = at.item.nextWithin(at.node);
                ++at.itemIndex;
            }
            node = at.item;
        } else {
            node = at.node.childNamed(name);
        }
        return node && !node.nil() ? node : SoapElement();
    }

    template <class T, class Parse>
    void scalar(std::string_view name, int index, T& value, Parse parse)
    {
        // The caller's value is written after the parse has succeeded, so a missing, nil or
        // invalid element leaves it as it was; the last of these throws.
        const SoapElement node = present(name, index);
        if (!node)
            return;
        const std::optional<T> parsed = parse(node.text());
        if (!parsed)
            invalid(node.text(), name);
        value = *parsed;
    }

    [[noreturn]] static void invalid(std::string_view text, std::string_view name)
    {
        // A hostile value can be megabytes long; the start identifies it.
        std::string shown(trim(text).substr(0, 64));
        if (trim(text).size() > 64)
            shown += "...";
        throw RemoteError(format("Stream read error: invalid value \"%s\" for \"%s\"", shown.c_str(),
                                 std::string(name).c_str()));
    }

    // One element being read, with a cursor over its children. Each level has its own cursor, so
    // reading a nested array does not disturb the position in the outer one.
    struct Level {
        SoapElement node;
        SoapElement item; // the child last read by position
        size_t itemIndex = 0;
    };
    // The innermost element is last; present() looks there.
    std::vector<Level> current_;
    // Shared by all levels, so the limit applies to the whole message and not to a single record.
    DecodeMemory memory_;
};

// ---- message

SoapMessage::SoapMessage() : writer_(std::make_unique<SoapWriter>(body_, sendUntyped_)) {}

// Defined here because the unique_ptr members need the complete reader, writer and document types
// to delete them.
SoapMessage::~SoapMessage() = default;

// decode takes this apart at the last dash, so a library name may contain dashes but an interface
// name may not: "urn:My-Lib-IOrders" is library "My-Lib" and interface "IOrders".
std::string SoapMessage::namespaceUri() const
{
    return "urn:" + library_ + "-" + interface_;
}

// The quotes are part of the value: library Lib, interface IFoo and operation Bar give
// "urn:Lib-IFoo#Bar" with the quotes around it.
std::string SoapMessage::httpHeaderValue() const
{
    return "\"" + namespaceUri() + "#" + operation_ + "\"";
}

void SoapMessage::resetBody()
{
    // The string is emptied and not replaced, as writer_ refers to it. The reader goes before the
    // document that its elements point into.
    body_.clear();
    reader_.reset();
    document_.reset();
    parseHeld_ = 0;
}

void SoapMessage::beginBody()
{
    // The call element is written around the values in encode.
}

Serializer& SoapMessage::writer()
{
    return *writer_;
}

// There is a reader once decode has succeeded and until the next resetBody. References to it, like
// the one returned here, end with that reset.
Serializer& SoapMessage::reader()
{
    if (!reader_)
        throw RemoteError("The message holds nothing to read");
    return *reader_;
}

void SoapMessage::writeFaultBody(const Exception& error)
{
    // decode looks for this element in the detail to learn the class. The fields of a contract
    // exception follow beside it, not inside it, so the reader finds both at the same level.
    body_ += "<ExceptionClass>";
    appendText(body_, faultClass_);
    body_ += "</ExceptionClass>";
    if (const auto* contract = dynamic_cast<const ContractException*>(&error))
        contract->WriteException(*writer_);
}

std::vector<uint8_t> SoapMessage::encode()
{
    // body_ already holds finished XML and is copied in unchanged; just the names, the client
    // identifier and the fault text are escaped here. body_ itself is not altered.
    std::string x;
    x.reserve(body_.size() + 512);
    x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    x += "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
    x += EnvelopeNs;
    x += "\" xmlns:xsd=\"";
    x += XsdNs;
    x += "\" xmlns:xsi=\"";
    x += XsiNs;
    x += "\"><SOAP-ENV:Header><ClientID>";
    appendEscaped(x, clientId_);
    x += "</ClientID>";
    // An event looks like a request otherwise.
    if (kind_ == MessageKind::Event)
        x += "<MessageKind>Event</MessageKind>";
    x += "</SOAP-ENV:Header><SOAP-ENV:Body>";
    if (kind_ == MessageKind::Fault) {
        x += "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>";
        appendText(x, faultMessage_);
        x += "</faultstring><detail";
        // Typed records in the detail name their class in our namespace.
        if (!library_.empty() || !interface_.empty()) {
            x += " xmlns:NS=\"";
            appendEscaped(x, namespaceUri());
            x += '"';
        }
        x += '>';
        x += body_;
        x += "</detail></SOAP-ENV:Fault>";
    } else {
        // The suffix on the element name is what tells a response from a request, and decode
        // strips it again. Declaring NS on this element makes the prefix valid for the types of
        // the values inside it.
        const std::string element = "NS:" + operation_ + (kind_ == MessageKind::Response ? "Response" : "");
        x += '<';
        x += element;
        x += " xmlns:NS=\"";
        appendEscaped(x, namespaceUri());
        x += "\">";
        x += body_;
        x += "</";
        x += element;
        x += '>';
    }
    x += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return std::vector<uint8_t>(x.begin(), x.end());
}

void SoapMessage::decode(std::span<const uint8_t> bytes)
{
    // What an earlier message left is dropped first, so after a failed decode reader() throws
    // instead of giving out old values. The names and the kind are assigned after the checks on
    // the envelope.
    resetBody();
    if (bytes.size() > maxMessageSize_)
        throw RemoteError(format("Message of %zu bytes exceeds the limit of %zu bytes", bytes.size(),
                                 maxMessageSize_));
    passContentGate(bytes.size());
    // parseHeld_ is filled in even when the parse throws, so readingHeld also answers for a
    // refused document.
    auto document = parseXml(bytes, parseHeld_);
    const SoapElement envelope(document.get(), 0);
    if (envelope.ns() != EnvelopeNs || envelope.name() != "Envelope")
        throw RemoteError(format("Not a SOAP envelope: the document element is \"%s\"",
                                 std::string(envelope.name()).c_str()));

    // A message without a ClientID gets the null identifier. One that is present goes through
    // parseGuid and formatGuid, which brings its spelling to a single form.
    std::string clientId = NullGuid;
    bool event = false;
    if (const SoapElement header = envelope.child(EnvelopeNs, "Header")) {
        if (const SoapElement id = header.childNamed("ClientID"))
            clientId = formatGuid(parseGuid(trim(id.text())));
        if (const SoapElement kind = header.childNamed("MessageKind"))
            event = trim(kind.text()) == "Event";
    }
    const SoapElement body = envelope.child(EnvelopeNs, "Body");
    if (!body)
        throw RemoteError("SOAP envelope has no Body");
    // The first element in the Body is the call; others after it are not looked at.
    const SoapElement content = body.firstChild();
    if (!content)
        throw RemoteError("SOAP Body holds no element");

    if (content.ns() == EnvelopeNs && content.name() == "Fault") {
        const SoapElement code = content.childNamed("faultcode");
        const SoapElement text = content.childNamed("faultstring");
        const SoapElement detail = content.childNamed("detail");
        const SoapElement cls = detail ? detail.childNamed("ExceptionClass") : SoapElement();
        // The class name is in the detail when the fault came from encode. Other faults may lack
        // it, and then the faultcode stands in; if that is missing too, the text of the empty
        // element gives an empty name.
        faultClass_ = fromXmlText(trim(cls ? cls.text() : code.text()));
        faultMessage_ = text ? fromXmlText(text.text()) : std::string();
        // A fault does not name the call it answers, so names from an earlier message must not
        // linger.
        library_.clear();
        interface_.clear();
        operation_.clear();
        kind_ = MessageKind::Fault;
        clientId_ = clientId;
        document_ = std::move(document);
        // The detail may be missing, in which case the reader finds no fields and the caller's
        // values stay as they are.
        reader_ = std::make_unique<SoapReader>(detail);
        reader_->memory().setLimit(decodeLimit(decodeShare(bytes.size())));
        return;
    }

    const std::string_view ns = content.ns();
    // The last dash, since the library in front of it may contain dashes itself. The text between
    // "urn:" and the dash is the library, the rest the interface.
    const size_t dash = ns.rfind('-');
    if (ns.substr(0, 4) != "urn:" || dash == ns.npos || dash < 4)
        throw RemoteError(format("Unexpected namespace \"%s\" for \"%s\"", std::string(content.ns()).c_str(),
                                 std::string(content.name()).c_str()));
    std::string operation(content.name());
    MessageKind kind = MessageKind::Request;
    constexpr std::string_view Suffix = "Response";
    if (event) {
        kind = MessageKind::Event;
    } else if (operation.size() > Suffix.size() && std::string_view(operation).ends_with(Suffix)) {
        // "GetListResponse" becomes the response of GetList. An element called just "Response"
        // stays a request for an operation of that name, because the suffix must leave something
        // in front. Events are settled by the header beforehand and keep their name whole.
        kind = MessageKind::Response;
        operation.resize(operation.size() - Suffix.size());
    }
    library_ = ns.substr(4, dash - 4);
    interface_ = ns.substr(dash + 1);
    operation_ = std::move(operation);
    kind_ = kind;
    clientId_ = clientId;
    faultClass_.clear();
    faultMessage_.clear();
    // Moving the pointer leaves the document where it is, so content and the views taken from it
    // remain valid for the reader created next.
    document_ = std::move(document);
    reader_ = std::make_unique<SoapReader>(content);
    // The limit follows from the size of the message and is set before any value can be read.
    reader_->memory().setLimit(decodeLimit(decodeShare(bytes.size())));
}

// Adds the parse's count to what the values read so far were charged. The first part stays the
// same after parsing and includes blocks expat has since freed; the second grows as values are
// read. After resetBody the sum is 0.
size_t SoapMessage::readingHeld() const
{
    return parseHeld_ + (reader_ ? reader_->memory().held() : 0);
}

} // namespace remoting
