#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// "01 0D 00 00 00 'zrVehicleMake' 01 00 00 00": hex bytes, and quoted text
// taken byte for byte, so golden encodings read like their description.
inline std::vector<uint8_t> bytes(std::string_view spec)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < spec.size();) {
        const char c = spec[i];
        if (c == ' ' || c == ';' || c == '\n') {
            ++i;
        } else if (c == '\'') {
            const size_t end = spec.find('\'', i + 1);
            out.insert(out.end(), spec.begin() + long(i) + 1, spec.begin() + long(end));
            i = end + 1;
        } else {
            out.push_back(uint8_t(std::stoi(std::string(spec.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

inline std::string hex(std::span<const uint8_t> data)
{
    std::string out;
    char buf[4];
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// Little-endian 4-byte integer as hex, for building inputs.
inline std::string le32(int32_t v)
{
    char buf[16];
    const auto u = uint32_t(v);
    std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
    return buf;
}
