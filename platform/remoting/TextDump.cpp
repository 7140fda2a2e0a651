/*
 * Renders a record or array as indented text, reading stored values without creating absent ones.
 * dumpText starts the recursion in dump, which picks a layout by class kind; a record's fields go
 * through dumpField, which calls dump again for nested objects. Whoever calls dump has already
 * written the start of the line, and dump ends it.
 */
#include "TextDump.h"

#include "EncodedArray.h"

#include "Array.h"
#include "Structure.h"

#include <cstdio>
#include <sstream>

namespace remoting {

namespace {

void dump(std::ostringstream& out, const Structure* value, int indent);

std::string pad(int indent)
{
    return std::string(size_t(indent) * 2, ' ');
}

std::string number(double d)
{
    // Seventeen significant digits tell any two doubles apart, at the price of output such as
    // 0.10000000000000001 for 0.1.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

void dumpField(std::ostringstream& out, const FieldInfo& f, const void* self, int indent)
{
    const void* slot = f.slot(const_cast<void*>(self));
    out << pad(indent) << f.name << ": ";
    switch (f.kind) {
    case Kind::Integer: out << *static_cast<const int32_t*>(slot); break;
    case Kind::Int64: out << *static_cast<const int64_t*>(slot); break;
    case Kind::Boolean: out << (*static_cast<const bool*>(slot) ? "True" : "False"); break;
    case Kind::Enum: {
        const int32_t v = *static_cast<const int32_t*>(slot);
        // A value outside the enum's table prints as its number instead of indexing past the
        // names.
        if (v >= 0 && v < f.enumType->count())
            out << f.enumType->values[size_t(v)].name;
        else
            out << v;
        break;
    }
    case Kind::String: out << quoteText(*static_cast<const std::string*>(slot)); break;
    case Kind::DateTime:
    case Kind::Double: out << number(*static_cast<const double*>(slot)); break;
    case Kind::Currency: {
        // Division truncates toward zero, so a negative amount smaller than one unit loses its
        // sign in whole and gets it back in the format. With a Scale of 10000, raw -5000 gives
        // whole 0 and frac 5000, printed as -0.5000.
        const int64_t raw = static_cast<const Currency*>(slot)->raw;
        const int64_t whole = raw / Currency::Scale;
        int64_t frac = raw % Currency::Scale;
        if (frac < 0)
            frac = -frac;
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s%lld.%04lld", (raw < 0 && whole == 0) ? "-" : "", (long long)whole,
                      (long long)frac);
        out << buf;
        break;
    }
    case Kind::Binary: {
        // peek, since get would create an empty block and show 0 bytes instead of nil.
        const BinaryStream* b = static_cast<const BinarySlot*>(slot)->peek();
        if (b)
            out << "<" << b->size() << " bytes>";
        else
            out << "nil";
        break;
    }
    case Kind::Struct:
    case Kind::Array:
        // Returns rather than breaks, as dump has already written the newline.
        dump(out, static_cast<const ObjectSlot*>(slot)->peek(), indent);
        return;
    }
    out << "\n";
}

void dump(std::ostringstream& out, const Structure* value, int indent)
{
    if (!value) {
        out << "nil\n";
        return;
    }
    const ClassInfo& info = value->classInfo();
    if (info.classKind == ClassKind::SimpleArray) {
        out << info.name << " [";
        const auto* a = static_cast<const Array*>(value);
        for (int i = 0; i < a->Count(); ++i) {
            out << (i ? ", " : "");
            // Every item kind but Integer is cast to a string array, so a new kind needs its own
            // branch.
            if (info.itemKind == Kind::Integer)
                out << static_cast<const SimpleArray<int32_t>*>(a)->GetItems(i);
            else
                out << quoteText(static_cast<const SimpleArray<std::string>*>(a)->GetItems(i));
        }
        out << "]\n";
        return;
    }
    if (info.classKind == ClassKind::ObjectArray) {
        const auto* a = static_cast<const ObjectArray*>(value);
        if (a->encoded()) {
            // The owner decode() returns lives until this statement ends, which keeps the pointer
            // valid throughout the recursion.
            dump(out, a->encoded()->decode().get(), indent);
            return;
        }
        out << info.name << " (" << a->Count() << ") [\n";
        for (int i = 0; i < a->Count(); ++i) {
            out << pad(indent + 1) << "[" << i << "] ";
            dump(out, a->GetItems(i), indent + 1);
        }
        out << pad(indent) << "]\n";
        return;
    }
    out << info.name << " {\n";
    for (const FieldInfo* f : info.wireOrder())
        dumpField(out, *f, static_cast<const void*>(value), indent + 1);
    out << pad(indent) << "}\n";
}

} // namespace

std::string quoteText(const std::string& text)
{
    std::string out = "\"";
    char buf[8];
    // Unsigned, so that bytes from 0x80 up compare and print as two hex digits: the UTF-8 bytes C3
    // A9 become \xC3\xA9.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The indent counts levels of two spaces and applies from the second line on.
std::string dumpText(const Structure* value, int indent)
{
    std::ostringstream out;
    dump(out, value, indent);
    return out.str();
}

} // namespace remoting
