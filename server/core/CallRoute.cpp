#include "CallRoute.h"

#include "RecordValues.h"
#include "Server.h"
#include "TestHookRouter.h"

#include "remoting/Envelope.h"
#include "remoting/Message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <new>
#include <utility>

namespace server {

namespace {

bool endsWithBin(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return tail == "/BIN";
}

// The editor picks its message by the end of its location, where a query or
// a fragment the path does not show may stand; the content type it sends
// says which one it picked.
server::MessageFormat messageFormat(const server::http::Request& req)
{
    if (const std::string* type = req.header("content-type")) {
        std::string media = type->substr(0, type->find(';'));
        media.erase(media.find_last_not_of(" \t") + 1);
        media.erase(0, media.find_first_not_of(" \t"));
        for (char& c : media)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (media == "text/xml")
            return server::MessageFormat::Soap;
        if (media == "application/octet-stream")
            return server::MessageFormat::Binary;
    }
    return endsWithBin(req.path) ? server::MessageFormat::Binary : server::MessageFormat::Soap;
}

// An update package from the configured folder, by plain file name only:
// a regular file standing in the folder itself.
server::http::Response updatePackage(const server::ServerConfig& config, const std::string& name)
{
    server::http::Response missing{404, "text/plain", "Not Found\n"};
    if (config.updatesDirectory.empty() || !server::plainFileName(name))
        return missing;
    const std::string path = (std::filesystem::path(config.updatesDirectory) / name).string();
    // A symbolic link placed in the folder could point anywhere, and opening
    // a pipe would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return missing;
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return missing;
    }
    server::http::Response found{200, "application/octet-stream", {}};
    found.fileFd = fd;
    found.fileSize = uint64_t(info.st_size);
    return found;
}

} // namespace

CallRoute::CallRoute(Server& app, TestHookRouter* testHooks)
    : app_(app), testHooks_(testHooks), marker_(app.envelopeMarker())
{
}

// Every call comes sealed: a body that cannot be the start of this
// server's envelope is refused before the rest of it is read.
http::Screen CallRoute::screen(const http::Request& head, std::string_view first) const
{
    using server::http::Screen;
    if (marker_.empty() || head.method != "POST" || (testHooks_ && head.path.rfind("/_test/", 0) == 0))
        return Screen::Accept;
    const auto* bytes = reinterpret_cast<const uint8_t*>(first.data());
    switch (remoting::envelopeStart({bytes, first.size()}, marker_)) {
    case remoting::EnvelopeStart::Partial: return Screen::More;
    case remoting::EnvelopeStart::Whole: return Screen::Accept;
    case remoting::EnvelopeStart::Wrong: break;
    }
    return Screen::Refuse;
}

http::Response CallRoute::answer(http::Request& req)
{
    using server::http::Response;
    if (req.method == "GET" && req.path.rfind("/updates/", 0) == 0)
        return updatePackage(app_.config(), req.path.substr(9));
    if (testHooks_ && req.path.rfind("/_test/", 0) == 0)
        return testHooks_->answer(req);
    if (req.method == "GET")
        return Response{404, "text/plain", "Not Found\n"};
    if (req.method != "POST")
        return Response{405, "text/plain", "Method Not Allowed\n"};
    // Every other path carries a call.
    return call(req);
}

http::Response CallRoute::call(http::Request& req)
{
    using server::http::Response;
    server::MessageFormat format = server::MessageFormat::Binary;
    server::Reply reply;
    try {
        format = messageFormat(req);
        const auto* data = reinterpret_cast<const uint8_t*>(req.body.data());
        // The sealed body goes as soon as it is opened: what is read from
        // it, a few times its size, need not sit beside it.
        reply = app_.handle({data, req.body.size()}, format, req.peer, true, [&req] { req.dropBody(); });
    } catch (const std::bad_alloc&) {
        // Not even a fault could be made: an answer that needs no
        // memory, rather than an error page that would need some.
        req.dropBody();
        return Response{503, "text/plain", {}};
    }
    req.dropBody();
    Response response{reply.fault ? 500 : 200,
                      format == server::MessageFormat::Binary ? "application/octet-stream"
                                                              : "text/xml; charset=utf-8",
                      std::string(reply.data.begin(), reply.data.end())};
    if (reply.unsent)
        response.stream = [message = reply.unsent](const Response::Chunk* chunk, std::string& body) {
            if (chunk && message->finalizeStreamed([&](std::span<const uint8_t> piece) {
                    (*chunk)({reinterpret_cast<const char*>(piece.data()), piece.size()});
                }))
                return true;
            if (!chunk)
                message->finalize();
            body.assign(message->data().begin(), message->data().end());
            return false;
        };
    return response;
}

} // namespace server
