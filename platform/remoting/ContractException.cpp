/*
 * Copies, reads and writes a contract exception's declared fields by passing its class description
 * and object address to the shared field functions.
 */
#include "ContractException.h"

#include "Serializer.h"
#include "Structure.h"

namespace remoting {

void ContractException::Assign(const Exception* source)
{
    if (!source || source == this)
        return;
    // The message is copied from any kind of exception; fields follow only when the source is a
    // ContractException too.
    setMessage(source->message());
    if (const auto* theirs = dynamic_cast<const ContractException*>(source))
        fields::assignAll(classInfo(), self(), theirs->classInfo(), theirs->self());
}

void ContractException::ReadException(Serializer& serializer)
{
    fields::readAll(classInfo(), self(), serializer);
}

void ContractException::WriteException(Serializer& serializer) const
{
    // A fault of a class without fields carries nothing beyond its message.
    if (classInfo().levels().size() == 1 && classInfo().fields.empty())
        return;
    fields::writeAll(classInfo(), self(), serializer);
}

const Structure* ContractException::peekObject(std::string_view fieldName) const
{
    return fields::peekObject(classInfo(), self(), fieldName);
}

std::unique_ptr<ContractException> ContractException::clone() const
{
    // The class description creates the object, so the copy has the class classInfo() names;
    // Assign then fills in its fields.
    std::unique_ptr<ContractException> copy(classInfo().createException(message()));
    copy->Assign(this);
    return copy;
}

} // namespace remoting
