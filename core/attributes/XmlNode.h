#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QByteArray;

namespace attributes {

// A node of a small XML document tree: just what object persistence needs
// (child elements by name, attributes in the order they were set, child
// nodes of every kind in document order). Text is UTF-8.
class XmlNode {
public:
    enum class Kind { Element, Text, Other }; // Other: comment, CDATA, processing instruction

    XmlNode(Kind kind, std::string nameOrText);
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    Kind kind() const { return kind_; }
    bool isElement() const { return kind_ == Kind::Element; }
    // Element name; for the other kinds their text.
    const std::string& name() const { return name_; }

    // Null when the element has no such attribute (names compare exactly).
    const std::string* attribute(std::string_view name) const;
    // A new name goes last; an existing one keeps its place.
    void setAttribute(std::string_view name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }

    XmlNode& appendElement(std::string name);
    XmlNode& appendChild(std::unique_ptr<XmlNode> child);
    size_t childCount() const { return children_.size(); }
    // Raises std::out_of_range outside 0..childCount() - 1.
    const XmlNode& child(size_t index) const;

private:
    Kind kind_;
    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<std::unique_ptr<XmlNode>> children_;
};

// Raised for a document that cannot be read; names the reason and where.
class XmlLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a document read from outside may hold at most, so that a damaged or
// hostile file costs bounded memory and stack.
struct XmlLimits {
    size_t maxBytes = size_t(32) << 20;
    int maxDepth = 256;
    size_t maxItems = 2'000'000; // nodes plus attributes
};

// A document with one root element, written with the declaration
// version "1.0", encoding "utf-8".
class XmlDocument {
public:
    explicit XmlDocument(std::string rootName);

    XmlNode& documentElement() { return *root_; }
    const XmlNode& documentElement() const { return *root_; }

    QByteArray toBytes() const;
    // Replaces the file as a whole: a failed write leaves the old one.
    // Raises std::runtime_error when it cannot be written.
    void save(const std::string& fileName) const;

    // Whitespace-only text between elements is dropped; other text, CDATA,
    // comments and processing instructions inside the root are kept.
    static XmlDocument parse(const QByteArray& bytes, const XmlLimits& limits = {});

private:
    std::unique_ptr<XmlNode> root_;
};

} // namespace attributes
