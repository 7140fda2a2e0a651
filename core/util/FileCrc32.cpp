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

namespace {

// The finished CRC-32 of a file; the errno of a failed read, else 0. A file
// that cannot be opened raises.
int fileCrc32(const std::string& fileName, uint32_t& crc)
{
    crc = 0xFFFFFFFFu;
    int error = 0;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + fileName + "\"");
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        errno = 0;
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        const int readError = errno;
        if (n > 0)
            UpdateCrc32(buffer.data(), n, crc);
        if (n < buffer.size()) {
            if (std::ferror(file)) {
                error = readError != 0 ? readError : EIO;
                crc = 0xFFFFFFFFu;
            }
            break;
        }
    }
    std::fclose(file);
    crc = ~crc;
    return error;
}

} // namespace

void CalcFileCrc32(const std::string& fileName, uint32_t& crc, uint16_t& errorCode)
{
    errorCode = fileCrc32(fileName, crc) != 0 ? 1 : 0;
}

int64_t GetFileCrc32(const std::string& fileName)
{
    uint32_t crc = 0;
    // The reason the system gives: "Incorrect function" or a bare I/O error
    // would send the user looking in the wrong place.
    if (const int error = fileCrc32(fileName, crc))
        throw std::system_error(error, std::generic_category(), "Cannot read file \"" + fileName + "\"");
    return int64_t(crc);
}
