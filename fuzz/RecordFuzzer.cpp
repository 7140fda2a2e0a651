// One binary-encoded record or array of any registered class: the first
// byte picks the class.
#include "contracts.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Registry.h"
#include "remoting/Structure.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

namespace {
std::vector<const remoting::ClassInfo*> classes;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    contracts::initialize();
    classes = remoting::registeredClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || classes.empty())
        return 0;
    const remoting::ClassInfo& cls = *classes[(size_t(data[0]) << 8 | data[1]) % classes.size()];
    try {
        auto object = remoting::decodeBinary({data + 2, size - 2}, cls);
        // What was read must write again.
        if (object)
            remoting::encodeBinary(*object);
    } catch (const std::exception&) {
    }
    return 0;
}
