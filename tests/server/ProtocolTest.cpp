// What docs/protocol.md promises a second client, checked against the real
// server over HTTP: the list of operations it answers, the refusal of whole
// messages with bytes that no value accounts for, the document's examples
// and its table of what each refused request is answered.
#include "Bytes.h"
#include "CatalogueSession.h"
#include "Loopback.h"
#include "ProtocolDocument.h"
#include "ServerClient.h"

#include "contracts.h"
#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/BlockCompression.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

// One server process is started before the first test of this fixture and deleted after the last,
// so these tests share its state and must not depend on one another's changes. Tests that need
// settings of their own, such as a small request limit or two connections, start a separate
// ServerProcess and stand in the ProtocolAnswers suite.
struct ProtocolTest : testing::Test {
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
};

ServerProcess* ProtocolTest::server = nullptr;

// "Interface.Operation" -> library, from the document's list.
std::map<std::string, std::string> documentedOperations()
{
    // A document that cannot be opened makes the first getline fail, so the result is an empty
    // map; the calling test refuses that by demanding more than 40 entries.
    std::ifstream in(PROTOCOL_DOCUMENT);
    std::string line, interfaceName, library;
    bool inList = false;
    std::map<std::string, std::string> out;
    const std::regex heading(R"re(^### (\w+) \(library "(\w+)"\)$)re");
    const std::regex name(R"(`(\w+)`)");
    while (std::getline(in, line)) {
        // A prefix test: a "### " heading has '#' where the blank is expected, so subheadings
        // leave inList as it is, and the next "## " heading ends the list.
        if (line.rfind("## ", 0) == 0)
            inList = line == "## Operations this server answers";
        std::smatch m;
        if (!inList)
            continue;
        // A heading such as "### zrProductServices (library "zrProducts")" sets the interface and
        // library for the table rows below it, until the next such heading.
        if (std::regex_match(line, m, heading)) {
            interfaceName = m[1];
            library = m[2];
        } else if (line.rfind("| `", 0) == 0 && !interfaceName.empty()) {
            // The first cell names one operation or several.
            const std::string cell = line.substr(1, line.find(" |", 1));
            // For "| `A` | text" the cell is " `A` ", so words in back quotes in later cells are
            // not taken for operations. A cell with several quoted names gives an entry for each,
            // all under the heading's library.
            for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it)
                out[interfaceName + "." + (*it)[1].str()] = library;
        }
    }
    return out;
}

// The default value, unanswered false and error empty, stands for a normal reply. A fault of
// another kind leaves unanswered false too: the server knew the operation but could not carry it
// out as asked.
struct OperationAnswer {
    bool unanswered = false; // the server does not answer the operation
    std::string error;
};

// Sends a request with no values and answers the error, if any.
OperationAnswer call(httplib::Client& http, const std::string& library, const std::string& interfaceName,
            const std::string& operation)
{
    remoting::BinaryMessage message;
    message.addEnvelope(ServerClient::envelope());
    message.initializeRequest(nullptr, library, interfaceName, operation);
    message.finalize();
    const auto& data = message.data();
    auto res = http.Post("/BIN", std::string(data.begin(), data.end()), "application/octet-stream");
    if (!res)
        return {false, "no answer"};
    try {
        // The message object that wrote the request also reads the reply, and a fault in the reply
        // comes out as an exception.
        message.processReply(std::vector<uint8_t>(res->body.begin(), res->body.end()));
    } catch (const remoting::UnknownOperationError& e) {
        // This handler stands before the general one because handlers are tried in order, and the
        // class alone decides whether the operation counts as unanswered. Turning it into a plain
        // error would list every unsupported operation as served.
        return {true, e.what()};
    } catch (const remoting::Exception& e) {
        return {false, e.what()};
    }
    return {};
}

} // namespace

// Every operation of every contract is asked for; those the server does not
// turn away as unsupported must be the document's list, under its library.
TEST_F(ProtocolTest, TheDocumentListsExactlyTheOperationsTheServerAnswers)
{
    const auto documented = documentedOperations();
    // Without this stop, an empty list would let the last loop of the test pass without checking
    // anything.
    ASSERT_GT(documented.size(), 40u) << "the list was not found in " << PROTOCOL_DOCUMENT;

    httplib::Client http("127.0.0.1", server->port());
    std::map<std::string, std::string> served;
    // Counts the requests made, so that a contract list that came out short fails the test instead
    // of quietly checking less.
    size_t asked = 0;
    for (const remoting::ServiceInfo* service : contracts::services()) {
        // An inherited operation is asked for under the derived interface's name but with the
        // library of the level that declares it. The key in `served` is built the same way, so the
        // document must list it under the derived interface with the declaring level's library.
        for (const remoting::ServiceInfo* level = service; level; level = level->base) {
            for (const remoting::OperationInfo& op : level->operations) {
                // An entry without a name must be skipped before the string is built below, since
                // appending a null pointer to a std::string is undefined.
                if (!op.name)
                    continue;
                ++asked;
                const std::string name = std::string(service->name) + "." + op.name;
                const OperationAnswer answer = call(http, level->library, service->name, op.name);
                // Told by the fault's class; the words stay those older clients know.
                EXPECT_EQ(answer.unanswered, answer.error.find("is not supported by this server") != std::string::npos)
                    << name << ": " << answer.error;
                if (!answer.unanswered)
                    served[name] = level->library;
            }
        }
    }
    EXPECT_GT(asked, 600u);
    // The two loops check opposite directions: this one that what is served is documented with the
    // same library, the next that what is documented is served. Only both together make the lists
    // equal.
    for (const auto& [operation, library] : served) {
        auto it = documented.find(operation);
        if (it == documented.end())
            ADD_FAILURE() << operation << " is served but not in the document";
        else
            EXPECT_EQ(it->second, library) << operation << ": the library a client must name";
    }
    for (const auto& [operation, library] : documented)
        EXPECT_TRUE(served.count(operation)) << operation << " is in the document but not served";
}

// One valid request is sent three times, changed in at most one place. The unchanged case is the
// control: its 200 shows that the session and the request are good, so the other two refusals come
// from the changed byte.
TEST_F(ProtocolTest, StrayBytesAndTheReservedByteAreRefused)
{
    ServerClient client(*server);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());

    // No envelope is added to this message, so its data() is the bare binary message that the
    // cases can alter byte by byte.
    remoting::BinaryMessage plain; // what the envelope seals, before sealing
    plain.setClientId(session);
    plain.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetSizeTypes");
    const remoting::ParamInfo sessionParam{"SessionId", remoting::Direction::In, remoting::Kind::String, "string",
                                           nullptr, nullptr};
    plain.writeValue(sessionParam, &session);
    plain.finalize();
    const std::vector<uint8_t> request = plain.data();

    // Index 7 is the reserved byte: four letters "ZRMB" at 0 to 3, the version at 4, the kind at 5
    // and the flags at 6, the layout binaryMessage() also writes. The pushed byte lies after the
    // last value, where the reader counts 1 byte left over.
    const struct {
        const char* why;
        std::function<void(std::vector<uint8_t>&)> tamper;
        std::string error;
    } cases[] = {
        {"the request as written", [](std::vector<uint8_t>&) {}, ""},
        {"a byte after the last value", [](std::vector<uint8_t>& d) { d.push_back(0); },
         "An exception was raised on the server: Stream read error: 1 bytes left after the message"},
        {"the reserved header byte set", [](std::vector<uint8_t>& d) { d[7] = 1; },
         "An exception was raised on the server: Invalid binary message header"},
    };
    httplib::Client http("127.0.0.1", server->port());
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = request;
        c.tamper(bytes);
        // Sealing comes after the tampering. Altering sealed bytes instead would fail the
        // envelope's own check, and the message reader would not be reached.
        const std::vector<uint8_t> sealed = ServerClient::envelope()->seal(bytes);
        auto res = http.Post("/BIN", std::string(sealed.begin(), sealed.end()), "application/octet-stream");
        ASSERT_TRUE(res) << c.why;
        EXPECT_EQ(res->status, c.error.empty() ? 200 : 500) << c.why;
        remoting::BinaryMessage reader;
        reader.addEnvelope(ServerClient::envelope());
        reader.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetSizeTypes");
        std::string error;
        // A good reply throws nothing and leaves `error` empty, which is what the first case
        // expects. An exception of another type escapes and fails the test.
        try {
            reader.processReply(std::vector<uint8_t>(res->body.begin(), res->body.end()));
        } catch (const remoting::UnregisteredServerError& e) {
            error = e.what();
            EXPECT_EQ(e.serverClassName(), "RemoteError") << c.why;
        }
        EXPECT_EQ(error, c.error) << c.why;
    }
}

namespace {

// The string is built from a pair of iterators, so zero bytes inside the sealed message are kept.
std::string sealedText(std::span<const uint8_t> plain)
{
    const std::vector<uint8_t> sealed = ServerClient::envelope()->seal(plain);
    return {sealed.begin(), sealed.end()};
}

std::vector<uint8_t> openedReply(const std::string& body)
{
    return ServerClient::envelope()->open({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
}

// Status 0 also stands for an answer whose head did not arrive whole or does not begin as HTTP.
// The head is kept without the blank line that ends it.
struct RawAnswer {
    int status = 0; // 0: closed without an answer
    std::string head;
    std::string body;
};

// Sends `request` on a connection of its own and reads the first answer,
// up to its Content-Length or until the server closes.
RawAnswer exchangeRaw(int port, std::string_view request)
{
    const int fd = loopback::connectFrom(port);
    if (fd < 0)
        throw std::runtime_error("cannot connect to the test server");
    // After five seconds without data recv returns -1 and the loop ends, so a server that neither
    // answers nor closes gives a failed expectation rather than a test that hangs.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    loopback::sendAll(fd, request);
    std::string received;
    RawAnswer a;
    for (;;) {
        const size_t end = received.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t at = received.find("Content-Length: ");
            // The length counts only when it stands before the blank line, so the same words in a
            // body are not taken for the header. With the head ending at 80 and a length of 18,
            // reading stops at 80 + 4 + 18 = 102 bytes; the 16 skips "Content-Length: ". Without a
            // length, reading goes on until the server closes.
            if (at != std::string::npos && at < end &&
                received.size() >= end + 4 + std::stoul(received.substr(at + 16)))
                break;
        }
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, size_t(n));
    }
    ::close(fd);
    const size_t end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.", 0) != 0 || end == std::string::npos)
        return a;
    // "HTTP/1.1 " is nine characters, so the three digits begin at index 9. The first status line
    // decides: an interim "100 Continue" would show up here as 100, so the oversized `Expect:
    // 100-continue` case also checks that 413 comes in its place.
    a.status = std::stoi(received.substr(9, 3));
    a.head = received.substr(0, end);
    a.body = received.substr(end + 4);
    return a;
}

// Extra headers must each bring their own "\r\n", as they are put straight before Content-Length.
// The length is taken from the body, which may hold zero bytes.
std::string postOf(std::string_view body, std::string_view headers = "")
{
    return "POST /BIN HTTP/1.1\r\nHost: h\r\nContent-Type: application/octet-stream\r\n" + std::string(headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The fault a reply carries, as a client reads it.
struct SeenFault {
    std::string names; // "library.interface.operation"
    std::string clientId;
    std::string className;
    std::string message;
};

SeenFault faultOf(const std::string& sealedReply)
{
    // No envelope is added here because openedReply() has already removed it.
    remoting::BinaryMessage m;
    m.load(openedReply(sealedReply));
    SeenFault f{m.library() + "." + m.interfaceName() + "." + m.operation(), m.clientId(), {}, {}};
    // A reply of another kind keeps an empty class and message, so a caller expecting a fault sees
    // the mismatch in its comparison.
    if (m.kind() != remoting::MessageKind::Fault)
        return f;
    const std::string prefix = "An exception was raised on the server: ";
    try {
        // raiseFault() throws a different type for some fault classes. UnregisteredServerError
        // carries the server's class name, while for the two types below the name is written by
        // hand. The prefix is cut off all three so that the message can be compared with the text
        // the document's table quotes.
        m.raiseFault();
    } catch (const remoting::UnregisteredServerError& e) {
        f.className = e.serverClassName();
        f.message = std::string(e.what()).substr(prefix.size());
    } catch (const remoting::UnknownOperationError& e) {
        f.className = "UnknownOperation";
        f.message = std::string(e.what()).substr(prefix.size());
    } catch (const remoting::SessionNotFoundError& e) {
        f.className = "SessionNotFound";
        f.message = std::string(e.what()).substr(prefix.size());
    }
    return f;
}

// The row of a table of the section whose first cell is `first`.
std::string documentRow(const std::string& section, const std::string& first)
{
    // The closing " |" makes the whole first cell match: "An empty body" alone does not find the
    // row "An empty body, or one that ends before the envelope's marker". The first matching row
    // is returned, and an empty string when there is none.
    const std::string start = "| " + first + " |";
    std::istringstream lines(section);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(start, 0) == 0)
            return line;
    return {};
}

// A plain binary message: the header with its kind, flags and reserved
// byte, the example's client identifier, then `body`.
std::vector<uint8_t> binaryMessage(uint8_t kind, const std::vector<uint8_t>& body, uint8_t flags = 0)
{
    // These five bytes, then kind, flags and the reserved zero, make 8; the client identifier's 16
    // follow, so `body` begins at offset 24. Kind and flags are written unchecked, which lets the
    // cases make headers out of range.
    std::vector<uint8_t> m = bytes("'ZRMB' 01");
    m.insert(m.end(), {kind, flags, 0});
    const std::vector<uint8_t> client = bytes("11 11 11 11 22 22 33 33 44 44 55 55 55 55 55 55");
    m.insert(m.end(), client.begin(), client.end());
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

std::vector<uint8_t> namesOf(std::string_view library, std::string_view interfaceName, std::string_view operation)
{
    std::vector<uint8_t> out;
    for (const std::string_view name : {library, interfaceName, operation}) {
        const uint32_t n = uint32_t(name.size());
        // Each name is preceded by its length in four bytes, lowest first: "zrProducts" has 10
        // letters and gives 0A 00 00 00. The order is spelled out by shifts and so does not depend
        // on the machine.
        out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        out.insert(out.end(), name.begin(), name.end());
    }
    return out;
}

} // namespace

// The document's request, fault and SOAP examples are what this server
// answers: the request with the example's session (which no login made)
// gets the example's fault, byte for byte once the envelope is opened.
TEST_F(ProtocolTest, TheDocumentsExamplesAreWhatTheServerSendsAndAnswers)
{
    namespace pdoc = protocol_document;
    httplib::Client http("127.0.0.1", server->port());
    const std::vector<uint8_t> request = pdoc::bytesAfter("### Example: a complete request");
    auto res = http.Post("/BIN", sealedText(request), "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // Both sides are compared as hex text, so a failure shows readable bytes. The envelope is
    // opened first, as the document gives the bare message.
    EXPECT_EQ(hex(openedReply(res->body)), hex(pdoc::bytesAfter("### Example: a fault")));

    const std::string soap = pdoc::joinedAfter("Example: the request above as a SOAP message");
    // The SOAPAction comes from the document as well, so a wrong value there fails this test just
    // as a wrong body would.
    httplib::Headers headers{{"SOAPAction", pdoc::inlineAfter("blanks between elements), with the SOAPAction")}};
    res = http.Post("/SOAP", headers, sealedText({reinterpret_cast<const uint8_t*>(soap.data()), soap.size()}),
                    "text/xml; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    const std::vector<uint8_t> fault = openedReply(res->body);
    EXPECT_EQ(std::string(fault.begin(), fault.end()), pdoc::joinedAfter("Example: this server's fault for it"));
}

// Each refusal as the document's tables give it: its status and body over
// HTTP, or its fault's class, names and message. Every case names the row
// of the document it checks.
TEST(ProtocolAnswers, EachRefusedRequestIsAnsweredAsTheDocumentSays)
{
    // The numbers in the cases hang on this 1048576: the refused total 1048577 is one more, and
    // the memory limit 2097152 is twice it. The chunk size is written by hand as hex 100010, 16
    // bytes over the limit, while 9 + (Limit - 8) = Limit + 1 bytes of it are sent. Changing Limit
    // means changing these too.
    constexpr size_t Limit = 1 << 20;
    ServerProcess server(SERVER_EXECUTABLE, {{"max-request-bytes", std::to_string(Limit)}});
    const std::string limits = protocol_document::section("## Size limits");
    // This ends after the Host line, without the blank line that closes a head, so a case can add
    // its own headers and must finish the head itself.
    const std::string head = "POST /BIN HTTP/1.1\r\nHost: h\r\n";
    // The literal is split because a hex escape takes in every hex digit that follows: in
    // "\x03AES" the A and E would become part of the number.
    const std::string envelopeStart = "ZREV\x02\x03" "AES";

    ServerClient client(server);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());
    remoting::BinaryMessage plain;
    // A fixed identifier rather than the session, so that the one a fault returns can be compared
    // with a known text. The live session travels as the SessionId value instead.
    plain.setClientId("{11111111-2222-3333-4444-555555555555}");
    plain.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetSizeTypes");
    const remoting::ParamInfo sessionParam{"SessionId", remoting::Direction::In, remoting::Kind::String, "string",
                                           nullptr, nullptr};
    plain.writeValue(sessionParam, &session);
    plain.finalize();
    const std::vector<uint8_t> good = plain.data();
    const std::vector<uint8_t> names = namesOf("zrProducts", "zrProductServices", "GetSizeTypes");

    // A compressed body of 100 bytes in one block, with its total as given.
    const auto compressed = [](uint32_t total) {
        std::vector<uint8_t> body = remoting::compressBlocks(std::vector<uint8_t>(100, 'a'), 100);
        // The total is the first four bytes of the compressed body, and the block after it stays
        // as made. Against its real 100 bytes, 200 is too many and 50 too few, while Limit + 1 is
        // refused for its size. memcpy writes it in this machine's byte order.
        std::memcpy(body.data(), &total, 4);
        return body;
    };
    // The envelope is made properly around the faulty message, so the refusal comes from reading
    // what is inside it.
    const auto sealed = [](const std::vector<uint8_t>& message) { return postOf(sealedText(message)); };
    std::vector<uint8_t> tampered = ServerClient::envelope()->seal(good);
    // Flipping one bit changes the byte whatever its value was; overwriting it with a constant
    // could by chance leave it the same.
    tampered.back() ^= 1;
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> otherVersion = good;
    // Index 4 is the version byte, right after the four letters; the 2 written here is the one the
    // expected message names.
    otherVersion[4] = 2;
    // A million absent records: a megabyte, 8 MB of slots, over the 2 MiB
    // a request's values may take here.
    remoting::BinaryMessage absent;
    absent.setClientId("{11111111-2222-3333-4444-555555555555}");
    absent.initializeRequest(nullptr, "zrProducts", "zrProductServices", "AddUpdateProductsByPart4");
    absent.writeValue(sessionParam, &session);
    {
        const remoting::ParamInfo productsParam{"Products", remoting::Direction::Var, remoting::Kind::Array,
                                                "zrProduct13Array", &zrProduct13Array::classInfo_, nullptr};
        zrProduct13Array records;
        // The count is bounded from both sides. At a byte each, a million records stay below the
        // 1048576 bytes a request may have, so the message gets as far as being decoded; at 8
        // bytes each, their slots need 8000000, well over 2097152.
        for (int i = 0; i < 1000000; ++i)
            records.Add(nullptr);
        absent.writeObject(productsParam, &records);
    }
    absent.finalize();

    // faultOf() joins library, interface and operation with dots, so three empty names come out as
    // two dots.
    const std::string noNames = "..";
    const std::string zeros = "{00000000-0000-0000-0000-000000000000}";
    // Several cases may share a row that covers several forms. Some requests stop short of what
    // they announce: "ZREV\x04" is 5 bytes of a stated 20, so its 400 must come on the first
    // bytes, before the rest could arrive. `shown` holds the word the row uses for an empty body,
    // "none" or "empty", or the message with letters in place of its numbers.
    const struct {
        const char* row; // the first cell of the document's row
        std::string request;
        int status;
        std::string body;      // over HTTP; of status 500: the fault's message
        std::string shown;     // how the row writes the text, when not as sent
        std::string className; // of a fault
        std::string names;     // of a fault: noNames, or the request's
    } cases[] = {
        {"A head over 16 KiB, or with more than 100 header fields",
         head + "X: " + std::string(20000, 'a') + "\r\nContent-Length: 0\r\n\r\n", 431,
         "Request Header Fields Too Large\n", "", "", ""},
        {"A request line the HTTP library cannot read", "GARBAGE\r\n\r\n", 0, "", "none", "", ""},
        {"Both a `Content-Length` and chunking", head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         400, "Bad Request\n", "", "", ""},
        {"Both a `Content-Length` and chunking", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400,
         "Bad Request\n", "", "", ""},
        {"Both a `Content-Length` and chunking", "POST /BIN HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
         "Bad Request\n", "", "", ""},
        {"Both a `Content-Length` and chunking", head + "Content-Length : 5\r\n\r\n", 400, "Bad Request\n", "", "",
         ""},
        {"A transfer coding other than `chunked`", head + "Transfer-Encoding: gzip\r\n\r\n", 501,
         "Not Implemented\n", "", "", ""},
        {"An `Expect` other than `100-continue`", head + "Expect: magic\r\nContent-Length: 0\r\n\r\n", 417,
         "Expectation Failed\n", "", "", ""},
        {"A `Content-Length` over `max-request-bytes`",
         head + "Content-Length: " + std::to_string(Limit + 1) + "\r\n\r\n" + envelopeStart, 413,
         "Content Too Large\n", "", "", ""},
        {"A `Content-Length` over `max-request-bytes`",
         head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(Limit + 1) + "\r\n\r\n", 413,
         "Content Too Large\n", "", "", ""},
        // A chunk longer than what is sent: the server has read every byte
        // sent when it refuses, so its close is no reset.
        {"A chunked body passing `max-request-bytes`",
         head + "Transfer-Encoding: chunked\r\n\r\n100010\r\n" + envelopeStart + std::string(Limit - 8, 'a'), 413,
         "", "empty", "", ""},
        {"A body whose first bytes cannot begin this server's envelope", head + "Content-Length: 20\r\n\r\nZREV\x04",
         400, "", "empty", "", ""},
        {"A GET of a path other than `/updates/...`", "GET /BIN HTTP/1.1\r\nHost: h\r\n\r\n", 404, "Not Found\n",
         "", "", ""},
        {"A method other than GET and POST", "PUT /BIN HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 405,
         "Method Not Allowed\n", "", "", ""},
        {"An empty body, or one that ends before the envelope's marker", postOf(""), 500,
         "Message is not enveloped", "", "RemoteError", noNames},
        {"An empty body, or one that ends before the envelope's marker", postOf("ZREV\x02\x03" "A"), 500,
         "Message is not enveloped", "", "RemoteError", noNames},
        {"An envelope that ends before its nonce and tag", postOf(envelopeStart + std::string(20, 'x')), 500,
         "Not an enveloped message", "", "RemoteError", noNames},
        {"An envelope whose tag does not verify (another password, a byte altered, cut short)",
         postOf(std::string(tampered.begin(), tampered.end())), 500, "Envelope check failed", "", "RemoteError",
         noNames},
        {"A sealed message that does not begin with \"ZRMB\"", sealed(bytes("'ZRMX' 01 01 00 00")), 500,
         "Not a binary message", "", "RemoteError", noNames},
        {"A binary message of another version", sealed(otherVersion), 500, "Unsupported binary message version 2",
         "Unsupported binary message version N", "RemoteError", noNames},
        {"A kind, flag or reserved byte out of range", sealed(binaryMessage(5, names)), 500,
         "Invalid binary message header", "", "RemoteError", noNames},
        {"A binary header with nothing after it", sealed(binaryMessage(1, {})), 500,
         "Stream read error: unexpected end of data", "", "RemoteError", noNames},
        {"A response, fault or event in place of a request", sealed(binaryMessage(2, names)), 500, "Not a request",
         "", "RemoteError", noNames},
        {"A response, fault or event in place of a request", sealed(binaryMessage(4, names)), 500, "Not a request",
         "", "RemoteError", noNames},
        {"A compressed body whose total is over `max-request-bytes`",
         sealed(binaryMessage(1, compressed(uint32_t(Limit + 1)), 1)), 500,
         "Message of 1048577 bytes exceeds the limit of 1048576 bytes",
         "Message of N bytes exceeds the limit of M bytes", "RemoteError", noNames},
        {"Compressed blocks that do not add up to the total", sealed(binaryMessage(1, compressed(200), 1)), 500,
         "Stream read error: invalid compressed data", "", "RemoteError", noNames},
        {"Compressed blocks that do not add up to the total", sealed(binaryMessage(1, compressed(50), 1)), 500,
         "Stream read error: invalid compressed data", "", "RemoteError", noNames},
        {"Bytes after the last value of the request", sealed(trailing), 500,
         "Stream read error: 1 bytes left after the message", "Stream read error: N bytes left after the message",
         "RemoteError", "zrProducts.zrProductServices.GetSizeTypes"},
        {"An operation this server does not answer",
         sealed(binaryMessage(1, namesOf("zrProducts", "zrProductServices", "NoSuchOperation"))), 500,
         "The operation zrProductServices.NoSuchOperation is not supported by this server",
         "The operation I.O is not supported by this server", "UnknownOperation",
         "zrProducts.zrProductServices.NoSuchOperation"},
        {"Values that would take more memory than the request's limit", sealed(absent.data()), 500,
         "Message takes more than 2097152 bytes of memory to decode",
         "Message takes more than N bytes of memory to decode", "RemoteError",
         "zrProducts.zrProductServices.AddUpdateProductsByPart4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Each case has a connection of its own, since many refusals close it.
        const RawAnswer a = exchangeRaw(server.port(), c.request);
        EXPECT_EQ(a.status, c.status);
        const std::string row = documentRow(limits, c.row);
        ASSERT_FALSE(row.empty()) << "no row of the document begins so";
        std::string shown = c.shown.empty() ? c.body : c.shown;
        // The plain HTTP bodies end in a newline that the table does not show.
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        // A fault's message is looked for with its quotation marks, so that the row must give it
        // whole and not merely contain it within a longer text.
        EXPECT_NE(row.find(c.className.empty() ? shown : "\"" + shown + "\""), std::string::npos) << row;
        if (c.status != 500) {
            EXPECT_EQ(a.body, c.body);
            if (c.status != 0) {
                EXPECT_NE(row.find("| " + std::to_string(c.status) + " |"), std::string::npos) << row;
            }
            // A refused request closes its connection except for 404 and 405, after which it can
            // be used again. The comparison works both ways: a "Connection: close" on a 404 fails
            // as well. For status 0 there is no head to look at.
            const bool closes = c.status != 0 && c.status != 404 && c.status != 405;
            EXPECT_EQ(a.head.find("Connection: close") != std::string::npos, closes) << a.head;
            continue;
        }
        const SeenFault f = faultOf(a.body);
        EXPECT_EQ(f.className, c.className);
        EXPECT_EQ(f.message, c.body);
        EXPECT_EQ(f.names, c.names);
        // Names and identifier go together. A message of kind 4 carries both, yet it is refused as
        // "Not a request" with no names and the zero identifier; trailing bytes are noticed later,
        // when both are known, and both are returned.
        EXPECT_EQ(f.clientId, c.names == noNames ? zeros : "{11111111-2222-3333-4444-555555555555}")
            << "the request's client identifier, when its names were read";
        // The row tells its fault in one of three ways: by class when that is not RemoteError, as
        // "| `UnknownOperation` |", and otherwise by whether the fault carries the request's
        // names.
        const std::string fault = c.className != "RemoteError" ? "| `" + c.className + "` |"
                                  : c.names == noNames       ? "| no names |"
                                                             : "| the request's names |";
        EXPECT_NE(row.find(fault), std::string::npos) << row;
    }

    // A SOAP request that cannot be read gets the same fault as SOAP.
    const RawAnswer soap = exchangeRaw(
        server.port(), "POST /SOAP HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml; charset=utf-8\r\n"
                       "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(soap.status, 500);
    const std::vector<uint8_t> xml = openedReply(soap.body);
    const std::string text(xml.begin(), xml.end());
    EXPECT_NE(text.find("<ClientID>" + zeros + "</ClientID>"), std::string::npos) << text;
    EXPECT_NE(text.find("<faultstring>Message is not enveloped</faultstring><detail><ExceptionClass>RemoteError"),
              std::string::npos)
        << text;

    // A request sealed as a stream (envelope format version 3) is taken too.
    const auto sealer = ServerClient::envelope()->sealStream();
    std::vector<uint8_t> stream;
    // The whole message goes in as one segment that is not the last, and an empty segment then
    // ends the stream; both are appended to the same buffer.
    sealer->segment(good, false, stream);
    sealer->segment({}, true, stream);
    // The 200 also shows that `good` is valid as it stands, so the cases made from it were refused
    // for what was altered in them.
    EXPECT_EQ(exchangeRaw(server.port(), postOf(std::string(stream.begin(), stream.end()))).status, 200);
}

// At max-connections a further client connects but hears nothing until a
// connection closes; then it is served.
TEST(ProtocolAnswers, AConnectionPastTheLimitWaitsUnansweredUntilOneCloses)
{
    // All connections come from this one machine, so the per-address limit is set as well: it must
    // not be what holds back the third connection.
    ServerProcess server(SERVER_EXECUTABLE, {{"max-connections", "2"}, {"max-connections-per-address", "0"}});
    const int held[] = {loopback::connectFrom(server.port()), loopback::connectFrom(server.port())};
    // Each answered once, so both are taken before the next one comes.
    timeval limit{5, 0};
    for (const int fd : held) {
        ASSERT_GE(fd, 0);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ASSERT_TRUE(loopback::sendAll(fd, "GET /BIN HTTP/1.1\r\nHost: h\r\n\r\n"));
        std::string answer;
        char buffer[512];
        // Reading up to the end of the 404's body makes sure the server has taken this connection
        // and finished with the request. The connection stays open and keeps its place.
        while (answer.find("Not Found\n") == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0);
            answer.append(buffer, size_t(n));
        }
    }
    // The system completes a TCP connect and buffers the first bytes while the connection still
    // waits to be accepted, so connecting and sending succeed even though the server has not taken
    // it.
    const int waiting = loopback::connectFrom(server.port());
    ASSERT_GE(waiting, 0) << "the connect itself succeeds";
    ASSERT_TRUE(loopback::sendAll(waiting, "GET /BIN HTTP/1.1\r\nHost: h\r\n\r\n"));
    pollfd p{waiting, POLLIN, 0};
    // A result of 0 means that nothing happened for 700 ms. A connection closed by the server
    // would also wake poll, so this checks that the client is kept waiting and not turned away.
    EXPECT_EQ(poll(&p, 1, 700), 0) << "answered past the limit";
    ::close(held[0]);
    char answer[12] = {};
    setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The request sent earlier is now answered without being sent again. MSG_WAITALL waits for all
    // 12 bytes, the length of "HTTP/1.1 404"; the array has no room for a terminator, so the
    // string is built with its size.
    EXPECT_EQ(recv(waiting, answer, sizeof answer, MSG_WAITALL), ssize_t(sizeof answer));
    EXPECT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 404");
    ::close(held[1]);
    ::close(waiting);
}

// What the document answers of ReLogin on a live session and of the
// import's field lists, where a second client would otherwise guess.
TEST_F(ProtocolTest, ReLoginOnALiveSessionAndImportFieldListsAreAsDocumented)
{
    CatalogueSession editor = editorOf(*server);
    // The user service shares the editor's message and channel, so its calls and the product calls
    // go through the same client.
    auto users = CozrUserServices::Create(editor.client.message, editor.client.channel);
    EXPECT_TRUE(users->ReLogin(editor.session, "editor", ServerProcess::EditorPassword));
    // A session that is no GUID gives false and not an exception. The GetSizeTypes call below then
    // shows that neither this nor the successful ReLogin ended the session.
    EXPECT_FALSE(users->ReLogin("not a guid", "editor", ServerProcess::EditorPassword));
    std::unique_ptr<zrSizeTypeArray> sizes;
    EXPECT_NO_THROW(editor.products()->GetSizeTypes(editor.session, sizes)) << "the same session goes on";

    // Field names are matched by exact letters, products are counted from 1 in the message, and
    // blanks and empty entries between commas are passed over. Manufacturer 999 gets the same
    // class and wording as the existing 1, so the answer does not tell whether a manufacturer
    // exists.
    const struct {
        const char* why;
        int manufacturer;
        std::string fields;
        std::string className; // of the fault; empty: none
        std::string message;
    } cases[] = {
        {"a field name in other letters", 0, "PartNumber,description", "RemoteError",
         "Product 1 of the list names the field \"description\", which an import cannot set"},
        {"another manufacturer's products", 1, "Description", "zrInsufficientPrivileges",
         "No access to the data of manufacturer 1"},
        {"a manufacturer that does not exist", 999, "Description", "zrInsufficientPrivileges",
         "No access to the data of manufacturer 999"},
        {"blanks around names and empty entries", 0, " UpdateOnly , ,Description ", "", ""},
    };
    for (const auto& c : cases) {
        auto rows = std::make_unique<zrProduct13Array>();
        zrProduct13* row = rows->AddNew();
        row->setPartNumber("NO-SUCH-PART-7");
        row->setManufacturerID(c.manufacturer);
        row->setDescription("imported");
        zrStringArray fields;
        fields.Add(c.fields);
        // Starting from -1 shows that the call itself set the count when 0 is expected below.
        int added = -1;
        std::string className, message;
        try {
            editor.products()->AddUpdateProductsByPart5(editor.session, &fields, rows, added);
        } catch (const zrInsufficientPrivileges& e) {
            className = "zrInsufficientPrivileges";
            message = e.what();
        } catch (const remoting::UnregisteredServerError& e) {
            className = e.serverClassName();
            message = e.what();
        }
        EXPECT_EQ(className, c.className) << c.why;
        EXPECT_EQ(message, c.message.empty() ? "" : "An exception was raised on the server: " + c.message) << c.why;
        if (c.className.empty()) {
            EXPECT_EQ(added, 0) << c.why;
            // The call takes the array by its owning pointer and may hand back none, which counts
            // as no rows.
            EXPECT_EQ(rows ? rows->Count() : 0, 0) << c.why << ": an element that may only update adds nothing";
        }
        // A separate lookup checks the stored data after every case, refused or accepted, so a row
        // added despite an error would be found, and no case leaves a product behind for the next.
        std::unique_ptr<zrProduct5Array> found;
        editor.products()->GetProductsByPartNumber2(editor.session, "NO-SUCH-PART-7", found);
        EXPECT_EQ(found ? found->Count() : 0, 0) << c.why;
    }
}

// The data-table operations' parameters as the document writes them are
// those of the contract, for both services that carry them.
TEST(ProtocolAnswers, TheDataTableOperationsTakeTheParametersTheDocumentGives)
{
    const std::vector<std::string> shown = protocol_document::block("**The operations that carry them.**");
    for (const char* serviceName : {"zrProductDAServices", "zrDocumentDAServices"}) {
        // The lines are gathered in the order of the walk, the service's own operations before
        // those of its bases, and compared as a list, so the document must give them in that order
        // and no others.
        std::vector<std::string> declared;
        for (const remoting::ServiceInfo* service : contracts::services()) {
            // One side must be a string_view: comparing two plain char pointers would compare
            // addresses, not text.
            if (service->name != std::string_view(serviceName))
                continue;
            for (const remoting::ServiceInfo* level = service; level; level = level->base)
                for (const remoting::OperationInfo& op : level->operations) {
                    if (!op.name || (op.name != std::string_view("GetData") && op.name != std::string_view("UpdateData")))
                        continue;
                    std::string line = std::string(op.name) + "(";
                    for (size_t i = 0; i < op.params.size(); ++i) {
                        const remoting::ParamInfo& p = op.params[i];
                        // Indexed by the number of the Direction value, so these words must stay
                        // in the order of that enumeration.
                        static const char* const directions[] = {"in", "out", "var"};
                        // Gives "in SessionId: string" for a string input of that name, with "; "
                        // put before every parameter but the first.
                        line += (i ? "; " : "") + std::string(directions[int(p.direction)]) + " " + p.name + ": " +
                                p.typeName;
                    }
                    line += ")";
                    // An operation without a result ends at its closing bracket, with no arrow.
                    if (op.result)
                        line += std::string(" -> ") + op.result->typeName;
                    declared.push_back(line);
                }
        }
        // Both services are held to the same block of the document, so a parameter changed in one
        // contract alone fails here.
        EXPECT_EQ(declared, shown) << serviceName;
    }
}
