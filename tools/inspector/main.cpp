// inspector: looks at what travels between the editor and its server.
#include "contracts.h"

#include "session/ServerWideEncryption.h"

#include "remoting/BinaryMessage.h"
#include "remoting/BinarySerializer.h"
#include "remoting/Envelope.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"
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

// Gives back exit code 2, so a bad command line can be told from a failed read or decode, which
// ends with 1.
int usage()
{
    std::cerr << "usage: inspector --wire-order\n"
                 "       inspector --operations\n"
                 "       inspector --decode FILE --class NAME\n"
                 "       inspector --decode-message FILE [--password-file FILE]\n"
                 "The envelope password comes from the installation's configuration file\n"
                 "unless --password-file names a file holding it.\n";
    return 2;
}

// A direction that is neither In nor Out reads as "var", a parameter that travels both ways.
const char* direction(remoting::Direction d)
{
    return d == remoting::Direction::In ? "in" : d == remoting::Direction::Out ? "out" : "var";
}

// Walks to the root service first, so inherited operations print before a service's own. `shown`
// stays the service the walk began with while `level` climbs: if B extends A, A's operation f is
// listed as B.f.
void listOperations(const remoting::ServiceInfo& shown, const remoting::ServiceInfo& level)
{
    if (level.base)
        listOperations(shown, *level.base);
    for (const remoting::OperationInfo& op : level.operations) {
        // Streaming a null `const char*` is undefined, so an entry without a name is passed over
        // before anything is printed for it.
        if (!op.name)
            continue;
        std::cout << shown.name << "." << op.name << "(";
        for (size_t i = 0; i < op.params.size(); ++i)
            std::cout << (i ? ", " : "") << direction(op.params[i].direction) << " " << op.params[i].name << ": "
                      << op.params[i].typeName;
        std::cout << ") -> " << (op.result ? op.result->typeName : "none") << "\n";
    }
}

// Every operation of every service, in interface order.
int printOperations()
{
    // Each service starts as both arguments; the recursion then moves only the second one up the
    // base chain.
    for (const remoting::ServiceInfo* service : contracts::services())
        listOperations(*service, *service);
    return 0;
}

// The kind alone decides which member of `v` is looked at, so the caller must have read the value
// into that same member.
std::string valueText(remoting::ServerCall& call, const remoting::ParamInfo& p, remoting::Value& v)
{
    switch (p.kind) {
    case remoting::Kind::Integer: return std::to_string(v.integer);
    case remoting::Kind::Enum:
        // Enum values are numbered from 0 in declaration order, so the integer serves as an index
        // once it is in range. With three values, 1 prints the second name, while 3 or -1 prints
        // as a bare number.
        return v.integer >= 0 && v.integer < p.enumType->count() ? p.enumType->values[size_t(v.integer)].name
                                                                 : std::to_string(v.integer);
    case remoting::Kind::Int64: return std::to_string(v.int64);
    case remoting::Kind::Boolean: return v.boolean ? "True" : "False";
    case remoting::Kind::String: return remoting::quoteText(v.text);
    case remoting::Kind::DateTime:
    case remoting::Kind::Double: return std::to_string(v.number);
    case remoting::Kind::Currency: return std::to_string(v.currency.toDouble());
    // An absent block and an empty one stay distinct: "nil" against "<0 bytes>".
    case remoting::Kind::Binary: return v.binary ? "<" + std::to_string(v.binary->size()) + " bytes>" : "nil";
    case remoting::Kind::Struct:
    case remoting::Kind::Array: return remoting::dumpText(v.object.get(), 1);
    }
    return {};
}

// A whole request, reply, fault or event, after the envelope.
int decodeMessage(const std::string& path, const std::string& passwordFile)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "inspector: cannot read " << path << "\n";
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        // Starts as a copy, so a message without an envelope goes through the rest unchanged.
        std::vector<uint8_t> plain = data;
        if (remoting::isEnveloped(data)) {
            std::string password;
            if (!passwordFile.empty()) {
                std::ifstream pf(passwordFile);
                std::getline(pf, password);
            } else {
                session::GetEnvelopePassword(password);
            }
            plain = remoting::AesEnvelope(password).open(data);
        }
        std::unique_ptr<remoting::Message> message;
        // The first byte picks the format: '<' opens a text message, whatever else is taken as
        // binary. The emptiness test must come first, since `plain[0]` does not exist for an empty
        // file.
        if (!plain.empty() && plain[0] == '<')
            message = std::make_unique<remoting::SoapMessage>();
        else
            message = std::make_unique<remoting::BinaryMessage>();
        message->load(plain);
        // Indexed by the numeric value of the message kind, so the order here has to follow that
        // enumeration.
        static const char* kinds[] = {"?", "request", "response", "fault", "event"};
        std::cout << kinds[int(message->kind())] << " " << message->library() << " / " << message->interfaceName()
                  << " / " << message->operation() << "\nclient " << message->clientId() << "\n";
        if (message->kind() == remoting::MessageKind::Fault) {
            // The fault's class and text come out by raising it. The inner catch keeps it from
            // reaching the outer one, which would report a well-decoded fault as a failure of the
            // tool.
            try {
                message->raiseFault();
            } catch (const remoting::Exception& e) {
                std::cout << e.className() << ": " << e.what() << "\n";
            }
            return 0;
        }
        if (message->kind() == remoting::MessageKind::Event) {
            std::cout << "(event values are not decoded)\n";
            return 0;
        }
        const auto ref = remoting::findOperation(contracts::services(), message->library(),
                                                 message->interfaceName(), message->operation());
        // The heading is already out by now, so an unknown operation still shows what was called
        // and counts as success.
        if (!ref.operation) {
            std::cout << "(operation not in the contracts)\n";
            return 0;
        }
        remoting::ServerCall call(*ref.service, *ref.operation);
        // Faults and events have returned above, so whatever is not a request is handled as a
        // reply.
        const bool request = message->kind() == remoting::MessageKind::Request;
        // The result is taken before the parameters, and those in declaration order. Keep this
        // sequence: values laid end to end can only be read in the order they were written.
        if (!request && ref.operation->result) {
            remoting::Value result;
            const remoting::ParamInfo& p = *ref.operation->result;
            if (p.kind == remoting::Kind::Struct || p.kind == remoting::Kind::Array)
                result.object = message->readObject(p);
            else if (p.kind == remoting::Kind::Binary)
                result.binary = message->readBinary(p);
            else
                message->readValue(p, p.kind == remoting::Kind::Boolean ? static_cast<void*>(&result.boolean)
                                  : p.kind == remoting::Kind::String ? static_cast<void*>(&result.text)
                                                                      : static_cast<void*>(&result.integer));
            std::cout << "Result = " << valueText(call, p, result) << "\n";
        }
        for (size_t i = 0; i < ref.operation->params.size(); ++i) {
            const remoting::ParamInfo& p = ref.operation->params[i];
            // A request carries In and Var parameters, a reply Out and Var. For f(in a, out b, var
            // c) a request yields a and c, a reply b and c; the other one must be skipped without
            // a read, as the message holds nothing for it.
            const bool sent = p.direction != remoting::Direction::Out;
            const bool answered = p.direction != remoting::Direction::In;
            if (request ? !sent : !answered)
                continue;
            remoting::Value& v = call[i];
            if (p.kind == remoting::Kind::Struct || p.kind == remoting::Kind::Array)
                v.object = message->readObject(p);
            else if (p.kind == remoting::Kind::Binary)
                v.binary = message->readBinary(p);
            else {
                // `readValue` gets an untyped pointer, so the target must be the member that fits
                // the kind. Integer and Enum share the default.
                void* target = &v.integer;
                switch (p.kind) {
                case remoting::Kind::Int64: target = &v.int64; break;
                case remoting::Kind::Boolean: target = &v.boolean; break;
                case remoting::Kind::String: target = &v.text; break;
                case remoting::Kind::DateTime:
                case remoting::Kind::Double: target = &v.number; break;
                case remoting::Kind::Currency: target = &v.currency; break;
                default: break;
                }
                message->readValue(p, target);
            }
            std::cout << p.name << " = " << valueText(call, p, v);
            if (p.kind != remoting::Kind::Struct && p.kind != remoting::Kind::Array)
                std::cout << "\n";
        }
    } catch (const remoting::Exception& e) {
        std::cerr << "inspector: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// One line per registered record class: its fields in binary wire order.
int printWireOrder()
{
    for (const remoting::ClassInfo* cls : remoting::registeredClasses()) {
        if (cls->classKind != remoting::ClassKind::Record)
            continue;
        std::cout << cls->name << ":";
        // Becomes a comma after the first field, giving "Name: A, B"; a record without fields
        // prints just "Name:".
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
    // Finds only what `contracts::initialize()` has registered, so that must have run. The file is
    // not opened for an unknown name.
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
    // The bytes are decoded as they stand: no envelope is opened here, and the caller has to name
    // the class.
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
    std::string decode, className, decodeMessageFile, passwordFile;
    bool wireOrder = false, operations = false;
    // An option with a value consumes the next argument through `++i`. As the last argument it
    // fails the `i + 1 < argc` test and ends in the usage text. A repeated option keeps its last
    // value.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--wire-order"))
            wireOrder = true;
        else if (!std::strcmp(argv[i], "--operations"))
            operations = true;
        else if (!std::strcmp(argv[i], "--decode-message") && i + 1 < argc)
            decodeMessageFile = argv[++i];
        else if (!std::strcmp(argv[i], "--password-file") && i + 1 < argc)
            passwordFile = argv[++i];
        else if (!std::strcmp(argv[i], "--decode") && i + 1 < argc)
            decode = argv[++i];
        else if (!std::strcmp(argv[i], "--class") && i + 1 < argc)
            className = argv[++i];
        else
            return usage();
    }
    // An empty string means "not given". `--decode` and `--class` count only together, and
    // `--password-file` alone selects nothing.
    if (!wireOrder && !operations && decodeMessageFile.empty() && (decode.empty() || className.empty()))
        return usage();
    contracts::initialize();
    // If several modes are given, the first in this order wins and the others are ignored.
    const int rc = wireOrder                   ? printWireOrder()
                   : operations                ? printOperations()
                   : !decodeMessageFile.empty() ? decodeMessage(decodeMessageFile, passwordFile)
                                                : decodeFile(decode, className);
    // Runs after the chosen mode has returned, so the objects it decoded are gone before their
    // classes are unregistered.
    contracts::finalize();
    return rc;
}
