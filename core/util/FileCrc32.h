#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 of IEEE 802.3, as zlib and PNG compute it: tells whether a local
// file still matches what was recorded for it.

// Advances a CRC-32 register over `length` bytes.
void UpdateCrc32(const void* buffer, size_t length, uint32_t& crc);

// The finished CRC-32 of a file. `errorCode` is 0 on success and 1 when its
// content could not be read; a file that cannot be opened raises.
void CalcFileCrc32(const std::string& fileName, uint32_t& crc, uint16_t& errorCode);

// The finished CRC-32 of a file, 0 to 4294967295; raises on any failure.
int64_t GetFileCrc32(const std::string& fileName);
