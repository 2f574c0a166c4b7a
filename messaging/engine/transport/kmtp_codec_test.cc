// Golden bytes of every outgoing packet, the size field and check byte, the scramble, header
// decoding of partial and damaged input, the body reader and the digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/engine/transport/kmtp_reader.h"
#include "messaging/engine/transport/md5.h"

namespace KeshCloud {
namespace {

// All sixteen bytes of the two keys differ, so a wrong key or a wrong position within a key
// changes the result.
const KmtpKey kKey0 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const KmtpKey kKey1 = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

std::vector<uint8_t> Bytes(const CKmtpPackage& p) {
  return std::vector<uint8_t>(p.Data(), p.Data() + p.Length());
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  // Takes two digits per byte; the `i + 1` bound ignores a single digit left at the end.
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), 0, 16));
  return out;
}

// The body of a built frame, unscrambled with `key`.
std::vector<uint8_t> ClearBody(const CKmtpPackage& p, const KmtpKey& key) {
  KmtpFrame f;
  // Has to stay a named local: the decoded frame's body is a span into these bytes, not a copy.
  auto bytes = Bytes(p);
  EXPECT_EQ(DecodeKmtpFrame(bytes, &f), KmtpParse::kFrame);
  // Copied because the frame's view is read-only and ScrambleBody works in place. Applying the
  // same key a second time removes the scramble.
  std::vector<uint8_t> body(f.body.begin(), f.body.end());
  ScrambleBody(body, key);
  return body;
}

// The keys and the selection are process-wide, so each test starts from known keys with the first
// one selected. TearDown restores only the selection; the keys stay set for whatever runs next.
class KmtpKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScrambleKeys(kKey0, kKey1);
    SelectScrambleKey(false);
  }
  void TearDown() override { SelectScrambleKey(false); }
};

TEST_F(KmtpKeys, PingRequestIsFixedBytesUnderEitherKey) {
  for (bool second : {false, true}) {
    SelectScrambleKey(second);
    // With no body there is nothing to scramble, so the key cannot matter. The check byte is 0xC0
    // XOR the size byte 0x00, which is 0xC0 again.
    EXPECT_EQ(std::vector<uint8_t>(kKmtpPingReq, kKmtpPingReq + 3),
              (std::vector<uint8_t>{0xC0, 0xC0, 0x00}));
    KmtpFrame f;
    ASSERT_EQ(DecodeKmtpFrame(kKmtpPingReq, &f), KmtpParse::kFrame);
    EXPECT_EQ(f.header.type, KMTP_PINGREQ);
    EXPECT_EQ(f.frame_length, 3u);
  }
}

TEST_F(KmtpKeys, ConnectMatchesGoldenFrame) {
  // Fixed bytes catch a mistake that builder and decoder would share. By hand: the body is 13
  // bytes of protocol name, version, flags and keep-alive, then 6 + 9 + 13 + 8 + 5 for the five
  // strings with their counts, 54 = 0x36 in all, and the check byte is 0x14 XOR 0x36 = 0x22.
  CKmtpConnect c("Velmora", "iOS-a|b-1.0", "dev1", "appkey", "tok", 2, true, false, "");
  EXPECT_EQ(Bytes(c), FromHex("14223611257817160a18fd7521d74e556673ec74540244523012e47c4d41255"
                              "56d1ec7420f5238374b46a62122352525161ced682230303a0d"));
}

TEST_F(KmtpKeys, ConnectFlagsAndDefaults) {
  struct Case {
    const char* name;
    const char* topic;
    const char* client_id;
    const char* key;
    const char* token;
    bool kick;
    const char* address;
    uint8_t flags;
  };
  // The flag byte per row: 0x24 is in every one, a key adds 0x80, a token 0x40, the kick 0x02 and
  // a client address 0x01. The last row has them all: 0x24 + 0x80 + 0x40 + 0x02 + 0x01 = 0xE7.
  const Case cases[] = {
      {"key and token", "app", "dev", "k", "t", false, "", 0xE4},
      {"no token", "app", "dev", "k", "", false, "", 0xA4},
      {"no key, no token", "app", "dev", "", "", false, "", 0x24},
      {"reconnect kick", "app", "dev", "k", "t", true, "", 0xE6},
      {"client address", "app", "dev", "k", "t", false, "10.1.2.3", 0xE5},
      {"empty names", "", "", "k", "t", true, "1.2.3.4", 0xE7},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    CKmtpConnect c(tc.topic, "ver", tc.client_id, tc.key, tc.token, 2, true, tc.kick, tc.address);
    // Type 1 in the high four bits and QoS 2 shifted left by one: 0x10 | 0x04.
    EXPECT_EQ(c.Data()[0], 0x14);
    auto body = ClearBody(c, kKey0);
    CKmtpReader r(body.data(), body.size());
    EXPECT_EQ(r.ReadString(), "KSCloud");
    EXPECT_EQ(r.ReadInt(1), 3u);
    EXPECT_EQ(r.ReadInt(1), tc.flags);
    EXPECT_EQ(r.ReadInt(1), 0x0Au);  // keep-alive, least significant byte first
    EXPECT_EQ(r.ReadInt(1), 0x00u);
    // The client id comes before the topic in the body, although the constructor takes the topic
    // first. Empty values are replaced by fixed texts, so neither string is ever empty on the
    // wire.
    EXPECT_EQ(r.ReadString(), *tc.client_id ? std::string(tc.client_id) : "RkeshCloud");
    EXPECT_EQ(r.ReadString(), *tc.topic ? std::string(tc.topic) : "CONNECT");
    EXPECT_EQ(r.ReadString(), "ver");
    // Key, token and address follow in this order, and an empty one is left out entirely, without
    // even a zero count. The flags are what tells a receiver which are present, and the final
    // check for 0 remaining bytes would notice a stray count.
    if (*tc.key) {
      EXPECT_EQ(r.ReadString(), tc.key);
    }
    if (*tc.token) {
      EXPECT_EQ(r.ReadString(), tc.token);
    }
    if (*tc.address) {
      EXPECT_EQ(r.ReadString(), tc.address);
    }
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

TEST_F(KmtpKeys, PublishMatchesGoldenFrameWithCheckField) {
  const uint8_t payload[] = {'h', 'i'};
  CKmtpPublish p(7, payload, sizeof payload, "ppMsg", "u2", 1, nullptr);
  // The body has 8 + 7 + 4 + 2 + 2 = 23 = 0x17 bytes: check field, topic, target, message id,
  // payload. The second byte is 0x32 XOR 0x17 = 0x25.
  EXPECT_EQ(Bytes(p), FromHex("32251721170627340447ec112743341815108813570144520e1e"));
  auto body = ClearBody(p, kKey0);
  // The check field is hexadecimal text, so it is readable once the scramble is removed.
  EXPECT_EQ(std::string(body.begin(), body.begin() + 8), "055cab0d");
}

TEST_F(KmtpKeys, EmptyPublishStillCarriesCheckFieldOverAllButLastEightBytes) {
  CKmtpQuery q(0x1234, nullptr, 0, "pullMsg", "target", 1, nullptr);
  EXPECT_EQ(q.Data()[0], 0x52);
  auto body = ClearBody(q, kKey0);
  // Check field, then "pullMsg" and "target" with their two-byte counts, then the id: 27 bytes.
  ASSERT_EQ(body.size(), 8u + 9 + 8 + 2);
  std::vector<uint8_t> zeroed = body;
  // The digest is taken while the field itself is still zero, so it has to be zeroed again before
  // it can be recomputed.
  std::fill(zeroed.begin(), zeroed.begin() + 8, 0);
  // Covers 27 - 8 = 19 bytes: the zeros, the topic and the count of the target. The target's
  // letters and the id fall in the last eight bytes, which are left out.
  std::string hex = CMD5(zeroed.data(), zeroed.size() - 8).HexDigest();
  EXPECT_EQ(std::string(body.begin(), body.begin() + 8), hex.substr(16, 8));
  EXPECT_EQ(body[body.size() - 2], 0x12);
  EXPECT_EQ(body[body.size() - 1], 0x34);
}

TEST_F(KmtpKeys, SimplePacketsHaveTheirHeadsAndOneU16) {
  struct Case {
    std::vector<uint8_t> frame;
    uint8_t head;
  };
  CKmtpPublishAck ack(0x0102);
  CKmtpQueryCon con(0x0304);
  CKmtpDisconnect bye(2);
  const Case cases[] = {{Bytes(ack), 0x40}, {Bytes(con), 0x70}, {Bytes(bye), 0xE0}};
  for (const Case& tc : cases) {
    ASSERT_EQ(tc.frame.size(), 5u);
    EXPECT_EQ(tc.frame[0], tc.head);
    // Head XOR the size byte, which is 2 for the single u16: 0x40 gives 0x42.
    EXPECT_EQ(tc.frame[1], tc.head ^ 0x02);
    EXPECT_EQ(tc.frame[2], 0x02);
  }
  // XOR with the first two key bytes recovers the id, high byte first.
  EXPECT_EQ(Bytes(ack)[3] ^ kKey0[0], 0x01);
  EXPECT_EQ(Bytes(ack)[4] ^ kKey0[1], 0x02);
  EXPECT_EQ(Bytes(bye)[4] ^ kKey0[1], 0x02);
}

TEST_F(KmtpKeys, QosAboveThreeBuildsQosZero) {
  // QoS has two bits. Shifted in as it is, 4 would become 0x08 and set the DUP bit, so it is built
  // as 0.
  CKmtpPublish p(1, nullptr, 0, "t", "u", 4, nullptr);
  EXPECT_EQ(p.Data()[0], 0x30);
}

TEST_F(KmtpKeys, SwitchingKeyChangesTheVeryNextFrame) {
  // The key is read when a packet is constructed: this one keeps the first key although the
  // selection changes before its bytes are examined.
  CKmtpPublishAck a(0x0102);
  SelectScrambleKey(true);
  CKmtpPublishAck b(0x0102);
  EXPECT_EQ(a.Data()[3], 0x01 ^ kKey0[0]);
  EXPECT_EQ(b.Data()[3], 0x01 ^ kKey1[0]);
  EXPECT_EQ(ClearBody(b, kKey1), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST(KmtpSize, EncodingsAndCheckByteCoverEverySizeByte) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> bytes;
  };
  // Values on both sides of the steps where a byte is added. 128 has seven zero bits at the
  // bottom, written as 0x80 with the continuation bit, then 0x01; 16383 is the largest two-byte
  // value and 2097152, which is 2 to the 21st, the smallest with four bytes.
  const Case cases[] = {{0, {0x00}},
                        {1, {0x01}},
                        {127, {0x7F}},
                        {128, {0x80, 0x01}},
                        {16383, {0xFF, 0x7F}},
                        {16384, {0x80, 0x80, 0x01}},
                        {2097152, {0x80, 0x80, 0x80, 0x01}}};
  for (const Case& tc : cases) {
    uint8_t out[5];
    size_t n = EncodeKmtpSize(tc.value, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), tc.bytes) << tc.value;
    uint8_t check = 0x30;
    for (uint8_t b : tc.bytes) check ^= b;
    EXPECT_EQ(KmtpCheckByte(0x30, tc.value), check);
  }
}

TEST(KmtpSize, BuiltFramesOf127And128And16384BodyBytes) {
  // Sets the keys itself, as this suite does not use the fixture.
  SetScrambleKeys(kKey0, kKey1);
  // 127 is the last body length with a one-byte size field, 128 the first with two and 16384 the
  // first with three. The field stands in front of the body, so a wrong width would shift
  // everything behind it.
  for (uint32_t body_len : {127u, 128u, 16384u}) {
    // Fixed part of this body: 8 check + 3 topic + 3 target + 2 id.
    std::vector<uint8_t> payload(body_len - 16, 0x5A);
    CKmtpPublish p(1, payload.data(), payload.size(), "t", "u", 0, nullptr);
    uint8_t size[5];
    size_t n = EncodeKmtpSize(body_len, size);
    ASSERT_EQ(p.Length(), 2 + n + body_len);
    EXPECT_EQ(std::vector<uint8_t>(p.Data() + 2, p.Data() + 2 + n),
              std::vector<uint8_t>(size, size + n));
    EXPECT_EQ(p.Data()[1], KmtpCheckByte(0x30, body_len));
  }
}

TEST(KmtpDecode, EveryPrefixOfAValidFrameNeedsMore) {
  SetScrambleKeys(kKey0, kKey1);
  // Makes the body 20025 bytes, so its size field takes three bytes and some prefixes end in the
  // middle of that field.
  std::vector<uint8_t> big(20000, 1);
  CKmtpConnect connect("app", "ver", "dev", "key", "token", 2, true, false, "");
  CKmtpPublish small(3, nullptr, 0, "t", "u", 1, nullptr);
  CKmtpPublish large(4, big.data(), big.size(), "topic", "target", 1, nullptr);
  CKmtpDisconnect bye(1);
  for (const CKmtpPackage* p :
       std::initializer_list<const CKmtpPackage*>{&connect, &small, &large, &bye}) {
    auto bytes = Bytes(*p);
    // Starts at 0, so empty input counts as incomplete too. A cut header and a cut body have to
    // give the same answer: reporting a check error instead would make the receiver throw away a
    // good frame that is still arriving.
    for (size_t len = 0; len < bytes.size(); ++len) {
      KmtpFrame f;
      ASSERT_EQ(DecodeKmtpFrame(std::span(bytes.data(), len), &f), KmtpParse::kNeedMore)
          << "prefix " << len << " of " << bytes.size();
    }
    KmtpFrame f;
    ASSERT_EQ(DecodeKmtpFrame(bytes, &f), KmtpParse::kFrame);
    EXPECT_EQ(f.frame_length, bytes.size());
  }
}

TEST(KmtpDecode, DamagedHeadersAreRejected) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    KmtpParse expected;
  };
  // In the first row 0x40 XOR 0x02 would be 0x42, not 0x43. The oversized rows carry a check byte
  // of 0 that does not matter, because the size limit ends decoding before the check is compared.
  // Four continuation bytes suffice for that: the decoder does not wait for a fifth.
  const Case cases[] = {
      {"bad check byte", {0x40, 0x43, 0x02, 0, 1}, KmtpParse::kCheckError},
      // Size 0 written as two bytes, check computed over the bytes as sent.
      {"non-minimal size", {0x40, 0x40 ^ 0x80 ^ 0x00, 0x80, 0x00}, KmtpParse::kCheckError},
      // The same padding with the check of the minimal encoding still fails.
      {"padded size, minimal check", {0x40, 0x40, 0x80, 0x00}, KmtpParse::kCheckError},
      {"size field of five bytes",
       {0x30, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01},
       KmtpParse::kTooLarge},
      {"four continuation bytes", {0x30, 0x00, 0x80, 0x80, 0x80, 0x80}, KmtpParse::kTooLarge},
  };
  for (const Case& tc : cases) {
    KmtpFrame f;
    EXPECT_EQ(DecodeKmtpFrame(tc.bytes, &f), tc.expected) << tc.name;
  }
}

TEST(KmtpDecode, BodyAboveLimitIsTooLargeBeforeItArrives) {
  uint8_t size[5];
  size_t n = EncodeKmtpSize(kKmtpDefaultMaxBody + 1, size);
  // The check byte has to be right, as a mismatch is reported before the body limit is tested.
  std::vector<uint8_t> head = {0x60, KmtpCheckByte(0x60, kKmtpDefaultMaxBody + 1)};
  head.insert(head.end(), size, size + n);
  KmtpHeader h;
  // Only the header is present, so an oversized body is refused before a single byte of it
  // arrives. With the limit raised by one the same header passes, which puts the boundary exactly
  // at the default.
  EXPECT_EQ(DecodeKmtpHeader(head, &h), KmtpParse::kTooLarge);
  EXPECT_EQ(DecodeKmtpHeader(head, &h, kKmtpDefaultMaxBody + 1), KmtpParse::kFrame);
  EXPECT_EQ(h.body_length, kKmtpDefaultMaxBody + 1);
}

TEST(KmtpDecode, HeadBitsGiveTypeDupAndQos) {
  // 0x3B is 0011 1011: type 3, DUP bit 0x08, QoS bits 01. Bit 0 is set as well and must not show
  // up in any field.
  std::vector<uint8_t> bytes = {0x3B, 0x3B ^ 0x00, 0x00};
  KmtpFrame f;
  ASSERT_EQ(DecodeKmtpFrame(bytes, &f), KmtpParse::kFrame);
  EXPECT_EQ(f.header.type, 3);
  EXPECT_EQ(f.header.dup, 8);
  EXPECT_EQ(f.header.qos, 1);
}

TEST(KmtpReader, ShortReadsReturnNothingAndDoNotMove) {
  // Holds a count of 0, then a count of 3 with "abc", then a count of 5 followed by only four
  // bytes. The last four serve the integer reads.
  const uint8_t body[] = {0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x00, 0x05, 'x', 0x01, 0x02, 0x03};
  CKmtpReader r(body, sizeof body);
  EXPECT_EQ(r.ReadString(), std::nullopt);  // count 0 reads as absent
  EXPECT_EQ(r.Position(), 2u);
  EXPECT_EQ(r.ReadString(), "abc");
  EXPECT_EQ(r.ReadString(), std::nullopt);  // count 5 with 4 left: count consumed
  EXPECT_EQ(r.Position(), 9u);
  EXPECT_EQ(r.Remaining(), 4u);
  // Four bytes are left, so the read gives 0 and stays in place. A 0 alone cannot be told from a
  // stored zero; Remaining or Position can.
  EXPECT_EQ(r.ReadInt(8), 0u);
  EXPECT_EQ(r.ReadBytes(5), nullptr);
  EXPECT_EQ(r.ReadInt(1), 'x');
  EXPECT_EQ(r.ReadInt(4), 0u);  // three bytes left
  EXPECT_EQ(r.Position(), 10u);
  EXPECT_EQ(r.ReadInt(3), 0u);  // not a supported width
  EXPECT_EQ(r.ReadInt(2), 0x0102u);
  // Skipping past the end stops at the end, so later reads find nothing instead of running out of
  // the body.
  r.Skip(100);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(r.ReadString(), std::nullopt);
  EXPECT_EQ(r.Position(), sizeof body);
}

TEST(KmtpReader, ReadsBigEndianWidths) {
  // 1 + 2 + 4 + 8 = 15 bytes, one read of each supported width; ascending values make a swapped
  // byte order visible.
  const uint8_t body[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  CKmtpReader r(body, sizeof body);
  EXPECT_EQ(r.ReadInt(1), 0x01u);
  EXPECT_EQ(r.ReadInt(2), 0x0203u);
  EXPECT_EQ(r.ReadInt(4), 0x04050607u);
  EXPECT_EQ(r.ReadInt(8), 0x08090A0B0C0D0E0Full);
}

TEST(KmtpBuffer, GrowsByNeedPlusSlackAndRefusesOutOfRangePatch) {
  CKmtpBuffer b;
  EXPECT_EQ(b.Capacity(), 2048u);
  std::vector<uint8_t> chunk(3000, 7);
  b.AppendBytes(chunk.data(), chunk.size());
  // Growth adds the whole request to the old capacity, not just the part that is lacking, and then
  // the slack: 6072 bytes.
  EXPECT_EQ(b.Capacity(), 2048u + 3000 + 1024);
  EXPECT_EQ(b.Length(), 3000u);
  uint8_t v = 1;
  EXPECT_TRUE(b.Patch(10, &v, 1));
  EXPECT_EQ(b.Data()[10], 1);
  // Offset 6072 is one past the last byte. The refused patch leaves the buffer usable, unlike a
  // failed allocation.
  EXPECT_FALSE(b.Patch(b.Capacity(), &v, 1));
  EXPECT_FALSE(b.failed());
}

TEST(KmtpBuffer, OverlongTextFailsThePacketInsteadOfCuttingIt) {
  std::string topic(70000, 't');
  CKmtpPublish p(1, nullptr, 0, topic, "u", 1, nullptr);
  // The u16 count cannot hold 70000. A packet that failed while being built reports length 0, so
  // no shortened topic can be sent.
  EXPECT_EQ(p.Length(), 0u);
}

TEST(KmtpScramble, WordStepsMatchTheBytewiseRuleAtEveryOffsetAndLength) {
  // Lengths around the 8-byte steps, every key phase; each byte i gets key[(offset + i) % 8].
  for (size_t length = 0; length <= 41; ++length) {
    // Going beyond 8 checks that the offset wraps: 9 has to act like 1.
    for (size_t offset = 0; offset < 16; ++offset) {
      std::vector<uint8_t> body(length);
      for (size_t i = 0; i < length; ++i) body[i] = static_cast<uint8_t>(i * 37 + 5);
      std::vector<uint8_t> expected = body;
      for (size_t i = 0; i < length; ++i) expected[i] ^= kKey1[(offset + i) % 8];
      ScrambleBody(body, kKey1, offset);
      ASSERT_EQ(body, expected) << "length " << length << " offset " << offset;
    }
  }
}

TEST(KmtpScramble, PiecesScrambledApartEqualTheWholeAndUndoIt) {
  std::vector<uint8_t> whole(1000);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> clear = whole;
  std::vector<uint8_t> pieces = whole;
  ScrambleBody(whole, kKey0);
  // Uneven cuts start the pieces at key positions 0, 3, 3, 0 and 1, so a piece that began again at
  // key byte 0 would differ from the whole.
  const size_t cuts[] = {0, 3, 11, 200, 601, 1000};
  for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
    ScrambleBody(std::span<uint8_t>(pieces).subspan(cuts[k], cuts[k + 1] - cuts[k]), kKey0,
                 cuts[k]);
  }
  EXPECT_EQ(pieces, whole);
  ScrambleBody(whole, kKey0);
  EXPECT_EQ(whole, clear);
}

// PUBLISH frames as the layout defines them, put together field by field, against the built
// frame, for bodies whose size field takes one to three bytes.
TEST(KmtpPublishLayout, BuiltFrameEqualsTheFrameAssembledFieldByField) {
  struct Case {
    std::string topic;
    std::string target;
    size_t payload;
    int qos;
  };
  // The bodies are 128, 16, 27, 138, 10267 and 20016 bytes, so size fields of one, two and three
  // bytes all occur. The first: 8 + 8 + 10 + 2 + 100 = 128, the smallest with two.
  const Case cases[] = {{"ppMsgP", "member-b", 100, 1}, {"t", "u", 0, 0},
                        {"qryMsg", "", 7, 2},           {"ppMsgP", "someone", 111, 1},
                        {"ppMsgP", "someone", 10240, 1}, {"x", "y", 20000, 3}};
  for (const Case& tc : cases) {
    std::vector<uint8_t> payload(tc.payload);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    // The key is passed in here, so the expected bytes do not depend on which key happens to be
    // selected.
    CKmtpPublish built(0xA55A, payload.data(), payload.size(), tc.topic, tc.target, tc.qos,
                       nullptr, kKey1);

    std::vector<uint8_t> body(8, 0);
    auto text = [&](const std::string& s) {
      body.push_back(static_cast<uint8_t>(s.size() >> 8));
      body.push_back(static_cast<uint8_t>(s.size() & 0xFF));
      body.insert(body.end(), s.begin(), s.end());
    };
    text(tc.topic);
    text(tc.target);
    body.push_back(0xA5);
    body.push_back(0x5A);
    body.insert(body.end(), payload.begin(), payload.end());
    // Taken while the first eight bytes are still zero and before scrambling; any other order
    // gives another digest. With topic "t", target "u" and no payload, only 16 - 8 = 8 bytes are
    // covered, which are exactly those zeros.
    const std::string hex = CMD5(body.data(), body.size() - 8).HexDigest();
    std::copy(hex.begin() + 16, hex.begin() + 24, body.begin());
    // Comes after the check field is in place, so the field is scrambled along with the rest.
    // Head, check byte and size stay in the clear.
    for (size_t i = 0; i < body.size(); ++i) body[i] ^= kKey1[i % 8];
    const uint8_t head = static_cast<uint8_t>(0x30 | (tc.qos << 1));
    uint8_t size[5];
    const size_t n = EncodeKmtpSize(static_cast<uint32_t>(body.size()), size);
    std::vector<uint8_t> frame = {head, KmtpCheckByte(head, static_cast<uint32_t>(body.size()))};
    frame.insert(frame.end(), size, size + n);
    frame.insert(frame.end(), body.begin(), body.end());

    EXPECT_EQ(Bytes(built), frame) << tc.topic << " " << tc.payload;
    // The builder has to know the frame's size beforehand. For the 16-byte body the frame is 19
    // bytes and the limit 24, which a buffer started at the default 2048 would exceed.
    EXPECT_LE(built.Buffer().Capacity(), frame.size() + 5) << "built at its own size";
  }
}

TEST(KmtpPublishLayout, OverlongTargetFailsThePacket) {
  // One byte above what the u16 count can express, so the packet fails; 65535 is the longest
  // target that still fits.
  CKmtpPublish p(1, nullptr, 0, "t", std::string(65536, 'u'), 1, nullptr);
  EXPECT_EQ(p.Length(), 0u);
  CKmtpPublish fits(1, nullptr, 0, "t", std::string(65535, 'u'), 1, nullptr);
  // Head and check, three size bytes, check field, topic with count, target with count (65535 +
  // 2), message id.
  EXPECT_EQ(fits.Length(), 2u + 3 + 8 + 3 + 65537 + 2);
}

TEST(KmtpVersion, DeviceInfoJoinsWithBarsAndReplacesDashes) {
  std::string info = KmtpDeviceInfoText("Acme-Co", "X-1", "17.0", "wifi", "");
  // Dashes inside the parts become underscores because the version text uses "-" as its own
  // separator. The empty last part keeps its bar, so the number of fields stays the same.
  EXPECT_EQ(info, "Acme_Co|X_1|17.0|wifi|");
  EXPECT_EQ(KmtpVersionText(info, "2.9.1"), "iOS-Acme_Co|X_1|17.0|wifi|-2.9.1");
  // Empty device information leaves both separators standing.
  EXPECT_EQ(KmtpVersionText("", "1"), "iOS--1");
}

TEST(Md5, MatchesRfc1321SuiteAndRepeats) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // The last two inputs, 62 and 80 bytes, need a second 64-byte block once padding and length are
  // added; the shorter ones fit into one.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& tc : cases) {
    CMD5 md5(tc.input.data(), tc.input.size());
    EXPECT_EQ(md5.HexDigest(), tc.hex) << tc.input;
    // Asked twice on purpose: reading the digest must not change it.
    EXPECT_EQ(md5.HexDigest(), tc.hex);
  }
}

}  // namespace
}  // namespace KeshCloud
