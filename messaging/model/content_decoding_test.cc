// Decoding rules of the contents: the shared JSON parts, each content's own edge cases, damaged,
// wrong-typed and oversized input, addresses from peers, and the conversation digests.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "messaging/model/combine_message.h"
#include "messaging/model/command_message.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/read_receipt_message.h"
#include "messaging/model/recall_command_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/model/rich_content_message.h"
#include "messaging/model/text_message.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"

namespace {

using base::Json;
using ks_model::testing::Decode;
using ks_model::testing::Encoded;
using ks_model::testing::Registry;

TEST(SharedParts, UserObjectIsReadWithIconFallbackAndAnythingElseIsIgnored) {
  // There is no "portrait" key here, so "icon" supplies the picture address. The name is missing
  // too, and name() then makes one from the id.
  auto m = Decode<KSTextMessage>(R"({"user":{"id":"u9","icon":"https://cdn.example/i.png"}})");
  ASSERT_NE(m->senderUserInfo, nullptr);
  EXPECT_EQ(m->senderUserInfo->portraitUri, "https://cdn.example/i.png");
  EXPECT_EQ(m->senderUserInfo->name(), "user<u9>");

  auto empty = Decode<KSTextMessage>(R"({"user":{}})");
  ASSERT_NE(empty->senderUserInfo, nullptr);
  // An empty object still yields a user, only with nothing in it. storedName() is asked because
  // name() can answer with a made-up fallback.
  EXPECT_FALSE(empty->senderUserInfo->userId || empty->senderUserInfo->storedName() ||
               empty->senderUserInfo->portraitUri || empty->senderUserInfo->extra);

  auto text = Decode<KSTextMessage>(R"({"user":"u9"})");
  EXPECT_EQ(text->senderUserInfo, nullptr);
  // The stored name is written, never the fallback.
  text->senderUserInfo = KSUserInfo::initWithUserId("u9", std::nullopt, std::nullopt);
  EXPECT_EQ(Encoded(*text)["user"], Json({{"id", "u9"}}));
}

TEST(SharedParts, MentionListTravelsOnlyForMentionsOfListedUsers) {
  KSTextMessage m;
  // The list given with type 1 stays in the object but is not encoded; switching the same object
  // to type 2 below brings it out.
  m.mentionedInfo = KSMentionedInfo::initWithMentionedType(1, std::vector<std::string>{"u2"}, {});
  EXPECT_EQ(Encoded(m)["mentionedInfo"], Json({{"type", 1}}));
  m.mentionedInfo->type = 2;
  EXPECT_EQ(Encoded(m)["mentionedInfo"], Json({{"type", 2}, {"userIdList", {"u2"}}}));

  // Decoding follows the same rule as encoding: a list that arrives with type 1 is dropped.
  auto all = Decode<KSTextMessage>(R"({"mentionedInfo":{"type":1,"userIdList":["u2"]}})");
  EXPECT_FALSE(all->mentionedInfo->userIdList.has_value());
  auto odd = Decode<KSTextMessage>(R"({"mentionedInfo":{"type":"2","userIdList":["u2"]}})");
  EXPECT_EQ(odd->mentionedInfo->type, 0u);  // a number read: text is not a number
  // Within the list, 7 becomes the text "7" and null is skipped, so three elements give two ids.
  // An object as mentionedContent is kept as its compact JSON text.
  auto mixed = Decode<KSTextMessage>(
      R"({"mentionedInfo":{"type":2,"userIdList":["u2",7,null],"mentionedContent":{"a":1}}})");
  EXPECT_EQ(mixed->mentionedInfo->userIdList, (std::vector<std::string>{"u2", "7"}));
  EXPECT_EQ(mixed->mentionedInfo->mentionedContent, "{\"a\":1}");
}

TEST(SharedParts, BurnDurationSettersAndExtraObjects) {
  KSTextMessage m;
  m.setBurnDuration(10);
  // setBurnDuration() ignores 0, so the 10 stays. setDestructDuration() does take 0, and a
  // duration of 0 is then left out of the JSON.
  m.setBurnDuration(0);
  EXPECT_EQ(m.destructDuration, 10u);
  m.setDestructDuration(0);
  EXPECT_FALSE(Encoded(m).contains("burnDuration"));

  // The duration is read from text, "15" giving 15, whereas the mention type above reads "2" as 0.
  // A reader swapped between the two would break one of these tests.
  auto extra = Decode<KSTextMessage>(R"({"content":"a","extra":{"k":[1,2]},"burnDuration":"15"})");
  EXPECT_EQ(extra->extra, "{\"k\":[1,2]}");
  EXPECT_EQ(extra->destructDuration, 15u);
}

TEST(TextMessage, EmptyTextWrongTypesAndArrays) {
  KSTextMessage empty;
  // "content" is written even when the text is absent, as an empty string, so an empty text
  // message is never just {}. Its search words are absent at the same time.
  EXPECT_EQ(Encoded(empty), Json({{"content", ""}}));
  EXPECT_FALSE(empty.getSearchableWords().has_value());

  auto number = Decode<KSTextMessage>(R"({"content":42})");
  EXPECT_FALSE(number->content.has_value());

  auto kept = KSTextMessage::messageWithContent("before");
  // An array is valid JSON but not an object, so decoding stops before it touches a field. The
  // object without "content" further down does count as input and clears the text.
  kept->decodeWithData(std::string(R"(["content","after"])"));
  EXPECT_EQ(kept->content, "before");
  // A missing key clears its field.
  kept->decodeWithData(std::string(R"({"extra":"e"})"));
  EXPECT_FALSE(kept->content.has_value());
  EXPECT_EQ(kept->getSearchableWords(), std::nullopt);
  kept->content = "find me";
  EXPECT_EQ(kept->getSearchableWords(), (std::vector<std::string>{"find me"}));
}

TEST(TextMessage, DigestIsTheTextOrTheBurnNotice) {
  auto m = KSTextMessage::messageWithContent("See you at eight");
  EXPECT_EQ(m->conversationDigest(), "See you at eight");
  // The duration alone switches the digest from the text to the notice; the text itself is
  // unchanged.
  m->setDestructDuration(30);
  EXPECT_EQ(Encoded(*m)["burnDuration"], 30);
  EXPECT_EQ(m->conversationDigest(), "[Burn after reading]");
}

TEST(RecallAndReceipt, KeysAreWrittenOnlyUnderTheirConditions) {
  KSRecallCommandMessage command;
  EXPECT_EQ(Encoded(command), Json::object());
  // The command writes a time whenever it is not 0, so -5 travels. The notice below treats its
  // times differently and leaves out both -5 and -1.
  command.sentTime = -5;
  EXPECT_EQ(Encoded(command), Json({{"sentTime", -5}}));
  auto zeros = Decode<KSRecallCommandMessage>(R"({"messageUId":"m"})");
  EXPECT_EQ(zeros->conversationType, 0u);
  EXPECT_EQ(zeros->sentTime, 0);
  EXPECT_FALSE(zeros->isDelete);

  KSRecallNotificationMessage notice;
  notice.recallTime = -5;
  notice.recallActionTime = -1;
  EXPECT_EQ(Encoded(notice), Json::object());

  // The factory takes only the time and sets type 1 by itself; decoding accepts another type, such
  // as 2, as it comes.
  auto receipt = KSReadReceiptMessage::notificationWithLastMessageSendTime(1700000000000);
  EXPECT_EQ(Encoded(*receipt), Json({{"lastMessageSendTime", 1700000000000}, {"type", 1}}));
  EXPECT_EQ(Decode<KSReadReceiptMessage>(R"({"type":2})")->type, 2u);

  // An object is accepted where text is expected and kept as JSON text, but a number is not: name
  // 5 reads as absent.
  auto cmd = Decode<KSCommandMessage>(R"({"name":"n","data":{"a":1}})");
  EXPECT_EQ(cmd->data, "{\"a\":1}");
  auto numeric = Decode<KSCommandMessage>(R"({"name":5})");
  EXPECT_FALSE(numeric->name.has_value());
}

TEST(RecallAndReceipt, PlainReadsTakeValuesAsTheyAreAndTextsByTheirLeadingInteger) {
  // Each key carries a kind other than the field's own. The number 123 becomes text, the time
  // stops at the first non-digit and drops "xyz", "1" and 0 become true and false, and 3.9 loses
  // its fraction to give 3.
  auto command = Decode<KSRecallCommandMessage>(
      R"({"messageUId":123,"sentTime":"1700000000123xyz","isDelete":"1","isAdmin":0,"conversationType":3.9})");
  EXPECT_EQ(command->messageUId, "123");
  EXPECT_EQ(command->sentTime, 1700000000123);
  EXPECT_TRUE(command->isDelete);
  EXPECT_FALSE(command->isAdmin);
  EXPECT_EQ(command->conversationType, 3u);
}

TEST(Notices, EncodeOnlyWhatIsPresentAndReadObjectsAsText) {
  // The three arguments given as {} are absent, and their keys are missing from the JSON instead
  // of being written as empty strings.
  auto group = KSGroupNotificationMessage::notificationWithOperation("Kicked", {}, {},
                                                                     "Dan was removed", {});
  EXPECT_EQ(Encoded(*group), Json({{"operation", "Kicked"}, {"message", "Dan was removed"}}));
  auto data = Decode<KSGroupNotificationMessage>(R"({"data":{"ids":["u4"]},"message":7})");
  EXPECT_EQ(data->data, "{\"ids\":[\"u4\"]}");
  EXPECT_FALSE(data->message.has_value());

  // For a profile notice the sender is read but not written: encoding drops the user that was set,
  // while decoding the same key fills it.
  auto profile = KSProfileNotificationMessage::notificationWithOperation("Update", {}, {});
  profile->senderUserInfo = ks_model::testing::Sender();
  EXPECT_FALSE(Encoded(*profile).contains("user"));
  auto read = Decode<KSProfileNotificationMessage>(R"({"user":{"id":"u1"}})");
  ASSERT_NE(read->senderUserInfo, nullptr);
  EXPECT_EQ(read->senderUserInfo->userId, "u1");

  // The discussion notice writes its keys in any case: type 0 appears, and absent texts become "".
  // The group notice above leaves such keys out.
  auto discussion = KSDiscussionNotificationMessage::notificationWithType(0, {}, {});
  EXPECT_EQ(Encoded(*discussion), Json({{"type", 0}, {"operator", ""}, {"extension", ""}}));

  // The digest is the message text itself, so an empty message gives an empty digest and not an
  // absent one.
  auto info = KSInformationNotificationMessage::notificationWithMessage("", {});
  EXPECT_EQ(info->conversationDigest(), "");
  info->message = "The agent will answer shortly";
  EXPECT_EQ(info->conversationDigest(), "The agent will answer shortly");
}

TEST(Notices, NumberReadAgainstPlainReadOfTheType) {
  // The same bytes give 0 in one notice and 3 in the other: the first accepts only a number for
  // "type", the second also reads one from text. Changing either reader would change what existing
  // messages decode to.
  EXPECT_EQ(Decode<KSDiscussionNotificationMessage>(R"({"type":"3"})")->type, 0);
  EXPECT_EQ(Decode<KSChatroomKVNotificationMessage>(R"({"type":"3"})")->type, 3);
  auto kv = KSChatroomKVNotificationMessage::notificationWithType(2, "k", "v", "e");
  // Input that does not parse counts here as an empty object: type falls from 2 to 0, the texts
  // are cleared, and the bytes are not kept in rawJSONData.
  kv->decodeWithData(std::string("{not json"));
  EXPECT_EQ(kv->type, 0);
  EXPECT_FALSE(kv->key || kv->value || kv->extra || kv->rawJSONData);
  // The plain read turns the number 5 into "5", where the group notice's message 7 above reads as
  // absent.
  auto plain = Decode<KSChatroomKVNotificationMessage>(R"({"type":1,"key":5,"value":{"a":1}})");
  EXPECT_EQ(plain->key, "5");
  EXPECT_EQ(plain->value, "{\"a\":1}");

  auto group = KSGroupNotificationMessage::notificationWithOperation("Add", {}, {}, {}, {});
  // The group notice does the opposite of the key-value one: its fields survive input that is not
  // an object, and the bytes are kept in rawJSONData.
  group->decodeWithData(std::string("[1]"));
  EXPECT_EQ(group->operation, "Add");
  EXPECT_EQ(group->rawJSONData, "[1]");
}

TEST(RichAndCombine, ConstructorsSearchWordsAndDefaults) {
  // Only the title is given, yet five keys are written, the absent ones as "".
  auto card = KSRichContentMessage::messageWithTitle("Hello", {}, {}, {});
  EXPECT_EQ(
      Encoded(*card),
      Json({{"title", "Hello"}, {"content", ""}, {"imageUri", ""}, {"url", ""}, {"extra", ""}}));
  // An empty field adds no search word, so only the body is listed. With both fields empty the
  // result is an empty list, not an absent one as for a text message.
  card->title = "";
  card->digest = "body";
  EXPECT_EQ(card->getSearchableWords(), (std::vector<std::string>{"body"}));
  card->digest = "";
  EXPECT_EQ(card->getSearchableWords(), std::vector<std::string>{});
  card->title = "kept";
  // A third way to meet broken JSON: the card keeps its fields, as the group notice does, but does
  // not keep the bytes.
  card->decodeWithData(std::string("{broken"));
  EXPECT_EQ(card->title, "kept");
  EXPECT_FALSE(card->rawJSONData.has_value());

  // The document text passed as the last argument is missing from the JSON; only the conversation
  // type is written.
  auto combine = KSCombineMessage::messageWithSummaryList({}, {}, 1, "document text");
  EXPECT_EQ(Encoded(*combine), Json({{"conversationType", 1}}));
  auto decoded = Decode<KSCombineMessage>(R"({"burnDuration":10})");
  EXPECT_EQ(decoded->destructDuration, 10u);
  EXPECT_FALSE(decoded->content.has_value());
  EXPECT_EQ(Decode<KSCombineMessage>(R"({"name":"a"})")->destructDuration, 0u);
  combine->setName("a.html");
  // Unlike the card, the combined message is cleared by broken JSON: the name goes and the
  // conversation type falls from 1 to 0.
  combine->decodeWithData(std::string("not json"));
  EXPECT_FALSE(combine->name().has_value());
  EXPECT_EQ(combine->conversationType, 0u);
}

// Every registered type meets damaged, wrong-typed and oversized JSON without harm: it stays a
// content of its type whose encoding is that of an empty one.
TEST(DamagedInput, EveryTypeSurvivesAndStaysEmpty) {
  base::ManualClock clock;  // names made from the time stay the same across the cases
  base::ScopedClock use_clock(clock);
  KSMessageMapper& mapper = Registry();
  // 200000 open brackets would exhaust the stack of a parser that calls itself for each level
  // without a limit.
  const std::string deep(200000, '[');
  // Well-formed JSON with a 5 MiB text. Since the result must equal an empty content, decoding has
  // to refuse it for its size, not for its syntax.
  std::string huge = "{\"content\":\"" + std::string(5 * 1024 * 1024, 'a') + "\"}";
  std::string nested_extra = "{\"extra\":" + std::string(1000, '{') + std::string(1000, '}') + "}";
  // The last case passes a length because a string built from the bare literal would end at its
  // embedded NUL. A raw control character inside a JSON string is a syntax error.
  const std::string cases[] = {
      "",         "{",   "[1,2]",      "null",
      "\"text\"", "3.5", "{\"a\":}",   "\xFF\xFE{}",
      deep,       huge,  nested_extra, std::string("{\"content\":\"a\0b\"}", 18),
  };
  for (const KSMessageContentType* type : KSBuiltinMessageContentTypes()) {
    SCOPED_TRACE(type->getObjectName());
    // Taken from a fresh object of the type, since an empty content need not encode to {}: a text
    // message gives {"content":""}. It is made under the same fixed clock as the decoded ones, so
    // the two can be compared whole.
    const Json empty = Encoded(*type->create());
    for (const std::string& bytes : cases) {
      SCOPED_TRACE(bytes.substr(0, 40));
      auto content = mapper.messageContentWithTypeIdentifier(type->getObjectName(), bytes);
      ASSERT_NE(content, nullptr);
      // The class name shows that the mapper returned the registered type and did not swap in
      // another content for bytes it could not read.
      EXPECT_EQ(content->messageType().className(), type->className());
      EXPECT_EQ(Encoded(*content), empty);
      (void)content->conversationDigest();
      (void)content->archive();
    }
  }
}

// A text's bytes that are not UTF-8 read as U+FFFD: the content keeps the rest of what it says.
TEST(DamagedInput, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // 0xC3 opens a two-byte character, but the closing quote follows it. Only the stray byte may be
  // replaced; if the quote were swallowed with it, the string would run on and the JSON would no
  // longer parse.
  auto content = Registry().messageContentWithTypeIdentifier(
      KSTextMessage::kObjectName, "{\"content\":\"ok \xC3\",\"extra\":\"\xFF\"}");
  auto text = std::dynamic_pointer_cast<KSTextMessage>(content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "ok \xEF\xBF\xBD");
  EXPECT_EQ(text->extra, "\xEF\xBF\xBD");
  EXPECT_EQ(Encoded(*text), (Json{{"content", "ok \xEF\xBF\xBD"}, {"extra", "\xEF\xBF\xBD"}}));
}

TEST(DamagedInput, WrongTypedKeysReadAsAbsentOrZero) {
  KSMessageMapper& mapper = Registry();
  // One object holds wrong kinds for the keys of many contents, so the loop can give each type the
  // same input. In these initialisers {1, 2} makes an array, while {{"a", 1}} makes an object,
  // because its element is a pair that starts with a text.
  const Json wrong = {{"content", {1, 2}},
                      {"extra", 5},
                      {"user", "u1"},
                      {"mentionedInfo", {1}},
                      {"burnDuration", {{"a", 1}}},
                      {"title", true},
                      {"imageUri", 7},
                      {"url", nullptr},
                      {"name", false},
                      {"data", {1}},
                      {"operation", 1.5},
                      {"message", {1}},
                      {"type", {{"x", 1}}},
                      {"operator", 1},
                      {"lastMessageSendTime", {1}},
                      {"sentTime", nullptr},
                      {"isDelete", "no"},
                      {"summaryList", "a"},
                      {"nameList", 3}};
  for (const KSMessageContentType* type : KSBuiltinMessageContentTypes()) {
    SCOPED_TRACE(type->getObjectName());
    auto content = mapper.messageContentWithTypeIdentifier(type->getObjectName(), wrong.dump());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->senderUserInfo, nullptr);
    EXPECT_EQ(content->mentionedInfo, nullptr);
    EXPECT_EQ(content->destructDuration, 0u);
    // Not compared with an empty encoding, because some contents convert instead of refusing: a
    // plain read makes text of a number, so a field may be filled here.
    EXPECT_TRUE(Encoded(*content).is_object());
  }
}

TEST(PeerAddresses, LocalPathsAndFileAddressesFromPeersAreDropped) {
  const std::string combine_json =
      R"({"localPath":"/home/me/.ssh/id_rsa","remoteUrl":"file:///etc/passwd","name":"n"})";
  auto from_peer = Decode<KSCombineMessage>(combine_json);
  EXPECT_FALSE(from_peer->localPath().has_value());
  EXPECT_FALSE(from_peer->remoteUrl().has_value());
  EXPECT_EQ(from_peer->name(), "n");
  // The local path is dropped from a peer's JSON whatever its form; a relative one would still
  // name a place on this device.
  auto relative = Decode<KSCombineMessage>(R"({"localPath":"KSCombine/doc.html"})");
  EXPECT_FALSE(relative->localPath().has_value());
  // This device's own JSON (its sent messages, its store rows of them) keeps them.
  auto own = Decode<KSCombineMessage>(combine_json, KSDecodeSource::kLocal);
  EXPECT_EQ(own->localPath(), "/home/me/.ssh/id_rsa");
  EXPECT_EQ(own->remoteUrl(), "file:///etc/passwd");

  // The leading space and the capitals show that the check ignores both before it looks at the
  // scheme. The bare paths, one under the home directory and one absolute, are refused without any
  // scheme, and the portrait inside "user" is held to the same rule.
  auto card = Decode<KSRichContentMessage>(
      R"({"imageUri":" FILE:///var/db","url":"~/notes","user":{"id":"u","portrait":"/etc/shadow"}})");
  EXPECT_FALSE(card->imageURL.has_value());
  EXPECT_FALSE(card->url.has_value());
  EXPECT_FALSE(card->senderUserInfo->portraitUri.has_value());
  // An application's own scheme passes beside https, so addresses are refused for being local, not
  // for being other than web ones.
  auto web = Decode<KSRichContentMessage>(
      R"({"imageUri":"https://cdn.example/p.png","url":"velmora://moment/5","user":{"portrait":"https://cdn.example/a.jpg"}})");
  EXPECT_EQ(web->imageURL, "https://cdn.example/p.png");
  EXPECT_EQ(web->url, "velmora://moment/5");
  EXPECT_EQ(web->senderUserInfo->portraitUri, "https://cdn.example/a.jpg");
}

bool IsUtf8(const std::string& s) {
  // The JSON parser does the checking: with exceptions off, bytes that are not UTF-8 give a
  // discarded value, which is not a string. `s` must hold no quote, backslash or control
  // character, since those would change the result for reasons other than its encoding.
  return Json::parse("\"" + s + "\"", nullptr, false).is_string();
}

TEST(Digests, LongTextsAreCutOnACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\xE4\xBD\xA0";  // 900 bytes of 3-byte characters
  text.insert(0, "a");  // so that the limit falls inside a character
  auto m = KSTextMessage::messageWithContent(text);
  const std::string digest = *m->conversationDigest();
  EXPECT_LE(digest.size(), KSMaxDigestBytes);
  // Backing up to the start of a 3-byte character costs at most two bytes, so a digest shorter
  // than this was cut too early.
  EXPECT_GT(digest.size(), KSMaxDigestBytes - 3);
  // The digest must be an exact beginning of the text, with no ellipsis or other mark added.
  EXPECT_EQ(text.compare(0, digest.size(), digest), 0);
  EXPECT_TRUE(IsUtf8(digest));

  // A text built on this device from bytes that are not UTF-8 still gives a UTF-8 digest and
  // encodes without failing.
  auto bad = KSTextMessage::messageWithContent(std::string("ok\xC3(\xFF end\xE4\xBD"));
  // Each stray byte gets its own U+FFFD, so the unfinished character at the end, E4 BD, becomes
  // two. The bracket after C3 is kept, as it is a valid character by itself.
  EXPECT_EQ(*bad->conversationDigest(), "ok\xEF\xBF\xBD(\xEF\xBF\xBD end\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(IsUtf8(*bad->conversationDigest()));
  EXPECT_TRUE(Encoded(*bad)["content"].is_string());
}

TEST(Digests, CombineDigestComesFromTheTableOrIsTheKey) {
  auto combine = KSCombineMessage::messageWithSummaryList({}, {}, 1, {});
  // A burn duration turns a text message's digest into the notice; here it must have no effect.
  combine->setDestructDuration(5);
  EXPECT_EQ(combine->conversationDigest(), "[Chat history]");

  base::TempDir dir;
  // Builds a minimal bundle whose string table lacks the digest's key, so the lookup has a table
  // to read but finds no entry in it.
  std::filesystem::create_directories(dir.path() / "en.lproj");
  std::ofstream(dir.path() / "Info.plist") << "";
  std::ofstream(dir.path() / "en.lproj" / "KeshCloudKit.strings") << "\"Other\" = \"x\";\n";
  base::Bundle::set_main_path(dir.path());
  // With no entry the key itself is the digest. The earlier call already found a translation, so
  // this also shows that a table is not carried over when the bundle path changes.
  EXPECT_EQ(combine->conversationDigest(), "KS:CombineMsg");
  // The path is global state: it is put back before `dir` goes away, so that later tests do not
  // look in this bundle. The last check confirms that the first table is in use again.
  base::Bundle::set_main_path({});
  EXPECT_EQ(combine->conversationDigest(), "[Chat history]");
}

}  // namespace
