/*
 * Checks the ordered map mostly through its keys and its serialised text, where a change of order
 * becomes visible.
 */
#include "platform/base/param_map.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ParamMap, KeepsInsertionOrderAndReplacesInPlace) {
  ParamMap p{{"start", 1}, {"offset", 20}};
  p.set("userId", "u7");
  p.set("start", 2);
  EXPECT_EQ(p.keys(), (std::vector<std::string>{"start", "offset", "userId"}));
  EXPECT_EQ(*p.find("start"), 2);
  EXPECT_EQ(p.dump(), R"({"start":2,"offset":20,"userId":"u7"})");
  EXPECT_EQ(p.to_ordered_json().dump(), p.dump());
}

TEST(ParamMap, OrderDecidesTheSerialisedForm) {
  ParamMap ab{{"b", 1}, {"a", 2}};
  ParamMap ba{{"a", 2}, {"b", 1}};
  EXPECT_NE(ab.dump(), ba.dump());
  EXPECT_FALSE(ab == ba);
  // Plain Json objects sort their keys, so the difference in order is lost here.
  EXPECT_EQ(ab.to_json(), ba.to_json());
}

TEST(ParamMap, EraseFindAndFromJson) {
  ParamMap p{{"a", 1}, {"b", Json::array({1, 2})}, {"c", nullptr}};
  EXPECT_TRUE(p.erase("b"));
  EXPECT_FALSE(p.erase("b"));
  EXPECT_EQ(p.dump(), R"({"a":1,"c":null})");
  EXPECT_EQ(p.find("zz"), nullptr);
  // The stored value is null, but find returns a pointer to it, so the key counts as present.
  EXPECT_TRUE(p.contains("c"));
  EXPECT_TRUE(ParamMap::from_json(Json::array()).empty());
  EXPECT_EQ(ParamMap::from_json(Json{{"y", 1}, {"x", 2}}).keys(),
            (std::vector<std::string>{"x", "y"}));
}

TEST(ParamMap, InvalidUtf8IsReplacedInsteadOfFailing) {
  ParamMap p{{"name", std::string("a\xFF")}};
  // The byte FF cannot occur in UTF-8; U+FFFD, encoded as EF BF BD, takes its place.
  EXPECT_EQ(p.dump(), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace base
