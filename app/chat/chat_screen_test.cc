// The message tab's connection title, driven against the loopback API server and the routing
// server: connecting, connected, a dropped connection and the reconnect; screenshots on two
// screens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/chat/chat.h"
#include "app/chat/chat_controller.h"
#include "app/chat/chat_route.h"
#include "app/chat/internal/chat_test_env.h"
#include "app/chat/push_controller.h"
#include "app/chat/push_message.h"
#include "app/foundation/badge.h"
#include "app/foundation/date_format.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/uri.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vip_model.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/conversation.h"
#include "messaging/model/message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/user_info.h"
#include "platform/base/container.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "platform/ui/appearance.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/tab_bar_controller.h"
#include "testkit/api/api_server.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

class ChatTitle : public KitTest {
 protected:
  void SetUp() override {
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    messaging.Start(clock_);
    saved_title = ui::appearance().navigationBarTitle;
    ui::appearance().navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold),
                                           ui::Color::white()};
  }
  void TearDown() override {
    ui::appearance().navigationBarTitle = saved_title;
    window_->setRootViewController(nullptr);
    messaging.End();
    base::RunLoop::main().discard_all();
    VLUserModel::resetModel(nullptr);
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    unsetenv(VLURL::kBaseEnvironment);
  }

  void SignIn(const std::string& id) {
    api.add_member({.userId = id, .userName = "Member " + id});
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    member->token = api.sign_in(id);
    VLUserModel::resetModel(member);
    messaging.AimAt(id);
  }

  std::shared_ptr<VLChatController> ShowTab() {
    auto tab = std::make_shared<VLChatController>();
    auto nav = std::make_shared<VLNavigationController>(tab);
    window_->setRootViewController(nav);
    window_->layoutIfNeeded();
    return tab;
  }

  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }

  void shoot(const std::string& name) {
    std::string error;
    EXPECT_NE(ui::writeScreenshot(*window_, name, "velmora_chat", 2, &error), "") << error;
  }

  // Whether the title shows only its text (true), or which mark stands beside it.
  static std::string Shown(const VLChatTitleView& title) {
    if (!title.ind->isHidden()) return title.ind->isAnimating() ? "spinner" : "still spinner";
    if (!title.failed_vieu->isHidden()) return "failed";
    return "text";
  }

  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  testkit::ApiServer api;
  vl_chat_test::ChatMessaging messaging{api, home_.path()};
  testkit::RoutingServer& server = messaging.server;
  std::unique_ptr<KSIMClient>& client = messaging.client;
  decltype(ui::appearance().navigationBarTitle) saved_title;
};

TEST_F(ChatTitle, FollowsTheConnectionThroughADropAndTheReconnect) {
  SignIn("A1");
  auto tab = ShowTab();
  ASSERT_TRUE(tab->title_vieu);
  EXPECT_EQ(tab->title_vieu->name_wrte->text(), "Message");
  EXPECT_EQ(Shown(*tab->title_vieu), "failed");  // not connected yet

  VLChat::shared().login();
  ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "spinner"; }));
  const auto& t = *tab->title_vieu;
  // Mark and text form one centred group.
  EXPECT_NEAR(t.ind->frame().center().x, t.name_wrte->frame().x() - 14, 0.5);
  EXPECT_NEAR(t.name_wrte->frame().maxX() - t.bounds().width() / 2,
              t.bounds().width() / 2 - (t.name_wrte->frame().x() - 24), 0.5);
  ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "text"; }));
  EXPECT_NEAR(t.name_wrte->frame().center().x, t.bounds().width() / 2, 0.5);
  EXPECT_EQ(t.name_wrte->frame().height(), t.bounds().height());

  server.DropMember("A1");
  ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) != "text"; }));
  ASSERT_TRUE(pump_until([&] {
    advance(0.5);
    return client->getConnectionStatus() == KSIMClient::kStatusConnected &&
           Shown(*tab->title_vieu) == "text";
  }));
}

TEST_F(ChatTitle, ScreenshotsConnectedAndDisconnected) {
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  SignIn("A1");
  // Real text metrics, so that the title is measured as it is drawn.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  for (const auto& [preset, s] : presets) {
    screen_override_.reset();  // the earlier override puts its screen back first
    useScreen(s);
    auto tab = ShowTab();
    // Signed out of the messaging service: the failed mark beside the title.
    VLChat::shared().logout();
    ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "failed"; }));
    shoot(std::string("msg_title_offline_") + preset);
    clock_.advance(std::chrono::seconds(10));
    VLChat::shared().login();
    ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "text"; }));
    shoot(std::string("msg_title_online_") + preset);
  }
}

// Stands in for the chat screen: registers itself as the open chat once it shows and keeps what
// the tab hands it.
class OpenRoom : public VLViewController, public VLOpenChat {
 public:
  explicit OpenRoom(std::string target) : target_(std::move(target)) {}
  ~OpenRoom() override { VLClearOpenChat(this); }
  void viewDidLoad() override {
    VLViewController::viewDidLoad();
    VLSetOpenChat(std::dynamic_pointer_cast<VLOpenChat>(shared_from_this()));
  }
  uint32_t openConversationType() const override { return 1; }
  std::string openTargetId() const override { return target_; }
  // As a chat screen does: what it shows is read.
  void receiveNewMessage(const std::shared_ptr<KSMessage>& message) override {
    VLChat::client().clearMessagesUnreadStatus(1, target_);
    handed.push_back(message);
  }
  std::shared_ptr<ui::ViewController> openScreen() override {
    return std::static_pointer_cast<ui::ViewController>(shared_from_this());
  }
  std::vector<std::shared_ptr<KSMessage>> handed;

 private:
  std::string target_;
};

class ChatTab : public ChatTitle {
 protected:
  void SetUp() override {
    ChatTitle::SetUp();
    VLPush::shared().clear();
    VLChat::setReceiveSound([this] { ++sounds; });
    VLSetChatScreenFactory([this](std::shared_ptr<KSConversation> conv) {
      auto room = std::make_shared<OpenRoom>(conv->targetId);
      rooms.push_back(room);
      return room;
    });
  }
  void TearDown() override {
    VLSetChatScreenFactory(nullptr);
    VLChat::setReceiveSound(nullptr);
    rooms.clear();
    ChatTitle::TearDown();
  }

  // A1 signed in and connected, the tab showing its loaded list; B2 and C3 are members too.
  std::shared_ptr<VLChatController> Connected() {
    api.add_member({.userId = "B2", .userName = "Bea", .age = 26, .gender = 2});
    api.add_member({.userId = "C3", .userName = "Cal", .age = 31, .gender = 1});
    SignIn("A1");
    auto tab = ShowTab();
    VLChat::shared().login();
    EXPECT_TRUE(pump_until([&] { return tab->data_sources.has_value(); }));
    return tab;
  }
  bool Send(const std::string& from, const std::string& text) {
    const size_t before = received;
    if (!observing.active()) {
      observing = base::NotificationCenter::shared().add_observer(
          VLChat::kReceiveChatMessage, [this](const base::Notification&) {
            ++received;
            auto m = VLChat::shared().receivedMessage();
            auto* text = m ? dynamic_cast<KSTextMessage*>(m->content.get()) : nullptr;
            arrivals.push_back(m->targetId + "/" + m->messageUId + "/" +
                               (text ? text->content.value_or("") : "?"));
          });
    }
    return server.PushMessage("A1", from, 1, "KS:TxtMsg", base::Json{{"content", text}}.dump()) &&
           pump_until([&] { return received > before; });
  }
  std::vector<std::string> Rows(const VLChatController& tab) const {
    std::vector<std::string> out;
    for (const auto& c : *tab.data_sources)
      out.push_back(c->targetId + ":" + std::to_string(c->unreadMessageCount));
    return out;
  }
  std::shared_ptr<VLChatCell> Row(VLChatController& tab, int64_t row) {
    window_->layoutIfNeeded();
    return std::static_pointer_cast<VLChatCell>(
        tab.table->cellForRow(ui::IndexPath::forRow(row, 0)));
  }
  std::string TabBadge(VLChatController& tab) {
    return tab.navigationController()->tabBarItem()->badgeValue().value_or("none");
  }

  int sounds = 0;
  size_t received = 0;
  std::vector<std::string> arrivals;  // target/uid/text of every message posted
  base::ObserverToken observing;
  std::vector<std::weak_ptr<OpenRoom>> rooms;
};

TEST_F(ChatTab, MessagesFromOtherMembersComeToTheTopWithTheirBadges) {
  auto tab = Connected();
  EXPECT_TRUE(tab->data_sources->empty());
  EXPECT_EQ(TabBadge(*tab), "none");

  ASSERT_TRUE(Send("B2", "hello A"));
  EXPECT_EQ(Rows(*tab), (std::vector<std::string>{"B2:1"}));
  EXPECT_EQ(TabBadge(*tab), "1");
  EXPECT_EQ(sounds, 1);
  auto row = Row(*tab, 0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value_wrte->text(), "hello A");
  EXPECT_FALSE(row->unread_wrte->isHidden());
  EXPECT_EQ(row->unread_wrte->text(), "1");
  // The member summary fills the name from the API server.
  ASSERT_TRUE(pump_until([&] { return Row(*tab, 0)->name_wrte->text() == "Bea"; }));

  ASSERT_TRUE(Send("C3", "hi from C"));
  ASSERT_TRUE(Send("B2", "still there?"));
  EXPECT_EQ(Rows(*tab), (std::vector<std::string>{"B2:2", "C3:1"}));
  EXPECT_EQ(TabBadge(*tab), "3");
  EXPECT_EQ(Row(*tab, 0)->value_wrte->text(), "still there?");
  EXPECT_EQ(Row(*tab, 0)->unread_wrte->text(), "2");
  EXPECT_EQ(sounds, 3);

  // The store agrees: a new tab (the next sign-in) loads the same rows.
  auto again = ShowTab();
  EXPECT_EQ(Rows(*again), (std::vector<std::string>{"B2:2", "C3:1"}));
}

TEST_F(ChatTab, AMessageNamingAnotherMemberLeavesThatMembersSummaryAlone) {
  auto tab = Connected();
  const auto text = [](const std::string& id, const std::string& name) {
    return base::Json{{"content", "hi"},
                      {"user", {{"id", id}, {"name", name}, {"portrait", "http://127.0.0.1:9/p.jpg"}}}}
        .dump();
  };
  // A modified peer's app: Mallory's text carries user information naming Cal.
  ASSERT_TRUE(server.PushMessage("A1", "M4", 1, "KS:TxtMsg", text("C3", "Forged Cal")));
  ASSERT_TRUE(pump_until([&] { return tab->data_sources->size() == 1; }));
  EXPECT_EQ(VLVipModel::ID_vips().count("C3"), 0u);
  // Cal's own message shows his own name, from the API server.
  ASSERT_TRUE(Send("C3", "it is really me"));
  ASSERT_TRUE(pump_until([&] {
    auto row = Row(*tab, 0);
    return row && row->name_wrte->text() == "Cal";
  }));
  // A peer naming itself is taken at its word for its own row.
  ASSERT_TRUE(server.PushMessage("A1", "D5", 1, "KS:TxtMsg", text("D5", "Dee")));
  ASSERT_TRUE(pump_until([&] { return tab->data_sources->size() == 3; }));
  ASSERT_EQ(VLVipModel::ID_vips().count("D5"), 1u);
  EXPECT_EQ(VLVipModel::ID_vips().at("D5")->userName, "Dee");
  EXPECT_EQ(VLVipModel::ID_vips().at("C3")->userName, "Cal");
}

// The tab's own check, with the messaging client's filter of user information out of the way:
// the messages are handed to the tab as they are made here. Only the conversation's member
// speaks for themselves; a summary saved under any other id would replace that member's (and
// its cached copy, which says "not premium").
TEST_F(ChatTab, OnlyTheConversationsMemberNamesThemselvesInAMessageHandedToTheTab) {
  auto tab = Connected();
  struct Case {
    const char* what;
    uint32_t direction;
    const char* sender;
    const char* target;
    const char* named;  // the user information's id
    bool saved;         // a summary is kept under `named`
  };
  const Case cases[] = {
      {"a peer naming another member", KSMessage::kDirectionReceive, "M4", "M4", "C3", false},
      {"the member's own message from another device", KSMessage::kDirectionSend, "A1", "D5",
       "A1", false},
      {"a peer naming itself", KSMessage::kDirectionReceive, "E6", "E6", "E6", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = std::make_shared<KSMessage>();
    m->conversationType = 1;
    m->messageDirection = c.direction;
    m->senderUserId = c.sender;
    m->targetId = c.target;
    m->messageUId = std::string("uid-") + c.target;
    m->content = KSTextMessage::messageWithContent("hi");
    m->content->senderUserInfo =
        KSUserInfo::initWithUserId(c.named, std::string("Name of ") + c.named,
                                   "http://127.0.0.1:9/p.jpg");
    tab->getNewMessage(m);
    ASSERT_EQ(tab->data_sources->front()->targetId, c.target);  // the row is there either way
    EXPECT_EQ(VLVipModel::ID_vips().count(c.named), c.saved ? 1u : 0u);
    EXPECT_EQ(VLRequest::shared().cache(VLURL::getVipInfo(), base::ParamMap{{"userId", c.named}})
                  .has_value(),
              c.saved);
    if (c.saved) {
      EXPECT_EQ(VLVipModel::ID_vips().at(c.named)->userName, "Name of E6");
    }
  }
}

TEST_F(ChatTab, OpeningAChatClearsItsCountAndHandsItItsMessagesUntilItCloses) {
  auto tab = Connected();
  ASSERT_TRUE(Send("B2", "one"));
  ASSERT_TRUE(Send("B2", "two"));
  ASSERT_TRUE(Send("C3", "three"));
  EXPECT_EQ(TabBadge(*tab), "3");
  // B2's row is second now; the tap opens B2's chat.
  ASSERT_EQ(Rows(*tab), (std::vector<std::string>{"C3:1", "B2:2"}));
  ASSERT_TRUE(driver_->tap(Row(*tab, 1)));
  ASSERT_TRUE(pump_until([&] { return tab->weak_conv.lock() != nullptr; }));
  advance(0.5);
  EXPECT_EQ(TabBadge(*tab), "1");
  EXPECT_EQ(VLChat::client().getUnreadCount(1, "B2"), 0);
  ASSERT_EQ(rooms.size(), 1u);
  auto room = rooms.front().lock();
  ASSERT_TRUE(room);
  EXPECT_EQ(tab->navigationController()->topViewController(), room);

  // While it is open its messages go to it: no count, no sound.
  const int rang = sounds;
  ASSERT_TRUE(Send("B2", "while open"));
  ASSERT_EQ(room->handed.size(), 1u);
  EXPECT_EQ(room->handed[0]->targetId, "B2");
  EXPECT_EQ(Rows(*tab), (std::vector<std::string>{"B2:0", "C3:1"}));
  EXPECT_EQ(TabBadge(*tab), "1");
  EXPECT_EQ(sounds, rang);
  // Another member's message still counts and rings.
  ASSERT_TRUE(Send("C3", "four"));
  EXPECT_EQ(TabBadge(*tab), "2");
  EXPECT_EQ(sounds, rang + 1);

  // Leaving: the next message counts again.
  tab->navigationController()->popViewController(false);
  room.reset();
  advance(0.5);
  EXPECT_EQ(VLCurrentOpenChat(), nullptr);
  ASSERT_TRUE(Send("B2", "after"));
  EXPECT_EQ(Rows(*tab), (std::vector<std::string>{"B2:1", "C3:2"}));
  EXPECT_EQ(TabBadge(*tab), "3");
}

TEST_F(ChatTab, AMessageForTheOpenChatWithoutARowIsHandedToIt) {
  auto tab = Connected();
  auto model = std::make_shared<VLCenterModel>();
  model->userId = "C3";
  model->userName = "Cal";
  EXPECT_TRUE(tab->chatWithModel(model));
  advance(0.5);
  ASSERT_EQ(rooms.size(), 1u);
  auto room = rooms.front().lock();
  ASSERT_TRUE(room);
  ASSERT_TRUE(Send("C3", "first words"));
  ASSERT_EQ(room->handed.size(), 1u);
  EXPECT_EQ(Rows(*tab), (std::vector<std::string>{"C3:0"}));
  EXPECT_EQ(TabBadge(*tab), "none");
  // Opening the same member again keeps the one chat screen.
  EXPECT_TRUE(tab->chatWithModel(model));
  advance(0.5);
  EXPECT_EQ(rooms.size(), 1u);
  EXPECT_EQ(tab->navigationController()->topViewController(), room);
}

TEST_F(ChatTab, SwipeDeleteRemovesTheConversationAndRecountsTheBadges) {
  auto tab = Connected();
  ASSERT_TRUE(Send("B2", "one"));
  ASSERT_TRUE(Send("B2", "two"));
  ASSERT_TRUE(Send("C3", "three"));
  ASSERT_EQ(TabBadge(*tab), "3") << ::testing::PrintToString(arrivals);
  // B2 (two unread) is the second row.
  ASSERT_TRUE(driver_->swipeRow(*tab->table, ui::IndexPath::forRow(1, 0), 90));
  advance(0.4);
  auto cell = tab->table->cellForRow(ui::IndexPath::forRow(1, 0));
  ASSERT_TRUE(cell && !cell->actionButtons().empty());
  ASSERT_TRUE(driver_->tap(cell->actionButtons().front()));
  advance(0.5);
  EXPECT_EQ(Rows(*tab), (std::vector<std::string>{"C3:1"}));
  EXPECT_EQ(TabBadge(*tab), "1");
  EXPECT_EQ(VLPush::shared().chat(), 1);
  EXPECT_EQ(VLChat::client().getConversation(1, "B2"), nullptr);

  // The last row goes too: the empty state shows and no badge is left.
  ASSERT_TRUE(driver_->swipeRow(*tab->table, ui::IndexPath::forRow(0, 0), 90));
  advance(0.4);
  cell = tab->table->cellForRow(ui::IndexPath::forRow(0, 0));
  ASSERT_TRUE(cell && !cell->actionButtons().empty());
  ASSERT_TRUE(driver_->tap(cell->actionButtons().front()));
  advance(0.5);
  EXPECT_TRUE(tab->data_sources->empty());
  EXPECT_EQ(TabBadge(*tab), "none");
  EXPECT_TRUE(vl_none_vieu(*tab->table));
}

TEST_F(ChatTab, CountsBelowZeroAndOwnMessagesAddNothing) {
  auto tab = Connected();
  ASSERT_TRUE(Send("B2", "one"));
  ASSERT_TRUE(Send("C3", "two"));
  // A stored count of -1 (unknown) counts as 0 and shows no badge.
  tab->data_sources->back()->unreadMessageCount = -1;
  tab->chatUnread();
  tab->table->reloadData();
  EXPECT_EQ(TabBadge(*tab), "1");
  EXPECT_TRUE(Row(*tab, 1)->unread_wrte->isHidden());

  // The member's own message synced from another device stays sent and unread stays as it is.
  auto own = std::make_shared<KSMessage>();
  own->conversationType = 1;
  own->targetId = "C3";
  own->messageDirection = KSMessage::kDirectionSend;
  own->senderUserId = "A1";
  own->content = KSTextMessage::messageWithContent("from my tablet");
  tab->getNewMessage(own);
  EXPECT_EQ(own->messageDirection, KSMessage::kDirectionSend);
  EXPECT_EQ(Rows(*tab), (std::vector<std::string>{"C3:1", "B2:-1"}));
  EXPECT_EQ(Row(*tab, 0)->value_wrte->text(), "from my tablet");
  EXPECT_EQ(TabBadge(*tab), "1");
  // A new conversation opened by an own message starts read.
  own->targetId = "D4";
  tab->getNewMessage(own);
  EXPECT_EQ(Rows(*tab).front(), "D4:0");
  EXPECT_EQ(TabBadge(*tab), "1");
}

TEST_F(ChatTab, BellWithoutNoticesSaysSoAndOpensNothing) {
  auto tab = Connected();
  ASSERT_FALSE(tab->system);
  ASSERT_TRUE(driver_->tap(tab->bell_butn));
  advance(0.1);
  EXPECT_TRUE(driver_->findByText("No Notifications"));
  EXPECT_EQ(tab->navigationController()->viewControllers().size(), 1u);
}

TEST_F(ChatTab, ANoticeInTheSystemConversationRaisesTheBellAndTheTabBadge) {
  auto tab = Connected();
  ASSERT_TRUE(server.PushMessage("A1", "velmora_notice", 6, "Velmora:pushMsg",
                                 R"({"title":"Your photo was approved","uri":"velmora://photo"})"));
  ASSERT_TRUE(pump_until([&] { return tab->system != nullptr; }));
  EXPECT_EQ(tab->system->targetId, "velmora_notice");
  auto notice = std::dynamic_pointer_cast<VLPushMessage>(tab->system->lastestMessage);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Your photo was approved");
  ASSERT_TRUE(tab->bell_butn->badge_wrte());
  EXPECT_FALSE(tab->bell_butn->badge_wrte()->isHidden());
  EXPECT_EQ(tab->bell_butn->badge_wrte()->text(), "1");
  EXPECT_EQ(TabBadge(*tab), "1");
  // The bell clears its badge and the stored count.
  ASSERT_TRUE(driver_->tap(tab->bell_butn));
  advance(0.1);
  EXPECT_TRUE(tab->bell_butn->badge_wrte()->isHidden());
  EXPECT_EQ(VLChat::client().getUnreadCount(6, "velmora_notice"), 0);
  EXPECT_EQ(TabBadge(*tab), "none");
}

// Notices stored in the system conversation, the oldest first; each one a second after the last.
class Notices : public ChatTab {
 protected:
  static constexpr char kTarget[] = "velmora_notice";
  static constexpr int64_t kStart = 1'700'000'000'000;
  void Store(const std::vector<base::Json>& notices, const std::string& target = kTarget) {
    for (const auto& n : notices) {
      auto content = std::make_shared<VLPushMessage>();
      content->decodeWithData(n.dump());
      VLChat::client().insertIncomingMessage(6, target, target, 0, content,
                                             kStart + 1000 * stored++);
    }
  }
  void StoreMany(int n, const std::string& target) {
    std::vector<base::Json> all;
    for (int i = 0; i < n; ++i) all.push_back({{"title", "Notice " + std::to_string(i)}});
    Store(all, target);
  }
  // The bell's list, opened by a tap.
  std::shared_ptr<VLPushController> OpenList(VLChatController& tab) {
    tab.getSystemConvs();
    EXPECT_TRUE(driver_->tap(tab.bell_butn));
    advance(0.5);
    auto list = std::dynamic_pointer_cast<VLPushController>(
        tab.navigationController()->topViewController());
    if (list) window_->layoutIfNeeded();
    return list;
  }
  std::shared_ptr<VLPushCell> Card(VLPushController& list, int64_t section) {
    window_->layoutIfNeeded();
    return std::static_pointer_cast<VLPushCell>(
        list.collections_vieu->cellForItem(ui::IndexPath::forItem(0, section)));
  }
  std::vector<std::string> Titles(const VLPushController& list) const {
    std::vector<std::string> out;
    for (const auto& n : list.messages) out.push_back(n->title.value_or(""));
    return out;
  }
  int stored = 0;
};

TEST_F(Notices, TheBellOpensTheStoredNoticesNewestFirstEachUnderItsDateHead) {
  auto tab = Connected();
  Store({{{"title", "Welcome to Velmora"}, {"value", "Finish your profile to be seen."}},
         {{"title", "Photo approved"}, {"icon", ""}, {"pic", ""}},
         {{"title", "A new like"}, {"uri", "velmora://like"}}});
  // Another content in the system conversation moves the cursor but shows no card.
  VLChat::client().insertIncomingMessage(
      6, kTarget, kTarget, 0, KSTextMessage::messageWithContent("not a notice"), kStart + 5000);
  auto list = OpenList(*tab);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title(), "Notification");
  EXPECT_EQ(list->targetId, kTarget);
  EXPECT_EQ(Titles(*list),
            (std::vector<std::string>{"A new like", "Photo approved", "Welcome to Velmora"}));
  EXPECT_EQ(list->messages[0]->vl_date, kStart / 1000 + 2);
  EXPECT_EQ(list->collections_vieu->numberOfSections(), 3);
  EXPECT_EQ(vl_load_vieu(*list->collections_vieu)->state, 3);
  auto card = Card(*list, 0);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->title_wrte->text(), "A new like");
  EXPECT_TRUE(card->value_wrte->isHidden());
  EXPECT_TRUE(card->show_vieu->isHidden());
  auto head = std::static_pointer_cast<VLPushHeaderView>(list->collections_vieu->supplementaryView(
      ui::kCollectionElementKindSectionHeader, ui::IndexPath::forItem(0, 0)));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->title_wrte->text(),
            VLDateFormat::pushShow(static_cast<double>(kStart / 1000 + 2)));
  // The pill is 5 wider than its text on each side and centred in the head.
  const auto pill = head->title_wrte->frame();
  EXPECT_NEAR(pill.origin.x + pill.width() / 2, head->bounds().width() / 2, 0.01);
  EXPECT_NEAR(pill.height(), 20, 0.01);
  EXPECT_NEAR(pill.origin.y, head->bounds().height() - 25, 0.01);
  // The body starts at 40 without a picture.
  auto body = Card(*list, 2);
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->value_wrte->isHidden());
  EXPECT_NEAR(body->value_wrte->frame().origin.y, 40, 0.01);
  EXPECT_NEAR(body->value_wrte->frame().height(), list->messages[2]->vl_text_height(), 0.01);
  // The tab holds the open list (weakly) to hand it new notices.
  EXPECT_EQ(tab->weak_push.lock(), list);
}

TEST_F(Notices, AFullPageOfFiftyOffersMoreAndAShortPageSaysNoMore) {
  const struct {
    int stored;
    int first_page;
    int64_t first_state;
  } cases[] = {{49, 49, 3}, {50, 50, 0}, {51, 50, 0}};
  auto tab = Connected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string target = "velmora_notice_" + std::to_string(c.stored);
    StoreMany(c.stored, target);
    auto list = std::make_shared<VLPushController>();
    list->targetId = target;
    tab->navigationController()->pushViewController(list, false);
    window_->layoutIfNeeded();
    ASSERT_EQ(list->messages.size(), static_cast<size_t>(c.first_page));
    EXPECT_EQ(list->messages.front()->title, "Notice " + std::to_string(c.stored - 1));
    EXPECT_EQ(vl_load_vieu(*list->collections_vieu)->state, c.first_state);
    ASSERT_TRUE(list->last_message);
    EXPECT_GT(list->last_message->messageId, 0);
  }
}

TEST_F(Notices, PagingThroughOneHundredTwentyNoticesGivesEachOnceNewestFirst) {
  auto tab = Connected();
  StoreMany(120, kTarget);
  auto list = std::make_shared<VLPushController>();
  list->targetId = kTarget;
  tab->navigationController()->pushViewController(list, false);
  window_->layoutIfNeeded();
  const struct {
    size_t total;
    int64_t state;
  } pages[] = {{50, 0}, {100, 0}, {120, 3}, {120, 3}, {120, 3}};
  for (size_t p = 0; p < std::size(pages); ++p) {
    SCOPED_TRACE(p);
    if (p > 0) list->getLocalChats();
    ASSERT_EQ(list->messages.size(), pages[p].total);
    EXPECT_EQ(vl_load_vieu(*list->collections_vieu)->state, pages[p].state);
  }
  for (size_t i = 0; i < list->messages.size(); ++i)
    ASSERT_EQ(list->messages[i]->title, "Notice " + std::to_string(119 - i)) << i;
}

TEST_F(Notices, ANewNoticeWhileOpenComesToTheTopReadAndLinksOpenTheirRoute) {
  auto tab = Connected();
  Store({{{"title", "Older"}, {"pic", "http://127.0.0.1:1/p.png"}}});
  auto tabs = std::make_shared<ui::TabBarController>();
  std::vector<std::shared_ptr<ui::ViewController>> roots;
  for (int i = 0; i < 5; ++i)
    roots.push_back(
        i == 1 ? tab->navigationController()
               : std::make_shared<VLNavigationController>(std::make_shared<VLViewController>()));
  tabs->setViewControllers(roots, false);
  tabs->setSelectedIndex(1);
  window_->setRootViewController(tabs);
  window_->layoutIfNeeded();
  int made = 0;
  VLURI::shared().setMaker("like", [&](ui::ViewController&) {
    ++made;
    return std::make_shared<VLViewController>();
  });
  auto list = OpenList(*tab);
  ASSERT_TRUE(list);
  ASSERT_TRUE(server.PushMessage("A1", kTarget, 6, "Velmora:pushMsg",
                                 R"({"title":"A new like","uri":"velmora://like","userId":42})"));
  ASSERT_TRUE(pump_until([&] { return list->messages.size() == 2; }));
  EXPECT_EQ(Titles(*list), (std::vector<std::string>{"A new like", "Older"}));
  EXPECT_EQ(list->messages[0]->userId, "42");
  EXPECT_EQ(list->collections_vieu->numberOfSections(), 2);
  EXPECT_EQ(VLChat::client().getUnreadCount(6, kTarget), 0);
  // A card without a link opens nothing; the one with a link opens its route.
  auto older = Card(*list, 1);
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->show_vieu->isHidden());
  ASSERT_TRUE(driver_->tap(older->title_wrte));
  advance(0.5);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  ASSERT_TRUE(driver_->tap(Card(*list, 0)->title_wrte));
  advance(0.5);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(tabs->selectedIndex(), 2u);
  VLURI::shared().resetForTesting();
}

TEST_F(Notices, APictureOpensTheBrowserOnlyWhenTheNoticeHasNoLink) {
  auto tab = Connected();
  Store({{{"title", "Linked"}, {"pic", "http://127.0.0.1:1/a.png"}, {"uri", "velmora://like"}},
         {{"title", "Plain"}, {"pic", "http://127.0.0.1:1/b.png"}}});
  auto list = OpenList(*tab);
  ASSERT_TRUE(list);
  auto window = VLFirstWindow();
  ASSERT_TRUE(window);
  // Newest first: "Plain" is section 0.
  ASSERT_TRUE(driver_->tap(Card(*list, 1)->show_vieu));
  advance(0.5);
  EXPECT_FALSE(VLOpenBrowser(*window));
  ASSERT_TRUE(driver_->tap(Card(*list, 0)->show_vieu));
  advance(0.5);
  EXPECT_TRUE(VLOpenBrowser(*window));
  removeImagePickerView(*window);
}

TEST(PushMessageLayout, HeightsAndTheStyledBody) {
  const double a = VLScreenWidth() - VLScaled(70);
  const std::string link = VLLocalized("Tap here to check the details >>");
  VLPushMessage none, picture, body, both;
  picture.pic = "http://x/p.png";
  body.value = "Your match wrote back. " + link;
  both.value = body.value;
  both.pic = picture.pic;
  EXPECT_DOUBLE_EQ(none.vl_cell_height(), VLScaled(44));
  EXPECT_DOUBLE_EQ(none.vl_text_height(), 0);
  EXPECT_DOUBLE_EQ(picture.vl_cell_height(), 0.7 * a + VLScaled(50));
  EXPECT_GT(body.vl_text_height(), 1);
  EXPECT_DOUBLE_EQ(body.vl_cell_height(), body.vl_text_height() + VLScaled(50));
  EXPECT_DOUBLE_EQ(both.vl_cell_height(), both.vl_text_height() + 0.7 * a + VLScaled(55));
  EXPECT_FALSE(none.valueAttr());
  const auto styled = body.valueAttr();
  ASSERT_TRUE(styled);
  EXPECT_EQ(styled->string(), *body.value);
  ASSERT_EQ(styled->runs().size(), 2u);
  EXPECT_EQ(styled->runs()[0].attributes.color, VLColorRGB(0x666666));
  EXPECT_EQ(styled->runs()[1].attributes.color, VLColorRGB(0x3D66EA));
  EXPECT_EQ(styled->runs()[1].text, link);
  VLPushMessage::vl_clear();
}

TEST_F(Notices, Screenshots) {
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  auto tab = Connected();
  Store({{{"title", "Welcome to Velmora"},
          {"value",
           "Add three photos and a few words about yourself: members with a full profile get "
           "twice as many likes. " +
               VLLocalized("Tap here to check the details >>")}},
         {{"title", "Your photo was approved"}, {"value", "It now shows first on your profile."}},
         {{"title", "Bea liked you"}, {"uri", "velmora://like"}}});
  for (const auto& [preset, s] : presets) {
    screen_override_.reset();
    useScreen(s);
    auto shown = ShowTab();
    auto list = OpenList(*shown);
    ASSERT_TRUE(list);
    advance(0.5);
    shoot(std::string("notices_") + preset);
  }
}

TEST_F(ChatTab, Screenshots) {
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  auto tab = Connected();
  ASSERT_TRUE(Send("B2", "See you at the lake on Sunday?"));
  ASSERT_TRUE(Send("C3", "Thanks for the wink!"));
  ASSERT_TRUE(Send("C3", "Coffee this week?"));
  for (const auto& [preset, s] : presets) {
    screen_override_.reset();
    useScreen(s);
    auto shown = ShowTab();
    ASSERT_TRUE(
        pump_until([&] { return shown->data_sources && shown->data_sources->size() == 2; }));
    ASSERT_TRUE(pump_until([&] {
      advance(0.2);
      return Row(*shown, 0)->name_wrte->text() == "Cal" &&
             Row(*shown, 1)->name_wrte->text() == "Bea";
    }));
    shoot(std::string("msg_tab_") + preset);
  }
}

}  // namespace
