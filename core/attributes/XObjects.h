#pragma once

#include "XmlNode.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace attributes {

class TXObject;

// Raised when an attribute's number does not fit the property's type.
class XRangeError : public std::runtime_error {
public:
    XRangeError() : std::runtime_error("Range check error") {}
};

// Raised when an attribute holds no number where the property needs one.
class XConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kinds of value a persistent property can hold. Characters and enums
// are integers with their type's range.
enum class XPropertyKind { Integer, Boolean, Int64, Float, String, Object };

// One persistent property: its name (exact case), kind, range and access.
// A property without a setter (null) is written but never read back; an object
// property reads into the object it holds and never replaces it.
struct XProperty {
    std::string name;
    XPropertyKind kind = XPropertyKind::Integer;
    int64_t minValue = 0;
    int64_t maxValue = 0;
    std::function<int64_t(const TXObject&)> getInteger; // Integer, Int64, Boolean
    std::function<void(TXObject&, int64_t)> setInteger;
    std::function<double(const TXObject&)> getFloat;
    std::function<void(TXObject&, double)> setFloat;
    std::function<std::string(const TXObject&)> getString;
    std::function<void(TXObject&, std::string)> setString;
    std::function<TXObject*(const TXObject&)> getObject;

    bool writable() const;
};

using XPropertyList = std::vector<XProperty>;

// Sorts into ascending name order, the order both directions work in.
XPropertyList SortedProperties(XPropertyList properties);

template <class C, class T>
XProperty IntegerProperty(std::string name, T (C::*get)() const, std::type_identity_t<void (C::*)(T)> set,
                          int64_t minValue = std::numeric_limits<T>::min(),
                          int64_t maxValue = int64_t(std::numeric_limits<T>::max()))
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4, "64-bit values are Int64Property");
    XProperty p;
    p.name = std::move(name);
    p.kind = XPropertyKind::Integer;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.getInteger = [get](const TXObject& o) { return int64_t((static_cast<const C&>(o).*get)()); };
    if (set)
        p.setInteger = [set](TXObject& o, int64_t v) { (static_cast<C&>(o).*set)(T(v)); };
    return p;
}

template <class C>
XProperty Int64Property(std::string name, int64_t (C::*get)() const, std::type_identity_t<void (C::*)(int64_t)> set)
{
    XProperty p;
    p.name = std::move(name);
    p.kind = XPropertyKind::Int64;
    p.minValue = std::numeric_limits<int64_t>::min();
    p.maxValue = std::numeric_limits<int64_t>::max();
    p.getInteger = [get](const TXObject& o) { return (static_cast<const C&>(o).*get)(); };
    if (set)
        p.setInteger = [set](TXObject& o, int64_t v) { (static_cast<C&>(o).*set)(v); };
    return p;
}

template <class C>
XProperty BooleanProperty(std::string name, bool (C::*get)() const, std::type_identity_t<void (C::*)(bool)> set)
{
    XProperty p;
    p.name = std::move(name);
    p.kind = XPropertyKind::Boolean;
    p.minValue = 0;
    p.maxValue = 1;
    p.getInteger = [get](const TXObject& o) { return int64_t((static_cast<const C&>(o).*get)() ? 1 : 0); };
    if (set)
        p.setInteger = [set](TXObject& o, int64_t v) { (static_cast<C&>(o).*set)(v != 0); };
    return p;
}

template <class C>
XProperty FloatProperty(std::string name, double (C::*get)() const, std::type_identity_t<void (C::*)(double)> set)
{
    XProperty p;
    p.name = std::move(name);
    p.kind = XPropertyKind::Float;
    p.getFloat = [get](const TXObject& o) { return (static_cast<const C&>(o).*get)(); };
    if (set)
        p.setFloat = [set](TXObject& o, double v) { (static_cast<C&>(o).*set)(v); };
    return p;
}

template <class C>
XProperty StringProperty(std::string name, const std::string& (C::*get)() const,
                         std::type_identity_t<void (C::*)(std::string)> set)
{
    XProperty p;
    p.name = std::move(name);
    p.kind = XPropertyKind::String;
    p.getString = [get](const TXObject& o) { return (static_cast<const C&>(o).*get)(); };
    if (set)
        p.setString = [set](TXObject& o, std::string v) { (static_cast<C&>(o).*set)(std::move(v)); };
    return p;
}

// `get` answers the object held, or null.
template <class C>
XProperty ObjectProperty(std::string name, TXObject* (*get)(const C&))
{
    XProperty p;
    p.name = std::move(name);
    p.kind = XPropertyKind::Object;
    p.getObject = [get](const TXObject& o) { return get(static_cast<const C&>(o)); };
    return p;
}

// An object that writes its persistent properties into an XML element and
// reads them back, driven only by the property list its class declares.
// The element is named after the class without its first letter.
class TXObject {
public:
    virtual ~TXObject() = default;

    // Sets the properties from the attributes and named child elements of
    // `node`; raises XRangeError or XConversionError on a bad number, with
    // the properties read so far already set.
    virtual bool LoadFromXML(const XmlNode& node);
    // Adds at most one element for this object under `parent` and answers
    // it in `node` (null when there was nothing to write).
    virtual bool SaveToXML(XmlNode& parent, XmlNode*& node) const;

    virtual std::string_view ClassName() const = 0;
    // In ascending name order.
    virtual const XPropertyList& PersistentProperties() const;

    std::string ElementName() const;
};

// A persistent list: its element holds one element per item, and every
// child node of that element is read as one item.
class TXList : public TXObject {
public:
    bool LoadFromXML(const XmlNode& node) override;
    bool SaveToXML(XmlNode& parent, XmlNode*& node) const override;

    // Creates an item of the list's item class, appends it and answers it.
    virtual TXObject& NewItem() = 0;
    // Raises std::out_of_range ("List index out of bounds (i)") outside the list.
    virtual TXObject& GetItem(int index) const = 0;
    virtual int Count() const = 0;
    // Removes and frees every item.
    virtual void Clear() = 0;
};

// The text written for a number and the number read from a text.
std::string FormatFloat(double value);
// The number, truncated toward zero; XConversionError when it is none,
// XRangeError when it lies outside minValue..maxValue.
int64_t ParseInteger(std::string_view text, int64_t minValue, int64_t maxValue);
double ParseFloat(std::string_view text);

} // namespace attributes
