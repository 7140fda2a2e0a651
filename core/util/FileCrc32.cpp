#include "FileCrc32.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

void UpdateCrc32(const void* buffer, size_t length, uint32_t& crc)
{
    // zlib keeps the register complemented between calls; ours is raw.
    const auto* p = static_cast<const Bytef*>(buffer);
    uLong value = ~crc & 0xFFFFFFFFul;
    while (length > 0) {
        const uInt n = length > 0x40000000u ? 0x40000000u : uInt(length);
        value = crc32(value, p, n);
        p += n;
        length -= n;
    }
    crc = ~uint32_t(value);
}

void CalcFileCrc32(const std::string& fileName, uint32_t& crc, uint16_t& errorCode)
{
    errorCode = 0;
    crc = 0xFFFFFFFFu;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + fileName + "\"");
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n > 0)
            UpdateCrc32(buffer.data(), n, crc);
        if (n < buffer.size()) {
            if (std::ferror(file)) {
                errorCode = 1;
                crc = 0xFFFFFFFFu;
            }
            break;
        }
    }
    std::fclose(file);
    crc = ~crc;
}

int64_t GetFileCrc32(const std::string& fileName)
{
    uint32_t crc = 0;
    uint16_t errorCode = 0;
    CalcFileCrc32(fileName, crc, errorCode);
    if (errorCode != 0)
        throw std::system_error(EIO, std::generic_category(), "Cannot read file \"" + fileName + "\"");
    return int64_t(crc);
}
