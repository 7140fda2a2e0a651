// What docs/protocol.md promises a second client, checked against the real
// server over HTTP: the list of operations it answers, and the refusal of
// whole messages with bytes that no value accounts for.
#include "ServerClient.h"

#include "contracts.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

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
    std::ifstream in(PROTOCOL_DOCUMENT);
    std::string line, interfaceName, library;
    bool inList = false;
    std::map<std::string, std::string> out;
    const std::regex heading(R"re(^### (\w+) \(library "(\w+)"\)$)re");
    const std::regex name(R"(`(\w+)`)");
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0)
            inList = line == "## Operations this server answers";
        std::smatch m;
        if (!inList)
            continue;
        if (std::regex_match(line, m, heading)) {
            interfaceName = m[1];
            library = m[2];
        } else if (line.rfind("| `", 0) == 0 && !interfaceName.empty()) {
            // The first cell names one operation or several.
            const std::string cell = line.substr(1, line.find(" |", 1));
            for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it)
                out[interfaceName + "." + (*it)[1].str()] = library;
        }
    }
    return out;
}

struct Answer {
    bool unanswered = false; // the server does not answer the operation
    std::string error;
};

// Sends a request with no values and answers the error, if any.
Answer call(httplib::Client& http, const std::string& library, const std::string& interfaceName,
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
        message.processReply(std::vector<uint8_t>(res->body.begin(), res->body.end()));
    } catch (const remoting::UnknownOperationError& e) {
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
    ASSERT_GT(documented.size(), 40u) << "the list was not found in " << PROTOCOL_DOCUMENT;

    httplib::Client http("127.0.0.1", server->port());
    std::map<std::string, std::string> served;
    size_t asked = 0;
    for (const remoting::ServiceInfo* service : contracts::services()) {
        for (const remoting::ServiceInfo* level = service; level; level = level->base) {
            for (const remoting::OperationInfo& op : level->operations) {
                if (!op.name)
                    continue;
                ++asked;
                const std::string name = std::string(service->name) + "." + op.name;
                const Answer answer = call(http, level->library, service->name, op.name);
                // Told by the fault's class; the words stay those older clients know.
                EXPECT_EQ(answer.unanswered, answer.error.find("is not supported by this server") != std::string::npos)
                    << name << ": " << answer.error;
                if (!answer.unanswered)
                    served[name] = level->library;
            }
        }
    }
    EXPECT_GT(asked, 600u);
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

TEST_F(ProtocolTest, StrayBytesAndTheReservedByteAreRefused)
{
    ServerClient client(*server);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());

    remoting::BinaryMessage plain; // what the envelope seals, before sealing
    plain.setClientId(session);
    plain.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetSizeTypes");
    const remoting::ParamInfo sessionParam{"SessionId", remoting::Direction::In, remoting::Kind::String, "string",
                                           nullptr, nullptr};
    plain.writeValue(sessionParam, &session);
    plain.finalize();
    const std::vector<uint8_t> request = plain.data();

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
        const std::vector<uint8_t> sealed = ServerClient::envelope()->seal(bytes);
        auto res = http.Post("/BIN", std::string(sealed.begin(), sealed.end()), "application/octet-stream");
        ASSERT_TRUE(res) << c.why;
        EXPECT_EQ(res->status, c.error.empty() ? 200 : 500) << c.why;
        remoting::BinaryMessage reader;
        reader.addEnvelope(ServerClient::envelope());
        reader.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetSizeTypes");
        std::string error;
        try {
            reader.processReply(std::vector<uint8_t>(res->body.begin(), res->body.end()));
        } catch (const remoting::UnregisteredServerError& e) {
            error = e.what();
            EXPECT_EQ(e.serverClassName(), "RemoteError") << c.why;
        }
        EXPECT_EQ(error, c.error) << c.why;
    }
}
