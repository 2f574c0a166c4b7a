/*
 * Turns two X25519 key pairs into one shared session key and uses it to encrypt and authenticate
 * texts. A pair comes from generateKeyPair, its halves can pass through keyText and keyFromText,
 * and agreeSessionKey chains x25519 and hkdfSha256 into the key that seal and open take. The
 * functions share no state beyond the constants below, which both ends must hold alike. Failures
 * come back as nullopt with no reason given.
 */
#include "messaging/services/ks_session_crypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "platform/base/base64.h"

namespace ks_crypto {
namespace {

// Versioned compares this prefix for keys and sealed texts alike, so changing it makes texts
// already written unreadable.
constexpr char kVersion[] = "v1:";
// Goes into the key derivation as the HKDF info, so another label gives another session key from
// the same pairs.
constexpr char kSessionLabel[] = "Velmora encrypted session v1";
// Covered by the GCM tag but not carried in the sealed text; open must feed the same bytes as seal
// or the tag check fails.
constexpr char kAssociatedData[] = "Velmora encrypted message v1";
// 12 bytes is the default GCM nonce length in OpenSSL, so the init calls below need no separate
// call to set it.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// For output buffers: OpenSSL writes straight into the string, so it must already have its final
// size.
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::optional<std::string> Versioned(std::string_view text) {
  const std::string_view prefix(kVersion);
  // A text shorter than the prefix gives a shorter substr, which compares unequal, so the second
  // substr never starts past the end.
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  return base::base64_decode(text.substr(prefix.size()));
}

}  // namespace

std::optional<KeyPair> generateKeyPair() {
  KeyPair pair;
  pair.privateKey.resize(kKeySize);
  // The random bytes are kept as drawn; X25519 fixes the special bits of the scalar itself when
  // the key is used.
  if (RAND_priv_bytes(Bytes(pair.privateKey), static_cast<int>(kKeySize)) != 1) {
    return std::nullopt;
  }
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, Bytes(pair.privateKey),
                                        kKeySize),
           &EVP_PKEY_free);
  if (!key) return std::nullopt;
  // Holds the buffer's size going in and the number of bytes written coming out, hence the check
  // after the call.
  size_t size = kKeySize;
  pair.publicKey.resize(kKeySize);
  if (EVP_PKEY_get_raw_public_key(key.get(), Bytes(pair.publicKey), &size) != 1 ||
      size != kKeySize) {
    return std::nullopt;
  }
  return pair;
}

std::optional<std::string> x25519(std::string_view privateKey, std::string_view peerPublicKey) {
  if (privateKey.size() != kKeySize || peerPublicKey.size() != kKeySize) return std::nullopt;
  PKey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, Bytes(privateKey), kKeySize),
           &EVP_PKEY_free);
  PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, Bytes(peerPublicKey),
                                        kKeySize),
            &EVP_PKEY_free);
  if (!own || !peer) return std::nullopt;
  PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
  std::string shared(kKeySize, '\0');
  size_t size = kKeySize;
  // The order is fixed: init, then the peer, then derive. The short-circuit stops at the first
  // step that fails.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), Bytes(shared), &size) != 1 || size != kKeySize) {
    return std::nullopt;
  }
  if (std::all_of(shared.begin(), shared.end(), [](char c) { return c == '\0'; })) {
    return std::nullopt;
  }
  return shared;
}

std::optional<std::string> hkdfSha256(std::string_view ikm, std::string_view salt,
                                      std::string_view info, size_t length) {
  // There is an upper limit too: HKDF-SHA256 yields at most 255 * 32 = 8160 bytes, and a longer
  // request fails in the derive step.
  if (length == 0) return std::nullopt;
  PKeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
  std::string out(length, '\0');
  size_t size = length;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), Bytes(salt), static_cast<int>(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), Bytes(ikm), static_cast<int>(ikm.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), Bytes(info), static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), Bytes(out), &size) != 1 || size != length) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> agreeSessionKey(std::string_view privateKey,
                                           std::string_view ownPublicKey,
                                           std::string_view peerPublicKey) {
  // The other two sizes are checked in x25519. ownPublicKey must be the public half of privateKey,
  // since it enters the salt and the peer would otherwise derive a different key.
  if (ownPublicKey.size() != kKeySize) return std::nullopt;
  std::optional<std::string> shared = x25519(privateKey, peerPublicKey);
  if (!shared) return std::nullopt;
  // With public keys starting 85 and de, both sides build 85... followed by de..., whichever of
  // the two is their own.
  std::string salt = std::string(std::min(ownPublicKey, peerPublicKey)) +
                     std::string(std::max(ownPublicKey, peerPublicKey));
  std::optional<std::string> key = hkdfSha256(*shared, salt, kSessionLabel, kKeySize);
  // The raw secret is no longer needed once the key is derived; OPENSSL_cleanse is used because a
  // plain memset could be optimized away.
  OPENSSL_cleanse(shared->data(), shared->size());
  return key;
}

std::optional<std::string> seal(std::string_view key, std::string_view plain) {
  if (key.size() != kKeySize) return std::nullopt;
  // Laid out as nonce, cipher text, tag. GCM does not pad, so a 10-byte text takes 12 + 10 + 16 =
  // 38 bytes.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  unsigned char* nonce = Bytes(out);
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  int final_written = 0;
  const std::string_view aad(kAssociatedData);
  // The update with a null output feeds the associated data, and the next one overwrites written
  // with the cipher text's length. The tag can be read only after the final call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &written, Bytes(aad), static_cast<int>(aad.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceSize, &written, Bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceSize + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          nonce + kNonceSize + plain.size()) != 1) {
    return std::nullopt;
  }
  return kVersion + base::base64_encode(out);
}

std::optional<std::string> open(std::string_view key, std::string_view sealed) {
  if (key.size() != kKeySize) return std::nullopt;
  std::optional<std::string> raw = Versioned(sealed);
  // Exactly 28 bytes is allowed and opens to an empty text. Anything less would make the
  // subtraction below wrap around.
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  const size_t length = raw->size() - kNonceSize - kTagSize;
  unsigned char* nonce = Bytes(*raw);
  std::string plain(length, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  int final_written = 0;
  const std::string_view aad(kAssociatedData);
  // The update fills plain before anything is verified. The final call checks the tag, so plain
  // must not be used unless the whole chain succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &written, Bytes(aad), static_cast<int>(aad.size())) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(plain), &written, nonce + kNonceSize,
                        static_cast<int>(length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          nonce + kNonceSize + length) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + written, &final_written) != 1) {
    return std::nullopt;
  }
  return plain;
}

// Takes a key of any size; keyFromText is where a wrong size is refused.
std::string keyText(std::string_view rawKey) { return kVersion + base::base64_encode(rawKey); }

std::optional<std::string> keyFromText(std::string_view text) {
  std::optional<std::string> raw = Versioned(text);
  if (!raw || raw->size() != kKeySize) return std::nullopt;
  return raw;
}

std::optional<std::string> newEncId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // High half first, so the byte 0x4f becomes "4f" and 16 bytes give 32 digits.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

}  // namespace ks_crypto
