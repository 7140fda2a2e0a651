/*
 * Carries the arguments of one event through a message in both directions. The writer fills an
 * event message parameter by parameter, finalizes it and stores its bytes in the repository.
 * readEvent takes the parameters in the same order from a message that is already loaded, then
 * ends the read.
 */
#include "Events.h"

#include "Errors.h"
#include "Message.h"
#include "Structure.h"

namespace remoting {

void EventWriter::write(const std::string& sender, const EventSinkInfo& sink, const OperationInfo& event,
                        std::span<Arg> args)
{
    BinaryStream stream;
    message_.initializeEvent(sink.library, sink.name, event.name);
    // Parameters are matched by position, so args must follow the declared order and hold no more
    // entries than event.params.
    for (size_t i = 0; i < args.size(); ++i) {
        const ParamInfo& p = event.params[i];
        if (p.kind == Kind::Struct || p.kind == Kind::Array)
            message_.writeObject(p, static_cast<const Structure*>(args[i].in));
        else if (p.kind == Kind::Binary)
            message_.writeBinary(p, static_cast<const BinaryStream*>(args[i].in));
        else
            message_.writeValue(p, args[i].in);
    }
    message_.finalize();
    message_.writeToStream(stream);
    // Joined with commas: "a" and "b" give "a,b", and no sessions give an empty string.
    std::string sessions;
    for (const std::string& s : sessions_)
        sessions += (sessions.empty() ? "" : ",") + s;
    repository_.StoreEventData(sender, stream, ExcludeSender, ExcludeSessionList, sessions, sink.name);
}

void readEvent(Message& message, const OperationInfo& event, std::span<Arg> args)
{
    if (message.kind() != MessageKind::Event || message.operation() != event.name)
        throw RemoteError(format("Not a %s event", event.name));
    // Objects and binaries come back as owning pointers, which each argument's own store function
    // places; readValue refuses those kinds.
    for (size_t i = 0; i < args.size(); ++i) {
        const ParamInfo& p = event.params[i];
        if (p.kind == Kind::Struct || p.kind == Kind::Array)
            args[i].store(args[i].out, message.readObject(p));
        else if (p.kind == Kind::Binary)
            args[i].storeBinary(args[i].out, message.readBinary(p));
        else
            message.readValue(p, args[i].out);
    }
    message.endRead();
}

} // namespace remoting
