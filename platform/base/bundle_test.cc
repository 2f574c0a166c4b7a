/*
 * Checks Bundle against resource folders written to disk, and StringsTable::parse against literal
 * text. TestBundle fills a temporary folder, and a test passes its root to a Bundle of its own, so
 * that no lookup depends on the real resources. The redirect test works through Bundle::main()
 * instead, whose path is shared by the whole process and so has to be put back before the test
 * ends.
 */
#include "platform/base/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/container.h"
#include "platform/base/log.h"

namespace base {
namespace {

// A bundle folder of a test's own, with an Info.plist and two tables.
class TestBundle {
 public:
  TestBundle() {
    // This subfolder does not exist yet; the first write() creates it, because
    // write_file_atomically makes missing parent folders.
    root_ = dir_.path() / "resources";
    write("Info.plist",
          "<plist version=\"1.0\"><dict><key>CFBundleDisplayName</key><string>Velmora</string>"
          "<key>CFBundleShortVersionString</key><string>2.3.4</string><key>CFBundleVersion</key>"
          "<integer>7</integer></dict></plist>");
    // "blank" has an entry with an empty value, which must stay distinct from having no entry at
    // all.
    write("en.lproj/Localizable.strings",
          "/* test */\n\"Send\" = \"Send it\";\n// note\n\"blank\" = \"\";\n");
    write("en.lproj/KeshCloudKit.strings", "\"KS:ImgMsg\" = \"[Image]\";\n");
    write("gift.plist", "<plist><array/></plist>");
    write("policy.html", "<html></html>");
    write("en.lproj/local.png", "png");
  }
  void write(const std::string& name, const std::string& text) {
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the
    // calling test still runs on.
    ASSERT_TRUE(Container::write_file_atomically(root_ / name, text).ok());
  }
  const fs::path& root() const { return root_; }

 private:
  TempDir dir_;
  fs::path root_;
};

TEST(Bundle, InfoDictionaryFromInfoPlist) {
  TestBundle tb;
  Bundle b(tb.root());
  EXPECT_EQ(b.info_string("CFBundleDisplayName"), "Velmora");
  EXPECT_EQ(b.info_string("CFBundleShortVersionString"), "2.3.4");
  EXPECT_EQ(b.info_string("CFBundleVersion"), "");  // not a text
  EXPECT_EQ(b.info()["CFBundleVersion"], 7);
  EXPECT_EQ(b.info_string("missing"), "");
}

TEST(Bundle, PathFindsResourcesByNameAndType) {
  TestBundle tb;
  Bundle b(tb.root());
  EXPECT_EQ(b.path("gift", "plist"), tb.root() / "gift.plist");
  EXPECT_EQ(b.path("policy", ".html"), tb.root() / "policy.html");
  // With no type given, the name already carries its extension and is looked up as it stands.
  EXPECT_EQ(b.path("policy.html"), tb.root() / "policy.html");
  EXPECT_EQ(b.path("local", "png"), tb.root() / "en.lproj" / "local.png");
  EXPECT_FALSE(b.path("none", "plist").has_value());
  EXPECT_FALSE(b.path("en.lproj", "").has_value());  // a folder is not a resource
  // Joined plainly to the root, "../resources/gift" with type plist would lead back to the
  // existing gift.plist, so an empty result shows that the name was refused, not that the file was
  // missing.
  for (const char* bad : {"../resources/gift", "/etc/passwd", "", "a/../../x"}) {
    EXPECT_FALSE(b.path(bad, "plist").has_value()) << bad;
  }
}

TEST(Bundle, LocalizedFallsBackToTheKey) {
  TestBundle tb;
  Bundle b(tb.root());
  EXPECT_EQ(b.localized("Send"), "Send it");
  EXPECT_EQ(b.localized("Not translated"), "Not translated");
  // An entry that exists but is empty wins over the key.
  EXPECT_EQ(b.localized("blank"), "");
  EXPECT_EQ(b.localized("KS:ImgMsg", "KeshCloudKit"), "[Image]");
  EXPECT_EQ(b.localized("File", "KeshCloudKit", "Datei"), "Datei");
  // A table without a file behaves like an empty one, and with no fallback the key comes back.
  EXPECT_EQ(b.localized("KS:ImgMsg", "NoSuchTable"), "KS:ImgMsg");
  EXPECT_FALSE(b.lookup("KS:RLEnd", "KeshCloudKit").has_value());
}

TEST(Bundle, DamagedTableOrInfoIsLoggedAndTreatedAsEmpty) {
  TestBundle tb;
  tb.write("Info.plist", "<plist><dict><key>x</key>");
  // The first entry lacks its semicolon. Although its key and value are readable, nothing is
  // salvaged from the table, so "a" comes back as its own key below.
  tb.write("en.lproj/Localizable.strings", "\"a\" = \"b\"\n\"c\" = ");
  Bundle b(tb.root());
  // The capture starts after the Bundle is built and still sees both messages, so the files must
  // be read by the calls below and not by the constructor.
  ScopedLogCapture log;
  EXPECT_TRUE(b.info().empty());
  EXPECT_EQ(b.localized("a"), "a");
  EXPECT_TRUE(log.contains("Localizable.strings"));
  EXPECT_TRUE(log.contains("Info.plist"));
}

TEST(Bundle, MainUsesTheRepositoryResourcesAndCanBeRedirected) {
  // ctest sets VELMORA_SOURCE_DIR; the build folder has no resources/ of its own.
  ASSERT_NE(std::getenv("VELMORA_SOURCE_DIR"), nullptr);
  // Clears any redirect that is still in force, so the default search is what gets tested.
  Bundle::set_main_path({});
  EXPECT_EQ(Bundle::main().info_string("CFBundleDisplayName"), "Velmora");
  EXPECT_FALSE(Bundle::main().info_string("CFBundleShortVersionString").empty());
  EXPECT_EQ(localized("KS:ImgMsg"), "KS:ImgMsg");
  EXPECT_EQ(Bundle::main().localized("KS:ImgMsg", "KeshCloudKit"), "[Image]");
  EXPECT_EQ(localized("just now"), "just now");
  TestBundle tb;
  // The redirect must be undone while tb is alive, or main() would be left pointing at a deleted
  // folder.
  Bundle::set_main_path(tb.root());
  EXPECT_EQ(localized("Send"), "Send it");
  Bundle::set_main_path({});
  EXPECT_EQ(localized("Send"), "Send");
}

TEST(StringsTable, ParsesEscapesCommentsAndReportsBadLines) {
  // The input opens with a UTF-8 byte order mark and a comment that spans two lines, and its last
  // entry has no spaces around the equals sign.
  auto t = StringsTable::parse(
      "\xEF\xBB\xBF/* a\nb */ \"q\\\"uote\" = \"line\\nbreak\\t\\\\\";\n"
      "\"u\" = \"\\U00e9\\UD83D\\UDE00!\"; // trailing\n\"k\"=\"v\";");
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->find("q\"uote"), "line\nbreak\t\\");
  // U+00E9 becomes the bytes C3 A9. The surrogates D83D and DE00 join into one code point, 0x10000
  // + 0xF400 + 0x200 = U+1F600, which is the four bytes F0 9F 98 80.
  EXPECT_EQ(t->find("u"), "\xC3\xA9\xF0\x9F\x98\x80!");
  EXPECT_EQ(t->find("k"), "v");
  EXPECT_EQ(t->size(), 3u);
  struct Bad {
    const char* text;
    const char* line;
  };
  const Bad bad[] = {{"\"a\" = \"b\"", "line 1"},      {"\"a\" = \"b\";\n\n\"c\" \"d\";", "line 3"},
                     {"\"a\" = b;", "line 1"},         {"/* open", "line 1"},
                     {"\"a\" = \"\\U12\";", "line 1"}, {"\"unterminated", "line 1"}};
  for (const auto& b : bad) {
    auto r = StringsTable::parse(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error().message.find(b.line), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace base
