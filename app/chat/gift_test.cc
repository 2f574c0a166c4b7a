// Gifts by touch against the API server seeded with the sandbox's members: the catalogue as
// shipped, the sheet over another member's profile (one sheet, closing by the dimmed area, the
// page arrows, the quantity prompt), sending that charges once however fast Send is tapped and
// delivers the gift to the receiver, a gift beyond the balance refused with the server's
// message; screenshots of the sheet on two screens.
#include <gtest/gtest.h>

#include "app/chat/gift.h"
#include "app/chat/gift_sheet.h"
#include "app/discovery/interest_controller.h"
#include "app/discovery/internal/test_env.h"
#include "app/profiles/other/center_handle_view.h"
#include "app/profiles/other/other_controller.h"
#include "app/profiles/profile_route.h"
#include "app/ui/kit_test_env.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/text_field.h"

namespace {

using vl_discovery_test::kMe;
constexpr char kFriend[] = "10003";
constexpr char kSend[] = "api/v6/Gift/send";

TEST(GiftCatalogue, ShipsItsGiftsInOrderWithTheirPictures) {
  const auto& models = VLGiftModel::models();
  ASSERT_EQ(models.size(), 12u);
  EXPECT_EQ(&models, &VLGiftModel::models());  // read once
  for (size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(models[i]->ID, std::to_string(i + 1));
    EXPECT_FALSE(models[i]->name.empty());
    EXPECT_GT(std::atoi(models[i]->coin.c_str()), 0) << models[i]->ID;
    EXPECT_EQ(models[i]->vl_icon(), "gift" + models[i]->ID);
    EXPECT_TRUE(ui::Image::named(models[i]->vl_icon())) << models[i]->vl_icon();
    EXPECT_TRUE(ui::Image::named("l_gift" + models[i]->ID)) << models[i]->ID;
  }
  EXPECT_EQ(models[0]->name, "Rose");
  EXPECT_EQ(models[11]->coin, "300");
}

TEST(GiftCatalogue, EntriesAreReadByKeyAndOthersSkipped) {
  const auto list = base::Json::parse(R"([
    {"ID": "12", "name": "Crown", "coin": "300", "extra": 1},
    "not an entry",
    {"ID": 7, "coin": "5"},
    {"ID": "3", "name": "Cupcake", "coin": "20", "vl_icon": "cake"}
  ])");
  const auto models = VLGiftModel::parse(list);
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0]->vl_icon(), "gift12");
  EXPECT_EQ(models[1]->ID, "7");
  EXPECT_EQ(models[1]->name, "");  // a missing name stays empty
  EXPECT_EQ(models[2]->vl_icon(), "cake");
  EXPECT_TRUE(VLGiftModel::parse(base::Json::object()).empty());
}

class GiftSheet : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    VLInstallProfileScreen();
    VLInstallGiftSheet();
    VLCoinModel::clear();
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    VLSetGiftSheet(nullptr);
    VLSetMatchGiftSheet(nullptr);
    VLSetProfileScreen(nullptr);
    VLCoinModel::clear();
    DiscoveryTest::TearDown();
  }
  std::shared_ptr<VLOtherController> open(const std::string& id) {
    root = std::make_shared<VLViewController>();
    nav = VLNavigationController::build<VLNavigationController>(root);
    window_->setRootViewController(nav);
    advance(0.1);
    auto model = std::make_shared<VLCenterModel>();
    model->setUserId(id);
    EXPECT_TRUE(VLOpenProfile(*root, model, -1));
    advance(0.6);
    auto screen = std::dynamic_pointer_cast<VLOtherController>(nav->topViewController());
    EXPECT_TRUE(screen && pump_until([&] { return !screen->model()->userName.empty(); }));
    advance(0.3);
    return screen;
  }
  std::shared_ptr<VLSelectGiftView> showSheet(VLOtherController& screen) {
    EXPECT_TRUE(driver_->tap(screen.handleeView->gift_butn));
    advance(VLSelectGiftView::kSlideSeconds + 0.1);
    return VLGiftSheetOf(screen);
  }
  std::shared_ptr<ui::CollectionViewCell> cell(VLSelectGiftView& sheet, int64_t item) {
    return static_cast<ui::CollectionView&>(*sheet.gift_view)
        .cellForItem(ui::IndexPath::forItem(item, 0));
  }
  // The balance as the sheet shows it, after the balance request the send started.
  bool balanceShows(VLSelectGiftView& sheet, const std::string& title) {
    return pump_until(
        [&] { return sheet.coin_btn->titleForState(ui::kStateNormal).value_or("") == title; });
  }
  std::shared_ptr<VLViewController> root;
  std::shared_ptr<VLNavigationController> nav;
};

TEST_F(GiftSheet, FromAProfileAGiftIsChargedOnceAndReachesItsReceiver) {
  auto screen = open(kFriend);
  ASSERT_TRUE(screen);
  constexpr char kCoins[] = "api/v6/Qvuser/getMyCoin";
  const size_t asked = api.count(kCoins);
  ASSERT_TRUE(api.hold("GET", kCoins));
  auto sheet = showSheet(*screen);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(VLGiftUserIdOf(*screen), kFriend);
  // Before any balance answer the sheet says it is loading, never a balance of 0; then the
  // balance it asked for.
  ASSERT_TRUE(requested(kCoins, asked + 1));
  EXPECT_EQ(sheet->coin_btn->titleForState(ui::kStateNormal).value_or(""),
            VLSelectGiftView::kLoadingBalance);
  api.restore("GET", kCoins);
  api.release_held();
  ASSERT_TRUE(balanceShows(*sheet, " 100 >"));
  EXPECT_DOUBLE_EQ(sheet->takeV->frame().maxY(), sheet->bounds().height());
  // A second tap on the gift button keeps the one sheet.
  screen->clickGift();
  EXPECT_EQ(VLGiftSheetOf(*screen), sheet);

  // Coffee (15 coins), two of them.
  ASSERT_TRUE(driver_->tap(cell(*sheet, 1)));
  EXPECT_EQ(sheet->gift_view->select, 1);
  ASSERT_TRUE(driver_->tap(sheet->num_btn));
  ASSERT_TRUE(driver_->visibleAlert());
  ASSERT_TRUE(driver_->tap(driver_->visibleAlert()->textFields().front()));
  ASSERT_TRUE(driver_->type("2"));
  ASSERT_TRUE(driver_->answerAlert("OK"));
  advance(0.5);
  EXPECT_EQ(sheet->num_btn->tag(), 2);
  EXPECT_EQ(sheet->num_btn->titleForState(ui::kStateNormal).value_or(""), "Qty: 2");

  // A double tap sends one gift, though the server charges the first send at once.
  ASSERT_TRUE(DoubleTapWhileAnswerHeld(
      *driver_, api, "POST", kSend,
      sheet->send_btn->convertPointTo(sheet->send_btn->bounds().center(), nullptr),
      [&](auto done) { return pump_until(done); }));
  ASSERT_TRUE(balanceShows(*sheet, " 70 >"))
      << api.count(kSend) << " sends, " << api.coins(kMe) << " coins left";
  EXPECT_TRUE(driver_->findByText("Send successfully!"));
  // Every request the taps sent answered, so the server has them all: a second send would be
  // counted.
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kSend), 1u);
  EXPECT_EQ(api.coins(kMe), 70);
  const auto body = api.requests_to(kSend)[0].json();
  EXPECT_EQ(body["number"], 2);
  EXPECT_EQ(body["userId"], kFriend);
  EXPECT_EQ(body["giftIndex"], "2");

  // The sheet stays with its gift and quantity: Send again posts the same gift.
  advance(3);
  ASSERT_TRUE(driver_->tap(sheet->send_btn));
  ASSERT_TRUE(balanceShows(*sheet, " 40 >"));
  EXPECT_EQ(api.count(kSend), 2u);

  // The receiver's list has them.
  sign_in(kFriend);
  base::Json got;
  VLRequest::shared().get(
      VLURL::getGifts(), base::ParamMap{{"offset", 20}, {"start", 1}}, false,
      [&](const base::Json& r) { got = r; }, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return !got.is_null(); }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["userId"], kMe);
  EXPECT_EQ(got[0]["giftIndex"], 2);
  EXPECT_EQ(got[0]["total"], 4);
}

TEST_F(GiftSheet, AGiftBeyondTheBalanceIsRefusedWithTheServersMessage) {
  api.set_coins(kMe, 50);
  auto screen = open(kFriend);
  ASSERT_TRUE(screen);
  auto sheet = showSheet(*screen);
  ASSERT_TRUE(sheet);
  // The second page by its arrow: the arrows swap once past half the width.
  EXPECT_TRUE(sheet->pre_btn->isHidden());
  ASSERT_TRUE(driver_->tap(sheet->next_btn));
  advance(0.5);
  EXPECT_DOUBLE_EQ(sheet->gift_view->contentOffset().x, sheet->bounds().width());
  EXPECT_TRUE(sheet->next_btn->isHidden());
  EXPECT_FALSE(sheet->pre_btn->isHidden());
  // The Crown (300 coins).
  ASSERT_TRUE(driver_->tap(cell(*sheet, 11)));
  ASSERT_TRUE(driver_->tap(sheet->send_btn));
  ASSERT_TRUE(
      pump_until([&] { return driver_->findByText("Not enough coins for this gift") != nullptr; }));
  EXPECT_EQ(api.coins(kMe), 50);
  EXPECT_EQ(api.count(kSend), 1u);
  EXPECT_FALSE(vl_request_vieu(*screen->view()));  // the overlay is gone
  EXPECT_EQ(VLGiftSheetOf(*screen), sheet);        // nothing else changed
  EXPECT_EQ(sheet->gift_view->select, 11);

  // Quantity prompt (once the toast over the bar has gone): above 5 reads 5, nothing or zero 1.
  advance(3);
  for (const auto& [typed, qty] : {std::pair{"9", 5}, std::pair{"", 1}, std::pair{"0", 1}}) {
    ASSERT_TRUE(driver_->tap(sheet->num_btn));
    if (*typed) {
      ASSERT_TRUE(driver_->tap(driver_->visibleAlert()->textFields().front()));
      ASSERT_TRUE(driver_->type(typed));
    }
    ASSERT_TRUE(driver_->answerAlert("OK"));
    advance(0.5);
    EXPECT_EQ(sheet->num_btn->tag(), qty) << typed;
  }

  // A tap on the panel keeps the sheet; one on the dimmed area above closes it.
  driver_->tapAt(sheet->takeV->convertPointTo({5, sheet->takeV->bounds().height() - 5}, nullptr));
  advance(0.5);
  EXPECT_TRUE(VLGiftSheetOf(*screen));
  driver_->tapAt(sheet->convertPointTo({sheet->bounds().width() / 2, 40}, nullptr));
  advance(VLSelectGiftView::kSlideSeconds + 0.1);
  EXPECT_FALSE(VLGiftSheetOf(*screen));
  EXPECT_FALSE(sheet->superview());
}

TEST_F(GiftSheet, NoReceiverOrNoNetworkSendsNothing) {
  auto screen = open(kFriend);
  ASSERT_TRUE(screen);
  // No receiver: no sheet at all.
  VLShowGiftSheet(*screen, "", {0, 0, 375, 500});
  EXPECT_FALSE(VLGiftSheetOf(*screen));
  auto sheet = showSheet(*screen);
  ASSERT_TRUE(sheet);
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(driver_->tap(sheet->send_btn));
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  network.set(net::NetworkStatus::kWifi);
  advance(3);
  EXPECT_EQ(api.count(kSend), 0u);
  EXPECT_EQ(api.coins(kMe), testkit::ApiServer::kStartingCoins);
}

TEST_F(GiftSheet, ABalanceAskedForDuringAReadIsReadAgainAfterIt) {
  constexpr char kCoins[] = "api/v6/Qvuser/getMyCoin";
  auto coins = VLCoinModel::shared();
  const size_t before = api.count(kCoins);
  ASSERT_TRUE(api.hold("GET", kCoins));
  coins->getCoins();
  ASSERT_TRUE(requested(kCoins, before + 1));
  // Charged meanwhile: the read on its way carries the balance from before.
  api.set_coins(kMe, 55);
  coins->getCoins();
  coins->getCoins();
  api.restore("GET", kCoins);
  api.release_held();
  ASSERT_TRUE(pump_answered([&] { return api.count(kCoins) == before + 2; }));
  EXPECT_EQ(coins->coin, 55);
  EXPECT_FALSE(coins->vl_isRequest);
}

TEST_F(GiftSheet, SigningOutClearsTheBalanceForTheNextMember) {
  VLCoinModel::installSessionHooks();
  auto screen = open(kFriend);
  ASSERT_TRUE(screen);
  auto sheet = showSheet(*screen);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(driver_->tap(sheet->send_btn));  // a Rose, 10 coins
  ASSERT_TRUE(balanceShows(*sheet, " 90 >"));
  window_->setRootViewController(nullptr);
  sheet.reset();
  screen.reset();

  VLUserModel::clear();
  sign_in("10004");
  auto next = open(kFriend);
  ASSERT_TRUE(next);
  // Not the last member's 90: loading, then this member's own balance.
  constexpr char kCoins[] = "api/v6/Qvuser/getMyCoin";
  const size_t asked = api.count(kCoins);
  ASSERT_TRUE(api.hold("GET", kCoins));
  auto fresh = showSheet(*next);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(requested(kCoins, asked + 1));
  EXPECT_EQ(fresh->coin_btn->titleForState(ui::kStateNormal).value_or(""),
            VLSelectGiftView::kLoadingBalance);
  EXPECT_FALSE(VLCoinModel::shared()->loaded);
  api.restore("GET", kCoins);
  api.release_held();
  ASSERT_TRUE(balanceShows(*fresh, " " + std::to_string(api.coins("10004")) + " >"));
  VLUserModel::setHook(VLSessionHook::kClearCoins, nullptr);
}

TEST_F(GiftSheet, Screenshots) {
  useProgramLook();
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    VLCoinModel::clear();
    auto screen = open(kFriend);
    ASSERT_TRUE(screen);
    auto sheet = showSheet(*screen);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(driver_->tap(cell(*sheet, 5)));
    ASSERT_TRUE(driver_->tap(sheet->send_btn));
    ASSERT_TRUE(balanceShows(*sheet, " 50 >"));
    advance(0.5);
    shoot(std::string("gift_sheet_sent_") + preset);
    advance(3);
    // Measured with the fonts the picture is drawn with, every title fits its button whole.
    window_->layoutIfNeeded();
    for (const auto& button : {std::static_pointer_cast<ui::Button>(sheet->coin_btn),
                               std::static_pointer_cast<ui::Button>(sheet->send_btn),
                               std::static_pointer_cast<ui::Button>(sheet->num_btn)}) {
      const auto& label = *button->titleLabel();
      EXPECT_GE(label.frame().width() + 0.01, label.sizeThatFits({0, 0}).width) << label.text();
      EXPECT_LE(label.frame().maxX(), button->bounds().width() + 0.01) << label.text();
    }
    shoot(std::string("gift_sheet_") + preset);
    window_->setRootViewController(nullptr);
    api.set_coins(kMe, 100);
  }
}

}  // namespace
