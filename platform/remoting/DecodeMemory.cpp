/*
 * Raises the error that ends decoding once a charge exceeds what is left.
 */
#include "DecodeMemory.h"

#include "Errors.h"

namespace remoting {

void DecodeMemory::exceeded() const
{
    throw RemoteError(format("Message takes more than %zu bytes of memory to decode", limit_));
}

} // namespace remoting
