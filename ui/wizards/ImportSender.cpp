#include "ImportSender.h"

#include "ImportBatch.h"

#include "zrCommon_Intf.h"

#include "remoting/Errors.h"
#include "remoting/HttpChannel.h"

#include <QString>

#include <algorithm>
#include <deque>

namespace {

// A product's fields as a SOAP request writes them, each element with its
// type, and the record's own element: well above what an import sends
// (measured: under 2,500 bytes).
constexpr qint64 ProductElementBytes = 4096;
// The most bytes one character of a text takes there: escaped ("&quot;"),
// or as UTF-8 (up to three bytes for a Windows-1252 character).
constexpr qint64 BytesPerCharacter = 6;
// HTTP's "Content Too Large": the server's limit is lower than the part.
constexpr long TooLargeStatus = 413;

QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

TImportSender::TImportSender(int maxProducts, qint64 maxBytes)
    : maxProducts_(std::max(1, maxProducts)), maxBytes_(std::max<qint64>(1, maxBytes))
{
}

qint64 TImportSender::RequestBytes(const zrProduct13& product, const std::string& fields)
{
    // The lists of sizes, specifications and the like stay empty in an import.
    const std::string* texts[] = {
        &product.PartNumber(),  &product.Description(), &product.LargeDescription(), &product.ApplicationNotes(),
        &product.Link(),        &product.UPC(),         &product.Manufacturer(),     &product.Image(),
        &product.Instructions(), &product.StartYear(),  &product.EndYear(),          &product.CustomCategory(),
        &product.CreateDate(),  &product.Updatedate(),  &fields,
    };
    qint64 characters = 0;
    for (const std::string* text : texts)
        characters += qint64(text->size());
    return ProductElementBytes + BytesPerCharacter * characters;
}

QList<std::pair<int, int>> TImportSender::Parts(const TImportBatch& batch) const
{
    QList<std::pair<int, int>> parts;
    const int total = batch.Products ? batch.Products->Count() : 0;
    int first = 0;
    qint64 bytes = 0;
    for (int i = 0; i < total; ++i) {
        const qint64 size = RequestBytes(*batch.Products->GetItems(i), batch.Fields->GetItems(i));
        // A product larger than a part's share goes alone.
        if (i > first && (i - first == maxProducts_ || bytes + size > maxBytes_)) {
            parts.push_back({first, i - first});
            first = i;
            bytes = 0;
        }
        bytes += size;
    }
    if (total > first)
        parts.push_back({first, total - first});
    return parts;
}

void TImportSender::Send(TImportBatch& batch, const SendFunction& send, const std::function<void()>& between) const
{
    const int total = batch.Products ? batch.Products->Count() : 0;
    const QList<std::pair<int, int>> planned = Parts(batch);
    std::deque<std::pair<int, int>> parts(planned.begin(), planned.end());
    // A run calls the server even when no row holds a product.
    if (parts.empty())
        parts.push_back({0, 0});
    const auto notSentFrom = [&](int first) {
        batch.NotLanded(first, total - first, QStringLiteral("not sent, as the import stopped"));
    };
    bool firstCall = true;
    while (!parts.empty()) {
        const auto [first, count] = parts.front();
        parts.pop_front();
        if (!firstCall && between) {
            try {
                between();
            } catch (...) {
                notSentFrom(first);
                throw;
            }
        }
        firstCall = false;

        // The call takes its array and gives the answer in its place, so
        // it gets copies: a part may have to go again in halves.
        auto products = std::make_unique<zrProduct13Array>();
        zrStringArray fields;
        for (int i = first; i < first + count; ++i) {
            auto copy = std::make_unique<zrProduct13>();
            copy->Assign(batch.Products->GetItems(i));
            products->Add(std::move(copy));
            fields.Add(batch.Fields->GetItems(i));
        }
        int added = 0;
        try {
            added = send(fields, products);
        } catch (const remoting::TransportError& error) {
            if (error.httpStatus() == TooLargeStatus && count > 1) {
                parts.push_front({first + count / 2, count - count / 2});
                parts.push_front({first, count / 2});
                continue;
            }
            if (error.httpStatus() == TooLargeStatus) {
                batch.NotLanded(first, count, QStringLiteral("too large for the server to take"));
                continue;
            }
            // Nothing came back: the server may be out of reach, and the
            // parts after this one would fare no better.
            batch.NotLanded(first, count, QStringLiteral("the import stopped here: ") + errorText(error));
            notSentFrom(first + count);
            throw;
        } catch (const remoting::Exception& error) {
            // A fault: the server refused this part whole, as a call is one
            // transaction, and takes the next one on its own.
            batch.NotLanded(first, count, QStringLiteral("refused by the server: ") + errorText(error));
            continue;
        } catch (const std::exception& error) {
            batch.NotLanded(first, count, QStringLiteral("the import stopped here: ") + errorText(error));
            notSentFrom(first + count);
            throw;
        } catch (...) {
            batch.NotLanded(first, count, QStringLiteral("the import stopped here"));
            notSentFrom(first + count);
            throw;
        }
        batch.TakeAnswer(first, count, products.get(), added);
    }
}
