#include "testkit/api/internal/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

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

std::string password_hash(const std::string& password, const std::string& salt) {
  std::string out(kHashSize, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kPasswordRounds, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return "";
  }
  return out;
}

bool password_matches(const std::string& password, const std::string& salt,
                      const std::string& hash) {
  const std::string tried =
      password_hash(password, salt.empty() ? std::string(kPasswordSaltSize, 'x') : salt);
  return !salt.empty() && !hash.empty() && tried.size() == hash.size() &&
         CRYPTO_memcmp(tried.data(), hash.data(), hash.size()) == 0;
}

}  // namespace testkit
