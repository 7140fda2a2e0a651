#pragma once

// The worked examples of docs/protocol.md, read out of the document itself,
// so that a test holds the document to what the code writes. A test target
// that includes this defines PROTOCOL_DOCUMENT as the document's path in the
// source tree.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace protocol_document {

inline const std::string& text()
{
    static const std::string doc = [] {
        std::ifstream in(PROTOCOL_DOCUMENT, std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + PROTOCOL_DOCUMENT);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }();
    return doc;
}

inline size_t find(std::string_view doc, std::string_view phrase)
{
    const size_t at = doc.find(phrase);
    if (at == std::string_view::npos)
        throw std::runtime_error("the document has no \"" + std::string(phrase) + "\"");
    return at;
}

// The lines of the first indented block (four spaces) after `phrase`,
// without that indent.
inline std::vector<std::string> block(std::string_view phrase, std::string_view doc = text())
{
    size_t at = doc.find('\n', find(doc, phrase));
    std::vector<std::string> lines;
    while (at != std::string_view::npos && at + 1 < doc.size()) {
        const size_t begin = at + 1;
        const size_t end = std::min(doc.find('\n', begin), doc.size());
        const std::string_view line = doc.substr(begin, end - begin);
        if (line.rfind("    ", 0) == 0)
            lines.emplace_back(line.substr(4));
        else if (!lines.empty() && !line.empty())
            break;
        else if (!lines.empty())
            lines.emplace_back(); // a blank line inside the block
        at = end < doc.size() ? end : std::string_view::npos;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.empty())
        throw std::runtime_error("no example follows \"" + std::string(phrase) + "\"");
    return lines;
}

// "5A 52 4D 42  01 01   request": hex pairs and 'quoted text' (its bytes
// as they stand), up to the first word of neither kind, which begins the
// line's comment.
inline void parseHexLine(std::string_view line, std::vector<uint8_t>& out)
{
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos)
                throw std::runtime_error("unclosed quote in \"" + std::string(line) + "\"");
            out.insert(out.end(), line.begin() + long(i) + 1, line.begin() + long(end));
            i = end + 1;
        } else if (i + 1 < line.size() && std::isxdigit(static_cast<unsigned char>(c)) &&
                   std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                   (i + 2 == line.size() || line[i + 2] == ' ')) {
            out.push_back(uint8_t(std::stoi(std::string(line.substr(i, 2)), nullptr, 16)));
            i += 2;
        } else {
            return;
        }
    }
}

// The bytes of the first indented block after `phrase`.
inline std::vector<uint8_t> bytesAfter(std::string_view phrase)
{
    std::vector<uint8_t> out;
    for (const std::string& line : block(phrase))
        parseHexLine(line, out);
    return out;
}

// The first `code` span after `phrase` (an example inside a sentence).
inline std::string inlineAfter(std::string_view phrase)
{
    const std::string& doc = text();
    const size_t open = doc.find('`', find(doc, phrase) + phrase.size());
    const size_t close = open == std::string::npos ? open : doc.find('`', open + 1);
    if (close == std::string::npos)
        throw std::runtime_error("no `example` follows \"" + std::string(phrase) + "\"");
    return doc.substr(open + 1, close - open - 1);
}

inline std::vector<uint8_t> inlineBytesAfter(std::string_view phrase)
{
    std::vector<uint8_t> out;
    parseHexLine(inlineAfter(phrase), out);
    return out;
}

// The first indented block after `phrase` as one line of text (an XML
// example shown on several lines): a break after ">" stands for nothing,
// any other for one space, and the indent of the next line goes.
inline std::string joinedAfter(std::string_view phrase)
{
    std::string out;
    for (const std::string& line : block(phrase)) {
        const size_t from = std::min(line.find_first_not_of(' '), line.size());
        if (!out.empty() && out.back() != '>')
            out += ' ';
        out += line.substr(from);
    }
    return out;
}

// The section under `heading` ("## Size limits"), up to the next heading of
// its level or above.
inline std::string section(std::string_view heading)
{
    const std::string& doc = text();
    const size_t at = find(doc, "\n" + std::string(heading) + "\n") + 1;
    const size_t level = heading.find(' ');
    size_t end = doc.find('\n', at);
    while (end != std::string::npos) {
        size_t hashes = 0;
        while (end + 1 + hashes < doc.size() && doc[end + 1 + hashes] == '#')
            ++hashes;
        if (hashes > 0 && hashes <= level && doc[end + 1 + hashes] == ' ')
            break;
        end = doc.find('\n', end + 1);
    }
    return doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace protocol_document
