#pragma once

#include <cstdint>
#include <string>

namespace server {

// Checks a password against a user's stored hash (secrets/PasswordHash.h),
// or, for a user that does not exist (stored is null), spends the same work
// and answers false: the time taken does not tell which names exist. A
// damaged stored hash passes no password.
bool checkPassword(const std::string& password, const std::string* stored);
// Passwords hashed or checked since the program started, and the rounds of
// key derivation they took.
struct PasswordWork {
    uint64_t derivations = 0, rounds = 0;
};
PasswordWork passwordWork();

} // namespace server
