// Bytes that are not UTF-8 in what another member's client sends, as velmora composed by its
// start-up meets them against a running velmora-sandbox: a modified client on the wire sends a
// text whose words and sender's name hold such bytes, and a message of a type the app does not
// know whose content is no text at all. The app stays up, keeps every message, and shows the
// text with U+FFFD where the bytes were: in the message tab's row and in the conversation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/chat/chat.h"
#include "app/chat/chat_controller.h"
#include "app/chat/room/conv_controller.h"
#include "app/velmora/composed_app.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/model/message.h"
#include "messaging/model/text_message.h"
#include "testkit/sandbox/sandbox_client.h"
#include "testkit/sandbox/sandbox_process.h"

namespace {

using velmora::ComposedApp;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(OutsideBytesJourney, AMessageHoldingBytesThatAreNotUtf8IsKeptAndShownWithReplacements) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  const testkit::ApiSeedMember& jonas = app.seed().at(1);
  ASSERT_TRUE(app.signIn(amara));
  ASSERT_TRUE(app.closeDailyReward());
  KSIMClient& client = VLChat::client();
  ASSERT_TRUE(app.pump([&] {
    return client.getConnectionStatus() == KSIMClient::kStatusConnected;
  })) << client.getConnectionStatus();
  auto tab = app.tabRoot<VLChatController>("Msg", [](VLChatController& t) {
    return t.data_sources.has_value() && !t.data_sources->empty();
  });
  ASSERT_TRUE(tab);

  // Jonas's client, modified: its bytes go out as they are, past any check of his own app.
  testkit::WireMember wire(app.sandbox().messaging_port,
                           *KSLocalConfiguration::sharedInstance().scrambleKey0());
  ASSERT_TRUE(wire.sign_in(testkit::sandbox_messaging_token(
      app.sandbox().api_base, testkit::sandbox_sign_in(app.sandbox().api_base, jonas))));
  const std::string text = "Coffee at \xff\xfe nine?";
  const std::string shown = "Coffee at " + kReplacement + kReplacement + " nine?";
  ASSERT_EQ(
      wire.send_status(amara.member.userId, "{\"content\":\"" + text + "\",\"user\":{\"id\":\"" +
                                                jonas.member.userId +
                                                "\",\"name\":\"Jo\xc3\",\"portrait\":\"\"}}"),
      0);
  ASSERT_EQ(wire.send_status(amara.member.userId, "\xff\xfe\xfd not text", "VL:NoSuchType"), 0);
  ASSERT_EQ(wire.send_status(amara.member.userId, "{\"content\":\"and after it\"}"), 0);

  // The row of his conversation shows the last text; the conversation all that came.
  auto row = app.waitForText("and after it");
  ASSERT_TRUE(row && app.touch().tap(*row));
  auto conv = app.waitForScreen<VLConvController>();
  ASSERT_TRUE(conv);
  ASSERT_TRUE(app.waitForText(shown)) << "the text with U+FFFD in place of its bytes";
  std::shared_ptr<KSMessage> received;
  ASSERT_TRUE(app.pump([&] {
    for (const auto& m : conv->data_sources) {
      auto content = m ? std::dynamic_pointer_cast<KSTextMessage>(m->content) : nullptr;
      if (content && content->content.value_or("") == shown) received = m;
    }
    return received != nullptr;
  }));
  ASSERT_TRUE(received->content->senderUserInfo);
  EXPECT_EQ(received->content->senderUserInfo->name(), "Jo" + kReplacement);
  // None of the three was lost: the store holds each, the one of an unknown type as well.
  const auto stored = client.getLatestMessages(1, jonas.member.userId, 20);
  ASSERT_TRUE(stored);
  size_t from_jonas = 0;
  bool unknown_kept = false;
  for (const auto& m : *stored) {
    if (m->senderUserId != jonas.member.userId || m->sentTime < received->sentTime) continue;
    ++from_jonas;
    unknown_kept = unknown_kept || m->objectName.value_or("") == "VL:NoSuchType";
  }
  EXPECT_EQ(from_jonas, 3u);
  EXPECT_TRUE(unknown_kept);
  app.advance(0.5);
  app.shoot("outside_bytes_conversation");
}

}  // namespace
