/*
 * Forwards each login call unchanged to the session manager held by reference, which must outlive
 * this adapter; errors the manager raises pass straight through to the login code.
 */
#include "LoginSession.h"

#include "session/TzrSessionManager.h"

#include "zrUsers_Intf.h"

bool TSessionLogin::LoggedIn() const
{
    return manager_.LoggedIn();
}

bool TSessionLogin::CanEdit() const
{
    // Taken from the stored login result, so callers ask only after Login has returned.
    return manager_.LoginResult().CanEdit();
}

std::string TSessionLogin::Username() const
{
    return manager_.Username();
}

std::string TSessionLogin::Password() const
{
    return manager_.Password();
}

void TSessionLogin::Login(const std::string& applicationId, const std::string& userName, const std::string& password)
{
    manager_.Login(applicationId, userName, password);
}

void TSessionLogin::Logout()
{
    manager_.Logout();
}

void TSessionLogin::Forget()
{
    manager_.Reset();
}

bool TSessionLogin::SessionLost() const
{
    return manager_.SessionLost();
}

std::string TSessionLogin::LostUser() const
{
    return manager_.LostUser();
}

void TSessionLogin::UseDeviceTokens(session::IDeviceTokens* tokens)
{
    // TLoginLogic passes its own member here and null from its destructor, so the manager must
    // still exist then.
    manager_.UseDeviceTokens(tokens);
}
