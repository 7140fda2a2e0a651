#include "Proxy.h"

#include "Channel.h"
#include "Errors.h"
#include "Message.h"

namespace remoting {

namespace {

bool isObject(Kind k)
{
    return k == Kind::Struct || k == Kind::Array;
}

void readInto(Message& message, const ParamInfo& p, Arg& a)
{
    if (isObject(p.kind))
        a.store(a.out, message.readObject(p));
    else if (p.kind == Kind::Binary)
        a.storeBinary(a.out, message.readBinary(p));
    else
        message.readValue(p, a.out);
}

} // namespace

void invoke(Proxy& proxy, std::string_view library, const OperationInfo& op, std::span<Arg> args, Arg* result,
            bool emptyOutStrings)
{
    if (args.size() != op.params.size())
        throw RemoteError(format("%s takes %zu arguments", op.name, op.params.size()));
    if (emptyOutStrings) {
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
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const ParamInfo& p = op.params[i];
            if (p.direction != Direction::Out)
                continue;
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
        channel.dispatch(message);
        if (op.result && result)
            readInto(message, *op.result, *result);
        for (size_t i = 0; i < args.size(); ++i)
            if (op.params[i].direction != Direction::In)
                readInto(message, op.params[i], args[i]);
        message.endRead();
    } catch (...) {
        message.unsetAttributes(&channel);
        message.freeStream();
        throw;
    }
    message.unsetAttributes(&channel);
    message.freeStream();
}

} // namespace remoting
