// Salted password hashes of the API server's sign-ins: PBKDF2-HMAC-SHA256 over a random salt,
// compared in constant time. Shared by the member store and the account routes.
#pragma once

#include <string>

namespace testkit {

inline constexpr size_t kPasswordSaltSize = 16;

// 16 random bytes; "" when the system's generator fails.
std::string new_password_salt();
// The 32-byte hash of the password with the salt.
std::string password_hash(const std::string& password, const std::string& salt);
// PBKDF2-HMAC-SHA256 of one 32-byte block with `rounds` rounds (password_hash's, apart from
// the rounds).
std::string password_hash_rounds(const std::string& password, const std::string& salt,
                                 int rounds);
// Whether the password hashes to `hash` with `salt`. An empty salt or hash still costs one
// hash (with a fixed salt), so that an unknown account answers as slowly as a wrong password.
bool password_matches(const std::string& password, const std::string& salt,
                      const std::string& hash);

}  // namespace testkit
