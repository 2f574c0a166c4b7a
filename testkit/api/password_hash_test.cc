// The sign-in hashes are PBKDF2-HMAC-SHA256: published vectors, and the library's own PBKDF2 for
// passwords around the HMAC block size and with a NUL inside.
#include "testkit/api/internal/password_hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace testkit {
namespace {

// Reading each char as unsigned keeps bytes from 0x80 up from becoming negative indexes. The byte
// 0xac gives index 10, then 12, so "ac", in the lower case of the published vectors.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Derives the expected 32 raw bytes with OpenSSL. The explicit lengths let a password with a NUL
// inside go in whole, and a failed derivation is reported as a test failure by the EXPECT_EQ.
std::string Reference(const std::string& password, const std::string& salt, int rounds) {
  std::string out(32, '\0');
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()),
                              static_cast<int>(salt.size()), rounds, EVP_sha256(), 32,
                              reinterpret_cast<unsigned char*>(out.data())),
            1);
  return out;
}

TEST(PasswordHash, IsPbkdf2HmacSha256) {
  // Published vectors (first 32 bytes of their output).
  EXPECT_EQ(Hex(password_hash_rounds("passwd", "salt", 1)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  EXPECT_EQ(Hex(password_hash_rounds("Password", "NaCl", 80000)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
  // SHA-256 works on 64-byte blocks, and HMAC first hashes a key longer than one block, so 63, 64
  // and 65 cover both sides of that switch. The length 10 keeps the bytes after the NUL, which a
  // plain literal would lose.
  const std::string passwords[] = {"",
                                   "quiet-river-1",
                                   std::string(63, 'a'),
                                   std::string(64, 'b'),
                                   std::string(65, 'c'),
                                   std::string(300, 'd'),
                                   std::string("nul\0inside", 10)};
  for (const std::string& p : passwords) {
    // The length tells which password failed, since the loop's expectations otherwise look alike.
    SCOPED_TRACE(p.size());
    EXPECT_EQ(password_hash_rounds(p, "0123456789abcdef", 7), Reference(p, "0123456789abcdef", 7));
  }
  // Pins the round count that password_hash uses by itself at 100000.
  EXPECT_EQ(password_hash("quiet-river-1", "0123456789abcdef"),
            Reference("quiet-river-1", "0123456789abcdef", 100000));
}

TEST(PasswordHash, MatchesOnlyItsPasswordAndSalt) {
  const std::string salt = new_password_salt();
  ASSERT_EQ(salt.size(), kPasswordSaltSize);
  // Two salts in a row must differ, or equal passwords would share a hash.
  EXPECT_NE(new_password_salt(), salt);
  const std::string hash = password_hash("desert-lamp-22", salt);
  EXPECT_TRUE(password_matches("desert-lamp-22", salt, hash));
  EXPECT_FALSE(password_matches("desert-lamp-23", salt, hash));
  EXPECT_FALSE(password_matches("desert-lamp-22", new_password_salt(), hash));
  EXPECT_FALSE(password_matches("desert-lamp-22", "", hash));
  EXPECT_FALSE(password_matches("desert-lamp-22", salt, ""));
}

}  // namespace
}  // namespace testkit
