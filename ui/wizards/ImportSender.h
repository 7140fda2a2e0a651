#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <utility>

class TImportBatch;
class zrProduct13;
class zrProduct13Array;
class zrStringArray;

// Sends an import's products in parts that every limit of a call takes: the
// server's request limit (64 MiB, counted after decompression too), and
// the time a call and its reply, which holds the stored products, may
// take. Each part is a call of its own, so a part the server refuses is
// named in the batch and the others still go.
class TImportSender {
public:
    // Products per call, and the bytes they may take in the request as the
    // SOAP message writes them (the larger of the two kinds).
    static constexpr int DefaultMaxProducts = 500;
    static constexpr qint64 DefaultMaxBytes = 8LL * 1024 * 1024;

    // One call: the fields and the products in, the stored products back
    // in `products`; returns how many were added. Raises what the call
    // raises.
    using SendFunction = std::function<int(const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products)>;

    explicit TImportSender(int maxProducts = DefaultMaxProducts, qint64 maxBytes = DefaultMaxBytes);

    // The most bytes a product with that field list takes in a request.
    static qint64 RequestBytes(const zrProduct13& product, const std::string& fields);

    // The parts of the batch's products, as first index and count, in order.
    QList<std::pair<int, int>> Parts(const TImportBatch& batch) const;

    // Sends the parts in order (one empty call when there are none) and
    // records in the batch what landed and what did not. `between` runs before every call but the first and may
    // throw to stop the import. A part that the server answers with a fault
    // is named and the next one goes; a part too large for the server goes
    // again in halves. A call that got no answer (the server cannot be
    // reached, or the connection broke) names its part and the parts not
    // sent, and its error is raised; so is what `between` throws.
    void Send(TImportBatch& batch, const SendFunction& send, const std::function<void()>& between = {}) const;

private:
    int maxProducts_;
    qint64 maxBytes_;
};
