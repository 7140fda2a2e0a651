#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace installation {

// The settings file of an installation, shared by the editor and its local
// server: "key = value" lines. Blanks (spaces, tabs, a CR) around the key
// and the value are dropped; a line whose first non-blank is '#' is a
// comment, and only whole lines are, so a value may hold '#' and '='; there
// is no quoting: quotes are part of the value. A UTF-8 byte-order mark
// before the first line is skipped. Values may be secrets: every line read
// is wiped from memory once used.
class InstallationFile {
public:
    // One line that is neither blank nor a comment.
    struct Line {
        int number = 0;          // from 1
        bool assignment = false; // whether it holds '='
        std::string_view key;    // the whole line when it is no assignment
        std::string_view value;
    };

    // Calls VISIT for each such line in order; the views die with the call.
    // False when the file cannot be read.
    static bool read(const std::filesystem::path& file, const std::function<void(const Line&)>& visit);

    // The value of the last line naming KEY; nothing when the file, the key
    // or a value is missing.
    static std::optional<std::string> value(const std::filesystem::path& file, std::string_view key);
};

} // namespace installation
