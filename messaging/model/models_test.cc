// The value models: user summaries and mentions, read-receipt state, the message's constructor
// and copy, the conversation's description, and the group, discussion, chat-room, option and
// online-status models.
#include <gtest/gtest.h>

#include "messaging/model/chat_room_info.h"
#include "messaging/model/conversation.h"
#include "messaging/model/discussion.h"
#include "messaging/model/group.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/message.h"
#include "messaging/model/message_options.h"
#include "messaging/model/text_message.h"
#include "messaging/model/user_online_status_info.h"
#include "platform/base/clock.h"

namespace {

using base::Json;

// With no name given, name() builds one from the id, so u7 becomes "user<u7>". The archive stores
// that built name, and after a restore it is therefore the stored name and no longer a fallback.
TEST(UserInfo, FallbackNameIsReportedAndArchived) {
  auto user = KSUserInfo::initWithUserId("u7", std::nullopt, "https://cdn.example/u7.jpg");
  EXPECT_EQ(user->name(), "user<u7>");
  const Json archive = user->encodeWithCoder();
  EXPECT_EQ(archive["name"], "user<u7>");
  auto restored = KSUserInfo::initWithCoder(archive);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->storedName(), "user<u7>");
  EXPECT_EQ(restored->portraitUri, "https://cdn.example/u7.jpg");
  // An archive made from another class is refused with null instead of being read as a user with
  // missing fields.
  EXPECT_EQ(KSUserInfo::initWithCoder(KSGroup().encodeWithCoder()), nullptr);
}

TEST(UserInfo, Equality) {
  KSUserInfo a("u1", "Ann", std::nullopt);
  KSUserInfo b("u1", "Ann", std::nullopt);
  EXPECT_TRUE(a.isEqual(b));
  b.extra = "x";
  EXPECT_FALSE(a.isEqual(b));
  // Two absent names count as equal, but an absent name does not match a present one, even for the
  // same id.
  KSUserInfo nameless("u2", std::nullopt, std::nullopt);
  EXPECT_TRUE(nameless.isEqual(nameless));
  EXPECT_FALSE(nameless.isEqual(KSUserInfo("u2", "Other", std::nullopt)));
  // Without an id there is nothing to identify the user by, so the object is not equal even to
  // itself. Code that searches with isEqual cannot find such an entry.
  KSUserInfo no_id(std::nullopt, "Ann", std::nullopt);
  EXPECT_FALSE(no_id.isEqual(no_id));
}

TEST(MentionedInfo, IsMentionedMe) {
  // With type 2 the id must be in the list, so u3 matches and u1 does not. With type 1 everyone is
  // mentioned, and u1 matches although the list holds only u2.
  KSMentionedInfo listed(2, std::vector<std::string>{"u2", "u3"}, std::nullopt);
  EXPECT_FALSE(listed.isMentionedMe(std::string("u1")));
  EXPECT_TRUE(listed.isMentionedMe(std::string("u3")));
  EXPECT_FALSE(listed.isMentionedMe(std::nullopt));
  KSMentionedInfo everyone(1, std::vector<std::string>{"u2"}, std::nullopt);
  EXPECT_TRUE(everyone.isMentionedMe(std::string("u1")));

  // The provider is shared by the whole process and feeds the call without an argument. Setting it
  // back to null keeps it from leaking into other tests, and with no provider nobody counts as
  // mentioned.
  KSMentionedInfo::setCurrentUserIdProvider([] { return std::optional<std::string>("u2"); });
  EXPECT_TRUE(listed.isMentionedMe());
  KSMentionedInfo::setCurrentUserIdProvider(nullptr);
  EXPECT_FALSE(listed.isMentionedMe());
}

TEST(ReadReceiptInfo, BuiltOnlyFromJsonObjects) {
  auto info = KSReadReceiptInfo::fromJSONText(
      R"({"isReceiptRequestMessage":true,"hasRespond":false,"userIdList":{"u2":1700000000123}})");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->isReceiptRequestMessage);
  EXPECT_FALSE(info->hasRespond);
  EXPECT_EQ(info->userIdList, (std::map<std::string, int64_t>{{"u2", 1700000000123}}));
  // Writing the object out and parsing it again must keep the millisecond time 1700000000123,
  // which does not fit in 32 bits.
  EXPECT_EQ(KSReadReceiptInfo::fromJSONText(info->toJSON().dump())->userIdList, info->userIdList);
  // Empty text, valid JSON that is not an object, and broken JSON all give null, so callers have
  // one failure case to check.
  EXPECT_EQ(KSReadReceiptInfo::fromJSONText(""), nullptr);
  EXPECT_EQ(KSReadReceiptInfo::fromJSONText("[1]"), nullptr);
  EXPECT_EQ(KSReadReceiptInfo::fromJSONText("{oops"), nullptr);
}

TEST(Message, ConstructorTakesRegisteredNameAndWholeSecondsAndCopySharesContent) {
  ks_model::testing::Registry();
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  // The 789 ms make the cut to whole seconds visible: a reading of 5789 becomes 5789 / 1000 * 1000
  // = 5000. The manual clock stands still between the constructor and the check, so the two
  // readings agree.
  clock.advance(std::chrono::milliseconds(789));
  auto content = KSTextMessage::messageWithContent("hi");
  auto message = KSMessage::initWithType(1, "ben", KSMessage::kDirectionSend, 12, content);
  EXPECT_EQ(message->objectName, "KS:TxtMsg");
  EXPECT_EQ(message->sentTime, clock.now_ms() / 1000 * 1000);
  EXPECT_EQ(message->sentTime % 1000, 0);
  EXPECT_EQ(message->messageId, 12);

  // These three fields are set so that their absence from the copy proves something: copy() leaves
  // them at their defaults but carries sentTime over.
  message->messageUId = "UID";
  message->isOffLine = true;
  message->readReceiptInfo = std::make_shared<KSReadReceiptInfo>();
  auto copy = message->copy();
  // The pointers are compared, not the values: both messages hold the same content object, so a
  // change made through one is seen through the other.
  EXPECT_EQ(copy->content.get(), content.get());
  EXPECT_EQ(copy->messageUId, "");
  EXPECT_FALSE(copy->isOffLine);
  EXPECT_EQ(copy->readReceiptInfo, nullptr);
  EXPECT_EQ(copy->sentTime, message->sentTime);

  // The name is looked up in the registry, where KSUnknownMessage is absent, so objectName stays
  // unset despite the wire name in its descriptor.
  auto unregistered = KSMessage::initWithType(1, "ben", 1, 0, std::make_shared<KSUnknownMessage>());
  EXPECT_FALSE(unregistered->objectName.has_value());
}

TEST(Conversation, DescriptionNamesTheLogKeys) {
  KSConversation conversation;
  conversation.targetId = "ben";
  conversation.unreadMessageCount = 3;
  conversation.objectName = "KS:TxtMsg";
  // The description must parse as JSON and contain each key below, including those whose fields,
  // such as conversationTitle, were never set.
  const Json description = Json::parse(conversation.description());
  for (const char* key : {"conversationTitle", "targetId", "unreadMessageCount", "receivedTime",
                          "sentTime", "lastestMessageId", "objectName", "senderUserId"}) {
    EXPECT_TRUE(description.contains(key)) << key;
  }
  EXPECT_EQ(description["unreadMessageCount"], 3);
  EXPECT_FALSE(conversation.hasUnreadMentioned());
}

TEST(Group, EqualityAndArchive) {
  KSGroup a("g1", "Hikers", std::nullopt);
  EXPECT_TRUE(a.isEqual(KSGroup("g1", "Hikers", std::nullopt)));
  EXPECT_FALSE(a.isEqual(KSGroup("g1", "Hikers", "https://p")));
  EXPECT_FALSE(a.isEqual(KSGroup("g2", "Hikers", std::nullopt)));
  // As with users, a group without an id is not equal even to itself.
  KSGroup no_id(std::nullopt, "Hikers", std::nullopt);
  EXPECT_FALSE(no_id.isEqual(no_id));

  KSGroup full("g1", "Hikers", "https://cdn.example/g1.png");
  auto restored = KSGroup::initWithCoder(full.encodeWithCoder());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(*restored, full);
  EXPECT_EQ(restored->portraitUri, "https://cdn.example/g1.png");
  // A bare groupId is not enough for a restore; the full archive from encodeWithCoder above is
  // accepted.
  EXPECT_EQ(KSGroup::initWithCoder(Json{{"groupId", "g1"}}), nullptr);
}

TEST(SmallModels, DefaultsAndConstructors) {
  KSRemoteHistoryMsgOption option;
  EXPECT_EQ(option.count, 0);
  EXPECT_EQ(option.recordTime, 0);
  EXPECT_FALSE(option.includeLocalExistMessage);
  EXPECT_FALSE(KSSendMessageOption().isVoIPPush);
  EXPECT_EQ(KSChatRoomInfo().memberOrder, 1u);

  auto discussion = KSDiscussion::initWithDiscussionId("d1", "Trip", "u1", 2,
                                                       std::vector<std::string>{"u1", "u2"}, 1, 0);
  EXPECT_EQ(discussion->creatorId, "u1");
  EXPECT_EQ(discussion->memberIdList->size(), 2u);
  EXPECT_EQ(discussion->inviteStatus, KSDiscussion::kInviteClosed);

  // Names match in mixed spellings such as "iOS", "ANDROID" and "Pc", while an unlisted or empty
  // name gives 0.
  const std::pair<const char*, uint32_t> platforms[] = {{"web", 3}, {"iOS", 1},   {"ANDROID", 2},
                                                        {"Pc", 4},  {"watch", 0}, {"", 0}};
  for (const auto& [name, platform] : platforms) {
    EXPECT_EQ(KSUserOnlineStatusInfo::platformForName(name), platform) << name;
  }
}

}  // namespace
