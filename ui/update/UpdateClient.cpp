/*
 * Turns the program's version and application identifier into a request, sends it over the shared
 * remote context and translates the answer into a TUpdateOffer. CheckForUpdates runs the two
 * steps, BuildRequest and then Submit. Submit may still complete the request, as the identifier
 * can be empty when it is built.
 */
#include "UpdateClient.h"

#include "UpdateLogic.h"
#include "util/WireText.h"

#include "session/RemoteContext.h"
#include "util/SystemFuncs.h"

#include "zrUpdates_Intf.h"

// An empty version source is replaced by RunningVersion, so version_ can be called untested. The
// identifier source may stay empty and is tested at each use.
TUpdateClient::TUpdateClient(session::RemoteContext& remote, ApplicationIdSource applicationId, VersionSource version)
    : remote_(remote), applicationId_(std::move(applicationId)),
      version_(version ? std::move(version) : VersionSource(&TUpdateClient::RunningVersion))
{
}

TProgramVersion TUpdateClient::RunningVersion()
{
    TProgramVersion v;
    GetFileVersionNumbers(GetAppFileName(), v.Major, v.Minor, v.Release, v.Build);
    return v;
}

std::unique_ptr<zrUpdatesRequest> TUpdateClient::BuildRequest() const
{
    auto request = std::make_unique<zrUpdatesRequest>();
    request->setApplicationId(applicationId_ ? applicationId_() : std::string());
    const TProgramVersion v = version_();
    request->Version()->setMajor(v.Major);
    request->Version()->setMinor(v.Minor);
    request->Version()->setRelease(v.Release);
    // The build is not asked about: every build of a release is that release.
    request->Version()->setBuild(0);
    return request;
}

bool TUpdateClient::Submit(zrUpdatesRequest& request, TUpdateOffer& offer)
{
    std::unique_ptr<zrUpdatesResponse> response;
    bool available = false;
    {
        // The bracket lasts for this block only, so it has ended before the answer is examined.
        session::WaitBracket wait(remote_);
        std::unique_ptr<IzrUpdateServices> service = CozrUpdateServices::Create(remote_.message(), remote_.channel());
        // Fetched before the identifier is looked at again: a request built with an empty one is
        // filled in below, while one already set is left alone.
        const std::string sessionId = remote_.sessionId();
        // The identifier is known for certain once the session exists.
        if (request.ApplicationId().empty() && applicationId_)
            request.setApplicationId(applicationId_());
        available = service->CheckForUpdates(sessionId, &request, response);
    }
    if (!available)
        return false;
    // Checked before the offer is touched, so the caller's offer is unchanged both here and when
    // there is no update.
    if (!response)
        throw UpdateError("The update server announced an update but did not describe it.");
    offer.VersionText = updates::VersionText(response->Version());
    offer.DownloadUrl = fromWire(response->DownloadUrl());
    offer.WhatsNew = fromWire(response->WhatsNew());
    return true;
}

bool TUpdateClient::CheckForUpdates(TUpdateOffer& offer)
{
    // The request is owned here and outlives the call; Submit only borrows it.
    const std::unique_ptr<zrUpdatesRequest> request = BuildRequest();
    return Submit(*request, offer);
}
