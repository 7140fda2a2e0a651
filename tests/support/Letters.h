#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Random lower-case letters, the same for the same seed: text long enough
// for several compression blocks that compresses little.
inline std::string letters(size_t size, uint32_t seed)
{
    std::string text(size, ' ');
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = char('a' + (seed >> 16) % 26);
    }
    return text;
}
