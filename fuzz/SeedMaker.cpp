// Writes the seed corpus in fuzz/corpus/: a few well-formed inputs per
// target, made with the project's own encoders, so that the fuzzers start
// from the shapes the decoders expect. Run once after a format change:
//   build-fuzz/fuzz/make_fuzz_seeds fuzz/corpus
#include "contracts.h"
#include "DataAbstract_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "data/TableStream.h"
#include "remoting/BinaryMessage.h"
#include "remoting/BinarySerializer.h"
#include "remoting/Channel.h"
#include "remoting/Envelope.h"
#include "remoting/Registry.h"
#include "remoting/SoapMessage.h"
#include "remoting/Structure.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Set once by main from the command line, before the first call of write; a relative folder is
// taken from the working directory.
std::filesystem::path root;

// Each target has its own subfolder, created on demand. A second run replaces seeds of the same
// name and leaves other files there alone.
void write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const auto dir = root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
}

// Puts selector bytes in front of an encoded input. The prefix is taken by value and grown, so
// calls can be nested to join three parts.
std::vector<uint8_t> prefixed(std::vector<uint8_t> prefix, const std::vector<uint8_t>& rest)
{
    prefix.insert(prefix.end(), rest.begin(), rest.end());
    return prefix;
}

// The request bytes a proxy call sends, caught before they leave.
struct Caught {};
// Runs a proxy call against a channel whose handler copies the request and then throws, so no
// reply has to be made up. Caught does not derive from std::exception, so a handler for that type
// lets it through; other exceptions leave this function. The copy is needed because the span only
// views the sender's bytes. The message is released afterwards, as the same object serves the next
// call.
template <class Call>
std::vector<uint8_t> requestOf(remoting::Message& message, Call call)
{
    std::vector<uint8_t> bytes;
    remoting::InProcessChannel channel([&](std::span<const uint8_t> request) -> std::vector<uint8_t> {
        bytes.assign(request.begin(), request.end());
        throw Caught{};
    });
    try {
        call(message, channel);
    } catch (const Caught&) {
    }
    message.freeStream();
    return bytes;
}

// The message passed in decides the encoding, while the calls and their order stay the same. main
// relies on that when it pairs binary and SOAP results by index, and it takes entry 0, the login,
// as the content to seal.
std::vector<std::vector<uint8_t>> requests(remoting::Message& message)
{
    std::vector<std::vector<uint8_t>> out;
    out.push_back(requestOf(message, [](remoting::Message& m, remoting::Channel& c) {
        zrLoginInfo5 info;
        info.setUsername("editor");
        info.setPassword("editor-secret");
        std::unique_ptr<zrLoginResult19> result;
        CozrUserServices::Create(m, c)->Login25(&info, result);
    }));
    out.push_back(requestOf(message, [](remoting::Message& m, remoting::Channel& c) {
        std::unique_ptr<zrProductManufacturer> result;
        CozrProductServices::Create(m, c)->GetSessionManufacturer("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", result);
    }));
    out.push_back(requestOf(message, [](remoting::Message& m, remoting::Channel& c) {
        TDataAbstractService_Proxy proxy(m, c, "zrProductDAServices");
        // An empty list of tables is enough here; a delta with a row in it gets its own seed in
        // main.
        const remoting::BinaryStream delta(data::encodeDelta({}));
        proxy.UpdateData(&delta);
    }));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds CORPUS-FOLDER\n";
        return 2;
    }
    root = argv[1];
    // Has to come before the proxies and the class list are used; the fuzz targets that read
    // contract types make the same call when they start.
    contracts::initialize();

    remoting::BinaryMessage binary;
    remoting::SoapMessage soap;
    const auto binaryRequests = requests(binary);
    const auto soapRequests = requests(soap);
    for (size_t i = 0; i < binaryRequests.size(); ++i) {
        write("binary_message_fuzzer", "request" + std::to_string(i), binaryRequests[i]);
        write("soap_message_fuzzer", "request" + std::to_string(i), soapRequests[i]);
        // The leading byte is the one the handler target reads: 0 for binary, anything else for
        // SOAP.
        write("request_handler_fuzzer", "binary" + std::to_string(i), prefixed({0}, binaryRequests[i]));
        write("request_handler_fuzzer", "soap" + std::to_string(i), prefixed({1}, soapRequests[i]));
    }

    // The edge: limits and seed bytes, a head, then a sealed body.
    remoting::AesEnvelope edgeEnvelope("fuzz-envelope-password");
    const auto sealed = edgeEnvelope.seal(binaryRequests[0]);
    // The edge target splits this byte by remainder and division. 2 gives a body limit of 1000
    // bytes and 5 gives 1 MiB. 0xC3 is 195, and 195 % 6 = 3 gives 70000; its two top bits also
    // make the target repeat the body until it has at least 70000 bytes. All three pick the 1 MiB
    // budget with nothing held by others.
    for (const uint8_t limits : {uint8_t(2), uint8_t(5), uint8_t(0xC3)}) {
        // Lines end in a bare LF because the target looks for the first two LFs in a row to part
        // head and body.
        const std::string head = "POST /BIN HTTP/1.1\nHost: h\nContent-Type: application/octet-stream\n"
                                 "Content-Length: " + std::to_string(sealed.size()) + "\n\n";
        write("edge_fuzzer", "sealed" + std::to_string(limits),
              prefixed(prefixed({limits, 1, 2, 3, 4}, std::vector<uint8_t>(head.begin(), head.end())), sealed));
    }
    // A head that states its framing twice, chunked and with a length of 3, before a body of four
    // bytes. Selector 4 sets the limit to 300000, so size is no reason to refuse it.
    const std::string chunked = "POST /SOAP HTTP/1.1\nTransfer-Encoding: chunked\nContent-Length: 3\n\n<a/>";
    write("edge_fuzzer", "framing", prefixed({4, 9, 9, 9, 9}, std::vector<uint8_t>(chunked.begin(), chunked.end())));

    // Records: two bytes pick the class, as the target reads them.
    const auto classes = remoting::registeredClasses();
    for (const char* name : {"zrLoginInfo5", "zrProduct16", "zrProductManufacturer", "zrIntegerArray"}) {
        for (size_t i = 0; i < classes.size(); ++i) {
            if (std::string(classes[i]->name) != name)
                continue;
            std::unique_ptr<remoting::Structure> object(classes[i]->create());
            // The index goes high byte first, as the target puts it together: 300 is stored as 1
            // and 44, and 1 * 256 + 44 is 300 again. It is a position in the registration list, so
            // seeds must be made anew when that list changes.
            write("record_fuzzer", name, prefixed({uint8_t(i >> 8), uint8_t(i)}, remoting::encodeBinary(*object)));
        }
    }

    // The password must equal the envelope target's, or its open could not get past the encryption
    // to the content.
    remoting::AesEnvelope envelope("fuzz-envelope-password");
    write("envelope_fuzzer", "sealed", envelope.seal(binaryRequests[0]));
    {
        std::vector<uint8_t> stream;
        const auto sealer = envelope.sealStream();
        // One segment with data, then an empty one flagged as last, which is also how the envelope
        // target ends its own streams.
        sealer->segment(binaryRequests[0], false, stream);
        sealer->segment({}, true, stream);
        write("envelope_fuzzer", "stream", stream);
    }

    data::FieldDef id;
    id.name = "Id";
    id.type = data::FieldType::Integer;
    data::FieldDef text;
    text.name = "Name";
    text.type = data::FieldType::String;
    text.size = 50;
    // Row values stand in the order of the field list: 1 for Id, "Bluetooth" for Name.
    data::TablePacket table{"ProductFeatures", true, {id, text}, {{data::Value(1), data::Value("Bluetooth")}}};
    data::RequestInfo request{"ProductAccessories", {{"ProductId", data::Value(12)}}, {}, -1, true};
    data::DeltaTable delta{"ProductFeatures", {id, text}, {{1, data::ChangeStatus::Insert, {data::Value(), data::Value()},
                                                            {data::Value(-1), data::Value("USB")}}}};
    // Answers the delta above: the same table and the same change number 1, with 7 as the Id for
    // the row sent with -1.
    data::UpdateResult result{{"ProductFeatures", {{1, true, "", {{"Id", data::Value(7)}}}}}};
    // The four encodings share one target folder, and the leading byte, 0 to 3, tells them apart.
    write("table_stream_fuzzer", "tables", prefixed({0}, data::encodeTables({table})));
    write("table_stream_fuzzer", "requests", prefixed({1}, data::encodeRequests({request})));
    write("table_stream_fuzzer", "delta", prefixed({2}, data::encodeDelta({delta})));
    write("table_stream_fuzzer", "result", prefixed({3}, data::encodeUpdateResult(result)));
    return 0;
}
