#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The stored form of a login password:
//   pbkdf2-sha256$100000$SALT$KEY
// SALT being 16 fresh random bytes and KEY the 32-byte PBKDF2-HMAC-SHA256 of
// the password and the salt over 100000 iterations, both in lower-case hex.
// Every stored password has this form: a change of any part locks out every
// user whose hash was made before it.
namespace secrets {

// The stored form of PASSWORD under a fresh salt. Raises Error.
std::string hashPassword(std::string_view password);

// Whether PASSWORD is the one STORED was made of, the keys compared in
// constant time. False for a text not of the stored form, after the same
// work as for any other: the time taken does not tell a damaged hash.
// Raises Error.
bool verifyPassword(std::string_view password, std::string_view stored);

// Passwords hashed or checked since the program started, and the rounds of
// key derivation they took: what the cost of logins is counted in.
struct PasswordWork {
    uint64_t derivations = 0, rounds = 0;
};
PasswordWork passwordWork();

} // namespace secrets
