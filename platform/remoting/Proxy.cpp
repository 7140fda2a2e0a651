/*
 * Runs one remote call for a proxy: the in and var arguments are written to its message, the
 * channel dispatches it, and the answers come back in two stages. readInto fills ReadValue holders
 * inside the callback given to dispatch, and store moves them into the caller's variables only
 * after dispatch has returned. Both choose by the parameter's kind, so what one puts into a holder
 * is what the other expects to find there. Once the request has been started, the message is freed
 * on success and failure alike.
 */
#include "Proxy.h"

#include "Channel.h"
#include "Errors.h"
#include "Message.h"

#include <cstring>
#include <variant>
#include <vector>

namespace remoting {

namespace {

bool isObject(Kind k)
{
    return k == Kind::Struct || k == Kind::Array;
}

// A value read, held until the whole reply has been read and has arrived:
// a failure, or a retry that reads again, leaves the caller's variables as
// they were.
using ReadValue = std::variant<std::monostate, int32_t, int64_t, bool, std::string, double, Currency,
                           std::unique_ptr<Structure>, std::unique_ptr<BinaryStream>>;

// Reads over a copy of the variable: the reader may keep what it holds.
template <class T>
ReadValue readScalar(Message& message, const ParamInfo& p, const void* out)
{
    T value;
    std::memcpy(&value, out, sizeof value);
    message.readValue(p, &value);
    return value;
}

// Enums share the int32_t alternative and DateTime shares double, exactly as in store. A new kind
// needs a case in both switches: without one here the holder stays empty, and std::get in store
// would throw.
ReadValue readInto(Message& message, const ParamInfo& p, const Arg& a)
{
    switch (p.kind) {
    case Kind::Struct:
    case Kind::Array: return message.readObject(p);
    case Kind::Binary: return message.readBinary(p);
    case Kind::Integer:
    case Kind::Enum: return readScalar<int32_t>(message, p, a.out);
    case Kind::Int64: return readScalar<int64_t>(message, p, a.out);
    case Kind::Boolean: return readScalar<bool>(message, p, a.out);
    case Kind::DateTime:
    case Kind::Double: return readScalar<double>(message, p, a.out);
    case Kind::Currency: return readScalar<Currency>(message, p, a.out);
    case Kind::String: {
        // A string cannot be copied bytewise as readScalar does, so it is copied by its
        // constructor.
        std::string value = *static_cast<const std::string*>(a.out);
        message.readValue(p, &value);
        return value;
    }
    }
    return {};
}

// Objects and binaries go through the argument's own function, since only that knows the caller's
// typed pointer behind the void*. The holder is moved from, so each value can be stored once.
void store(const ParamInfo& p, const Arg& a, ReadValue& value)
{
    switch (p.kind) {
    case Kind::Struct:
    case Kind::Array: a.store(a.out, std::move(std::get<std::unique_ptr<Structure>>(value))); break;
    case Kind::Binary: a.storeBinary(a.out, std::move(std::get<std::unique_ptr<BinaryStream>>(value))); break;
    case Kind::Integer:
    case Kind::Enum: std::memcpy(a.out, &std::get<int32_t>(value), sizeof(int32_t)); break;
    case Kind::Int64: *static_cast<int64_t*>(a.out) = std::get<int64_t>(value); break;
    case Kind::Boolean: *static_cast<bool*>(a.out) = std::get<bool>(value); break;
    case Kind::DateTime:
    case Kind::Double: *static_cast<double*>(a.out) = std::get<double>(value); break;
    case Kind::Currency: *static_cast<Currency*>(a.out) = std::get<Currency>(value); break;
    case Kind::String: *static_cast<std::string*>(a.out) = std::move(std::get<std::string>(value)); break;
    }
}

} // namespace

void invoke(Proxy& proxy, std::string_view library, const OperationInfo& op, std::span<Arg> args, Arg* result,
            bool emptyOutStrings)
{
    // Every loop below indexes args and op.params with the same i, so the counts must match: two
    // arguments for three parameters are refused here.
    if (args.size() != op.params.size())
        throw RemoteError(format("%s takes %zu arguments", op.name, op.params.size()));
    if (emptyOutStrings) {
        // Reading starts from a copy of the caller's string, so old text could survive a reader
        // that keeps it. Var strings are left alone because they are still to be sent.
        for (size_t i = 0; i < args.size(); ++i)
            if (op.params[i].direction == Direction::Out && op.params[i].kind == Kind::String)
                static_cast<std::string*>(args[i].out)->clear();
    }
    Message& message = proxy.GetMessage();
    Channel& channel = proxy.GetTransportChannel();
    // Refused before anything is set, so the call in progress stays intact.
    if (message.inUse())
        throw RemoteError("The message is already carrying a call");
    message.setAttributes(&channel, {"SerializeInitializedStructValues"}, {"1"});
    // The in-use check stays outside this block: its exception must not reach the handler below,
    // which would free the content of the call in progress.
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const ParamInfo& p = op.params[i];
            if (p.direction != Direction::Out)
                continue;
            // Pure out objects and binaries are emptied before the request is written, so they do
            // not keep old content after a failed call. Var ones must survive here, because `in`
            // still points at them.
            if (isObject(p.kind))
                args[i].store(args[i].out, nullptr);
            else if (p.kind == Kind::Binary)
                args[i].storeBinary(args[i].out, nullptr);
        }
        message.initializeRequest(&channel, library, proxy.GetActiveInterfaceName(), op.name);
        for (size_t i = 0; i < args.size(); ++i) {
            const ParamInfo& p = op.params[i];
            if (p.direction == Direction::Out)
                continue;
            if (isObject(p.kind))
                message.writeObject(p, static_cast<const Structure*>(args[i].in));
            else if (p.kind == Kind::Binary)
                message.writeBinary(p, static_cast<const BinaryStream*>(args[i].in));
            else
                message.writeValue(p, args[i].in);
        }
        message.finalize();
        ReadValue answer;
        // One slot per argument, so that indexes line up; the slots of in parameters stay empty.
        std::vector<ReadValue> values(args.size());
        channel.dispatch(message, [&] {
            // The callback may run again on a retry, so whatever an earlier attempt read is
            // released first.
            answer = {};
            for (auto& v : values)
                v = {};
            // Values are read in a fixed order, the result first and then out and var values by
            // position: with parameters (in a, out b, var c) that is result, b, c.
            if (op.result && result)
                answer = readInto(message, *op.result, *result);
            for (size_t i = 0; i < args.size(); ++i)
                if (op.params[i].direction != Direction::In)
                    values[i] = readInto(message, op.params[i], args[i]);
            // Still inside dispatch, so surplus bytes make the call fail before any answer is
            // stored.
            message.endRead();
        });
        if (op.result && result)
            store(*op.result, *result, answer);
        for (size_t i = 0; i < args.size(); ++i)
            if (op.params[i].direction != Direction::In)
                store(op.params[i], args[i], values[i]);
    } catch (...) {
        message.unsetAttributes(&channel);
        message.freeStream();
        throw;
    }
    message.unsetAttributes(&channel);
    message.freeStream();
}

} // namespace remoting
