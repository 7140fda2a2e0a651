/*
 * Looks up names without regard to case and works out, once per class, the field orders and memory
 * places that serializers walk. Both sets of results live in the ClassInfo itself, each built on
 * first use under its own once_flag and published by its own atomic flag, so later calls pay for
 * one acquire load. The places build on the wire order, never the other way round.
 */
#include "TypeInfo.h"

#include <algorithm>

namespace remoting {

namespace {

constexpr EnumValue booleanValues[] = {{"False", "false"}, {"True", "true"}};

unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

} // namespace

const EnumInfo BooleanType{"Boolean", booleanValues};

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Integer: return "Integer";
    case Kind::Int64: return "Int64";
    case Kind::Boolean: return "Boolean";
    case Kind::Enum: return "Enum";
    case Kind::String: return "string";
    case Kind::DateTime: return "TDateTime";
    case Kind::Double: return "Double";
    case Kind::Currency: return "Currency";
    case Kind::Binary: return "Binary";
    case Kind::Struct: return "Struct";
    case Kind::Array: return "Array";
    }
    return "?";
}

int compareNoCase(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes above 127 sort after ASCII whether or not plain char is signed.
        const unsigned char ca = upper(static_cast<unsigned char>(a[i]));
        const unsigned char cb = upper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}

int32_t EnumInfo::ordinalOf(std::string_view name) const
{
    // The index is the ordinal and the first match wins: "TRUE" gives 1 for BooleanType.
    for (size_t i = 0; i < values.size(); ++i) {
        if (equalsNoCase(values[i].externalName, name) || equalsNoCase(values[i].name, name))
            return int32_t(i);
    }
    return -1;
}

bool ClassInfo::derivesFrom(const ClassInfo& other) const
{
    // Descriptions are compared by address, not by name, and a class counts as derived from
    // itself.
    for (const ClassInfo* c = this; c; c = c->base) {
        if (c == &other)
            return true;
    }
    return false;
}

const std::vector<const FieldInfo*>& ClassInfo::strictOrder() const
{
    // Called for its side effect: the one set-up fills strict_ and levels_ along with sorted_.
    wireOrder();
    return strict_;
}

const std::vector<const ClassInfo*>& ClassInfo::levels() const
{
    wireOrder();
    return levels_;
}

const std::vector<const FieldInfo*>& ClassInfo::setUpOrders() const
{
    std::call_once(ordersOnce_, [this] {
        nameSize_ = std::string_view(name).size();
        // The walk goes from derived to base, so inserting in front turns it round: for C on B on
        // A, levels_ becomes C, then B C, then A B C.
        for (const ClassInfo* c = this; c; c = c->base)
            levels_.insert(levels_.begin(), c);
        for (const ClassInfo* level : levels_) {
            for (const FieldInfo& f : level->fields)
                strict_.push_back(&f);
        }
        sorted_ = strict_;
        // Stable, so that the order stays defined even for names that only
        // differ in case (the generator refuses those within one record).
        std::stable_sort(sorted_.begin(), sorted_.end(), [](const FieldInfo* x, const FieldInfo* y) {
            return compareNoCase(x->name, y->name) < 0;
        });
        // Must stay last: a thread that reads true uses the vectors without a lock. Until then
        // wireOrder() would enter this call_once again, so nothing above may call it.
        ordered_.store(true, std::memory_order_release);
    });
    return sorted_;
}

namespace {

// Bytes a plain value takes on the wire, a string's length prefix only;
// nested values none.
size_t fixedWireBytes(Kind kind)
{
    switch (kind) {
    case Kind::Int64:
    case Kind::DateTime:
    case Kind::Double:
    case Kind::Currency:
        return 8;
    case Kind::Binary:
    case Kind::Struct:
    case Kind::Array:
        return 0;
    // Integer, Boolean, Enum and a string's length prefix.
    default:
        return 4;
    }
}

bool isNested(Kind kind)
{
    return kind == Kind::Binary || kind == Kind::Struct || kind == Kind::Array;
}

} // namespace

const std::vector<FieldPlace>& ClassInfo::setUpPlaces(const void* sample) const
{
    std::call_once(placesOnce_, [this, sample] {
        const auto* base = static_cast<const char*>(sample);
        const auto& order = wireOrder();
        places_.resize(order.size());
        size_t run = 0; // fixed bytes from the field after this one to the end of its run
        // Backwards, so that run already holds what follows each field. For Integer, String,
        // Struct, Int64 in wire order, ahead comes out as 4, 0, 8, 0 and leadBytes_ as 8;
        // plainBytes_ below adds up to 16.
        for (size_t i = order.size(); i-- > 0;) {
            const FieldInfo* f = order[i];
            const auto* member = static_cast<const char*>(f->slot(const_cast<void*>(sample)));
            places_[i] = {uint32_t(member - base), uint32_t(run), f->kind, f};
            run = isNested(f->kind) ? 0 : run + fixedWireBytes(f->kind);
        }
        leadBytes_ = run;
        for (const FieldPlace& place : places_) {
            plainBytes_ += fixedWireBytes(place.kind);
            if (place.kind == Kind::String)
                stringPlaces_.push_back(place.offset);
            else if (isNested(place.kind))
                nestedPlaces_.push_back(place);
        }
        placed_.store(true, std::memory_order_release);
    });
    return places_;
}

} // namespace remoting
