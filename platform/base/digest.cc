#include "platform/base/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cassert>

namespace base {
namespace {

// OpenSSL frees its tables from an exit handler, and a worker thread that still hashes a cache
// key while the process exits would then find no digest. Asked before any other initialisation
// (the constructor runs ahead of ordinary static constructors), OpenSSL keeps them to the end.
__attribute__((constructor(101))) void keep_openssl_until_exit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

template <size_t N>
std::array<uint8_t, N> evp_digest(const EVP_MD* md, std::string_view bytes) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  // EVP_Digest only fails on allocation failure; an all-zero digest would then be reported.
  int ok = EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
  assert(ok == 1 && len == N);
  (void)ok;
  return out;
}

template <size_t N>
std::string to_hex(const std::array<uint8_t, N>& d) {
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

std::array<uint8_t, 16> md5(std::string_view bytes) { return evp_digest<16>(EVP_md5(), bytes); }

std::array<uint8_t, 20> sha1(std::string_view bytes) { return evp_digest<20>(EVP_sha1(), bytes); }

std::string md5_hex(std::string_view bytes) { return to_hex(md5(bytes)); }

std::string sha1_hex(std::string_view bytes) { return to_hex(sha1(bytes)); }

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace base
