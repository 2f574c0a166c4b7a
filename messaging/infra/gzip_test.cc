/*
 * Checks packing and unpacking against each other on tiny, incompressible and repetitive input,
 * then the pass-through cases and the inputs that must not decode.
 */
#include "messaging/infra/gzip.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Gzip, RoundTripsSmallAndLargeInputsAsGzip) {
  // The fixed seed gives the same bytes on each run.
  std::mt19937 rng(7);
  std::string random(200000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "{\"time\":" + std::to_string(i) + ",\"level\":\"I\"}\n";
  for (const std::string& input : {std::string("x"), random, lines}) {
    auto packed = KSGzipData(input);
    ASSERT_TRUE(packed.has_value());
    EXPECT_TRUE(KSIsGzipData(*packed));
    EXPECT_EQ(KSGunzipData(*packed), input);
  }
  EXPECT_LT(KSGzipData(lines)->size(), lines.size() / 10);
}

TEST(Gzip, EmptyAndAlreadyGzipPassThrough) {
  EXPECT_EQ(KSGzipData(""), "");
  auto once = *KSGzipData("hello");
  EXPECT_EQ(KSGzipData(once), once);
}

TEST(Gzip, DamagedOrTruncatedInputDoesNotDecode) {
  auto packed = *KSGzipData(std::string(5000, 'q') + "tail");
  // The gzip trailer is 8 bytes, so cutting 6 leaves the compressed data whole and only the
  // trailer incomplete.
  EXPECT_FALSE(KSGunzipData(packed.substr(0, packed.size() - 6)).has_value());
  std::string flipped = packed;
  // Fifth from the end is the last byte of the CRC, just before the 4-byte length.
  flipped[flipped.size() - 5] ^= 0x01;  // the CRC/size trailer
  EXPECT_FALSE(KSGunzipData(flipped).has_value());
  EXPECT_FALSE(KSGunzipData("plain text").has_value());
  EXPECT_FALSE(KSGunzipData(packed, 100).has_value());
}

}  // namespace
