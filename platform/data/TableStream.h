#pragma once

#include "Packets.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The binary table stream (docs/protocol.md, "Data tables"). Encoders refuse
// what decoders would refuse, so whatever is encoded decodes again. Decoders
// raise StreamError for malformed input and check every length and count
// against the bytes that remain before allocating.

namespace data {

struct DecodeLimits {
    int maxFields = 1024;
    // Elements of all kinds together (tables, fields, rows, values, ...):
    // bounds the memory a short stream of nulls could otherwise claim.
    size_t maxItems = 2'000'000;
};

std::vector<uint8_t> encodeTables(const std::vector<TablePacket>& tables);
std::vector<TablePacket> decodeTables(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

std::vector<uint8_t> encodeRequests(const std::vector<RequestInfo>& requests);
std::vector<RequestInfo> decodeRequests(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

std::vector<uint8_t> encodeDelta(const std::vector<DeltaTable>& delta);
std::vector<DeltaTable> decodeDelta(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

std::vector<uint8_t> encodeUpdateResult(const UpdateResult& result);
UpdateResult decodeUpdateResult(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

} // namespace data
