#include "ProductFiles.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "remoting/BinaryStream.h"

namespace server {

// The picture and the PDF are stored under names of the server's own making,
// so that no product can overwrite another's file.
std::string storedFileName(int productId, int type)
{
    return std::to_string(productId) + (type == ProductImage ? ".jpg" : ".pdf");
}

void storeDocument(Database& db, int type, const std::string& fileName, const std::vector<uint8_t>& bytes)
{
    db.prepare("INSERT INTO documents(id, type, file_name, content, created) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT(type, file_name) DO UPDATE SET content = excluded.content, created = excluded.created")
        .bind(1, newUnusedId(db, DocumentIds))
        .bind(2, type)
        .bind(3, fileName)
        .bindBlob(4, bytes)
        .bind(5, nowText())
        .run();
}

namespace {

// nil keeps the stored file, an empty block removes it, bytes replace it.
// Answers the product's file name afterwards.
std::string applyFile(Database& db, int productId, int type, const std::string& current,
                      const remoting::BinaryStream* block)
{
    if (!block)
        return current;
    if (!current.empty()) {
        keepUsedIds(db, DocumentIds);
        db.prepare("DELETE FROM documents WHERE type = ? AND file_name = ?").bind(1, type).bind(2, current).run();
    }
    if (block->empty())
        return {};
    const std::string name = storedFileName(productId, type);
    storeDocument(db, type, name, block->bytes());
    return name;
}

} // namespace

void storeFiles(Database& db, int productId, const remoting::BinaryStream* image,
                const remoting::BinaryStream* instructions)
{
    auto q = db.prepare("SELECT image, instructions FROM products WHERE id = ?");
    q.bind(1, productId);
    q.step();
    const std::string imageName = applyFile(db, productId, ProductImage, q.text(0), image);
    const std::string instructionsName = applyFile(db, productId, ProductDocument, q.text(1), instructions);
    db.prepare("UPDATE products SET image = ?, instructions = ? WHERE id = ?")
        .bind(1, imageName)
        .bind(2, instructionsName)
        .bind(3, productId)
        .run();
}

} // namespace server
