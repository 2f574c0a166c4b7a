// The key component of encrypted sessions: X25519 key pairs, agreement through HKDF-SHA256 to a
// 32-byte key, and AES-256-GCM sealing with a fresh random nonce per message. Keys and sealed
// texts travel as versioned base64 texts ("v1:" + base64), so a later scheme can be told apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ks_crypto {

inline constexpr size_t kKeySize = 32;

struct KeyPair {
  std::string privateKey;  // 32 raw bytes
  std::string publicKey;   // 32 raw bytes
};

// A new pair from the system's CSPRNG; absent when the library cannot make one.
std::optional<KeyPair> generateKeyPair();
// The raw X25519 function; absent for keys of the wrong size or an all-zero result (a peer key
// of small order), which would make the agreed key predictable.
std::optional<std::string> x25519(std::string_view privateKey, std::string_view peerPublicKey);
// HKDF-SHA256 (extract and expand) of `length` bytes.
std::optional<std::string> hkdfSha256(std::string_view ikm, std::string_view salt,
                                      std::string_view info, size_t length);
// The session key both sides agree on: X25519, then HKDF-SHA256 with the two public keys (in
// byte order, so both sides feed the same salt) and a fixed label.
std::optional<std::string> agreeSessionKey(std::string_view privateKey,
                                           std::string_view ownPublicKey,
                                           std::string_view peerPublicKey);

// AES-256-GCM under a 32-byte key with fixed associated data; the text holds nonce, cipher
// text and tag. open() is absent for a wrong key, a changed byte or a malformed text.
std::optional<std::string> seal(std::string_view key, std::string_view plain);
std::optional<std::string> open(std::string_view key, std::string_view sealed);

// Keys as texts and back (absent for another version, bad base64 or a wrong size).
std::string keyText(std::string_view rawKey);
std::optional<std::string> keyFromText(std::string_view text);

// A session id of 16 random bytes as 32 lowercase hex digits; absent without randomness.
std::optional<std::string> newEncId();

}  // namespace ks_crypto
