/*
 * Turns a small XML tree into bytes and back by way of Qt's stream writer and reader. Writing
 * walks the tree recursively from the root, and save only opens its file once the whole document
 * exists in memory. Parsing is one loop over reader tokens with a stack of the elements still
 * open: each new node is attached to the top of that stack, and character data gathers in a buffer
 * that is flushed before anything else is attached, which keeps children in document order.
 */
#include "XmlNode.h"

#include <QBuffer>
#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace attributes {

XmlNode::XmlNode(Kind kind, std::string nameOrText) : kind_(kind), name_(std::move(nameOrText)) {}

const std::string* XmlNode::attribute(std::string_view name) const
{
    // The answer points into the attribute vector, so adding an attribute afterwards can leave it
    // dangling.
    for (const auto& [key, value] : attributes_)
        if (key == name)
            return &value;
    return nullptr;
}

void XmlNode::setAttribute(std::string_view name, std::string value)
{
    for (auto& [key, old] : attributes_)
        if (key == name) {
            old = std::move(value);
            return;
        }
    attributes_.emplace_back(std::string(name), std::move(value));
}

XmlNode& XmlNode::appendElement(std::string name)
{
    return appendChild(std::make_unique<XmlNode>(Kind::Element, std::move(name)));
}

XmlNode& XmlNode::appendChild(std::unique_ptr<XmlNode> child)
{
    // The vector holds pointers, so a node keeps its address when the vector grows. The references
    // answered here, and the stack of open elements in parse, rely on that.
    children_.push_back(std::move(child));
    return *children_.back();
}

const XmlNode& XmlNode::child(size_t index) const
{
    if (index >= children_.size())
        throw std::out_of_range("XML child index " + std::to_string(index) + " out of range");
    return *children_[index];
}

namespace {

// XML 1.0 cannot hold most control characters, not even as references;
// the writer would drop them and fail, so they become '?' instead.
QString writable(const std::string& text)
{
    QString s = QString::fromStdString(text);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || QChar::isSurrogate(c);
        if (!allowed)
            s[i] = QLatin1Char('?');
    }
    return s;
}

void writeNode(QXmlStreamWriter& writer, const XmlNode& node)
{
    switch (node.kind()) {
    case XmlNode::Kind::Text:
        writer.writeCharacters(writable(node.name()));
        return;
    case XmlNode::Kind::Other: // only ever read, never built for writing
        return;
    case XmlNode::Kind::Element:
        break;
    }
    const QString name = QString::fromStdString(node.name());
    // An empty element closes itself, so writeEndElement below must be skipped for it under the
    // same condition.
    if (node.childCount() == 0)
        writer.writeEmptyElement(name);
    else
        writer.writeStartElement(name);
    // Attributes have to come before the children, because the writer ends the start tag at the
    // first content.
    for (const auto& [key, value] : node.attributes())
        writer.writeAttribute(QString::fromStdString(key), writable(value));
    for (size_t i = 0; i < node.childCount(); ++i)
        writeNode(writer, node.child(i));
    if (node.childCount() != 0)
        writer.writeEndElement();
}

bool allWhitespace(const std::string& text)
{
    // True for empty text as well. Other blanks, such as a no-break space, count as real text.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

} // namespace

XmlDocument::XmlDocument(std::string rootName)
    : root_(std::make_unique<XmlNode>(XmlNode::Kind::Element, std::move(rootName)))
{
}

QByteArray XmlDocument::toBytes() const
{
    QByteArray bytes("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    QBuffer buffer(&bytes);
    // Append makes the writer continue after the declaration; without it writing would begin at
    // position 0, on top of it.
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);
    QXmlStreamWriter writer(&buffer);
    writeNode(writer, *root_);
    if (writer.hasError())
        throw std::runtime_error("The XML document could not be written");
    return bytes;
}

void XmlDocument::save(const std::string& fileName) const
{
    // Built first, so a tree that cannot be written raises before the file is touched.
    const QByteArray bytes = toBytes();
    // Unbuffered: a write that fails only at the closing flush would still
    // be committed, in place of the last file.
    QSaveFile file(QString::fromStdString(fileName));
    // The chain stops at the first failure, so commit runs only after every byte was written.
    // Without a commit QSaveFile discards its temporary file and the old one stays.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() ||
        !file.commit())
        throw std::runtime_error("Cannot write \"" + fileName + "\": " + file.errorString().toStdString());
}

XmlDocument XmlDocument::parse(const QByteArray& bytes, const XmlLimits& limits)
{
    if (size_t(bytes.size()) > limits.maxBytes)
        throw XmlLoadError("The XML document is larger than " + std::to_string(limits.maxBytes) + " bytes");

    QXmlStreamReader reader(bytes);
    // Prefixed names stay as written, so "a:b" is simply a name, and the prefix needs no
    // declaration.
    reader.setNamespaceProcessing(false);
    const auto failure = [&reader](const std::string& reason) {
        return XmlLoadError(reason + " (line " + std::to_string(reader.lineNumber()) + ", position " +
                            std::to_string(reader.columnNumber()) + ")");
    };

    std::unique_ptr<XmlNode> root;
    // Borrowed pointers from the root down to the innermost open element; `root` owns the nodes.
    std::vector<XmlNode*> open;
    std::string text;
    size_t items = 0;
    const auto count = [&](size_t n) {
        items += n;
        // Exactly maxItems is still accepted. An element with three attributes adds 4.
        if (items > limits.maxItems)
            throw failure("The XML document holds more than " + std::to_string(limits.maxItems) + " nodes");
    };
    // Adjacent character data is one text node, as in a document tree.
    const auto flushText = [&] {
        // Needs an open element. The buffer is cleared even after the move, since a moved-from
        // string has no promised content.
        if (!text.empty() && !allWhitespace(text)) {
            count(1);
            open.back()->appendChild(std::make_unique<XmlNode>(XmlNode::Kind::Text, std::move(text)));
        }
        text.clear();
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (!open.empty())
                flushText();
            // Tested before the push: with a limit of 256, the 256th level passes and the 257th
            // raises. This also bounds the recursion in writeNode for a parsed tree.
            if (open.size() >= size_t(limits.maxDepth))
                throw failure("XML elements nested deeper than " + std::to_string(limits.maxDepth) + " levels");
            const QXmlStreamAttributes attributes = reader.attributes();
            count(1 + size_t(attributes.size()));
            auto node = std::make_unique<XmlNode>(XmlNode::Kind::Element, reader.qualifiedName().toString().toStdString());
            for (const QXmlStreamAttribute& a : attributes)
                node->setAttribute(a.qualifiedName().toString().toStdString(), a.value().toString().toStdString());
            if (open.empty()) {
                root = std::move(node);
                open.push_back(root.get());
            } else {
                open.push_back(&open.back()->appendChild(std::move(node)));
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Flushed before the pop, so the text lands in the element that is closing and not in
            // its parent.
            flushText();
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (open.empty())
                break;
            if (reader.isCDATA()) {
                flushText();
                count(1);
                open.back()->appendChild(
                    std::make_unique<XmlNode>(XmlNode::Kind::Other, reader.text().toString().toStdString()));
            } else {
                // The reader may deliver one run of text in several pieces, so it is only
                // collected here.
                text += reader.text().toString().toStdString();
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (open.empty())
                break;
            flushText();
            count(1);
            // Only the node's place is kept, not its content. "ab", a comment and "cd" become
            // three children: Text, Other, Text.
            open.back()->appendChild(std::make_unique<XmlNode>(XmlNode::Kind::Other, std::string()));
            break;
        case QXmlStreamReader::EntityReference:
            throw failure("Undefined entity \"" + reader.name().toString().toStdString() + "\"");
        default:
            break;
        }
    }
    // A reader error ends the loop through atEnd, so malformed or cut-off input surfaces here, and
    // the partly built tree is freed by the throw.
    if (reader.hasError())
        throw failure(reader.errorString().toStdString());
    if (!root)
        throw failure("The XML document has no root element");

    XmlDocument document("");
    document.root_ = std::move(root);
    return document;
}

} // namespace attributes
