// inspector: looks at what travels between the editor and its server.
#include "contracts.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Errors.h"
#include "remoting/Registry.h"
#include "remoting/Structure.h"
#include "remoting/TextDump.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: inspector --wire-order\n"
                 "       inspector --decode FILE --class NAME\n";
    return 2;
}

// One line per registered record class: its fields in binary wire order.
int printWireOrder()
{
    for (const remoting::ClassInfo* cls : remoting::registeredClasses()) {
        if (cls->classKind != remoting::ClassKind::Record)
            continue;
        std::cout << cls->name << ":";
        const char* sep = " ";
        for (const remoting::FieldInfo* f : cls->wireOrder()) {
            std::cout << sep << f->name;
            sep = ", ";
        }
        std::cout << "\n";
    }
    return 0;
}

int decodeFile(const std::string& path, const std::string& className)
{
    const remoting::ClassInfo* cls = remoting::findClass(className);
    if (!cls) {
        std::cerr << "inspector: no registered class \"" << className << "\"\n";
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "inspector: cannot read " << path << "\n";
        return 1;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        auto value = remoting::decodeBinary(data, *cls);
        std::cout << remoting::dumpText(value.get());
    } catch (const remoting::Exception& e) {
        std::cerr << "inspector: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string decode, className;
    bool wireOrder = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--wire-order"))
            wireOrder = true;
        else if (!std::strcmp(argv[i], "--decode") && i + 1 < argc)
            decode = argv[++i];
        else if (!std::strcmp(argv[i], "--class") && i + 1 < argc)
            className = argv[++i];
        else
            return usage();
    }
    if (!wireOrder && (decode.empty() || className.empty()))
        return usage();
    contracts::initialize();
    const int rc = wireOrder ? printWireOrder() : decodeFile(decode, className);
    contracts::finalize();
    return rc;
}
