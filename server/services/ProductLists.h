#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

class zrProduct13Array;

namespace remoting {
class EncodedArray;
}

namespace server {

class Database;
class ReadHelpers;

// The products of a manufacturer listed in a category (every category when
// the id is negative), by part number, each with its sizes, categories,
// specifications and attribute values: what GetManufacturerProducts8
// answers once the caller's rights are checked. The list is read `batch`
// products at a time, few enough for a batch to stay in the processor's cache.
constexpr size_t ProductListBatch = 500;
std::unique_ptr<zrProduct13Array> readManufacturerProducts(Database& db, int manufacturerId, int categoryId,
                                                            size_t batch = ProductListBatch);
// The same list as the binary encoding of its records, each batch's
// records encoded and freed as soon as they are read: for a binary reply.
// With `helpers`, `db` in a transaction that has read nothing yet, a long
// list is read in parts side by side on connections that see the same
// state; the processor time they took is added to `helperTime`.
std::unique_ptr<remoting::EncodedArray> encodeManufacturerProducts(Database& db, int manufacturerId, int categoryId,
                                                                   size_t batch = ProductListBatch,
                                                                   ReadHelpers* helpers = nullptr,
                                                                   std::chrono::nanoseconds* helperTime = nullptr);

} // namespace server
