// The chat screen factory and the open-chat registration the message tab relies on.
#include "app/chat/chat_route.h"

#include <gtest/gtest.h>

#include "messaging/model/conversation.h"

namespace {

class Room : public VLOpenChat, public ui::ViewController {
 public:
  Room(uint32_t type, std::string target) : type_(type), target_(std::move(target)) {}
  ~Room() override { VLClearOpenChat(this); }
  uint32_t openConversationType() const override { return type_; }
  std::string openTargetId() const override { return target_; }
  void receiveNewMessage(const std::shared_ptr<KSMessage>&) override {}
  std::shared_ptr<ui::ViewController> openScreen() override { return nullptr; }

 private:
  uint32_t type_;
  std::string target_;
};

TEST(ChatRoute, FactoryMakesScreensOnlyWhileInstalled) {
  auto conv = std::make_shared<KSConversation>();
  conv->conversationType = 1;
  conv->targetId = "B1";
  EXPECT_EQ(VLMakeChatScreen(conv), nullptr);
  std::string asked;
  VLSetChatScreenFactory([&](std::shared_ptr<KSConversation> c) {
    asked = c->targetId;
    return std::make_shared<ui::ViewController>();
  });
  EXPECT_NE(VLMakeChatScreen(conv), nullptr);
  EXPECT_EQ(asked, "B1");
  EXPECT_EQ(VLMakeChatScreen(nullptr), nullptr);
  VLSetChatScreenFactory(nullptr);
  EXPECT_EQ(VLMakeChatScreen(conv), nullptr);
}

TEST(ChatRoute, TheOpenChatIsTheLastRegisteredWhileItLives) {
  EXPECT_EQ(VLCurrentOpenChat(), nullptr);
  auto first = std::make_shared<Room>(1, "B1");
  VLSetOpenChat(first);
  EXPECT_TRUE(VLIsOpenChat(1, "B1"));
  struct Case {
    uint32_t type;
    const char* target;
    bool open;
  };
  for (const Case& c : {Case{1, "B1", true}, Case{6, "B1", false}, Case{1, "B2", false},
                        Case{1, "", false}}) {
    EXPECT_EQ(VLIsOpenChat(c.type, c.target), c.open) << c.type << " " << c.target;
  }
  auto second = std::make_shared<Room>(1, "B2");
  VLSetOpenChat(second);
  // The first screen leaving keeps the second one open.
  first.reset();
  EXPECT_EQ(VLCurrentOpenChat(), second);
  EXPECT_TRUE(VLIsOpenChat(1, "B2"));
  second.reset();
  EXPECT_EQ(VLCurrentOpenChat(), nullptr);
  EXPECT_FALSE(VLIsOpenChat(1, "B2"));
}

}  // namespace
