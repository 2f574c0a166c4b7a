// The content registry: first registration wins, lookups by wire name and by class, decoding of
// absent bytes, and types without a decoder.
#include <gtest/gtest.h>

#include "messaging/model/command_message.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/text_message.h"

namespace {

// An application's own content, as the application registers it.
class AppNotice : public KSMessageContent {
 public:
  // The static inside the function makes one descriptor on the first call and hands the same
  // object to later callers, so the reference stays valid after a test ends.
  static const KSMessageContentType& contentType() {
    static const KSMessageContentType type("AppNotice", "App:Notice", KSMessagePersistentPersisted,
                                           [] { return std::make_shared<AppNotice>(); });
    return type;
  }
  // An instance reports the very descriptor the tests register, so its wire name agrees with the
  // registry's.
  const KSMessageContentType& messageType() const override { return contentType(); }
};

// The shared test registry already maps KS:TxtMsg to the text type, so the command type is
// refused, and decoding under that name still builds a KSTextMessage.
TEST(MessageMapper, FirstRegistrationOfAWireNameWins) {
  KSMessageMapper& mapper = ks_model::testing::Registry();
  EXPECT_FALSE(mapper.registerMessageType(KSCommandMessage::contentType(), "KS:TxtMsg"));
  auto decoded = mapper.messageContentWithTypeIdentifier("KS:TxtMsg", R"({"content":"a"})");
  EXPECT_NE(std::dynamic_pointer_cast<KSTextMessage>(decoded), nullptr);

  // This expects App:Notice to be free. Entries stay for the life of the process, so no test that
  // runs earlier in it may register the same name.
  EXPECT_TRUE(mapper.registerMessageType(AppNotice::contentType(), "App:Notice"));
  EXPECT_FALSE(mapper.registerMessageType(AppNotice::contentType(), "App:Notice"));
  EXPECT_EQ(mapper.messageTypeIdentifierForClass(AppNotice::contentType()), "App:Notice");
  EXPECT_EQ(mapper.messageTypeIdentifierForClass(KSTextMessage::contentType()), "KS:TxtMsg");
  // KSUnknownMessage carries a wire name of its own but is not in the registry, and the lookup
  // answers from the registry rather than from the descriptor.
  EXPECT_EQ(mapper.messageTypeIdentifierForClass(KSUnknownMessage::contentType()), std::nullopt);
  EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("App:Notice")->className(), "AppNotice");
  EXPECT_EQ(&KSMessageMapper::sharedMapper(), &mapper);
}

TEST(MessageMapper, UnregisteredNamesGiveNothingAndAbsentBytesGiveDefaults) {
  KSMessageMapper& mapper = ks_model::testing::Registry();
  // An unknown name gives a null pointer here, not a KSUnknownMessage, so callers must check the
  // result.
  EXPECT_EQ(mapper.messageContentWithTypeIdentifier("App:Nobody", R"({"content":"a"})"), nullptr);
  EXPECT_FALSE(mapper.messageClassWithTypeIdenfifier("").has_value());

  // Absent bytes differ from an unknown name: the object is still made, and its optional fields
  // stay unset.
  auto text = std::dynamic_pointer_cast<KSTextMessage>(
      mapper.messageContentWithTypeIdentifier("KS:TxtMsg", std::nullopt));
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->content || text->extra || text->senderUserInfo || text->rawJSONData);
  EXPECT_EQ(KSMessageMapper::messageContentWithClass(nullptr, "{}"), nullptr);

  // The base decoder keeps the bytes, absent ones as absent.
  auto base = KSMessageMapper::messageContentWithClass(&AppNotice::contentType(), "{\"a\":1}");
  EXPECT_EQ(base->rawJSONData, "{\"a\":1}");
  EXPECT_EQ(base->getObjectName(), "App:Notice");
  EXPECT_FALSE(KSMessageMapper::messageContentWithClass(&AppNotice::contentType(), std::nullopt)
                   ->rawJSONData);

  // The factory makes an AppNotice, whose inherited decoder would keep the bytes. With hasDecoder
  // false that decoder is not run, so rawJSONData stays empty even though "{}" was passed.
  const KSMessageContentType silent(
      "Silent", "App:Silent", 0, [] { return std::make_shared<AppNotice>(); },
      /*hasDecoder=*/false);
  EXPECT_FALSE(KSMessageMapper::messageContentWithClass(&silent, "{}")->rawJSONData);
}

TEST(MessageMapper, BuiltInTypesCarryTheirWireNamesAndFlags) {
  ks_model::testing::Registry();
  EXPECT_EQ(KSMessageContent::contentType().getObjectName(), "KS:UdfMsg");
  EXPECT_EQ(KSMessageContent::contentType().persistentFlag(), 3u);
  EXPECT_EQ(KSUnknownMessage::contentType().getObjectName(), "KS:UnknownMsg");
  EXPECT_EQ(KSUnknownMessage().persistentFlag(), 3u);
  // Each built-in type is checked in both directions: the object its factory makes must report the
  // descriptor's wire name, and a lookup by class must lead back to that name. A descriptor paired
  // with the wrong factory fails the first check.
  for (const KSMessageContentType* type : KSBuiltinMessageContentTypes()) {
    EXPECT_EQ(type->create()->getObjectName(), type->getObjectName());
    EXPECT_LE(type->getObjectName().size(), 256u);
    EXPECT_EQ(KSMessageMapper::sharedMapper().messageTypeIdentifierForClass(*type),
              type->getObjectName());
  }
}

}  // namespace
