// The notice content: its wire form both ways and its place among the client's types.
#include "app/chat/push_message.h"

#include <gtest/gtest.h>

namespace {

TEST(PushMessage, ReadsKnownKeysAndLeavesTheRestAsItWas) {
  struct Case {
    const char* data;
    std::optional<std::string> title, uri, userId;
  };
  const Case cases[] = {
      {R"({"title":"New like","uri":"velmora://like","userId":42})", "New like", "velmora://like",
       "42"},
      {R"({"title":"Hi","userId":"u7","extra":"x","pic":null})", "Hi", std::nullopt, "u7"},
      {R"({"title":5,"uri":"velmora://gift"})", std::nullopt, "velmora://gift", std::nullopt},
      {R"(["title","not an object"])", std::nullopt, std::nullopt, std::nullopt},
      {"{not json", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      // A notice's bytes that are not UTF-8 read as U+FFFD; the rest of it is kept.
      {"{\"title\":\"New \xFF like\",\"uri\":\"velmora://like\"}", "New \xEF\xBF\xBD like",
       "velmora://like", std::nullopt},
  };
  for (const Case& c : cases) {
    VLPushMessage notice;
    notice.decodeWithData(std::string(c.data));
    EXPECT_EQ(notice.title, c.title) << c.data;
    EXPECT_EQ(notice.uri, c.uri) << c.data;
    EXPECT_EQ(notice.userId, c.userId) << c.data;
    EXPECT_FALSE(notice.pic) << c.data;
  }
}

TEST(PushMessage, EncodesOnlyThePresentFieldsAsStrings) {
  VLPushMessage notice;
  notice.title = "Daily reward";
  notice.uri = "velmora://coin";
  notice.setUserId(base::Json(42));
  const auto data = notice.encode();
  ASSERT_TRUE(data);
  const base::Json json = base::Json::parse(*data);
  EXPECT_EQ(json, (base::Json{{"title", "Daily reward"}, {"uri", "velmora://coin"}, {"userId", "42"}}));
  EXPECT_NE(data->find('\n'), std::string::npos);  // one key a line
  VLPushMessage back;
  back.decodeWithData(data);
  EXPECT_EQ(back.title, notice.title);
  EXPECT_EQ(back.userId, "42");
  EXPECT_EQ(back.conversationDigest(), std::nullopt);
  back.value = "Tap here to check the details >>";
  EXPECT_EQ(back.conversationDigest(), back.value);
  EXPECT_EQ(VLPushMessage::contentType().getObjectName(), "Velmora:pushMsg");
  EXPECT_EQ(VLPushMessage::contentType().persistentFlag(), 3u);
  // A title holding such bytes is written, with U+FFFD, instead of the encoding failing.
  notice.title = "Bad \xFE";
  const auto replaced = notice.encode();
  ASSERT_TRUE(replaced);
  VLPushMessage again;
  again.decodeWithData(replaced);
  EXPECT_EQ(again.title, "Bad \xEF\xBF\xBD");
}

}  // namespace
