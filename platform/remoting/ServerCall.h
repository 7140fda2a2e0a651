#pragma once

#include "BinaryStream.h"
#include "Currency.h"
#include "Structure.h"
#include "TypeInfo.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remoting {

class Message;

// One parameter's value on the serving side, whatever its kind.
struct Value {
    int32_t integer = 0; // Integer, Boolean (0/1) and enum ordinals
    int64_t int64 = 0;
    bool boolean = false;
    std::string text;
    double number = 0; // Double and TDateTime
    Currency currency;
    std::unique_ptr<Structure> object;
    std::unique_ptr<BinaryStream> binary;
};

// The values of one call as a server sees it: the in and var parameters
// read from the request, the out and var parameters and the result to send.
class ServerCall {
public:
    ServerCall(const ServiceInfo& service, const OperationInfo& operation);

    const ServiceInfo& service() const { return *service_; }
    const OperationInfo& operation() const { return *operation_; }

    // By parameter index or wire name (exact case).
    Value& operator[](size_t index) { return values_.at(index); }
    Value& param(std::string_view name);
    Value& result() { return result_; }

    void readRequest(Message& request);
    void writeResponse(Message& response) const;

private:
    const ServiceInfo* service_;
    const OperationInfo* operation_;
    std::vector<Value> values_;
    Value result_;
};

// Finds an operation by the names a request carries: the library must be
// the service's own (or its base's, for inherited operations).
struct OperationRef {
    const ServiceInfo* service = nullptr;
    const OperationInfo* operation = nullptr;
};
OperationRef findOperation(std::span<const ServiceInfo* const> services, std::string_view library,
                           std::string_view interfaceName, std::string_view operation);

} // namespace remoting
