// The low-level digest calls let PBKDF2's rounds copy digest states on the stack: the generic
// interface allocates on every round, which under a sanitiser's allocator made one sign-in take
// seconds. The result is the same PBKDF2-HMAC-SHA256.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "testkit/api/internal/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

namespace testkit {

namespace {

constexpr int kPasswordRounds = 100000;
constexpr size_t kHashSize = 32;

}  // namespace

std::string new_password_salt() {
  std::string salt(kPasswordSaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) !=
      1) {
    return "";
  }
  return salt;
}

std::string password_hash_rounds(const std::string& password, const std::string& salt,
                                 int rounds) {
  // HMAC-SHA256 keyed with the password: the inner and outer states after their padded keys.
  unsigned char key[SHA256_CBLOCK] = {};
  if (password.size() > SHA256_CBLOCK) {
    SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
  } else {
    std::memcpy(key, password.data(), password.size());
  }
  unsigned char pad[SHA256_CBLOCK];
  SHA256_CTX inner, outer;
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = key[i] ^ 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad, sizeof pad);
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = key[i] ^ 0x5c;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad, sizeof pad);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);
  auto hmac = [&](const unsigned char* data, size_t size, const unsigned char* more,
                  size_t more_size, unsigned char* out) {
    SHA256_CTX c = inner;
    SHA256_Update(&c, data, size);
    if (more_size != 0) SHA256_Update(&c, more, more_size);
    SHA256_Final(out, &c);
    c = outer;
    SHA256_Update(&c, out, SHA256_DIGEST_LENGTH);
    SHA256_Final(out, &c);
    OPENSSL_cleanse(&c, sizeof c);
  };
  // One block: the hash is exactly one digest long.
  static_assert(kHashSize == SHA256_DIGEST_LENGTH);
  const unsigned char block_index[4] = {0, 0, 0, 1};
  unsigned char u[SHA256_DIGEST_LENGTH];
  unsigned char t[SHA256_DIGEST_LENGTH];
  hmac(reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), block_index,
       sizeof block_index, u);
  std::memcpy(t, u, sizeof t);
  for (int round = 1; round < rounds; ++round) {
    hmac(u, sizeof u, nullptr, 0, u);
    for (size_t i = 0; i < sizeof t; ++i) t[i] ^= u[i];
  }
  std::string out(reinterpret_cast<const char*>(t), sizeof t);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(t, sizeof t);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  return out;
}

std::string password_hash(const std::string& password, const std::string& salt) {
  return password_hash_rounds(password, salt, kPasswordRounds);
}

bool password_matches(const std::string& password, const std::string& salt,
                      const std::string& hash) {
  const std::string tried =
      password_hash(password, salt.empty() ? std::string(kPasswordSaltSize, 'x') : salt);
  return !salt.empty() && !hash.empty() && tried.size() == hash.size() &&
         CRYPTO_memcmp(tried.data(), hash.data(), hash.size()) == 0;
}

}  // namespace testkit
