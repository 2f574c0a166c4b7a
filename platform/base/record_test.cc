/*
 * Checks how a table of JSON keys and member pointers fills a plain struct, turns it back into
 * JSON and copies it. Member is the sample struct, and several tests share its table(); two build
 * small tables of their own. A typical test passes a JSON value through make(), fill() or parse()
 * and compares the members afterwards. The cases pin down which conversions count, what null does
 * and how oversized values end up.
 */
#include "platform/base/record.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct Member {
  std::string userId;
  std::string userName;
  int64_t age = 0;
  int32_t gendr = 0;
  int8_t vip = 0;
  bool isForced = false;
  double score = 0;
  uint64_t big = 0;
  std::vector<int64_t> lookinFor;
  std::vector<std::string> tags;
  Json extra;

  static const RecordTable<Member>& table() {
    // Built once, on the first call, and handed out by reference after that. alias() follows the
    // field it belongs to, so "isForce" fills isForced as well.
    static const auto t = RecordTable<Member>()
                              .field("userId", &Member::userId, TextMode::kNumberAsText)
                              .field("userName", &Member::userName)
                              .field("age", &Member::age)
                              .field("gender", &Member::gendr)
                              .field("vip", &Member::vip)
                              .field("isForced", &Member::isForced)
                              .alias("isForce")
                              .field("score", &Member::score)
                              .field("big", &Member::big)
                              .field("lookFor", &Member::lookinFor)
                              .field("tags", &Member::tags)
                              .field("extra", &Member::extra);
    return t;
  }
};

TEST(Record, FillsKnownKeysAndIgnoresUnknownOnes) {
  // The flag comes only under its alias, and 57 and "31" have the opposite kind from their
  // members, so the checks cover conversion in both directions.
  Json answer = {{"userId", 57},      {"userName", "Ann"},     {"age", "31"},
                 {"gender", 2},       {"unknown", "x"},        {"isForce", true},
                 {"lookFor", {2, 3}}, {"tags", {"a", 5, "b"}}, {"extra", {{"k", 1}}}};
  Member m = Member::table().make(answer);
  EXPECT_EQ(m.userId, "57");
  EXPECT_EQ(m.userName, "Ann");
  EXPECT_EQ(m.age, 31);
  EXPECT_EQ(m.gendr, 2);
  EXPECT_TRUE(m.isForced);
  EXPECT_EQ(m.lookinFor, (std::vector<int64_t>{2, 3}));
  // The number 5 is dropped, not turned into "5": only userId is declared with kNumberAsText.
  EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.extra, (Json{{"k", 1}}));
}

// After the input, each case lists the expected age, isForced, score, userName and userId; a
// member without a key in the input keeps its initial value. For " 42x" the leading space is
// skipped and reading stops at the x, which gives 42.
TEST(Record, ConversionsTable) {
  struct Case {
    const char* name;
    Json input;
    int64_t age;
    bool forced;
    double score;
    std::string user_name;
    std::string user_id;
  };
  const Case cases[] = {
      {"numeric text",
       {{"age", " 42x"}, {"isForced", "1"}, {"score", "2.5"}},
       42,
       true,
       2.5,
       "",
       ""},
      {"null leaves zero and empty",
       {{"age", nullptr},
        {"isForced", nullptr},
        {"score", nullptr},
        {"userName", nullptr},
        {"userId", nullptr}},
       0,
       false,
       0,
       "",
       ""},
      {"float truncates", {{"age", 3.9}, {"score", 7}}, 3, false, 7, "", ""},
      {"bool as number", {{"age", true}, {"isForced", 2}}, 1, true, 0, "", ""},
      {"letters are zero", {{"age", "abc"}, {"isForced", "NO"}}, 0, false, 0, "", ""},
      {"number into text only where asked",
       {{"userName", 12}, {"userId", 12.0}},
       0,
       false,
       0,
       "",
       "12"},
      {"text never takes objects",
       {{"userName", Json::object()}, {"userId", Json::array()}},
       0,
       false,
       0,
       "",
       ""},
      {"wrong kinds leave numbers",
       {{"age", Json::object()}, {"score", Json::array()}},
       0,
       false,
       0,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Member m = Member::table().make(c.input);
    EXPECT_EQ(m.age, c.age);
    EXPECT_EQ(m.isForced, c.forced);
    EXPECT_DOUBLE_EQ(m.score, c.score);
    EXPECT_EQ(m.userName, c.user_name);
    EXPECT_EQ(m.userId, c.user_id);
  }
}

TEST(Record, NullClearsPreviouslyFilledFields) {
  Member m = Member::table().make({{"age", 30}, {"userName", "Bo"}, {"lookFor", {1}}});
  // Null differs from a missing key: 30, "Bo" and {1} have to be overwritten with zero and empty
  // values.
  Member::table().fill(m, {{"age", nullptr}, {"userName", nullptr}, {"lookFor", nullptr}});
  EXPECT_EQ(m.age, 0);
  EXPECT_EQ(m.userName, "");
  EXPECT_TRUE(m.lookinFor.empty());
}

TEST(Record, NarrowFieldsKeepLowBitsAndHugeValuesSaturate) {
  // 0x100000002 is 2^32 + 2, so its low 32 bits are 2. In the 8-bit vip, 300 - 256 leaves 44.
  // 1e300 exceeds int64_t and stops at the maximum instead of wrapping.
  Member m = Member::table().make(
      {{"gender", int64_t{0x100000002}}, {"vip", "300"}, {"age", 1e300}, {"big", "12"}});
  EXPECT_EQ(m.gendr, 2);
  EXPECT_EQ(m.vip, static_cast<int8_t>(300));
  EXPECT_EQ(m.age, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(m.big, 12u);
}

TEST(Record, NonObjectFillsNothingAndParseSkipsNonObjects) {
  Member m;
  m.age = 5;
  Member::table().fill(m, Json::array({1, 2}));
  Member::table().fill(m, "text");
  EXPECT_EQ(m.age, 5);
  auto list = Member::table().parse(Json::array({{{"age", 1}}, "x", {{"age", 2}}, 3}));
  // ASSERT ends the test on a wrong size, before list[1] could read past the end. "x" and 3 are
  // skipped, so list[1] comes from the third element.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].age, 2);
  EXPECT_TRUE(Member::table().parse(Json::object()).empty());
}

TEST(Record, CustomSetterAndSingleKeySet) {
  struct Filtered {
    std::vector<int64_t> lookinFor;
  };
  auto table = RecordTable<Filtered>().custom(
      "lookFor",
      [](Filtered& f, const Json& v) {
        // Cleared before the kind is checked, so a value that is not an array empties the list.
        f.lookinFor.clear();
        if (!v.is_array()) return;
        for (const auto& e : v) {
          // is_number_integer() comes first so that get<int64_t>() is asked of integers only. Of
          // {2, 0, 9, 2} the 0 and 9 fall outside 1 to 4, and the duplicate stays.
          if (e.is_number_integer() && e.get<int64_t>() >= 1 && e.get<int64_t>() <= 4) {
            f.lookinFor.push_back(e.get<int64_t>());
          }
        }
      },
      [](const Filtered& f) { return Json(f.lookinFor); });
  Filtered f = table.make({{"lookFor", {2, 0, 9, 2}}});
  EXPECT_EQ(f.lookinFor, (std::vector<int64_t>{2, 2}));
  // set() answers whether the key is known, not whether the value was usable.
  EXPECT_TRUE(table.set(f, "lookFor", "not an array"));
  EXPECT_TRUE(f.lookinFor.empty());
  EXPECT_FALSE(table.set(f, "nope", 1));
}

TEST(Record, ToJsonRoundTripsAndCopyCopiesEveryField) {
  Member m = Member::table().make(
      {{"userId", "u1"}, {"age", 40}, {"isForced", true}, {"lookFor", {1, 2}}, {"score", 1.5}});
  Json j = Member::table().to_json(m);
  EXPECT_EQ(j["userId"], "u1");
  EXPECT_EQ(j["lookFor"], Json::array({1, 2}));
  EXPECT_FALSE(j.contains("isForce"));  // aliases only read
  Member back = Member::table().make(j);
  EXPECT_EQ(back.userId, "u1");
  EXPECT_EQ(back.age, 40);
  EXPECT_TRUE(back.isForced);
  Member copy;
  Member::table().copy(m, copy);
  // Member has no operator==, so the copy is compared through its JSON.
  EXPECT_EQ(Member::table().to_json(copy), j);
}

TEST(Record, CopyBetweenTypesUsesSharedKeys) {
  struct Summary {
    std::string userId;
    int64_t age = 0;
    std::string city;
  };
  auto to_table = RecordTable<Summary>()
                      .field("userId", &Summary::userId)
                      .field("age", &Summary::age)
                      .field("city", &Summary::city);
  Member m = Member::table().make({{"userId", "u9"}, {"age", 22}, {"userName", "Cy"}});
  // Fields are matched by key: userName has no place in Summary, and nothing supplies city.
  Summary s = copy_record(m, Member::table(), to_table);
  EXPECT_EQ(s.userId, "u9");
  EXPECT_EQ(s.age, 22);
  EXPECT_EQ(s.city, "");
}

}  // namespace
}  // namespace base
