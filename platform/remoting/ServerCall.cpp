/*
 * Carries the values of one call between a message and a slot per parameter, and finds the
 * operation a request names. findOperation answers the service and operation that a ServerCall can
 * be built from. readRequest then fills the slots of the in and var parameters, and writeResponse
 * sends the result followed by the out and var ones. Slot i belongs to params[i] throughout.
 * readOne and writeOne must pick the same Value member for a kind, so they change together.
 */
#include "ServerCall.h"

#include "Errors.h"
#include "Message.h"

namespace remoting {

namespace {

void readOne(Message& m, const ParamInfo& p, Value& v)
{
    switch (p.kind) {
    case Kind::Struct:
    case Kind::Array: v.object = m.readObject(p); break;
    case Kind::Binary: v.binary = m.readBinary(p); break;
    case Kind::Integer:
    case Kind::Enum: m.readValue(p, &v.integer); break;
    case Kind::Int64: m.readValue(p, &v.int64); break;
    case Kind::Boolean: m.readValue(p, &v.boolean); break;
    case Kind::String: m.readValue(p, &v.text); break;
    case Kind::DateTime:
    case Kind::Double: m.readValue(p, &v.number); break;
    case Kind::Currency: m.readValue(p, &v.currency); break;
    }
}

void writeOne(Message& m, const ParamInfo& p, const Value& v)
{
    switch (p.kind) {
    case Kind::Struct:
    case Kind::Array: m.writeObject(p, v.object.get()); break;
    case Kind::Binary: m.writeBinary(p, v.binary.get()); break;
    case Kind::Integer:
    case Kind::Enum: m.writeValue(p, &v.integer); break;
    case Kind::Int64: m.writeValue(p, &v.int64); break;
    case Kind::Boolean: m.writeValue(p, &v.boolean); break;
    case Kind::String: m.writeValue(p, &v.text); break;
    case Kind::DateTime:
    case Kind::Double: m.writeValue(p, &v.number); break;
    case Kind::Currency: m.writeValue(p, &v.currency); break;
    }
}

} // namespace

// Keeps pointers to both descriptions, so these must outlive the call. values_ gets its full size
// here and is not resized later, so a Value& handed out stays valid.
ServerCall::ServerCall(const ServiceInfo& service, const OperationInfo& operation)
    : service_(&service), operation_(&operation), values_(operation.params.size())
{
}

Value& ServerCall::param(std::string_view name)
{
    for (size_t i = 0; i < operation_->params.size(); ++i)
        if (name == operation_->params[i].name)
            return values_[i];
    throw RemoteError(format("%s has no parameter \"%.*s\"", operation_->name, int(name.size()), name.data()));
}

void ServerCall::readRequest(Message& request)
{
    for (size_t i = 0; i < operation_->params.size(); ++i)
        if (operation_->params[i].direction != Direction::Out)
            readOne(request, operation_->params[i], values_[i]);
    request.endRead();
}

void ServerCall::writeResponse(Message& response) const
{
    if (operation_->result)
        writeOne(response, *operation_->result, result_);
    for (size_t i = 0; i < operation_->params.size(); ++i)
        if (operation_->params[i].direction != Direction::In)
            writeOne(response, operation_->params[i], values_[i]);
}

// Climbs from a service to its bases, and the library decides which levels are searched. The
// answer names the service that was asked for, even when a base declares the operation; an empty
// one means nothing matched.
OperationRef findOperation(std::span<const ServiceInfo* const> services, std::string_view library,
                           std::string_view interfaceName, std::string_view operation)
{
    for (const ServiceInfo* s : services) {
        if (!s || interfaceName != s->name)
            continue;
        for (const ServiceInfo* level = s; level; level = level->base) {
            if (library != level->library)
                continue;
            for (const OperationInfo& op : level->operations)
                if (op.name && operation == op.name)
                    return {s, &op};
        }
    }
    return {};
}

} // namespace remoting
