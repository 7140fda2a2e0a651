#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace secrets {

// The cipher that protects the passwords kept in the user's settings, on
// bytes: the text form and the choice of key are its callers' business.
// Key texts should be long and random, as the installation's other secrets are.
class PasswordCipher {
public:
    // A cipher text is longer than this: one random block and the tag.
    static constexpr size_t Overhead = 32;

    // The cipher text of PLAIN (not empty) under KEY_TEXT (not empty).
    // Raises Error on a failure of the cipher.
    static std::vector<uint8_t> encrypt(std::string_view plain, std::string_view keyText);
    // The plain text, or nothing when DATA is no cipher text made under
    // KEY_TEXT (another key, damaged, never enciphered). Raises Error on a
    // failure of the cipher.
    static std::optional<std::string> decrypt(std::span<const uint8_t> data, std::string_view keyText);
};

} // namespace secrets
