#include "platform/base/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/json_text.h"
#include "platform/base/utf16.h"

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

TEST(ParseJson, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  const Json parsed = parse_json("{\"name\":\"Ann\xFF\xFE\",\"t\":\"\xC3\xA9\xE2\x82\"}");
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed["name"], "Ann\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(parsed["t"], "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");  // a cut sequence, byte by byte
  // Outside a string such a byte is still no JSON.
  EXPECT_TRUE(parse_json("{\"a\":1}\xFF").is_discarded());
}

TEST(JsonText, BytesThatAreNotUtf8BecomeReplacementCharactersAndNothingThrows) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\xFF\xFE", "\"" + r + r + "\""},
      {"a\xC3", "\"a" + r + "\""},                                   // cut at the end
      {"\xC0\xAF", "\"" + r + r + "\""},                             // overlong
      {"\xED\xA0\x80", "\"" + r + r + r + "\""},                     // a surrogate
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},  // kept as they are
      {"line\nquote\"", "\"line\\nquote\\\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text(Json(c.text)), c.json) << c.text;
    EXPECT_EQ(json_text(nlohmann::ordered_json(c.text)), c.json) << c.text;
    // dump() itself throws on each of them: the fault the helper stands for.
    if (!is_utf8(c.text)) {
      EXPECT_THROW((void)Json(c.text).dump(), Json::type_error) << c.text;
    }
  }
  const Json object = {{"b", "\xFF"}, {"a", {1, "x"}}};
  EXPECT_EQ(json_text(object), "{\"a\":[1,\"x\"],\"b\":\"" + r + "\"}");
  EXPECT_EQ(json_text(object, 1), "{\n \"a\": [\n  1,\n  \"x\"\n ],\n \"b\": \"" + r + "\"\n}");
  nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
  ordered["z"] = "\xFE";
  ordered["a"] = 2;
  EXPECT_EQ(json_text(ordered), "{\"z\":\"" + r + "\",\"a\":2}");
  // A text alone, as a log line shows it.
  EXPECT_EQ(json_text(std::string("GET /a\nb\xFF")), "\"GET /a\\nb" + r + "\"");
  // What it writes reads back.
  EXPECT_EQ(parse_json(json_text(object))["b"], r);
}

// Whether `code` calls a JSON type's own parse (Json::parse, nlohmann::json::from_msgpack, ...).
bool CallsRawParse(const std::string& code) {
  for (const char* name : {"parse", "from_msgpack", "from_ubjson", "from_bson"}) {
    const std::string call = std::string("::") + name;
    for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
      size_t after = at + call.size();
      while (after < code.size() && code[after] == ' ') ++after;
      if (after >= code.size() || code[after] != '(') continue;
      size_t begin = at;
      while (begin > 0 && (std::isalnum(static_cast<unsigned char>(code[begin - 1])) ||
                           code[begin - 1] == '_')) {
        --begin;
      }
      const std::string type = code.substr(begin, at - begin);
      if (type.ends_with("json") || type.ends_with("Json")) return true;
    }
  }
  return false;
}

// Outside data reaches the value only through parse_json: a raw parse elsewhere would take a
// peer's deeply nested text that copying or dumping then recurses through to the stack's end.
// Tests and their helpers parse answers they made themselves and are not looked at.
TEST(ParseJson, RawParseCallsAreFoundInCode) {
  for (const char* raw : {"base::Json::parse(text, nullptr, false)", "nlohmann::json::parse (x)",
                          "nlohmann::ordered_json::from_msgpack(b)", "OrderedJson::parse(t)"}) {
    EXPECT_TRUE(CallsRawParse(raw)) << raw;
  }
  for (const char* fine : {"base::parse_json(text)", "net::Url::parse(u)", "Json::parsed(x)",
                           "PropertyList::parse(xml)", "VLRequestResult::parse(body)"}) {
    EXPECT_FALSE(CallsRawParse(fine)) << fine;
  }
}

TEST(ParseJson, IsTheOnlyParseOutsideTests) {
  const char* root = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "ctest sets VELMORA_SOURCE_DIR";
  namespace fs = std::filesystem;
  // json.cc holds the one entry; the parameter map re-reads a dump of its own values.
  const std::vector<std::string> allowed = {"platform/base/json.cc", "platform/base/param_map.cc"};
  std::vector<std::string> found;
  size_t scanned = 0;
  for (const char* area : {"app", "messaging", "platform", "testkit"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(root) / area)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      if (name.find("_test") != std::string::npos || name.find("test_util") != std::string::npos ||
          name.find("test_env") != std::string::npos) {
        continue;
      }
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      if (std::find(allowed.begin(), allowed.end(), relative) != allowed.end()) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ++scanned;
      if (CallsRawParse(text.str())) found.push_back(relative);
    }
  }
  EXPECT_GT(scanned, 500u);
  EXPECT_TRUE(found.empty()) << "raw JSON parse in " << ::testing::PrintToString(found);
}

// A value holding a peer's bytes that are not UTF-8 makes dump() throw, and the thread that wrote
// it ends the program: every JSON text outside tests is written by json_text(). ParamMap's own
// dump() writes through it as well; none of its callers is outside tests yet.
TEST(JsonText, IsTheOnlyDumpOutsideTests) {
  const char* root = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "ctest sets VELMORA_SOURCE_DIR";
  namespace fs = std::filesystem;
  const std::vector<std::string> allowed = {"platform/base/json.cc"};
  std::vector<std::string> found;
  size_t scanned = 0;
  for (const char* area : {"app", "messaging", "platform", "testkit"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(root) / area)) {
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      if (name.find("_test") != std::string::npos || name.find("test_util") != std::string::npos ||
          name.find("test_env") != std::string::npos) {
        continue;
      }
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      if (std::find(allowed.begin(), allowed.end(), relative) != allowed.end()) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ++scanned;
      const std::string code = text.str();
      if (code.find(".dump(") != std::string::npos || code.find("->dump(") != std::string::npos) {
        found.push_back(relative);
      }
    }
  }
  EXPECT_GT(scanned, 500u);
  EXPECT_TRUE(found.empty()) << "dump() instead of base::json_text() in "
                             << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace base
