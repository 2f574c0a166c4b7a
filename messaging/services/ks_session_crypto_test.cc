/*
 * Checks the session cryptography from the primitives up: published vectors for the key agreement
 * and derivation, refusal of bad keys, sealing and opening with tampered input, and the text forms
 * of keys and ids. Fixed inputs are used where an exact result is known; elsewhere fresh random
 * pairs are made, and the tests compare properties such as equality, size and absence.
 */
#include "messaging/services/ks_session_crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/base/base64.h"

namespace {

// Two digits make one byte, and an odd last digit is dropped. A pair that does not start with a
// hex digit makes std::stoi throw, which fails the test.
std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST(SessionCryptoTest, X25519AndHkdfMatchTheirPublishedVectors) {
  // RFC 7748, section 6.1.
  const std::string alice_private =
      Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const std::string alice_public =
      Hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const std::string bob_private =
      Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const std::string bob_public =
      Hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared =
      Hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // The same secret from both directions, each side using its own private key and the other's
  // public one.
  EXPECT_EQ(ks_crypto::x25519(alice_private, bob_public), shared);
  EXPECT_EQ(ks_crypto::x25519(bob_private, alice_public), shared);

  // RFC 5869, test case 1.
  EXPECT_EQ(ks_crypto::hkdfSha256(std::string(22, '\x0b'), Hex("000102030405060708090a0b0c"),
                                  Hex("f0f1f2f3f4f5f6f7f8f9"), 42),
            Hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b8"
                "87185865"));

  // Both sides agree on one session key; a third key pair does not.
  EXPECT_EQ(ks_crypto::agreeSessionKey(alice_private, alice_public, bob_public),
            ks_crypto::agreeSessionKey(bob_private, bob_public, alice_public));
  const auto carol = ks_crypto::generateKeyPair();
  ASSERT_TRUE(carol);
  // Bob's public key is the same on both lines, so the difference comes from carol's pair.
  EXPECT_NE(ks_crypto::agreeSessionKey(carol->privateKey, carol->publicKey, bob_public),
            ks_crypto::agreeSessionKey(alice_private, alice_public, bob_public));
}

TEST(SessionCryptoTest, WeakOrMalformedKeysAreRefused) {
  const auto pair = ks_crypto::generateKeyPair();
  ASSERT_TRUE(pair);
  struct Case {
    const char* name;
    std::string peer;
  };
  // The first two have the right length and are refused for their all-zero result; the last two
  // are refused for their size, one byte to either side of 32.
  const Case cases[] = {
      {"all-zero point (all-zero result)", std::string(32, '\0')},
      {"point of order one (all-zero result)", Hex("01") + std::string(31, '\0')},
      {"short key", std::string(31, '\x09')},
      {"long key", std::string(33, '\x09')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ks_crypto::x25519(pair->privateKey, c.peer));
    // The refusal must pass through the agreement as well, and not end up as a key derived from a
    // bad secret.
    EXPECT_FALSE(ks_crypto::agreeSessionKey(pair->privateKey, pair->publicKey, c.peer));
  }
  // The size check covers the private key too.
  EXPECT_FALSE(ks_crypto::x25519(std::string(5, 'k'), pair->publicKey));
}

TEST(SessionCryptoTest, SealedTextsRoundTripAndAnyChangeFailsToOpen) {
  const auto a = ks_crypto::generateKeyPair();
  const auto b = ks_crypto::generateKeyPair();
  ASSERT_TRUE(a && b);
  const auto key = ks_crypto::agreeSessionKey(a->privateKey, a->publicKey, b->publicKey);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), ks_crypto::kKeySize);

  // The empty text matters: its sealed form is just nonce and tag, the shortest that open accepts.
  for (const std::string& plain : {std::string(), std::string("hello, bob"), std::string(5000, 'x')}) {
    const auto sealed = ks_crypto::seal(*key, plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->rfind("v1:", 0), 0u);
    EXPECT_EQ(ks_crypto::open(*key, *sealed), plain);
    // Searching for an empty string succeeds at position 0, so the check makes sense only for a
    // text with content.
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
  }
  // A fresh nonce each time: the same text never seals the same way.
  EXPECT_NE(ks_crypto::seal(*key, "same"), ks_crypto::seal(*key, "same"));

  const std::string sealed = *ks_crypto::seal(*key, "meet at eight");
  std::string other_key = *key;
  // A single changed bit in the key is enough to make the tag check fail.
  other_key[0] ^= 1;
  EXPECT_FALSE(ks_crypto::open(other_key, sealed));
  // Every byte of nonce, cipher text and tag is covered.
  const std::string body = sealed.substr(3);
  // Decoded first so that the loop changes raw bytes. A changed base64 character might be refused
  // by the decoder and never reach the tag check.
  const std::string bytes = *base::base64_decode(body);
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] ^= 0x20;
    EXPECT_FALSE(ks_crypto::open(*key, "v1:" + base::base64_encode(changed))) << "byte " << i;
  }
  // The control for the loop: unchanged bytes encoded again still open, so the failures came from
  // the flipped bit and not from the new encoding.
  EXPECT_EQ(ks_crypto::open(*key, "v1:" + base::base64_encode(bytes)), "meet at eight");
  struct Bad {
    const char* name;
    std::string text;
  };
  // AAAA is valid base64 for 3 bytes, so that case gets past the decoder and fails on the minimum
  // of 12 + 16 = 28.
  const Bad bad[] = {
      {"no version", body},
      {"another version", "v2:" + body},
      {"not base64", "v1:!!!!"},
      {"shorter than nonce and tag", "v1:AAAA"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ks_crypto::open(*key, c.text));
  }
  // 16 bytes would be a valid AES-128 key, but seal takes 32 bytes and nothing else.
  EXPECT_FALSE(ks_crypto::seal(std::string(16, 'k'), "text"));
}

TEST(SessionCryptoTest, KeyTextsAndEncIds) {
  const auto pair = ks_crypto::generateKeyPair();
  ASSERT_TRUE(pair);
  const std::string text = ks_crypto::keyText(pair->publicKey);
  EXPECT_EQ(ks_crypto::keyFromText(text), pair->publicKey);
  // Cutting 3 characters removes the "v1:" prefix and leaves good base64, which is still refused.
  EXPECT_FALSE(ks_crypto::keyFromText(text.substr(3)));
  // The text is well formed, but it decodes to 5 bytes instead of 32.
  EXPECT_FALSE(ks_crypto::keyFromText(ks_crypto::keyText("short")));

  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const auto id = ks_crypto::newEncId();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(*id);
  }
  // The set drops repeats, so 50 entries mean that no id came twice.
  EXPECT_EQ(ids.size(), 50u);
}

}  // namespace
