/*
 * Checks hashing, Base64 and UUID generation. Digests and Base64 are compared with known vectors,
 * so a mistake shared by encoder and decoder cannot pass as a successful round trip. Malformed
 * Base64 must yield an empty optional rather than partial bytes. UUIDs have no fixed expected
 * value, so their form and lack of repeats are checked instead.
 */
#include "platform/base/digest.h"

#include <gtest/gtest.h>

#include "platform/base/base64.h"
#include "platform/base/uuid.h"

#include <set>

namespace base {
namespace {

TEST(Digest, Md5MatchesRfc1321Vectors) {
  struct Case {
    const char* input;
    const char* hex;
  };
  // The 62-byte input leaves no room for MD5's padding in its 64-byte block, so a second block is
  // needed; the 80-byte one below spans two by itself.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},

  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.input), c.hex) << c.input;
  std::string eighty;
  for (int i = 0; i < 8; ++i) eighty += "1234567890";
  EXPECT_EQ(md5_hex(eighty), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Digest, Sha1MatchesFips180Vectors) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Digest, CoversEveryUtf8Byte) {
  // "é" is the two bytes C3 A9; hashing must see both.
  EXPECT_EQ(md5_hex("\xC3\xA9"), md5_hex(std::string("\xC3\xA9", 2)));
  EXPECT_NE(md5_hex("\xC3\xA9"), md5_hex("\xC3"));
  // The length is given because the leading zero byte would otherwise end the string. 0f must keep
  // its leading zero, and ff would index the digit table wrongly if taken as a signed char.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xff", 3)), "000fff");
}

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto back = base64_decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(*back, c.plain);
  }
  EXPECT_EQ(base64_decode("Zm9vYg"), "foob");  // padding may be left out
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, InvalidTextDecodesToNothing) {
  // Z alone carries six bits, too few for a byte. Zh== has the right shape, but h is 33 (100001)
  // and its last four bits, which belong to no byte, must be zero; g, 32, passes.
  for (const char* bad : {"Zm9v!", "Z", "Zm9vY", "Zg=", "=Zg=", "Zm=v", "Zh==", "Zm 9v", "Zg==="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Uuid, IsUpperCaseVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    for (size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(u[k], '-');
      } else {
        EXPECT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'A' && u[k] <= 'F')) << u;
      }
    }
    EXPECT_EQ(u[14], '4');
    // The variant fixes the top two bits of this digit at 10, which leaves 8, 9, A or B.
    EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace base
