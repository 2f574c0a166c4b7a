// URL parsing, building, resolution and percent-encoding.
#include "platform/net/url.h"

#include <gtest/gtest.h>

namespace net {
namespace {

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* user;
  const char* host;
  int port;  // -1: none
  const char* path;
  const char* query;     // nullptr: none
  const char* fragment;  // nullptr: none
};

TEST(Url, ValidTextsParseIntoTheirComponents) {
  const ParseCase cases[] = {
      {"https://api.example.com/api/v6/Qvlogin/qvIndex", "https", "", "api.example.com", -1,
       "/api/v6/Qvlogin/qvIndex", nullptr, nullptr},
      {"HTTP://Example.COM:8080/a?b=c#d", "http", "", "example.com", 8080, "/a", "b=c", "d"},
      {"http://user:pw@host/", "http", "user", "host", -1, "/", nullptr, nullptr},
      {"http://[::1]:8443/x", "http", "", "::1", 8443, "/x", nullptr, nullptr},
      {"http://[2001:DB8::7]/", "http", "", "2001:db8::7", -1, "/", nullptr, nullptr},
      {"https://h/p?", "https", "", "h", -1, "/p", "", nullptr},
      {"https://h/p?start=1&offset=20", "https", "", "h", -1, "/p", "start=1&offset=20", nullptr},
      {"https://h/a%20b", "https", "", "h", -1, "/a%20b", nullptr, nullptr},
      {"https://h", "https", "", "h", -1, "", nullptr, nullptr},
      {"https://h:/p", "https", "", "h", -1, "/p", nullptr, nullptr},
      {"file:///tmp/x.png", "file", "", "", -1, "/tmp/x.png", nullptr, nullptr},
      {"mailto:someone@example.com", "mailto", "", "", -1, "someone@example.com", nullptr, nullptr},
      {"velmora://like?id=5", "velmora", "", "like", -1, "", "id=5", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = Url::parse(c.text);
    // An assertion, not an expectation, because the lines below dereference url; a failure ends
    // the whole test, and the trace names the text.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port().value_or(-1), c.port);
    EXPECT_EQ(url->path(), c.path);
    // Presence is compared apart from the value, so a parser that confused an empty query with a
    // missing one would fail here.
    EXPECT_EQ(url->query().has_value(), c.query != nullptr);
    if (c.query) {
      EXPECT_EQ(*url->query(), c.query);
    }
    EXPECT_EQ(url->fragment().has_value(), c.fragment != nullptr);
    if (c.fragment) {
      EXPECT_EQ(*url->fragment(), c.fragment);
    }
  }
}

// Covers characters outside the grammar, broken escapes, a second "#", bad IPv6 literals, bad
// ports and missing or malformed schemes. An empty host fails for https, while the file URL in the
// table above is valid without one.
TEST(Url, InvalidTextsFailToParse) {
  const char* cases[] = {
      "",
      "https://h/a b",  // a space
      "https://h/a\tb",
      " https://h/",
      "https://h/\"q\"",
      "https://h/<x>",
      "https://h/a|b",
      "https://h/{a}",
      "https://h/a\\b",
      "https://h/a^b",
      "https://h/a`b",
      "https://h/caf\xc3\xa9",  // raw UTF-8
      "https://h/%zz",          // broken escape
      "https://h/%4",
      "https://h/a#b#c",
      "https://[::1/",
      "https://[not-v6]/",
      "https://h:99999/",
      "https://h:8x/",
      "https:///nohost",
      "https://",
      "no scheme",
      "/relative/path",
      "1http://h/",
      "ht tp://h/",
      "https://exa mple.com/",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Url::parse(text).has_value()) << text;
  }
}

TEST(Url, ParsedTextRoundTripsWithSchemeAndHostLowered) {
  auto url = Url::parse("HTTPS://API.Example.com:443/Path?Q=A#F");
  ASSERT_TRUE(url);
  // Only the scheme and host lose their capitals; path, query and fragment keep theirs. The
  // explicit 443 stays in the text, and since equality compares texts, this URL differs from the
  // same one without a port.
  EXPECT_EQ(url->string(), "https://api.example.com:443/Path?Q=A#F");
  EXPECT_EQ(url->without_fragment().string(), "https://api.example.com:443/Path?Q=A");
  EXPECT_EQ(url->effective_port(), 443);
  EXPECT_EQ(Url::parse("http://h/")->effective_port(), 80);
}

TEST(Url, BuildEncodesEachComponent) {
  UrlParts parts;
  parts.scheme = "https";
  parts.host = "api.example.com";
  parts.port = 8443;
  parts.path = "/a b/c";
  // The "&" inside the value must become %26; left as it is, query_items would split "x&y z" into
  // two items.
  parts.query_items = QueryItems{{"start", "1"}, {"q", "x&y z"}};
  parts.fragment = "top";
  auto url = Url::build(parts);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->string(), "https://api.example.com:8443/a%20b/c?start=1&q=x%26y%20z#top");
  QueryItems expected{{"start", "1"}, {"q", "x&y z"}};
  EXPECT_EQ(url->query_items(), expected);

  // An empty list still writes the "?", unlike an unset query_items, which means no query at all.
  parts.query_items = QueryItems{};
  parts.fragment.reset();
  parts.port.reset();
  parts.host = "::1";
  EXPECT_EQ(Url::build(parts)->string(), "https://[::1]/a%20b/c?");

  parts.scheme = "1bad";
  EXPECT_FALSE(Url::build(parts));
  // The scheme is made valid again so that the port, above the limit of 65535, is the only reason
  // to fail.
  parts.scheme = "https";
  parts.port = 70000;
  EXPECT_FALSE(Url::build(parts));
}

TEST(Url, FileUrlsRoundTripPaths) {
  auto url = Url::file("/tmp/Library/Caches/a b#1.png");
  ASSERT_TRUE(url);
  // Unencoded, the "#" would start a fragment and cut the path short at "a b".
  EXPECT_EQ(url->string(), "file:///tmp/Library/Caches/a%20b%231.png");
  EXPECT_TRUE(url->is_file());
  EXPECT_EQ(url->file_path()->string(), "/tmp/Library/Caches/a b#1.png");
  EXPECT_FALSE(Url::file("relative/x"));
  EXPECT_FALSE(Url::parse("https://h/x")->file_path());
}

TEST(Url, ReferencesResolveAgainstABase) {
  // The examples of RFC 3986 section 5.4.
  auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  // The base path is "/b/c/d;p", and a relative path replaces what follows its last "/": "../g"
  // becomes "/b/c/../g", then "/b/g". Extra ".." steps stop at the root, so "../../../g" gives
  // "/g". "?y" keeps the path and replaces the query, while "#s" keeps both.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other:444/z", "https://other:444/z"},
  };
  for (const auto& [ref, expected] : cases) {
    auto resolved = base->resolve(ref);
    ASSERT_TRUE(resolved) << ref;
    EXPECT_EQ(resolved->string(), expected) << ref;
  }
  EXPECT_FALSE(base->resolve("a b"));
  EXPECT_FALSE(base->resolve("/x<y"));
}

TEST(PercentEncoding, EncodesEverythingButTheUnreservedSet) {
  // Encoding works on bytes, not characters, so a two-byte UTF-8 letter gives two escapes. The
  // last row passes its length because a plain literal would end at the zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"a b", "a%20b"},
      {"a&b=c", "a%26b%3Dc"},
      {"+/=", "%2B%2F%3D"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(percent_encode(plain), encoded);
    EXPECT_EQ(percent_decode(encoded), plain);
  }
  // The second argument keeps "/" as it is, which lets a whole path be encoded in one call.
  EXPECT_EQ(percent_encode("a/b c", "/"), "a/b%20c");
}

TEST(PercentEncoding, DecodingRejectsBrokenEscapesAndKeepsPlus) {
  // Lower-case digits decode too, although percent_encode writes upper-case ones.
  EXPECT_EQ(percent_decode("a+b%2b"), "a+b+");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
  // These texts end inside an escape or hold a digit that is not hexadecimal; decoding fails as a
  // whole instead of returning the part before it.
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%g0"));
  EXPECT_FALSE(percent_decode("ab%"));
}

}  // namespace
}  // namespace net
