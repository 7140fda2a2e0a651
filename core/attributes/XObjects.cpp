/*
 * Saves objects to XML and loads them back, driven by the table each object returns from
 * PersistentProperties. Plain values become attributes, converted by valueText and setFromText;
 * object properties become child elements found again by their "Name" attribute, and TXList adds
 * its items as further children. Elements are created only once there is something to put in them,
 * so a null node after saving means nothing was written. Loading changes the object in place, and
 * a bad value throws midway with earlier properties already set, so a caller that needs all or
 * nothing loads into a spare object.
 */
#include "XObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace attributes {

// The three whole-number kinds share one setter. Object properties answer false because loading
// fills the object they already point to and never assigns a new one.
bool XProperty::writable() const
{
    switch (kind) {
    case XPropertyKind::Integer:
    case XPropertyKind::Boolean:
    case XPropertyKind::Int64: return bool(setInteger);
    case XPropertyKind::Float: return bool(setFloat);
    case XPropertyKind::String: return bool(setString);
    case XPropertyKind::Object: return false;
    }
    return false;
}

namespace {

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool lessByName(const XProperty& a, const XProperty& b)
{
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), lowerAscii);
        return s;
    };
    const std::string x = lower(a.name), y = lower(b.name);
    // Names differing only in case fall back to an exact comparison, so "AB" sorts before "ab"
    // whatever the input order.
    return x != y ? x < y : a.name < b.name;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A leading '+' is accepted as a sign, but not in front of another sign.
std::string_view withoutPlus(std::string_view text)
{
    // std::from_chars rejects a leading '+', so "+5" becomes "5"; "+-5" stays whole and fails to
    // parse instead of passing as -5.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    return text;
}

[[noreturn]] void notANumber(std::string_view text)
{
    throw XConversionError("'" + std::string(text) + "' is not a valid number");
}

std::string valueText(const XProperty& p, const TXObject& object)
{
    switch (p.kind) {
    case XPropertyKind::Integer:
    case XPropertyKind::Int64: return std::to_string(p.getInteger(object));
    // True is written as "-1"; setFromText takes any nonzero whole part as true, so it reads back
    // as 1.
    case XPropertyKind::Boolean: return p.getInteger(object) != 0 ? "-1" : "0";
    case XPropertyKind::Float: return FormatFloat(p.getFloat(object));
    case XPropertyKind::String: return p.getString(object);
    case XPropertyKind::Object: break;
    }
    return {};
}

void setFromText(const XProperty& p, TXObject& object, const std::string& text)
{
    switch (p.kind) {
    case XPropertyKind::Integer:
    case XPropertyKind::Int64: p.setInteger(object, ParseInteger(text, p.minValue, p.maxValue)); break;
    case XPropertyKind::Boolean: {
        // Any number whose truncated value is not 0 is True ("-1" as written).
        const double value = std::trunc(ParseFloat(text));
        // "-1" and "2.7" give 1, while "0.5" truncates to 0 and gives 0.
        p.setInteger(object, value != 0 ? 1 : 0);
        break;
    }
    case XPropertyKind::Float: p.setFloat(object, ParseFloat(text)); break;
    case XPropertyKind::String: p.setString(object, text); break;
    case XPropertyKind::Object: break;
    }
}

} // namespace

XPropertyList SortedProperties(XPropertyList properties)
{
    std::stable_sort(properties.begin(), properties.end(), lessByName);
    return properties;
}

std::string FormatFloat(double value)
{
    char buffer[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as "0.3". A double
    // that needs 17 digits does not come back bit for bit. The longest result is far below 64
    // characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

double ParseFloat(std::string_view text)
{
    const std::string_view t = withoutPlus(trimmed(text));
    double value = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // The end pointer must reach the end of the text, or "12abc" would pass as 12. The finite
    // check is needed because from_chars accepts "inf" and "nan".
    if (t.empty() || result.ec != std::errc() || result.ptr != t.data() + t.size() || !std::isfinite(value))
        notANumber(text);
    return value;
}

int64_t ParseInteger(std::string_view text, int64_t minValue, int64_t maxValue)
{
    const std::string_view t = withoutPlus(trimmed(text));
    int64_t value = 0;
    // Tried first because a double cannot hold every integer above 2^53. "1.9" stops at the point
    // and goes on to the fallback, giving 1; "-1.9" gives -1.
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || result.ec != std::errc() || result.ptr != t.data() + t.size()) {
        // Not a plain integer: a fraction or exponent, truncated toward zero.
        const double number = std::trunc(ParseFloat(text));
        // The upper bound is exclusive: 2^63 is exact as a double but one more than int64_t holds,
        // and casting it would be undefined.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
            throw XRangeError();
        value = int64_t(number);
    }
    if (value < minValue || value > maxValue)
        throw XRangeError();
    return value;
}

const XPropertyList& TXObject::PersistentProperties() const
{
    static const XPropertyList none;
    return none;
}

std::string TXObject::ElementName() const
{
    const std::string_view name = ClassName();
    // Drops the first letter of the class name, so "TXList" gives "XList". The empty case is kept
    // apart because substr(1) would throw on it.
    return std::string(name.empty() ? name : name.substr(1));
}

bool TXObject::SaveToXML(XmlNode& parent, XmlNode*& node) const
{
    node = nullptr;
    bool result = true;
    for (const XProperty& p : PersistentProperties()) {
        if (p.kind == XPropertyKind::Object) {
            const TXObject* object = p.getObject(*this);
            if (!object)
                continue;
            if (!node)
                node = &parent.appendElement(ElementName());
            XmlNode* child = nullptr;
            result = object->SaveToXML(*node, child);
            // LoadFromXML finds the child by this mark, not by its element name. An object that
            // wrote nothing has no child to mark.
            if (child)
                child->setAttribute("Name", p.name);
            continue;
        }
        std::string text = valueText(p, *this);
        if (!node)
            node = &parent.appendElement(ElementName());
        node->setAttribute(p.name, std::move(text));
    }
    return result;
}

bool TXObject::LoadFromXML(const XmlNode& node)
{
    bool result = true;
    for (const XProperty& p : PersistentProperties()) {
        if (p.kind == XPropertyKind::Object) {
            TXObject* object = p.getObject(*this);
            if (!object)
                continue;
            for (size_t i = 0; i < node.childCount(); ++i) {
                const XmlNode& child = node.child(i);
                const std::string* name = child.attribute("Name");
                // The first child with the matching name is used; with none, the object keeps its
                // present state.
                if (name && *name == p.name) {
                    result = object->LoadFromXML(child);
                    break;
                }
            }
            continue;
        }
        // Properties without a setter are saved but passed over here, even when the element
        // carries a value for them.
        if (!p.writable())
            continue;
        // A missing attribute leaves the property at its current value.
        if (const std::string* text = node.attribute(p.name))
            setFromText(p, *this, *text);
    }
    return result;
}

bool TXList::SaveToXML(XmlNode& parent, XmlNode*& node) const
{
    if (!TXObject::SaveToXML(parent, node))
        return false;
    // An empty list adds no element of its own; node is then set only if the list's own properties
    // wrote something.
    if (Count() < 1)
        return true;
    if (!node)
        node = &parent.appendElement(ElementName());
    for (int i = 0; i < Count(); ++i) {
        XmlNode* itemNode = nullptr;
        if (!GetItem(i).SaveToXML(*node, itemNode))
            return false;
    }
    return true;
}

bool TXList::LoadFromXML(const XmlNode& node)
{
    bool result = TXObject::LoadFromXML(node);
    if (!result)
        return false;
    // Existing items are replaced, not merged. Each child element is then loaded into an item in
    // document order, whatever its element name, and the first failure stops the loop with the
    // items so far kept.
    Clear();
    for (size_t i = 0; i < node.childCount(); ++i) {
        result = NewItem().LoadFromXML(node.child(i));
        if (!result)
            break;
    }
    return result;
}

} // namespace attributes
