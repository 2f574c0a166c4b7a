/*
 * Table-driven checks of VLAlgorithm, each row pairing an input with its expected result and most
 * loops printing the input on failure. They pin the edges of the rules, such as lengths 20 and 21,
 * bit 31 and negative indexes, and also show that link leaves its outputs untouched when an
 * argument is missing.
 */
#include "app/foundation/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const VLAlgorithm& rules() { return VLAlgorithm::shared(); }

TEST(VLAlgorithm, PasswordIsSixToTwentyPrintableAsciiCharacters) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The second row has exactly six characters and the fourth exactly twenty, so both limits are
  // shown to be inclusive.
  const Case cases[] = {
      {"abcde", false},
      {"abcdef", true},
      {"Ab1!~\x7f", true},  // 127 is still allowed
      {std::string(20, 'x'), true},
      {std::string(21, 'x'), false},
      {"abc def", false},
      {"abc\tdef", false},
      {"abcdéf", false},
      {"", false},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false},  // six UTF-16 units, not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(rules().passwordCorrect(c.text), c.ok) << c.text;
  EXPECT_TRUE(rules().passwordMatch("ab")) << "the character part alone has no minimum";
  EXPECT_FALSE(rules().passwordMatch(std::string(21, 'a')));
}

TEST(VLAlgorithm, FinishedEmailAddresses) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"ana@example.com", true},
      {"first.last@example.com", true},
      {"first.last@localhost", true},  // the only dot comes before the at-sign
      {"@example.com", false},
      {"ana@example.", false},
      {"ana@example.com@", false},
      {"ana @example.com", false},
      {"ana@ex@ample.com", false},
      {"ana@.example.com", false},
      {"anaexample.com", false},
      {"ana@examplecom", false},
      {".a@b", false},  // the first byte is not counted as the inside dot
      {"", false},
      {"añа@example.com", false},
      {"a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules().emailCorrect(c.text), c.ok) << c.text;
}

TEST(VLAlgorithm, EmailWhileTyping) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Unfinished text must pass, so "ana@" is accepted here although emailCorrect refuses it. A
  // refusal means that typing more at the end cannot mend the text, as with "ana@.".
  const Case cases[] = {
      {"", true},      {"an", true},        {"ana@", true},  {"ana@ex", true},
      {"@", true},     {"é", true},         {"an a", false}, {"ana@.", false},
      {"a@b@", false}, {"ana@ex.co", true}, {" ana", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules().emailMatch(c.text), c.ok) << c.text;
  EXPECT_TRUE(rules().userNameCorrect(""));
}

TEST(VLAlgorithm, SizeFromALink) {
  struct Case {
    const char* link;
    double width, height;
  };
  // Text after the last underscore is skipped, so "9f3c.jpg" does not disturb the size. In
  // "photo_a_b.jpg" the part between the underscores is "a", which is no digit and sets both sides
  // to 0.
  const Case cases[] = {
      {"moment/u42_750x1334_9f3c.jpg", 750, 1334},
      {"moment/u42_750X1334_.png", 750, 1334},
      {"https://cdn.example/u42_1080x1440_a", 1080, 1440},
      {"no-underscores.jpg", 0, 0},
      {"a_1334_b.jpg", 0, 1334},  // no "x": width 0
      {"photo_a_b.jpg", 0, 0},    // not a size at all
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    // Starting at -1 tells a written 0 apart from a value that was never touched.
    double w = -1, h = -1;
    rules().link(std::string_view(c.link), &w, &h);
    EXPECT_EQ(w, c.width) << c.link;
    EXPECT_EQ(h, c.height) << c.link;
  }
  double w = -1, h = -1;
  rules().link(std::nullopt, &w, &h);
  // One null out-parameter is enough to stop the call, so h must keep its -1 too.
  rules().link(std::string_view("a_1x2_"), nullptr, &h);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1) << "nothing written without a link or an out-parameter";
}

TEST(VLAlgorithm, FittingIntoTheMomentBox) {
  struct Case {
    const char* link;
    double width, height;
  };
  // The rows cover each branch of the fitting. 1440x1080 has ratios 4.8 and 6 and is divided by 6;
  // 400x50 is raised to height 60, which asks for width 480 and is cut to 300; 2000x150 is kept
  // because only one side reaches its maximum.
  const Case cases[] = {
      {"p_1080x1440_.jpg", 135, 180}, {"p_1440x1080_.jpg", 240, 180}, {"p_3000x200_.jpg", 300, 60},
      {"p_50x30_.jpg", 300, 180},     {"p_80x400_.jpg", 100, 180},    {"p_400x50_.jpg", 300, 60},
      {"p_200x120_.jpg", 200, 120},   {"p_2000x150_.jpg", 2000, 150}, {"p.jpg", 100, 60},
  };
  for (const auto& c : cases) {
    double w = 0, h = 0;
    rules().link(std::string_view(c.link), &w, &h, 300, 180, 100, 60);
    EXPECT_DOUBLE_EQ(w, c.width) << c.link;
    EXPECT_DOUBLE_EQ(h, c.height) << c.link;
  }
}

TEST(VLAlgorithm, ToggledBitsComeBackAfterASecondToggle) {
  struct Case {
    int32_t set;
    int64_t index;
    int32_t want;
  };
  // Index 32 wraps to bit 0 and index -1 to bit 31. In the last row bit 3 is worth 8 and is set in
  // 26, which leaves 18.
  const Case cases[] = {
      {0, 0, 1},  {1, 0, 0},          {0b1010, 1, 0b1000}, {0, 31, INT32_MIN},
      {0, 32, 1}, {0, -1, INT32_MIN}, {26, 3, 18},
  };
  for (const auto& c : cases) {
    const int32_t flipped = VLAlgorithm::int32_reverse(c.set, c.index);
    EXPECT_EQ(flipped, c.want) << c.set << " bit " << c.index;
    // Flipping is an exclusive or, so the same index applied twice must restore the set.
    EXPECT_EQ(VLAlgorithm::int32_reverse(flipped, c.index), c.set);
  }
  EXPECT_EQ(VLAlgorithm::int64_reverse(0, 63), INT64_MIN);
  EXPECT_EQ(VLAlgorithm::int64_reverse(0, 64), 1);
  EXPECT_EQ(VLAlgorithm::int64_reverse(INT64_MIN, 63), 0);
}

TEST(VLAlgorithm, BitSetsToIndexLists) {
  // Bits 0, 2 and 5 are set, and the offset is added to each position after it is found.
  EXPECT_EQ(VLAlgorithm::int32_convert(0b100101, 1), (std::vector<int32_t>{1, 3, 6}));
  EXPECT_EQ(VLAlgorithm::int32_convert(0b100101, 0), (std::vector<int32_t>{0, 2, 5}));
  EXPECT_EQ(VLAlgorithm::int32_convert(26, 1), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_TRUE(VLAlgorithm::int32_convert(0, 1).empty());
  EXPECT_EQ(VLAlgorithm::int32_convert(INT32_MIN, 1), (std::vector<int32_t>{32}));
  EXPECT_EQ(VLAlgorithm::int32_convert(-1, 0).size(), 32u);
  // Bits 1 and 63 are set, so the list also proves that the sign bit is reached in the 64-bit
  // form.
  EXPECT_EQ(VLAlgorithm::int64_convert(INT64_MIN | 2, 1), (std::vector<int64_t>{2, 64}));
  // A list turned back into bits gives the set again.
  int32_t set = 0;
  // Each index occurs once in the list, so flipping from zero sets each bit exactly once.
  for (int32_t i : VLAlgorithm::int32_convert(0x00F0F00F, 0))
    set = VLAlgorithm::int32_reverse(set, i);
  EXPECT_EQ(set, 0x00F0F00F);
}

}  // namespace
