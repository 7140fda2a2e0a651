#pragma once

#include <string>

namespace session {
class IDeviceTokens;
class TzrSessionManager;
} // namespace session

// What the login needs of the remote session: an interface, so that the
// decisions can be driven by a test without a server.
class ILoginSession {
public:
    virtual ~ILoginSession() = default;

    virtual bool LoggedIn() const = 0;
    // The edit right of the user logged in last.
    virtual bool CanEdit() const = 0;
    // The credentials of the user logged in last (empty while logged out).
    virtual std::string Username() const = 0;
    virtual std::string Password() const = 0;
    // Raises on a refusal ("Invalid login for user " + user name) and on
    // any error of the call; a refusal changes nothing.
    virtual void Login(const std::string& applicationId, const std::string& userName, const std::string& password) = 0;
    // Raises on any error of the call.
    virtual void Logout() = 0;
    // Drops the session here, whatever the server knows of it: what a
    // log-off that did not get through leaves, when nobody may stay logged in.
    virtual void Forget() = 0;
    // The server refused to revive a lost session: the user must be asked,
    // not logged in again with what was just refused.
    virtual bool SessionLost() const { return false; }
    // Whose session that was.
    virtual std::string LostUser() const { return {}; }
    // Where logins keep their device tokens; null: nowhere.
    virtual void UseDeviceTokens(session::IDeviceTokens*) {}
};

// The program's session manager as the login sees it.
class TSessionLogin : public ILoginSession {
public:
    explicit TSessionLogin(session::TzrSessionManager& manager) : manager_(manager) {}

    bool LoggedIn() const override;
    bool CanEdit() const override;
    std::string Username() const override;
    std::string Password() const override;
    void Login(const std::string& applicationId, const std::string& userName, const std::string& password) override;
    void Logout() override;
    void Forget() override;
    bool SessionLost() const override;
    std::string LostUser() const override;
    void UseDeviceTokens(session::IDeviceTokens* tokens) override;

    session::TzrSessionManager& Manager() const { return manager_; }

private:
    session::TzrSessionManager& manager_;
};
