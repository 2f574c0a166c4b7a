// The received-gifts screen by touch against the API server seeded with the sandbox's members:
// gifts sent by two members over HTTP reach the receiver's list, opened from the message tab's
// "Gifts" tile, with the total in the header; paging past the first page, the empty list from
// the "gift" link, the total's retry, a tile opening its sender; screenshots on two screens.
#include <gtest/gtest.h>
#include <time.h>

#include "app/chat/chat_controller.h"
#include "app/chat/chat_view.h"
#include "app/chat/gift.h"
#include "app/chat/gift_list.h"
#include "app/discovery/internal/test_env.h"
#include "app/foundation/uri.h"
#include "app/foundation/vl_common.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/other/other_controller.h"
#include "app/profiles/profile_route.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "platform/ui/pango_text.h"

namespace {

using vl_discovery_test::kMe;
constexpr char kReceiver[] = "10003";  // Priya
constexpr char kOther[] = "10002";     // Jonas
constexpr char kReceived[] = "api/v6/Gift/myReceived";
constexpr char kTotal[] = "api/v6/Gift/total";

// The local day of a time, as a person reads it off a calendar.
std::string localDay(time_t t) {
  struct tm parts {};
  localtime_r(&t, &parts);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

TEST(GiftListModel, ItemsAreReadByKeyWithTheirPictureAndDay) {
  struct tm noon {};
  noon.tm_year = 2024 - 1900;
  noon.tm_mon = 1;
  noon.tm_mday = 29;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const int64_t leap_day = static_cast<int64_t>(mktime(&noon));
  const auto items = VLGiftListModel::parser(base::Json::parse(R"([
    {"userId": 10007, "userName": "Lena", "total": 3, "giftIndex": 4, "isVip": true,
     "gender": 2, "age": 30, "extra": "ignored", "createTime": )" +
                                                               std::to_string(leap_day) + R"(},
    "not an item",
    {"userId": "10008", "userName": null, "total": null, "giftIndex": 12, "isPremium": false}
  ])"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->userId, "10007");  // a number kept as its text
  EXPECT_TRUE(items[0]->isPremium);
  EXPECT_EQ(items[0]->gender, 2);
  EXPECT_EQ(items[0]->vl_icon(), "l_gift4");
  EXPECT_EQ(items[0]->vl_dateT(), "2024-02-29");
  // Formed once: a later change of the index keeps the picture first read.
  items[0]->giftIndex = 5;
  EXPECT_EQ(items[0]->vl_icon(), "l_gift4");
  EXPECT_EQ(items[1]->userName, "");
  EXPECT_EQ(items[1]->total, 0);
  EXPECT_EQ(items[1]->vl_icon(), "l_gift12");
  EXPECT_TRUE(VLGiftListModel::parser(base::Json::object()).empty());
}

class GiftList : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    if (HasFatalFailure()) return;
    VLInstallProfileScreen();
    VLInstallGiftList();
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    VLSetProfileScreen(nullptr);
    VLURI::shared().resetForTesting();
    DiscoveryTest::TearDown();
  }

  // `from` gives `to` `number` of gift `gift` through the API as the app sends it.
  void give(const std::string& from, const std::string& to, int gift, int number) {
    sign_in(from);
    base::ParamMap body;
    body.set("number", number);
    body.set("userId", to);
    body.set("giftIndex", std::to_string(gift));
    bool done = false;
    std::string failure;
    VLRequest::shared().postB(
        VLURL::sendGift(), body, [](const base::Json&) {},
        [&](const base::Error& e) { failure = e.domain; }, [&] { done = true; });
    ASSERT_TRUE(pump_until([&] { return done; }));
    ASSERT_EQ(failure, "");
  }
  // Every gift of the catalogue from kMe (one each) and from kOther (two each) to the receiver:
  // 24 items, 36 gifts.
  void giveEverything() {
    api.set_coins(kMe, 10000);
    api.set_coins(kOther, 10000);
    for (int gift = 1; gift <= 12; ++gift) {
      ASSERT_NO_FATAL_FAILURE(give(kMe, kReceiver, gift, 1));
      ASSERT_NO_FATAL_FAILURE(give(kOther, kReceiver, gift, 2));
    }
  }
  // Signed in as the receiver, with the name and picture the header shows.
  void signInReceiver() {
    sign_in(kReceiver);
    VLUserModel::shared()->userName = "Priya";
    if (with_photos) {
      VLUserModel::shared()->avatarImgThumb =
          storage.url(testkit::member_photo_keys(kReceiver).avatar_thumb);
    }
  }

  // The message tab, and the list opened by a tap on its "Gifts" tile.
  std::shared_ptr<VLGiftListController> openFromTile() {
    tab = std::make_shared<VLChatController>();
    nav = VLNavigationController::build<VLNavigationController>(tab);
    window_->setRootViewController(nav);
    advance(0.1);
    EXPECT_TRUE(driver_->tap(tab->chat_vieu->gift_view));
    advance(0.6);
    auto screen = std::dynamic_pointer_cast<VLGiftListController>(nav->topViewController());
    EXPECT_TRUE(screen);
    if (screen) {
      EXPECT_TRUE(settled(*screen));
    }
    return screen;
  }
  bool settled(VLGiftListController& screen) {
    const bool ok = pump_until([&] { return screen.list->pending() == 0; });
    advance(0.6);
    return ok;
  }
  bool scrollToEnd(VLGiftListController& screen) {
    auto footer = vl_load_vieu(*screen.col);
    for (int i = 0; i < 60 && footer->state == 0; ++i) {
      if (!driver_->drag(*screen.col, {0, -250}, 1500, true)) return false;
      advance(0.3);
    }
    return footer->state != 0;
  }
  std::shared_ptr<VLGiftListCell> tile(VLGiftListController& screen, int64_t item) {
    window_->layoutIfNeeded();
    return std::dynamic_pointer_cast<VLGiftListCell>(
        screen.col->cellForItem(ui::IndexPath::forItem(item, 0)));
  }
  // The total line as shown, and the colour of the run holding the number.
  static std::string totalLine(const VLGiftListHeadView& head) {
    return head.gift_des->attributedText().string();
  }
  static std::optional<ui::Color> colourOf(const VLGiftListHeadView& head, const std::string& run) {
    const ui::AttributedString text = head.gift_des->attributedText();
    for (const auto& r : text.runs()) {
      if (r.text == run) return r.attributes.color;
    }
    return std::nullopt;
  }

  std::shared_ptr<VLChatController> tab;
  std::shared_ptr<VLNavigationController> nav;
};

TEST_F(GiftList, TheGiftsTileShowsWhatCameWithTheTotalPageByPage) {
  ASSERT_NO_FATAL_FAILURE(giveEverything());
  signInReceiver();
  auto screen = openFromTile();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(
      pump_until([&] { return totalLine(*screen->head_view) != "You have 0 gifts received"; }));
  EXPECT_EQ(totalLine(*screen->head_view), "You have 36 gifts received");
  EXPECT_EQ(colourOf(*screen->head_view, "36"), ui::Color::rgb(0xF6D723));
  EXPECT_EQ(colourOf(*screen->head_view, "You have "), ui::Color::rgb(0x909090));
  EXPECT_EQ(screen->head_view->name_des->text(), "Priya");

  // The first page: twenty items, more to come; the newest (Jonas's twelfth gift) first.
  ASSERT_EQ(screen->sources.size(), 20u);
  EXPECT_EQ(vl_load_vieu(*screen->col)->state, 0);
  EXPECT_EQ(vl_load_vieu(*screen->col)->title_wrte->text(), "Swipe up to load more");
  auto first = tile(*screen, 0);
  ASSERT_TRUE(first);
  // Two tiles a row, centred between the insets.
  const ui::Rect left = first->convertRectTo(first->bounds(), nullptr);
  EXPECT_NEAR(left.x(), VLScaled(28), 0.5);
  EXPECT_NEAR(left.width(), VLScaled(136), 0.5);
  EXPECT_EQ(first->name_des->text(), "Jonas");
  EXPECT_FALSE(first->num_des->isHidden());
  EXPECT_EQ(first->num_des->text(), "X2");
  EXPECT_EQ(first->iv->image(), ui::Image::named("l_gift12"));
  EXPECT_EQ(first->date_des->text(), localDay(static_cast<time_t>(screen->sources[0]->createTime)));
  auto second = tile(*screen, 1);
  ASSERT_TRUE(second);
  EXPECT_NEAR(second->convertRectTo(second->bounds(), nullptr).maxX(),
              VLScreenWidth() - VLScaled(28), 0.5);
  EXPECT_EQ(second->name_des->text(), "Amara");
  EXPECT_TRUE(second->num_des->isHidden());  // one of it: no count
  EXPECT_EQ(second->iv->image(), ui::Image::named("l_gift12"));

  // The rest by swiping up: page 2 holds the last four, and nothing more is offered.
  ASSERT_TRUE(scrollToEnd(*screen));
  ASSERT_TRUE(settled(*screen));
  ASSERT_EQ(screen->sources.size(), 24u);
  EXPECT_EQ(vl_load_vieu(*screen->col)->state, 3);
  EXPECT_EQ(vl_load_vieu(*screen->col)->title_wrte->text(), "No more data");
  EXPECT_EQ(screen->sources.back()->userName, "Amara");
  EXPECT_EQ(screen->sources.back()->giftIndex, 1);
  const auto pages = api.requests_to(kReceived);
  ASSERT_EQ(pages.size(), 2u);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].param("start"), std::to_string(i + 1));
    EXPECT_EQ(pages[i].param("offset"), "20");
  }
  EXPECT_EQ(screen->list->start(), 3);
}

TEST_F(GiftList, AFullLastPageEndsOnAnEmptyOneAndATileOpensItsSender) {
  // Twenty items exactly: Amara's twelve gifts and eight of Jonas's.
  api.set_coins(kMe, 10000);
  api.set_coins(kOther, 10000);
  for (int gift = 1; gift <= 12; ++gift) ASSERT_NO_FATAL_FAILURE(give(kMe, kReceiver, gift, 1));
  for (int gift = 1; gift <= 8; ++gift) ASSERT_NO_FATAL_FAILURE(give(kOther, kReceiver, gift, 1));
  signInReceiver();
  auto screen = openFromTile();
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->sources.size(), 20u);
  EXPECT_EQ(vl_load_vieu(*screen->col)->state, 0);
  ASSERT_TRUE(scrollToEnd(*screen));
  ASSERT_TRUE(settled(*screen));
  EXPECT_EQ(screen->sources.size(), 20u);  // the empty page keeps the list
  EXPECT_EQ(vl_load_vieu(*screen->col)->state, 3);
  EXPECT_EQ(api.requests_to(kReceived).back().param("start"), "2");

  // A pull from the top asks for page 1 again; the next load-more then asks for page 2.
  screen->col->setContentOffset({screen->col->contentOffset().x, -screen->col->contentInset().top},
                                false);
  advance(0.3);
  const size_t before = api.count(kReceived);
  ASSERT_TRUE(driver_->drag(*screen->col, {0, 150}, 300, true));
  // The header opens, then asks.
  ASSERT_TRUE(pump_until([&] {
    advance(0.1);
    return api.count(kReceived) > before;
  }));
  ASSERT_TRUE(settled(*screen));
  EXPECT_EQ(api.requests_to(kReceived).back().param("start"), "1");
  EXPECT_EQ(screen->list->start(), 2);
  EXPECT_EQ(vl_load_vieu(*screen->col)->state, 0);
  ASSERT_TRUE(scrollToEnd(*screen));
  ASSERT_TRUE(settled(*screen));
  EXPECT_EQ(api.requests_to(kReceived).back().param("start"), "2");
  EXPECT_EQ(screen->sources.size(), 20u);

  // The top tile is Jonas's (the newest): it opens his profile, as a visit from the gifts.
  screen->col->setContentOffset({screen->col->contentOffset().x, -screen->col->contentInset().top},
                                false);
  advance(0.5);
  auto first = tile(*screen, 0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->name_des->text(), "Jonas");
  ASSERT_TRUE(driver_->tap(first->iv));
  advance(0.6);
  auto profile = std::dynamic_pointer_cast<VLOtherController>(nav->topViewController());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->model()->userId, kOther);
  EXPECT_EQ(profile->from, VLGiftListController::kFromCode);
}

TEST_F(GiftList, TheGiftLinkOpensAnEmptyListOnTheMessageTab) {
  signInReceiver();
  auto chat = std::make_shared<vl_discovery_test::ChatRoot>();
  auto match =
      VLNavigationController::build<VLNavigationController>(std::make_shared<VLViewController>());
  auto tabs = vl_discovery_test::matchTabs(window_, chat, match);
  advance(0.1);
  VLURI::shared().parser("velmora://gift");
  advance(0.6);
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  auto stack = std::dynamic_pointer_cast<ui::NavigationController>(tabs->selectedViewController());
  ASSERT_TRUE(stack);
  ASSERT_EQ(stack->viewControllers().size(), 2u);
  auto screen = std::dynamic_pointer_cast<VLGiftListController>(stack->topViewController());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(settled(*screen));
  // The head is read once the total's answer is applied, not only sent.
  ASSERT_TRUE(pump_answered([&] { return api.count(kTotal) >= 1; }));
  advance(0.1);
  EXPECT_TRUE(screen->sources.empty());
  auto none = vl_none_vieu(*screen->col);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->isHidden());
  EXPECT_EQ(totalLine(*screen->head_view), "You have 0 gifts received");
  EXPECT_EQ(colourOf(*screen->head_view, "0"), ui::Color::rgb(0xF6D723));
}

TEST_F(GiftList, AFailedTotalIsAskedAgainEveryFiveSecondsWhileTheScreenLasts) {
  ASSERT_NO_FATAL_FAILURE(give(kMe, kReceiver, 3, 4));
  signInReceiver();
  api.answer("GET", kTotal, testkit::ApiServer::http_status(500));
  auto screen = openFromTile();
  ASSERT_TRUE(screen);
  // Time moves a second at a time until the failure has come back and its retry gone out.
  ASSERT_TRUE(pump_until([&] {
    advance(1);
    return api.count(kTotal) >= 2;
  }));
  EXPECT_EQ(totalLine(*screen->head_view), "You have 0 gifts received");

  // The server answers again: a later try shows the total, and then the asking stops.
  api.restore("GET", kTotal);
  ASSERT_TRUE(pump_until([&] {
    advance(1);
    return totalLine(*screen->head_view) == "You have 4 gifts received";
  }));
  const size_t shown = api.count(kTotal);
  advance(VLGiftListController::kTotalRetrySeconds * 3);
  // A request sent by the step is counted at once and reaches the server before its answer.
  EXPECT_TRUE(answered());
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kTotal), shown);

  // Failing on a screen that then closes: its retries end with it.
  nav->popViewController(false);
  screen.reset();
  advance(0.5);
  api.answer("GET", kTotal, testkit::ApiServer::http_status(500));
  auto again = openFromTile();
  ASSERT_TRUE(again);
  ASSERT_TRUE(pump_until([&] {
    advance(1);
    return api.count(kTotal) >= shown + 2;
  }));
  std::weak_ptr<VLGiftListController> gone = again;
  nav->popViewController(false);
  again.reset();
  advance(0.5);
  ASSERT_TRUE(gone.expired());
  // Whatever was still on its way comes back to no screen, and starts no retry.
  ASSERT_TRUE(pump_answered([] { return true; }));
  const size_t last = api.count(kTotal);
  advance(VLGiftListController::kTotalRetrySeconds * 3);
  EXPECT_TRUE(answered());
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kTotal), last);
}

TEST_F(GiftList, TheHeaderFollowsTheMembersOwnPictureAndName) {
  signInReceiver();
  auto head = ui::make<VLGiftListHeadView>(ui::Rect{0, 0, 375, 245});
  window_->addSubview(head);
  EXPECT_EQ(head->name_des->text(), "Priya");
  EXPECT_EQ(totalLine(*head), "You have 0 gifts received");
  head->setTotal(1);
  EXPECT_EQ(totalLine(*head), "You have 1 gift received");
  EXPECT_EQ(colourOf(*head, "1"), ui::Color::rgb(0xF6D723));
  head->setTotal(1250);
  EXPECT_EQ(colourOf(*head, "1250"), ui::Color::rgb(0xF6D723));
  EXPECT_EQ(colourOf(*head, " gifts received"), ui::Color::rgb(0x909090));
  ASSERT_TRUE(head->gift_des->attributedText().paragraphStyle());
  EXPECT_EQ(head->gift_des->attributedText().paragraphStyle()->alignment,
            ui::TextAlignment::Center);
  VLUserModel::shared()->userName = "Priya R.";
  base::NotificationCenter::shared().post(kVLUpdateAvatar);
  EXPECT_EQ(head->name_des->text(), "Priya R.");
}

class GiftListShots : public GiftList {
 protected:
  GiftListShots() { with_photos = true; }
};

TEST_F(GiftListShots, Screenshots) {
  useProgramLook();
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  ASSERT_NO_FATAL_FAILURE(giveEverything());
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    signInReceiver();
    auto screen = openFromTile();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(
        pump_until([&] { return totalLine(*screen->head_view) == "You have 36 gifts received"; }));
    // The senders' pictures come from the storage host.
    ASSERT_TRUE(pump_until([&] {
      advance(0.2);
      auto a = tile(*screen, 0), b = tile(*screen, 1);
      return a && b && a->avatar->image() != ui::Image::named("avatar") &&
             b->avatar->image() != ui::Image::named("avatar");
    }));
    shoot(std::string("gift_list_") + preset);
    window_->setRootViewController(nullptr);
  }
}

}  // namespace
