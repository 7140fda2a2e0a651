#pragma once

#include "remoting/Errors.h"

#include <string>
#include <vector>

namespace data {

// Misuse of a table: wrong state, unknown field, missing required value.
class DataError : public remoting::Exception {
public:
    using remoting::Exception::Exception;
    const char* className() const noexcept override { return "DataError"; }
};

// A value that cannot be read as the type asked for.
class ConversionError : public DataError {
public:
    using DataError::DataError;
    const char* className() const noexcept override { return "ConversionError"; }
};

// A table asked for a rules class it is not bound to.
class InterfaceError : public DataError {
public:
    InterfaceError() : DataError("Interface not supported") {}
    const char* className() const noexcept override { return "InterfaceError"; }
};

// A table operation called on the rules of a change, which has no table.
class NotSupportedError : public DataError {
public:
    NotSupportedError()
        : DataError("This method is not supported on the Business Processor Rule, but only on the client.")
    {
    }
    const char* className() const noexcept override { return "NotSupportedError"; }
};

// Malformed table stream. A remote error, so callers that already handle
// bad messages handle these too.
class StreamError : public remoting::RemoteError {
public:
    using remoting::RemoteError::RemoteError;
    const char* className() const noexcept override { return "StreamError"; }
};

// One change the server did not apply.
struct RefusedChange {
    std::string tableName;
    int recId = 0;
    std::string keys; // "ProductId=5, AccessoryId=7"
    std::string message;
    // Another user changed, deleted or added the row meanwhile: it shows
    // the stored values again, or is gone, and its change is dropped.
    bool reloaded = false;
};

// Raised after a merge when the server refused changes; the refused rows
// stay pending in their tables, except those it sent again as stored.
class UpdatesFailedError : public DataError {
public:
    static constexpr const char* Heading = "One or more updates failed to apply on the server.";
    // How many refused changes the message lists; refused() has them all.
    static constexpr size_t ListedInMessage = 10;

    explicit UpdatesFailedError(std::vector<RefusedChange> refused);
    const char* className() const noexcept override { return "UpdatesFailedError"; }
    const std::vector<RefusedChange>& refused() const noexcept { return refused_; }

private:
    std::vector<RefusedChange> refused_;
};

} // namespace data
