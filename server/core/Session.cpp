#include "Session.h"

#include "remoting/Errors.h"
#include "remoting/Message.h"

#include <ctime>
#include <iostream>

namespace server {

namespace {

// Session ids arrive with or without braces, in either letter case.
std::string normalizedSessionId(const std::string& text)
{
    try {
        return remoting::formatGuid(remoting::parseGuid(text));
    } catch (const remoting::RemoteError&) {
        throw remoting::SessionNotFoundError("Session is invalid or has expired");
    }
}

} // namespace

std::string createSession(Database& db, int userId, int timeoutMinutes)
{
    const std::string id = remoting::newGuid();
    const int64_t now = int64_t(std::time(nullptr));
    db.prepare("DELETE FROM sessions WHERE last_used < ?").bind(1, now - 2 * int64_t(timeoutMinutes) * 60).run();
    db.prepare("INSERT INTO sessions(id, user_id, created, last_used) VALUES (?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, userId)
        .bind(3, now)
        .bind(4, now)
        .run();
    return id;
}

Session checkSession(Database& db, const std::string& sessionId, int timeoutMinutes)
{
    const int64_t now = int64_t(std::time(nullptr));
    auto q = db.prepare("SELECT s.user_id, s.last_used, s.ended, u.username, u.company_id, u.can_edit, "
                        "c.manufacturer_id FROM sessions s JOIN users u ON u.id = s.user_id "
                        "JOIN companies c ON c.id = u.company_id WHERE s.id = ?");
    const std::string id = normalizedSessionId(sessionId);
    q.bind(1, id);
    if (!q.step() || q.boolean(2) || now - q.integer(1) > int64_t(timeoutMinutes) * 60)
        throw remoting::SessionNotFoundError("Session is invalid or has expired");
    Session s;
    s.id = id;
    s.userId = q.int32(0);
    s.userName = q.text(3);
    s.companyId = q.int32(4);
    s.canEdit = q.boolean(5);
    s.manufacturerId = q.int32(6);
    // The time of use is written at most once a minute: a call that only
    // reads does not have to wait for the writer.
    constexpr int64_t TouchSeconds = 60;
    if (now - q.integer(1) >= TouchSeconds) {
        q.reset();
        try {
            db.prepare("UPDATE sessions SET last_used = ? WHERE id = ? AND last_used < ?")
                .bind(1, now)
                .bind(2, s.id)
                .bind(3, now)
                .run();
        } catch (const StorageError& e) {
            // A full disk must not stop reading too; the session then only
            // ends as if it had last been used before.
            std::cerr << "server: session not kept alive: " << e.what() << std::endl;
        }
    }
    return s;
}

void endSession(Database& db, const std::string& sessionId)
{
    db.prepare("UPDATE sessions SET ended = 1 WHERE id = ?").bind(1, sessionId).run();
}

void endAllSessions(Database& db)
{
    db.prepare("DELETE FROM sessions").run();
}

} // namespace server
