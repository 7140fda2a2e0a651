#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server {

class Database;

// A product's picture and PDF, kept in the documents table: the product
// service stores them as the editor sends them, the demo catalogue as it
// loads its products.
constexpr int ProductImage = 0;    // zrDocumentType dtProductImage
constexpr int ProductDocument = 2; // zrDocumentType dtProductDocument

// The name the product's file of that type is stored under.
std::string storedFileName(int productId, int type);
// Stores the bytes under that type and name, replacing a file stored there.
void storeDocument(Database& db, int type, const std::string& fileName, const std::vector<uint8_t>& bytes);

} // namespace server
