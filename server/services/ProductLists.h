#pragma once

#include <memory>

class zrProduct13Array;

namespace server {

class Database;

// The products of a manufacturer listed in a category (every category when
// the id is negative), by part number, each with its sizes, categories,
// specifications and attribute values: what GetManufacturerProducts8
// answers once the caller's rights are checked.
std::unique_ptr<zrProduct13Array> readManufacturerProducts(Database& db, int manufacturerId, int categoryId);

} // namespace server
