// Public-service contents, profiles and menus: the wire JSON each content writes and reads back,
// their archives, damaged input, the profile's two sources and the commands of menu items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/public_service_contents.h"
#include "messaging/model/public_service_profile.h"

namespace {

using base::Json;
using ks_model::testing::Encoded;
using ks_model::testing::Sender;

// Registers the public-service types with the mapper from Registry() and returns it. Each call
// registers them again under the same object names, so every test can call it without depending on
// which test ran first.
KSMessageMapper& Mapper() {
  KSMessageMapper& mapper = ks_model::testing::Registry();
  for (const KSMessageContentType* type : KSPublicServiceMessageContentTypes()) {
    mapper.registerMessageType(*type, type->getObjectName());
  }
  return mapper;
}

// Sends the JSON through the mapper as text, so a test covers the choice of the type by its object
// name as well as the decoding.
std::shared_ptr<KSMessageContent> Decoded(const std::string& wire, const Json& json) {
  return Mapper().messageContentWithTypeIdentifier(wire, json.dump());
}

// The full wire form of one article. The picture address is "picurl" here, while the item holds it
// in imageURL.
const Json kArticle = {{"title", "Spring walks"},
                       {"picurl", "https://cdn.example/walk.jpg"},
                       {"digest", "Five trails near town"},
                       {"url", "https://news.example/walks"}};

// Builds each content in code and compares its object name, its persistence flag and its encoded
// JSON with a table. The empty contents are there to pin down what is written when nothing was
// set.
TEST(PublicServiceContents, BuiltContentsEncodeToTheirWireJson) {
  auto single = std::make_shared<KSPublicServiceRichContentMessage>();
  // The five-argument form takes title, digest, picture, address and extra. The last is the item's
  // own extra, which the single article leaves out; the "extra" expected in the JSON is the one
  // set on the message.
  single->richContent = KSRichContentItem::messageWithTitle(
      "Spring walks", "Five trails near town", "https://cdn.example/walk.jpg",
      "https://news.example/walks", "never written");
  single->extra = "x";
  single->senderUserInfo = Sender();  // the single article writes no sender part

  auto multi = std::make_shared<KSPublicServiceMultiRichContentMessage>();
  // The four-argument form has no address: its last argument is the extra, so "e1" is expected
  // under "extra" and no "url" appears. The second item needs the five-argument form to have an
  // address without an extra.
  multi->richContents = {
      KSRichContentItem::messageWithTitle("One", "first", "https://cdn.example/1.jpg", "e1"),
      KSRichContentItem::messageWithTitle("Two", std::nullopt, std::nullopt,
                                          "https://news.example/2", std::nullopt)};
  multi->senderUserInfo = Sender();  // read, but not written

  auto command = KSPublicServiceCommandMessage::messageWithCommand("CLICK", "menu-news");
  command->extra = "x";
  command->senderUserInfo = Sender();
  // An empty name and absent data both have to vanish from the JSON, which leaves an empty object
  // instead of empty strings.
  auto no_command = KSPublicServiceCommandMessage::messageWithCommand("", std::nullopt);

  struct Row {
    const char* name;
    std::shared_ptr<KSMessageContent> content;
    const char* wire;
    uint32_t flag;
    Json json;
  };
  // A nullptr in the last column expects JSON null, which is what an article content without
  // articles encodes to. The nameless command differs: it still encodes to an object, {}.
  const Row rows[] = {
      {"single", single, "KS:PSImgTxtMsg", 3, {{"articles", {kArticle}}, {"extra", "x"}}},
      {"empty single", std::make_shared<KSPublicServiceRichContentMessage>(), "KS:PSImgTxtMsg", 3,
       nullptr},
      {"multi",
       multi,
       "KS:PSMultiImgTxtMsg",
       3,
       {{"articles",
         {{{"title", "One"}, {"digest", "first"}, {"picurl", "https://cdn.example/1.jpg"},
           {"extra", "e1"}},
          {{"title", "Two"}, {"url", "https://news.example/2"}}}}}},
      {"empty multi", std::make_shared<KSPublicServiceMultiRichContentMessage>(),
       "KS:PSMultiImgTxtMsg", 3, nullptr},
      {"command",
       command,
       "KS:PSCmd",
       0,
       {{"cmd", "CLICK"},
        {"data", "menu-news"},
        {"extra", "x"},
        {"user",
         {{"id", "u1"}, {"name", "Ann"}, {"portrait", "https://cdn.example/a.jpg"},
          {"extra", "vip"}}}}},
      {"command without a name", no_command, "KS:PSCmd", 0, Json::object()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.content->getObjectName(), row.wire);
    EXPECT_EQ(row.content->persistentFlag(), row.flag);
    // Compares parsed values, not text, so spacing in the encoded string plays no part.
    EXPECT_EQ(Encoded(*row.content), row.json);
  }
  // Nothing above sets the index, and encoding must not change it either, so it still has its
  // starting value of -1.
  EXPECT_EQ(multi->selectedItemIndex, -1);
}

// Wire JSON decoded, then encoded again: what each content reads and what it loses.
TEST(PublicServiceContents, WireJsonDecodesAndEncodesAgain) {
  // Has neither picture nor address, so it can't be confused with kArticle when a row checks which
  // article was kept.
  const Json second = {{"title", "Later"}, {"digest", "d"}};
  const Json with_extra = {{"title", "One"}, {"extra", "lost"}, {"picurl", "p"}};
  struct Row {
    const char* name;
    const char* wire;
    Json in;
    Json out;
  };
  // The single article takes the first object in the list, not the first element: [7, second]
  // gives second. For article fields an object becomes its JSON text but a number is dropped, so
  // {"title":{"a":1},"url":5} comes back with a title only. A message-level extra alone isn't
  // enough for output: without a usable list the result is null.
  const Row rows[] = {
      {"three articles keep the first", "KS:PSImgTxtMsg",
       {{"articles", {kArticle, second, second}}, {"extra", "x"}},
       {{"articles", {kArticle}}, {"extra", "x"}}},
      {"a number before the first object", "KS:PSImgTxtMsg",
       {{"articles", {7, second}}},
       {{"articles", {second}}}},
      {"articles that are not a list", "KS:PSImgTxtMsg",
       {{"articles", kArticle}, {"extra", "x"}}, nullptr},
      {"an object field reads as its JSON text", "KS:PSImgTxtMsg",
       {{"articles", {{{"title", {{"a", 1}}}, {"url", 5}}}}},
       {{"articles", {{{"title", "{\"a\":1}"}}}}}},
      {"list: every object in order, their extra lost", "KS:PSMultiImgTxtMsg",
       {{"articles", {with_extra, "skip", second}}, {"extra", "x"}},
       {{"articles", {{{"title", "One"}, {"picurl", "p"}}, second}}, {"extra", "x"}}},
      {"list without articles", "KS:PSMultiImgTxtMsg", {{"extra", "x"}}, nullptr},
      {"list: the sender part is read but not written", "KS:PSMultiImgTxtMsg",
       {{"articles", {second}}, {"user", {{"id", "u1"}, {"name", "Ann"}}}},
       {{"articles", {second}}}},
      {"a received command decodes to nothing", "KS:PSCmd",
       {{"cmd", "CLICK"}, {"data", "d"}, {"extra", "x"}}, Json::object()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto content = Decoded(row.wire, row.in);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getObjectName(), row.wire);
    // Encoding again makes a loss visible, but it can't tell a field that was never read from one
    // that was read and not written. The checks after the loop settle that for the sender.
    EXPECT_EQ(Encoded(*content), row.out);
    EXPECT_FALSE(content->rawJSONData.has_value());
  }
  // Looks at the member itself, since the table row with the same input shows only that the sender
  // is missing from the output.
  auto multi = std::dynamic_pointer_cast<KSPublicServiceMultiRichContentMessage>(Decoded(
      "KS:PSMultiImgTxtMsg", {{"articles", {second}}, {"user", {{"id", "u1"}, {"name", "Ann"}}}}));
  ASSERT_NE(multi, nullptr);
  ASSERT_NE(multi->senderUserInfo, nullptr);
  EXPECT_EQ(multi->senderUserInfo->userId, "u1");
  // The single article, in contrast, doesn't read the sender part at all, so the pointer stays
  // null although "user" was present.
  auto single = std::dynamic_pointer_cast<KSPublicServiceRichContentMessage>(Decoded(
      "KS:PSImgTxtMsg", {{"articles", {kArticle}}, {"user", {{"id", "u1"}}}}));
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->senderUserInfo, nullptr);
  EXPECT_EQ(single->richContent->imageURL, "https://cdn.example/walk.jpg");
}

// Archives are a separate format from the wire JSON and keep more: item extras survive here. Each
// content is archived, restored and archived again, and the two archives must be equal.
TEST(PublicServiceContents, ArchivesKeepEveryFieldButTheDisplayIndex) {
  auto single = std::make_shared<KSPublicServiceRichContentMessage>();
  single->richContent = KSRichContentItem::messageWithTitle("T", "D", "P", "U", "E");
  single->extra = "x";
  auto multi = std::make_shared<KSPublicServiceMultiRichContentMessage>();
  multi->richContents = {KSRichContentItem::messageWithTitle("A", "a", "pa", "ea"),
                         KSRichContentItem::messageWithTitle("B", "b", "pb", "ub", "eb")};
  multi->extra = "y";
  // Set away from the default on purpose, so the -1 checked after restoring proves that the index
  // is not archived.
  multi->selectedItemIndex = 1;
  auto command = KSPublicServiceCommandMessage::messageWithCommand("VIEW", "https://x.example");
  command->extra = "z";
  // Called for its registrations alone; the returned mapper isn't used. It has to come before the
  // first unarchive, which is given only the archive and no type.
  Mapper();
  for (const std::shared_ptr<KSMessageContent>& content :
       std::vector<std::shared_ptr<KSMessageContent>>{single, multi, command}) {
    SCOPED_TRACE(content->getObjectName());
    const Json archive = content->archive();
    auto restored = KSMessageContent::unarchive(archive);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->messageType().className(), content->messageType().className());
    EXPECT_EQ(restored->archive(), archive);
    // Equal archives would not show a field that the archive itself omits, so the wire JSON of
    // both objects is compared too.
    EXPECT_EQ(Encoded(*restored), Encoded(*content));
  }
  auto back = std::dynamic_pointer_cast<KSPublicServiceMultiRichContentMessage>(
      KSMessageContent::unarchive(multi->archive()));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->richContents.size(), 2u);
  EXPECT_EQ(back->richContents[0]->extra, "ea");  // the archive keeps what the JSON loses
  // The four-argument form left the address absent, and it must come back absent, not as an empty
  // string.
  EXPECT_FALSE(back->richContents[0]->url.has_value());
  EXPECT_EQ(back->selectedItemIndex, -1);
  auto single_back = std::dynamic_pointer_cast<KSPublicServiceRichContentMessage>(
      KSMessageContent::unarchive(single->archive()));
  ASSERT_NE(single_back, nullptr);
  EXPECT_EQ(single_back->richContent->extra, "E");
}

// Feeds the same broken inputs to each public-service type. Decoding must still return an object
// of the requested type that encodes like a newly created one.
TEST(PublicServiceContents, DamagedInputLeavesEachTypeEmpty) {
  // 200000 opening brackets and no closing one: decoding has to return normally from nesting this
  // deep instead of running out of stack.
  const std::string deep(200000, '[');
  // The first seven are no JSON object at all. The last two are objects, but their lists hold no
  // article object: null, 1, "a" and [] are all passed over.
  const std::string cases[] = {"",
                               "{",
                               "null",
                               "[1,2]",
                               "\"articles\"",
                               "\xFF\xFE{}",
                               deep,
                               R"({"articles":null,"extra":[1]})",
                               R"({"articles":[null,1,"a",[]],"extra":7})"};
  for (const KSMessageContentType* type : KSPublicServiceMessageContentTypes()) {
    SCOPED_TRACE(type->getObjectName());
    // Taken from a fresh object because the empty form depends on the type: null for the two
    // article contents, {} for the command.
    const Json empty = Encoded(*type->create());
    for (const std::string& bytes : cases) {
      // Cut to 40 bytes, or a failure on the deep input would print all 200000 brackets.
      SCOPED_TRACE(bytes.substr(0, 40));
      auto content = Mapper().messageContentWithTypeIdentifier(type->getObjectName(), bytes);
      ASSERT_NE(content, nullptr);
      EXPECT_EQ(content->messageType().className(), type->className());
      EXPECT_EQ(Encoded(*content), empty);
      // These types don't keep unreadable text, unlike the read receipt and the recall messages,
      // which store it in rawJSONData.
      EXPECT_FALSE(content->rawJSONData.has_value());
    }
  }
}

// Parses a nested menu with some odd entries, then checks which command, if any, each kind of item
// gives.
TEST(PublicServiceMenu, ItemsNestUnderGroupsAndGiveTheirCommands) {
  // The third entry has a number for its id and a text for its type, which read as "9" and 2. The
  // view item carries children that must be ignored, and the last element is not an object.
  const Json menu = Json::parse(R"([
    {"id":"g","name":"News","type":0,"children":[
      {"id":"today","name":"Today","type":2},
      {"id":"site","name":"Site","type":1,"url":"https://news.example"}]},
    {"id":"v","name":"View","type":1,"url":"https://x.example","children":[{"id":"no","type":2}]},
    {"id":9,"name":"Odd","type":"2"},
    {"id":"neg","type":-1},
    "not an item"
  ])");
  auto items = KSPublicServiceMenuItem::menuItemsFromJsonArray(menu);
  // Five elements go in and four come out, because the string is skipped. An assertion, since the
  // lines below index into the result.
  ASSERT_EQ(items.size(), 4u);
  ASSERT_EQ(items[0].subMenuItems.size(), 2u);
  EXPECT_EQ(items[0].subMenuItems[1].url, "https://news.example");
  EXPECT_TRUE(items[1].subMenuItems.empty());  // only groups read their children
  EXPECT_EQ(items[2].id, "9");
  EXPECT_EQ(items[2].type, KSPublicServiceMenuItem::kClick);
  EXPECT_EQ(items[3].type, 0u);  // a negative type reads as 0, never as a wrapped value

  struct Row {
    const KSPublicServiceMenuItem* item;
    bool sends;
    const char* command;
    const char* data;
  };
  // The rows point into items, so that vector must not change while they are in use. A group sends
  // nothing, a click item sends its id and a view item sends its address.
  const Row rows[] = {{&items[0], false, "", ""},
                      {&items[0].subMenuItems[0], true, "CLICK", "today"},
                      {&items[0].subMenuItems[1], true, "VIEW", "https://news.example"},
                      {&items[1], true, "VIEW", "https://x.example"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item->name);
    auto command = KSPublicServiceCommandMessage::messageFromMenuItem(*row.item);
    // Must stop the test on a mismatch: a missing command would otherwise reach the comparisons
    // below, or an unwanted one would go unnoticed.
    ASSERT_EQ(command != nullptr, row.sends);
    if (!command) continue;
    EXPECT_EQ(command->command, row.command);
    EXPECT_EQ(command->data, row.data);
  }
  // A type outside the three known kinds, here 5, gives no command instead of falling back to one
  // of them.
  KSPublicServiceMenuItem unknown;
  unknown.type = 5;
  EXPECT_EQ(KSPublicServiceCommandMessage::messageFromMenuItem(unknown), nullptr);
}

// Fills one profile from directory properties and another from a settings text, then applies
// further texts to the second to see what survives.
TEST(PublicServiceProfile, BuiltFromDirectoryPropertiesAndFromSettings) {
  // Some values come in a looser form on purpose: "isGlobal" is the number 1 and "longitude" is a
  // text. They must read as true and 16.37.
  const Json dict = {{"userID", "news"},          {"name", "Town News"},
                     {"descriptions", "Daily"},   {"thumbnailUrl", "https://cdn.example/n.png"},
                     {"owner", "Town"},           {"ownerUrl", "https://town.example"},
                     {"serviceTel", "555-0100"},  {"histroyMsgUrl", "https://town.example/h"},
                     {"scope", "local"},          {"followed", true},
                     {"isGlobal", 1},             {"latitude", 48.2},
                     {"longitude", "16.37"},      {"unknown", "ignored"}};
  auto profile = KSPublicServiceProfile::publicServiceWithProperties(dict);
  EXPECT_EQ(profile->publicServiceId, "news");
  EXPECT_EQ(profile->name, "Town News");
  EXPECT_EQ(profile->introduction, "Daily");
  EXPECT_EQ(profile->portraitUrl, "https://cdn.example/n.png");
  EXPECT_EQ(profile->owner, "Town");
  EXPECT_EQ(profile->ownerUrl, "https://town.example");
  EXPECT_EQ(profile->publicServiceTel, "555-0100");
  EXPECT_EQ(profile->histroyMsgUrl, "https://town.example/h");
  EXPECT_EQ(profile->scope, "local");
  EXPECT_TRUE(profile->isFollowed());
  EXPECT_TRUE(profile->isGlobal());
  EXPECT_DOUBLE_EQ(profile->location.latitude, 48.2);
  EXPECT_DOUBLE_EQ(profile->location.longitude, 16.37);
  // The directory dictionary sets neither type nor menu, so both keep their defaults.
  EXPECT_EQ(profile->publicServiceType, 0u);
  EXPECT_EQ(profile->menu, nullptr);
  // The whole input is kept, including the "unknown" key that no field takes.
  EXPECT_EQ(profile->jsonDict, dict);

  KSPublicServiceProfile settings;
  settings.initContent(
      R"({"introduction":"Hello","follow":1,"isGlobal":false,)"
      R"("menu":[{"id":"a","name":"A","type":2}]})");
  EXPECT_EQ(settings.introduction, "Hello");
  EXPECT_TRUE(settings.isFollowed());
  EXPECT_FALSE(settings.isGlobal());
  ASSERT_NE(settings.menu, nullptr);
  ASSERT_EQ(settings.menu->menuItems.size(), 1u);
  EXPECT_EQ(settings.menu->menuItems[0].id, "a");

  // Text that is no JSON object, and an empty menu, leave what was there.
  const auto menu = settings.menu;
  // The menu is compared by pointer, so replacing it with an equal copy would fail as well. The
  // third text is a valid object and does change the introduction, which is why "Later" is
  // expected after the loop.
  for (const char* text : {"not json", "[1]", R"({"introduction":"Later","menu":[]})"}) {
    SCOPED_TRACE(text);
    settings.initContent(std::string(text));
    EXPECT_EQ(settings.menu, menu);
  }
  EXPECT_EQ(settings.introduction, "Later");
  // No text at all returns before any field is touched, so the introduction from the last valid
  // text remains.
  settings.initContent(std::nullopt);
  EXPECT_EQ(settings.introduction, "Later");
}

}  // namespace
