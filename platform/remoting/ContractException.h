#pragma once

#include "Errors.h"
#include "TypeInfo.h"

#include <memory>
#include <string>

namespace remoting {

class Serializer;

// A server fault that a contract declares. It is raised with the message the
// fault carries; any fields it declares travel after the class name and message.
class ContractException : public RemoteError {
public:
    using RemoteError::RemoteError;

    virtual const ClassInfo& classInfo() const = 0;
    const char* className() const noexcept override { return classInfo().name; }

    // Copies the message, and the declared fields when the source is of this
    // class or derives from it.
    virtual void Assign(const Exception* source);
    virtual void ReadException(Serializer& serializer);
    virtual void WriteException(Serializer& serializer) const;

    // The nested object a field holds, without creating one.
    const Structure* peekObject(std::string_view fieldName) const;

    // Throws a copy of this exception as its own class.
    [[noreturn]] virtual void raise() const = 0;

    // A new exception of the same class holding a copy.
    std::unique_ptr<ContractException> clone() const;

protected:
    void* self() { return static_cast<void*>(static_cast<ContractException*>(this)); }
    const void* self() const { return static_cast<const void*>(static_cast<const ContractException*>(this)); }
};

} // namespace remoting
