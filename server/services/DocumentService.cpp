// The document service: the stored pictures and PDF documents, by type and
// file name or by id.
#include "Services.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "zrDocuments_Intf.h"

#include "remoting/BinaryStream.h"

namespace server {

namespace {

// A product's picture or PDF is as private as the product: a file that only
// other manufacturers' products use is not there for this caller. Files
// that no product uses (vehicle pictures and documents) are open to all.
bool maySee(const CallContext& ctx, int type, const std::string& fileName)
{
    if (ctx.session.seesAllManufacturers())
        return true;
    auto q = ctx.db.prepare("SELECT manufacturer_id FROM products WHERE ?1 = 0 AND image = ?2 "
                            "UNION ALL SELECT manufacturer_id FROM products WHERE ?1 = 2 AND instructions = ?2");
    q.bind(1, type).bind(2, fileName);
    bool used = false;
    while (q.step()) {
        if (q.int32(0) == ctx.session.manufacturerId)
            return true;
        used = true;
    }
    return !used;
}

// A document stored through the product documents belongs to the
// manufacturer that stored it.
bool maySeeDocument(const CallContext& ctx, int id, int type, const std::string& fileName)
{
    if (ctx.session.seesAllManufacturers())
        return true;
    auto owner = ctx.db.prepare("SELECT manufacturer_id FROM document_details WHERE document_id = ?");
    owner.bind(1, id);
    if (owner.step())
        return owner.int32(0) == ctx.session.manufacturerId;
    return maySee(ctx, type, fileName);
}

// The file name is only ever a key into the documents table, never a path.
void getDocument(CallContext& ctx)
{
    ctx.call.result().boolean = false;
    const int type = ctx.call.param("DocumentType").integer;
    const std::string fileName = fromWire(ctx.call.param("FileName").text);
    auto q = ctx.db.prepare("SELECT id, content FROM documents WHERE type = ? AND file_name = ?");
    q.bind(1, type).bind(2, fileName);
    if (!q.step() || !maySeeDocument(ctx, q.int32(0), type, fileName))
        return;
    ctx.call.param("Document").binary = std::make_unique<remoting::BinaryStream>(q.blob(1));
    ctx.call.result().boolean = true;
}

void getDocumentById(CallContext& ctx)
{
    ctx.call.result().boolean = false;
    const int id = ctx.call.param("DocumentId").integer;
    auto q = ctx.db.prepare("SELECT type, file_name, content FROM documents WHERE id = ?");
    q.bind(1, id);
    if (!q.step() || !maySeeDocument(ctx, id, q.int32(0), q.text(1)))
        return;
    ctx.call.param("Document").binary = std::make_unique<remoting::BinaryStream>(q.blob(2));
    ctx.call.result().boolean = true;
}

} // namespace

void registerDocumentService(Server& server)
{
    server.on("zrDocumentServices", "GetDocument", getDocument);
    server.on("zrDocumentServices", "GetDocumentById", getDocumentById);
}

} // namespace server
