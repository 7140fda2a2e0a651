#pragma once

#include "BinaryStream.h"
#include "Structure.h"
#include "TypeInfo.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace remoting {

class Channel;
class Message;

// Base of the generated service proxies: refers to the message and channel
// it was made on, without owning them. A proxy keeps nothing between calls.
class Proxy {
public:
    Proxy(Message& message, Channel& channel, std::string interfaceOverride = {})
        : message_(&message), channel_(&channel), interfaceOverride_(std::move(interfaceOverride))
    {
    }
    virtual ~Proxy() = default;

    virtual const char* GetInterfaceName() const = 0;
    std::string GetActiveInterfaceName() const
    {
        return interfaceOverride_.empty() ? std::string(GetInterfaceName()) : interfaceOverride_;
    }
    Message& GetMessage() const { return *message_; }
    Channel& GetTransportChannel() const { return *channel_; }

private:
    Message* message_;
    Channel* channel_;
    std::string interfaceOverride_;
};

// One argument of a call: what goes out and where the answer comes back.
// Objects coming back are stored through `store`, so the caller's typed
// unique_ptr receives them.
struct Arg {
    const void* in = nullptr; // in and var: the value or object to send
    void* out = nullptr;      // out and var: the caller's variable
    void (*store)(void* out, std::unique_ptr<Structure>) = nullptr;
    void (*storeBinary)(void* out, std::unique_ptr<BinaryStream>) = nullptr;
};

template <class T>
Arg inValue(const T& value)
{
    Arg a;
    a.in = &value;
    return a;
}

inline Arg inObject(const Structure* value)
{
    Arg a;
    a.in = value;
    return a;
}

inline Arg inBinary(const BinaryStream* value)
{
    Arg a;
    a.in = value;
    return a;
}

template <class T>
Arg outValue(T& variable)
{
    Arg a;
    a.out = &variable;
    return a;
}

template <class T>
Arg varValue(T& variable)
{
    Arg a;
    a.in = &variable;
    a.out = &variable;
    return a;
}

template <class T>
Arg outObject(std::unique_ptr<T>& variable)
{
    Arg a;
    a.out = &variable;
    a.store = [](void* out, std::unique_ptr<Structure> object) {
        // The reader has checked that the object is a T or derives from it.
        static_cast<std::unique_ptr<T>*>(out)->reset(static_cast<T*>(object.release()));
    };
    return a;
}

template <class T>
Arg varObject(std::unique_ptr<T>& variable)
{
    Arg a = outObject(variable);
    a.in = static_cast<const Structure*>(variable.get());
    return a;
}

inline Arg outBinary(std::unique_ptr<BinaryStream>& variable)
{
    Arg a;
    a.out = &variable;
    a.storeBinary = [](void* out, std::unique_ptr<BinaryStream> block) {
        *static_cast<std::unique_ptr<BinaryStream>*>(out) = std::move(block);
    };
    return a;
}

inline Arg varBinary(std::unique_ptr<BinaryStream>& variable)
{
    Arg a = outBinary(variable);
    a.in = variable.get();
    return a;
}

// Marshals one operation: attribute, request, dispatch, "Result" and the out
// and var values, then the clean-up, whatever happens. `args` follow the
// operation's parameters; `result` receives "Result" when there is one.
void invoke(Proxy& proxy, std::string_view library, const OperationInfo& operation, std::span<Arg> args,
            Arg* result, bool emptyOutStrings);

} // namespace remoting
