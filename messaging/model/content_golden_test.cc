// Every wire name against its golden JSON: a content built in code encodes to exactly the golden
// keys, the golden JSON decodes back to the same fields, and decoding then encoding gives the
// golden JSON again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "messaging/model/combine_message.h"
#include "messaging/model/command_message.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/read_receipt_message.h"
#include "messaging/model/recall_command_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/model/rich_content_message.h"
#include "messaging/model/sight_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/base64.h"
#include "platform/media/image_codec.h"

namespace {

using base::Json;
using ks_model::testing::Encoded;
using ks_model::testing::Registry;
using ks_model::testing::Sender;

// The JSON that the summary from Sender() has to encode to. The wire key "id" belongs to userId
// and "portrait" to portraitUri, as the text decode test below checks field by field. Changing a
// value here means changing Sender() to match, or nearly every row fails.
const Json kUser = {
    {"id", "u1"}, {"name", "Ann"}, {"portrait", "https://cdn.example/a.jpg"}, {"extra", "vip"}};

// A small JPEG thumbnail as base64, the way media contents carry their pictures.
std::string Thumbnail() {
  // An 8 by 6 picture in one flat colour keeps the base64 text short, and only its identity
  // through encode and decode matters, not how it looks.
  media::Bitmap picture(8, 6);
  picture.fill({30, 120, 200, 255});
  auto jpeg = media::encode_jpeg(picture, 0.3);
  // Raw JPEG bytes are not valid UTF-8 and could not sit in a JSON string, hence base64. The view
  // points into jpeg, which outlives the call.
  return base::base64_encode(
      std::string_view(reinterpret_cast<const char*>(jpeg.value().data()), jpeg.value().size()));
}

// One row of the table: how to build a content, and what it must look like on the wire. The two
// sides are written out separately, so a renamed key or a changed number shape in the encoder
// shows up as a difference.
struct Golden {
  const char* wire_name;
  // Compared with persistentFlag() of the built content; the flag is a property of the type and
  // does not appear in the JSON.
  uint32_t flag;
  // A function rather than a finished object, so a content is made only when the row runs and is
  // not shared between tests. The lambdas return their own class, which converts to the base
  // pointer here.
  std::function<std::shared_ptr<KSMessageContent>()> build;
  Json json;
};

// One row for each built-in content type; the first test compares the row count with the built-in
// list. The text message must stay first, because TextDecodeGivesEveryField takes its JSON from
// row 0.
std::vector<Golden> Table() {
  // Static, so the builders can use it without a capture and still find it after Table() has
  // returned. Builders and golden JSON share this one string, which makes the "content" comparison
  // exact.
  static const std::string kThumb = Thumbnail();
  return {
      {"KS:TxtMsg",
       3,
       [] {
         // The escapes spell two three-byte UTF-8 characters, so the row also proves that
         // non-ASCII text survives encoding and decoding unchanged.
         auto m = KSTextMessage::messageWithContent("hello \xE4\xBD\xA0\xE5\xA5\xBD");
         m->extra = "x";
         // The setter's value goes out as "burnDuration" and comes back in destructDuration: 30
         // here, 30 in the JSON, 30u in the text decode test.
         m->setBurnDuration(30);
         m->senderUserInfo = Sender();
         // Type 2 comes with a list of users, so "userIdList" is written. The rows with type 1
         // pass no list and expect the key to be absent, not null or an empty array.
         m->mentionedInfo = KSMentionedInfo::initWithMentionedType(
             2, std::vector<std::string>{"u2", "u3"}, "@u2 @u3");
         return m;
       },
       {{"content", "hello \xE4\xBD\xA0\xE5\xA5\xBD"},
        {"extra", "x"},
        {"burnDuration", 30},
        {"user", kUser},
        {"mentionedInfo",
         {{"type", 2}, {"userIdList", {"u2", "u3"}}, {"mentionedContent", "@u2 @u3"}}}}},
      {"KS:ImgMsg",
       3,
       [] {
         auto m = std::make_shared<KSImageMessage>();
         // The thumbnail takes the "content" key, while the full picture is only referred to by
         // its URL under "imageUri".
         m->thumbnailBase64String = kThumb;
         m->setImageUrl("https://cdn.example/i.jpg");
         m->full = true;
         m->extra = "x";
         m->setBurnDuration(20);
         m->senderUserInfo = Sender();
         m->mentionedInfo = KSMentionedInfo::initWithMentionedType(1, std::nullopt, "@all");
         return m;
       },
       {{"content", kThumb},
        {"imageUri", "https://cdn.example/i.jpg"},
        {"full", true},
        {"extra", "x"},
        {"burnDuration", 20},
        {"user", kUser},
        {"mentionedInfo", {{"type", 1}, {"mentionedContent", "@all"}}}}},
      {"KS:GIFMsg",
       3,
       [] {
         // Only the length of the data reaches the wire, as "gifDataSize" 2048; the bytes
         // themselves are not in the JSON. Width and height come from the second and third
         // arguments.
         auto m = KSGIFMessage::messageWithGIFImageData(std::string(2048, 'g'), 320, 240);
         m->setRemoteUrl("https://cdn.example/a.gif");
         m->setName("a.gif");
         m->extra = "x";
         m->setBurnDuration(5);
         m->senderUserInfo = Sender();
         return m;
       },
       {{"remoteUrl", "https://cdn.example/a.gif"},
        {"name", "a.gif"},
        {"gifDataSize", 2048},
        {"width", 320},
        {"height", 240},
        {"extra", "x"},
        {"burnDuration", 5},
        {"user", kUser}}},
      {"KS:VcMsg",
       3,
       [] {
         // Without audio the "content" key is still written, with an empty string. The location
         // row differs: without an image it has no "content" key.
         auto m = KSVoiceMessage::messageWithAudio(std::nullopt, 12);
         m->extra = "x";
         m->setBurnDuration(8);
         m->senderUserInfo = Sender();
         m->mentionedInfo = KSMentionedInfo::initWithMentionedType(1, std::nullopt, "@all");
         return m;
       },
       {{"content", ""},
        {"duration", 12},
        {"extra", "x"},
        {"burnDuration", 8},
        {"user", kUser},
        {"mentionedInfo", {{"type", 1}, {"mentionedContent", "@all"}}}}},
      {"KS:HQVCMsg",
       3,
       [] {
         // Unlike the plain voice message, this one refers to its audio by URL and file name and
         // has no "content" key.
         auto m = std::make_shared<KSHQVoiceMessage>();
         m->duration = 30;
         m->setRemoteUrl("https://cdn.example/v.aac");
         m->setName("20260101093000.aac");
         m->extra = "x";
         m->setBurnDuration(9);
         m->senderUserInfo = Sender();
         return m;
       },
       {{"duration", 30},
        {"remoteUrl", "https://cdn.example/v.aac"},
        {"name", "20260101093000.aac"},
        {"extra", "x"},
        {"burnDuration", 9},
        {"user", kUser}}},
      {"KS:SightMsg",
       3,
       [] {
         auto m = std::make_shared<KSSightMessage>();
         m->thumbnailBase64String = kThumb;
         m->setSightUrl("https://cdn.example/clip.mp4");
         m->setName("clip.mp4");
         // Duration and size go out as decimal text here, "15" and "123456", so the decoder has to
         // turn strings back into numbers. The voice and file rows write the same kind of value as
         // JSON numbers.
         m->duration = 15;
         m->size = 123456;
         m->extra = "x";
         m->setBurnDuration(4);
         m->senderUserInfo = Sender();
         return m;
       },
       {{"content", kThumb},
        {"sightUrl", "https://cdn.example/clip.mp4"},
        {"name", "clip.mp4"},
        {"extra", "x"},
        {"duration", "15"},
        {"size", "123456"},
        {"burnDuration", 4},
        {"user", kUser}}},
      {"KS:FileMsg",
       3,
       [] {
         // No burn duration is set, and the golden JSON has no "burnDuration" key: an unset
         // duration is left out instead of being written as 0.
         auto m = std::make_shared<KSFileMessage>();
         m->setFileUrl("https://files.example/notes.pdf");
         m->setName("notes.pdf");
         m->size = 4096;
         m->type = "pdf";
         m->extra = "x";
         m->senderUserInfo = Sender();
         return m;
       },
       {{"fileUrl", "https://files.example/notes.pdf"},
        {"name", "notes.pdf"},
        {"size", 4096},
        {"type", "pdf"},
        {"extra", "x"},
        {"user", kUser}}},
      {"KS:LBSMsg",
       3,
       [] {
         // The coordinate is latitude first, then longitude. The two numbers differ, so swapping
         // them anywhere between here and the JSON fails the row.
         auto m = KSLocationMessage::messageWithLocationImage(std::nullopt, {52.52, 13.405},
                                                              "Alexanderplatz");
         m->extra = "x";
         m->setBurnDuration(3);
         m->senderUserInfo = Sender();
         m->mentionedInfo = KSMentionedInfo::initWithMentionedType(1, std::nullopt, "@all");
         return m;
       },
       {{"longitude", 13.405},
        {"latitude", 52.52},
        {"poi", "Alexanderplatz"},
        {"extra", "x"},
        {"burnDuration", 3},
        {"user", kUser},
        {"mentionedInfo", {{"type", 1}, {"mentionedContent", "@all"}}}}},
      {"KS:ImgTextMsg",
       3,
       [] {
         // The arguments land in order under "title", "content", "imageUri", "url" and "extra";
         // the picture's address comes before the page's.
         auto m = KSRichContentMessage::messageWithTitle("Spring party", "Join us on Friday",
                                                         "https://cdn.example/p.png",
                                                         "https://velmora.example/e/1", "x");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"title", "Spring party"},
        {"content", "Join us on Friday"},
        {"imageUri", "https://cdn.example/p.png"},
        {"url", "https://velmora.example/e/1"},
        {"extra", "x"},
        {"user", kUser}}},
      {"KS:CombineMsg",
       3,
       [] {
         // The HTML text in the last argument has no key in the golden JSON. The receiver gets the
         // two lists, the conversation type and the address of the uploaded document.
         auto m = KSCombineMessage::messageWithSummaryList(
             std::vector<std::string>{"Ann: hi", "Ben: hello"},
             std::vector<std::string>{"Ann", "Ben"}, 1, "<html>merged</html>");
         m->setRemoteUrl("https://files.example/merged.html");
         m->setName("merged.html");
         m->extra = "x";
         m->setBurnDuration(10);
         m->senderUserInfo = Sender();
         return m;
       },
       {{"summaryList", {"Ann: hi", "Ben: hello"}},
        {"nameList", {"Ann", "Ben"}},
        {"conversationType", 1},
        {"remoteUrl", "https://files.example/merged.html"},
        {"name", "merged.html"},
        {"burnDuration", 10},
        {"extra", "x"},
        {"user", kUser}}},
      {"KS:RcCmd",
       0,
       [] {
         auto m = std::make_shared<KSRecallCommandMessage>();
         m->messageUId = "B1GA-2C3D";
         m->conversationType = 3;
         m->targetId = "group-7";
         // Millisecond times such as this one do not fit in 32 bits, so the row also catches a
         // field or a decoder that narrows them.
         m->sentTime = 1700000000123;
         m->isDelete = true;
         m->isAdmin = true;
         m->extra = "x";
         m->senderUserInfo = Sender();
         return m;
       },
       {{"messageUId", "B1GA-2C3D"},
        {"conversationType", 3},
        {"targetId", "group-7"},
        {"sentTime", 1700000000123},
        {"isDelete", true},
        {"isAdmin", true},
        {"extra", "x"},
        {"user", kUser}}},
      {"KS:RcNtf",
       1,
       [] {
         // The two times have different values, so an encoder or decoder that mixes up
         // "recallTime" and "recallActionTime" is caught.
         auto m = std::make_shared<KSRecallNotificationMessage>();
         m->operatorId = "u1";
         m->recallTime = 1700000000123;
         m->originalObjectName = "KS:TxtMsg";
         m->isAdmin = true;
         m->recallContent = "oops";
         m->recallActionTime = 1700000005000;
         m->senderUserInfo = Sender();
         return m;
       },
       {{"operatorId", "u1"},
        {"recallTime", 1700000000123},
        {"originalObjectName", "KS:TxtMsg"},
        {"isAdmin", true},
        {"recallContent", "oops"},
        {"recallActionTime", 1700000005000},
        {"user", kUser}}},
      {"KS:ReadNtf",
       0,
       [] {
         // The golden JSON holds "type" 1 although nothing here sets it; the value comes with the
         // content as the factory makes it.
         auto m = KSReadReceiptMessage::notificationWithLastMessageSendTime(1700000000123);
         m->messageUId = "B1GA-2C3D";
         m->senderUserInfo = Sender();
         return m;
       },
       {{"lastMessageSendTime", 1700000000123},
        {"type", 1},
        {"messageUId", "B1GA-2C3D"},
        {"user", kUser}}},
      {"KS:CmdMsg",
       0,
       [] {
         // The data is itself JSON text but travels as one string. An encoder that nested it as an
         // object would fail this row, and so would a decoder that parsed it.
         auto m = KSCommandMessage::messageWithName("refreshCoins", "{\"coins\":20}");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"name", "refreshCoins"}, {"data", "{\"coins\":20}"}, {"user", kUser}}},
      {"KS:GrpNtf",
       1,
       [] {
         // The operator's id is written as "operatorUserId" here, whereas the recall notice uses
         // "operatorId" and the discussion notice "operator".
         auto m = KSGroupNotificationMessage::notificationWithOperation(
             "Add", "u1", "{\"targetUserIds\":[\"u4\"]}", "Ann added Dan", "x");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"operation", "Add"},
        {"operatorUserId", "u1"},
        {"data", "{\"targetUserIds\":[\"u4\"]}"},
        {"message", "Ann added Dan"},
        {"extra", "x"},
        {"user", kUser}}},
      {"KS:InfoNtf",
       1,
       [] {
         auto m = KSInformationNotificationMessage::notificationWithMessage(
             "The agent has left the conversation", "x");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"message", "The agent has left the conversation"}, {"extra", "x"}, {"user", kUser}}},
      {"KS:ContactNtf",
       1,
       [] {
         // The source user comes before the target user; distinct ids make a swap visible.
         auto m = KSContactNotificationMessage::notificationWithOperation(
             "Request", "u1", "u2", "Ann wants to connect", "x");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"operation", "Request"},
        {"sourceUserId", "u1"},
        {"targetUserId", "u2"},
        {"message", "Ann wants to connect"},
        {"extra", "x"},
        {"user", kUser}}},
      {"KS:ProfileNtf",
       1,
       [] {
         // The sender summary is never written for this notice.
         auto m = KSProfileNotificationMessage::notificationWithOperation(
             "Update", "{\"name\":\"Ann\"}", "x");
         return m;
       },
       {{"operation", "Update"}, {"data", "{\"name\":\"Ann\"}"}, {"extra", "x"}}},
      {"KS:CmdNtf",
       1,
       [] {
         // The same two keys as the command message, so the JSON alone cannot tell them apart. The
         // wire name picks the class, and the flag is 1 here against 0 there.
         auto m = KSCommandNotificationMessage::notificationWithName("giftReceived", "{\"id\":9}");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"name", "giftReceived"}, {"data", "{\"id\":9}"}, {"user", kUser}}},
      {"KS:DizNtf",
       1,
       [] {
         // The newline inside the extension has to survive as an escape in the JSON and come back
         // as a real newline.
         auto m = KSDiscussionNotificationMessage::notificationWithType(1, "u1", "u2\nu3");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"type", 1}, {"operator", "u1"}, {"extension", "u2\nu3"}, {"user", kUser}}},
      {"KS:chrmKVNotiMsg",
       0,
       [] {
         // The flag is 0 here, unlike the neighbouring notices, which have 1.
         auto m = KSChatroomKVNotificationMessage::notificationWithType(1, "topic", "Music", "x");
         m->senderUserInfo = Sender();
         return m;
       },
       {{"type", 1}, {"key", "topic"}, {"value", "Music"}, {"extra", "x"}, {"user", kUser}}},
  };
}

// Takes each row through three steps: build and encode, decode by wire name through the mapper,
// then encode the decoded content again. The last step catches a field that is read into the right
// place but not written back.
TEST(ContentGolden, EveryWireNameEncodesDecodesAndRoundTripsItsGoldenJson) {
  KSMessageMapper& mapper = Registry();
  const auto table = Table();
  // A new built-in type without a golden row stops the test here, before any row runs.
  ASSERT_EQ(table.size(), KSBuiltinMessageContentTypes().size());
  for (const Golden& g : table) {
    // Adds the wire name to failure messages, since the checks below share the same lines for all
    // rows.
    SCOPED_TRACE(g.wire_name);
    auto built = g.build();
    EXPECT_EQ(built->getObjectName(), g.wire_name);
    EXPECT_EQ(built->persistentFlag(), g.flag);
    // Whole documents are compared, so a surplus key fails just as a missing one does.
    EXPECT_EQ(Encoded(*built), g.json) << "encode";

    auto decoded = mapper.messageContentWithTypeIdentifier(g.wire_name, g.json.dump());
    // The lines below dereference decoded. A null ends the whole test, so the rows after this one
    // are not run.
    ASSERT_NE(decoded, nullptr);
    // Confirms that the wire name led to the class that built the row and not to another content
    // with similar keys.
    EXPECT_EQ(decoded->messageType().className(), built->messageType().className());
    // Every field the archive form holds (the combine document's text is never carried) came
    // back, and so did the sender summary.
    EXPECT_EQ(decoded->archive(), built->archive()) << "decoded fields";
    // The profile notice has no "user" key and no sender, so the null check inside would fail for
    // it without this condition.
    if (g.json.contains("user")) {
      ASSERT_NE(decoded->senderUserInfo, nullptr);
      EXPECT_TRUE(decoded->senderUserInfo->isEqual(*built->senderUserInfo));
    }
    // Checked on its own because the archive comparison covers only what the archive form holds.
    EXPECT_EQ(decoded->destructDuration, built->destructDuration);
    EXPECT_EQ(Encoded(*decoded), g.json) << "decode then encode";
    EXPECT_FALSE(decoded->rawJSONData.has_value());
  }
}

// Compares against literal values. The table test compares a decoded content with a built one, and
// a mistake common to both sides would pass there.
TEST(ContentGolden, TextDecodeGivesEveryField) {
  auto m = ks_model::testing::Decode<KSTextMessage>(Table()[0].json.dump());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->content, "hello \xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(m->extra, "x");
  EXPECT_EQ(m->destructDuration, 30u);
  ASSERT_NE(m->mentionedInfo, nullptr);
  EXPECT_EQ(m->mentionedInfo->type, 2u);
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping, and the
  // comma in the list would otherwise give EXPECT_EQ a third argument.
  EXPECT_EQ(m->mentionedInfo->userIdList, (std::vector<std::string>{"u2", "u3"}));
  EXPECT_EQ(m->mentionedInfo->mentionedContent, "@u2 @u3");
  EXPECT_EQ(m->senderUserInfo->userId, "u1");
  EXPECT_EQ(m->senderUserInfo->name(), "Ann");
  EXPECT_EQ(m->senderUserInfo->portraitUri, "https://cdn.example/a.jpg");
  EXPECT_EQ(m->senderUserInfo->extra, "vip");
}

// Keys a content does not know are not part of its fields; only the unknown-type content keeps
// the bytes as they arrived.
TEST(ContentGolden, UnknownKeysAreIgnoredByKnownTypesAndKeptByTheUnknownContent) {
  // One unknown key holds a plain string and the other a nested object, so both shapes are shown
  // to be skipped without failing the decode.
  const std::string json = R"({"content":"hi","colour":"red","nested":{"a":[1,2]}})";
  auto text = ks_model::testing::Decode<KSTextMessage>(json);
  ASSERT_NE(text, nullptr);
  // Only "content" comes back out. This also shows that fields never set, such as extra or the
  // sender, are left out instead of written as null.
  EXPECT_EQ(Encoded(*text), Json({{"content", "hi"}}));
  EXPECT_FALSE(text->rawJSONData.has_value());

  // Asks for the class directly, without a wire name lookup, so the unknown content is used even
  // though the JSON would suit a text message.
  auto unknown = KSMessageMapper::messageContentWithClass(&KSUnknownMessage::contentType(), json);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->getObjectName(), "KS:UnknownMsg");
  // Compared as text, not as parsed JSON: spacing and key order have to be kept too.
  EXPECT_EQ(unknown->rawJSONData, json);
  // The unknown content can be read and kept, but it gives nothing to send.
  EXPECT_FALSE(unknown->encode().has_value());
}

}  // namespace
