#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class zrUpdatesRequest;

namespace session {
class RemoteContext;
}

// An update answer the client cannot work with.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the update service offers.
struct TUpdateOffer {
    QString VersionText; // "major.minor.release"
    QString DownloadUrl; // as the server sent it; often relative to the server
    QString WhatsNew;    // HTML; may be empty
};

struct TProgramVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

// Asks the update service whether a newer version is on offer: the request
// carries the application identifier and the running program's major,
// minor and release numbers (the build stays 0), and goes through the
// session's channel, message and session id like every remote call.
class TUpdateClient {
public:
    using ApplicationIdSource = std::function<std::string()>;
    using VersionSource = std::function<TProgramVersion()>;

    // `version` defaults to the running program's file version.
    TUpdateClient(session::RemoteContext& remote, ApplicationIdSource applicationId, VersionSource version = {});

    static TProgramVersion RunningVersion();

    std::unique_ptr<zrUpdatesRequest> BuildRequest() const;
    // Sends the request. True with `offer` filled when an update exists.
    // Remote errors pass to the caller; an update announced without its
    // description raises UpdateError.
    bool Submit(zrUpdatesRequest& request, TUpdateOffer& offer);
    bool CheckForUpdates(TUpdateOffer& offer);

private:
    session::RemoteContext& remote_;
    ApplicationIdSource applicationId_;
    VersionSource version_;
};
