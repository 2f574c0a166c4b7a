#include "platform/base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonDepth, CountsBracketsOutsideStrings) {
  const struct {
    std::string text;
    size_t depth;
  } cases[] = {
      {"", 0},
      {"12", 0},
      {R"("[[[{")", 0},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"({"a\"[[":["\\",[]]})", 3},  // an escaped quote does not end the string
      {nested(128), 128},
      {"[[]][[]]", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth(c.text), c.depth) << c.text;
  // Counting stops past the limit, so a huge input is not walked to its end.
  EXPECT_EQ(json_depth(nested(1000), 10), 11u);
}

TEST(ParseJson, RefusesNestingBeyondTheLimitBeforeParsing) {
  EXPECT_EQ(parse_json(nested(kJsonMaxDepth)).size(), 1u);
  EXPECT_TRUE(parse_json(nested(kJsonMaxDepth + 1)).is_discarded());
  // Deep enough to overflow the stack when dumped or copied; refused at once.
  const std::string bomb = R"({"a":)" + nested(100000) + "}";
  EXPECT_TRUE(parse_json(bomb).is_discarded());
  EXPECT_TRUE(parse_json(nested(3000, '{', '}')).is_discarded());
  EXPECT_TRUE(parse_json(nested(5), 4).is_discarded());
}

TEST(ParseJson, ParsesOrDiscardsWithoutThrowing) {
  EXPECT_EQ(parse_json(R"({"a":[1,"[["]})"), Json({{"a", {1, "[["}}}));
  for (const char* bad : {"", "{", "[1,", "not json", "{\"a\":}", "]]]]"}) {
    EXPECT_TRUE(parse_json(bad).is_discarded()) << bad;
  }
}

}  // namespace
}  // namespace base
