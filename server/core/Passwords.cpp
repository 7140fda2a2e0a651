#include "Passwords.h"

#include "secrets/PasswordHash.h"
#include "secrets/Secrets.h"

#include <vector>

namespace server {

namespace {

std::string hexText(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

} // namespace

PasswordWork passwordWork()
{
    const secrets::PasswordWork work = secrets::passwordWork();
    return {work.derivations, work.rounds};
}

bool checkPassword(const std::string& password, const std::string* stored)
{
    // A hash of a random password, made once, stands in for a missing user.
    static const std::string standIn = [] {
        std::vector<uint8_t> random(16);
        secrets::randomBytes(random);
        return secrets::hashPassword(hexText(random.data(), random.size()));
    }();
    // Verification runs before `stored` decides the answer; returning early for null would skip
    // its work and reveal the missing user by time.
    const bool matches = secrets::verifyPassword(password, stored ? *stored : standIn);
    return stored && matches;
}

} // namespace server
