#pragma once

#include "Database.h"

#include <string>

namespace server {

// The logged-in user a call runs for.
struct Session {
    std::string id;
    int userId = 0;
    std::string userName;
    int companyId = 0;
    int manufacturerId = 0;
    bool canEdit = false;

    // Company 1 is the catalogue's owner: its users see every manufacturer.
    bool seesAllManufacturers() const { return companyId == 1; }
};

// Sessions: created at login, checked on every other call. Creating one
// also removes those that expired more than a timeout ago (until then an
// expired session can still be revived by a re-login).
std::string createSession(Database& db, int userId, int timeoutMinutes);
// The session of that id (braces and letter case aside), unless it does not
// exist, was ended or was last used more than the timeout ago; keeps it
// alive.
Session checkSession(Database& db, const std::string& sessionId, int timeoutMinutes);
// Ends one session at once; every session.
void endSession(Database& db, const std::string& sessionId);
void endAllSessions(Database& db);

} // namespace server
