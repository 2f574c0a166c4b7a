/*
 * Checks three containers of JSON values: a typed view on a map, a dictionary with its own lock,
 * and a map that remembers insertion order. The cases concentrate on edge input, such as missing
 * values, repeated keys, wrong kinds and broken UTF-8. One case also runs several threads against
 * a single dictionary to show that its lock spans more than one call.
 */
#include <gtest/gtest.h>

#include "messaging/infra/dictionary.h"
#include "messaging/infra/mutable_ordered_dictionary.h"
#include "messaging/infra/ts_mutable_dictionary.h"

#include <thread>

namespace {

using base::Json;

TEST(Dictionary, OnlyMapsMakeAView) {
  EXPECT_FALSE(KSDictionary::initWithDictionary(Json::array({1, 2})).has_value());
  EXPECT_FALSE(KSDictionary::initWithDictionary(std::nullopt).has_value());
  EXPECT_FALSE(KSDictionary::initWithDictionary(Json("text")).has_value());
  EXPECT_TRUE(KSDictionary::initWithDictionary(Json::object()).has_value());
}

TEST(Dictionary, TypedReadersReturnOnlyTheirKinds) {
  auto d = KSDictionary::initWithDictionary(
      Json{{"s", "x"}, {"n", 5}, {"b", true}, {"m", {{"k", 1}}}, {"l", {1}}});
  ASSERT_TRUE(d.has_value());
  struct Case {
    const char* key;
    std::optional<std::string> string;
    bool number;
  };
  const Case cases[] = {
      {"s", "x", false},         {"n", std::nullopt, true},  {"b", std::nullopt, true},
      {"m", "{\"k\":1}", false}, {"l", std::nullopt, false}, {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Comparing whole optionals checks both the presence and the text; the map under "m" has to
    // come back as JSON text, while the list under "l" has to read as missing.
    EXPECT_EQ(d->stringObjectForKey(c.key), c.string);
    EXPECT_EQ(d->numberObjectForKey(c.key).has_value(), c.number);
  }
  EXPECT_EQ(d->objectForKey("l"), Json({1}));
  d->setDictionary(Json::array());
  EXPECT_TRUE(d->dictionary().is_object());
}

TEST(TSMutableDictionary, BuiltFromPairsSkipsMissingValuesAndKeepsFirstOfEqualKeys) {
  // Three pairs go in but the second has no value, so "b" is left out and the count is 2.
  KSTSMutableDictionary<> three({Json(1), std::nullopt, Json(3)}, {"a", "b", "c"}, 3);
  EXPECT_EQ(three.count(), 2u);
  EXPECT_FALSE(three.objectForKey("b").has_value());
  KSTSMutableDictionary<> dup({Json("first"), Json("second")}, {"k", "k"}, 2);
  EXPECT_EQ(dup.objectForKey("k"), Json("first"));
  EXPECT_FALSE(dup.objectForKey(std::nullopt).has_value());
}

TEST(TSMutableDictionary, LockMakesCompoundUpdatesAtomicAcrossThreads) {
  KSTSMutableDictionary<int> counter;
  counter.setObject(0, "n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        counter.lock();  // recursive: the calls inside do not block this thread
        // Read, add and store are separate calls. Without the outer lock two threads could both
        // read 7 and both store 8, losing one step of the 4 * 500 = 2000.
        counter.setObject(*counter.objectForKey("n") + 1, "n");
        counter.unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.objectForKey("n"), 2000);
  // A missing value leaves the stored one alone; it does not act as a removal.
  counter.setObject(std::nullopt, "n");
  EXPECT_EQ(counter.objectForKey("n"), 2000);
  counter.removeObjectForKey("n");
  EXPECT_EQ(counter.count(), 0u);
}

TEST(OrderedDictionary, KeepsFirstPositionAndLastValue) {
  KSMutableOrderedDictionary d;
  d.setObject(Json(1), "b");
  d.setObject(Json(2), "a");
  d.setObject(Json(3), "b");
  d.setObject(std::nullopt, "c");
  // "b" was set first and again last: it stays in front of "a" but carries the later value 3.
  EXPECT_EQ(d.keyEnumerator(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(d.objectForKey("b"), 3);
  EXPECT_EQ(d.toJSONString(), R"({"b":3,"a":2})");
}

TEST(OrderedDictionary, NestedOrderedValuesKeepTheirOrderAndBadUtf8IsReplaced) {
  KSMutableOrderedDictionary inner;
  inner.setObject(Json("z"), "z");
  inner.setObject(Json("a"), "a");
  KSMutableOrderedDictionary outer;
  outer.setObject(inner.toOrderedJson(), "meta");
  // The byte 0xFF cannot occur in UTF-8, so the output holds U+FFFD instead, encoded as EF BF BD.
  outer.setObject(Json(std::string("\xff", 1)), "bad");
  EXPECT_EQ(outer.toJSONString(), "{\"meta\":{\"z\":\"z\",\"a\":\"a\"},\"bad\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
