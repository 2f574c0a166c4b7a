// Keyed archives of contents, messages and conversations: round trips through the archive map
// and base::KeyedArchive bytes, and archives that must restore nothing.
#include <gtest/gtest.h>

#include <string>

#include "messaging/model/conversation.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/message.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/text_message.h"

namespace {

using base::Json;
using ks_model::testing::Encoded;
using ks_model::testing::Registry;

// Every key any built-in content reads, with a value of its kind.
const Json kEveryKey = {{"content", "c"},
                        {"extra", "e"},
                        {"burnDuration", 7},
                        {"title", "t"},
                        {"imageUri", "https://i"},
                        {"url", "https://u"},
                        {"summaryList", {"s1", "s2"}},
                        {"nameList", {"n"}},
                        {"conversationType", 3},
                        {"remoteUrl", "https://r"},
                        {"name", "nm"},
                        {"localPath", "/p/doc"},
                        {"messageUId", "m"},
                        {"targetId", "g"},
                        {"sentTime", 5},
                        {"isDelete", true},
                        {"isAdmin", true},
                        {"operatorId", "o"},
                        {"recallTime", 6},
                        {"originalObjectName", "KS:TxtMsg"},
                        {"recallContent", "rc"},
                        {"recallActionTime", 8},
                        {"lastMessageSendTime", 9},
                        {"type", 2},
                        {"data", "d"},
                        {"operation", "op"},
                        {"operatorUserId", "ou"},
                        {"message", "msg"},
                        {"sourceUserId", "su"},
                        {"targetUserId", "tu"},
                        {"operator", "op2"},
                        {"extension", "ex"},
                        {"key", "k"},
                        {"value", "v"}};

// Decodes one JSON object holding every key as each built-in type in turn, so each finds values
// for the keys it reads, then archives and restores the result. A new built-in type joins the loop
// by itself, but its keys must be added to kEveryKey for its fields to be put to the test.
TEST(ContentArchive, EveryBuiltInTypeRoundTrips) {
  KSMessageMapper& mapper = Registry();
  for (const KSMessageContentType* type : KSBuiltinMessageContentTypes()) {
    SCOPED_TRACE(type->getObjectName());
    auto content = mapper.messageContentWithTypeIdentifier(type->getObjectName(), kEveryKey.dump(),
                                                           KSDecodeSource::kLocal);
    const Json archive = content->archive();
    // The archive carries $objectName, $class and $version besides the content's own fields, so a
    // size of 3 would mean that no field was written.
    EXPECT_GT(archive.size(), 3u) << "the type archives none of its fields";
    auto restored = KSMessageContent::unarchive(archive);
    ASSERT_NE(restored, nullptr);
    // unarchive returns the base type, so the class name is what shows that the right subclass was
    // built.
    EXPECT_EQ(restored->messageType().className(), type->className());
    // Archiving the copy again compares all archived fields at once, without this test knowing
    // which ones each type has.
    EXPECT_EQ(restored->archive(), archive);
    // The fields the JSON carries came back too (the sender summary is not archived).
    EXPECT_EQ(Encoded(*restored), Encoded(*content));
  }
}

// The notice's key is deliberately the word "type", next to a numeric type of 2. If the archive
// let the two share a slot, one would come back in place of the other. The value is left out and
// has to return as absent.
TEST(ContentArchive, KeyValueNoticeKeepsTypeAndKeyApart) {
  Registry();
  auto kv = KSChatroomKVNotificationMessage::notificationWithType(2, "type", {}, "x");
  auto restored = std::dynamic_pointer_cast<KSChatroomKVNotificationMessage>(
      KSMessageContent::unarchive(kv->archive()));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->type, 2);
  EXPECT_EQ(restored->key, "type");
  EXPECT_FALSE(restored->value.has_value());
}

// Only a type registered under the archive's wire name, with the class the archive names, in
// this format version, is restored; fields of the wrong kind read as absent.
TEST(ContentArchive, ForeignOrDamagedArchivesRestoreNothing) {
  Registry();
  const Json good = KSTextMessage::messageWithContent("hi")->archive();
  // The untouched archive must restore first; otherwise the refusals below could come from
  // something other than the one change each case makes.
  ASSERT_NE(KSMessageContent::unarchive(good), nullptr);

  // Copies the good archive and replaces a single entry, so each case differs from it in one
  // place.
  auto with = [&](const char* key, Json value) {
    Json a = good;
    a[key] = std::move(value);
    return a;
  };
  Json without_name = good;
  without_name.erase("$objectName");
  // The cases cover the type name, the class, the version and the outer shape. The version fails
  // both as the number 2 and as the string "1", so the kind of the value counts as well as its
  // amount. An archive wrapped in an array is refused too, as are a bare string and null.
  const Json bad[] = {
      with("$objectName", "App:Unregistered"),
      with("$objectName", "KS:CmdMsg"),  // registered, but to another class
      with("$class", "KSCommandMessage"),
      with("$class", "KSUnknownMessage"),
      with("$version", 2),
      with("$version", "1"),
      with("$objectName", 5),
      without_name,
      Json::array({good}),
      Json("text"),
      Json(),
  };
  for (const Json& archive : bad) {
    SCOPED_TRACE(archive.dump());
    EXPECT_EQ(KSMessageContent::unarchive(archive), nullptr);
  }

  // Here the type name, class and version stay intact and only the fields are wrong, so an object
  // does come back. The number 12 is not turned into text, and the string "9" is not parsed: the
  // duration reads as 0.
  Json wrong_kinds = with("content", 12);
  wrong_kinds["burnDuration"] = "9";
  auto odd = std::dynamic_pointer_cast<KSTextMessage>(KSMessageContent::unarchive(wrong_kinds));
  ASSERT_NE(odd, nullptr);
  EXPECT_FALSE(odd->content.has_value());
  EXPECT_EQ(odd->destructDuration, 0u);
}

TEST(MessageArchive, RoundTripsThroughArchiveBytes) {
  Registry();
  // The message id 5000000000 is above 4294967295, so an id cut to 32 bits anywhere on the way
  // would show.
  auto message = KSMessage::initWithType(3, "group-7", KSMessage::kDirectionReceive, 5000000000,
                                         KSTextMessage::messageWithContent("hello"));
  message->senderUserId = "ann";
  message->receivedStatus = 2;
  message->sentStatus = 30;
  // The two times differ in their last digits, 456 against 123, so swapping them in the archive
  // would be caught.
  message->receivedTime = 1700000000456;
  message->sentTime = 1700000000123;
  message->extra = "x";
  message->destructTime = 1700000100;
  // Set to something recognisable so that the empty value expected after restoring proves the
  // field was dropped, not merely never filled.
  message->messageUId = "not archived";

  auto restored = KSMessage::unarchiveData(message->archivedData());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->messageId, 5000000000);
  EXPECT_EQ(restored->conversationType, 3u);
  EXPECT_EQ(restored->targetId, "group-7");
  EXPECT_EQ(restored->messageDirection, KSMessage::kDirectionReceive);
  EXPECT_EQ(restored->senderUserId, "ann");
  EXPECT_EQ(restored->receivedStatus, 2u);
  EXPECT_EQ(restored->sentStatus, 30u);
  EXPECT_EQ(restored->receivedTime, 1700000000456);
  EXPECT_EQ(restored->sentTime, 1700000000123);
  // The test never assigns this name; it matches the text content the message was created with.
  EXPECT_EQ(restored->objectName, "KS:TxtMsg");
  EXPECT_EQ(restored->extra, "x");
  EXPECT_EQ(restored->destructTime, 1700000100);
  EXPECT_EQ(restored->messageUId, "");
  auto text = std::dynamic_pointer_cast<KSTextMessage>(restored->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hello");
  // Compares the whole coded form, which also covers fields not listed above. The two messages
  // differ in messageUId, so this equality holds only while the coded form leaves it out.
  EXPECT_EQ(restored->encodeWithCoder(), message->encodeWithCoder());
}

TEST(MessageArchive, DamagedBytesAndForeignContentsAreRefused) {
  Registry();
  auto message = KSMessage::initWithType(1, "ben", 1, 7, KSTextMessage::messageWithContent("hi"));
  std::string bytes = message->archivedData();
  std::string flipped = bytes;
  // Changes one bit in the middle of the bytes; the next check drops just the last byte. Both must
  // give no message at all, not a partly filled one.
  flipped[flipped.size() / 2] ^= 0x40;
  EXPECT_EQ(KSMessage::unarchiveData(flipped), nullptr);
  EXPECT_EQ(KSMessage::unarchiveData(bytes.substr(0, bytes.size() - 1)), nullptr);
  EXPECT_EQ(KSMessage::unarchiveData(""), nullptr);
  EXPECT_EQ(KSConversation::unarchiveData(bytes), nullptr);  // another class

  // Edits the coded map instead of the bytes, since altered bytes are refused as a whole. This way
  // one entry can be wrong while the rest stays readable.
  Json coder = message->encodeWithCoder();
  coder["content"]["$objectName"] = "App:Unregistered";
  auto restored = KSMessage::initWithCoder(coder);
  ASSERT_NE(restored, nullptr);
  // Content that can't be restored costs the message its content alone; the id and the other
  // fields survive.
  EXPECT_EQ(restored->content, nullptr);
  EXPECT_EQ(restored->messageId, 7);
  coder["messageId"] = "7";
  // An id stored as the string "7" isn't converted, so it falls back to 0.
  EXPECT_EQ(KSMessage::initWithCoder(coder)->messageId, 0);
}

TEST(ConversationArchive, RoundTripsWithItsRowAndLatestContent) {
  Registry();
  // A conversation is built from a database-style row whose content entry is itself JSON text.
  // object_name tells which class that text decodes to, here the text message checked at the end.
  const Json row = {{"conversation_category", 1},
                    {"target_id", "ben"},
                    {"conversation_title", "Ben"},
                    {"unread_count", 4},
                    {"is_top", 1},
                    {"read_status", 0},
                    {"send_status", 30},
                    {"receive_time", 1700000000456},
                    {"send_time", 1700000000123},
                    {"draft_message", "draft"},
                    {"object_name", "KS:TxtMsg"},
                    {"sender_user_id", "ben"},
                    {"last_message_id", 5000000000},
                    {"content", R"({"content":"latest"})"}};
  auto conversation = KSConversation::conversationWithProperties(row);
  // This name has no entry in the row, so it can come back only if the archive stores it beside
  // the row.
  conversation->senderUserName = "Ben B.";
  conversation->mentionedCount = 2;
  // Confirms that the count of 2 took effect before archiving, so the 0 expected after restoring
  // really shows a loss.
  EXPECT_TRUE(conversation->hasUnreadMentioned());

  auto restored = KSConversation::unarchiveData(conversation->archivedData());
  ASSERT_NE(restored, nullptr);
  // The row has to survive whole, including entries with no check of their own below, such as
  // read_status.
  EXPECT_EQ(restored->jsonDict, row);
  EXPECT_EQ(restored->targetId, "ben");
  EXPECT_EQ(restored->conversationTitle, "Ben");
  EXPECT_EQ(restored->unreadMessageCount, 4);
  EXPECT_TRUE(restored->isTop);
  EXPECT_EQ(restored->sentStatus, 30u);
  EXPECT_EQ(restored->draft, "draft");
  EXPECT_EQ(restored->senderUserId, "ben");
  EXPECT_EQ(restored->senderUserName, "Ben B.");
  EXPECT_EQ(restored->lastestMessageId, 5000000000);
  EXPECT_EQ(restored->mentionedCount, 0);  // not archived
  auto text = std::dynamic_pointer_cast<KSTextMessage>(restored->lastestMessage);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "latest");
  EXPECT_EQ(restored->encodeWithCoder(), conversation->encodeWithCoder());
}

}  // namespace
