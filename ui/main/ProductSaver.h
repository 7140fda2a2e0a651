#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class IProductStore;
class zrProduct13;
class zrProductWireArray;

namespace remoting {
class BinaryStream;
}

// Saves a product in its three steps, in this order: the record (with its
// picture and instructions), the detail tables, the wires. The details and
// the wires belong to a stored product, so they wait for the record; a new
// product's record takes its id in the first step.
class TProductSaver {
public:
    enum class Stage { Record, Details, Wires };

    struct Request {
        zrProduct13* Record = nullptr;
        const remoting::BinaryStream* Picture = nullptr;
        const remoting::BinaryStream* Instructions = nullptr;
        const zrProductWireArray* Wires = nullptr;
    };

    // A step that failed after the record was stored.
    struct Failure {
        Stage Failed = Stage::Record;
        std::string Message;
        // Detail rows the server refused, by its words for each; rows that
        // came back as another user stored them (their changes dropped),
        // and rows still pending.
        std::vector<std::string> Refused;
        bool Reloaded = false;
        bool Pending = false;
    };

    explicit TProductSaver(IProductStore& store) : store_(store) {}

    // Runs the steps. When the record is refused this raises and nothing is
    // stored. Once it is stored, `recordStored` runs before the later steps,
    // so that the caller drops what is no longer pending even when one of
    // them fails; such a failure ends the save (the steps after it are not
    // run) and is returned.
    std::optional<Failure> Save(const Request& request, const std::function<void()>& recordStored);

private:
    IProductStore& store_;
};
