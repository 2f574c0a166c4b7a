// Gifts in the chat, driven by touch against the API and routing servers: A opens the gift sheet
// from the chat's more panel, picks a gift and a quantity and double-taps Send; the server charges
// once, the gift shows as a gift row in A's chat, reaches B's device, and B's own chat screen
// (on B's client) shows it as a received gift. A gift from B arrives live in A's open chat. The
// gift content keeps only what the sheet can offer when it comes from a peer. Screenshots of a
// sent and a received gift on a classic and a notched screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/chat/gift.h"
#include "app/chat/gift_message.h"
#include "app/chat/gift_sheet.h"
#include "app/chat/room/internal/room_test_env.h"
#include "app/chat/room/message_layout.h"
#include "app/foundation/request.h"
#include "messaging/model/text_message.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/text_field.h"

namespace {

using vl_room_test::kA;
using vl_room_test::kB;

constexpr char kSend[] = "api/v6/Gift/send";

class GiftChat : public vl_room_test::RoomTest {
 protected:
  void TearDown() override {
    VLChat::bindClientForTesting(client.get());
    VLCoinModel::clear();
    RoomTest::TearDown();
  }

  // The more panel's gift button, then the sheet once it has slid in; with `shots`, the panel
  // and the sheet are drawn under that name.
  std::shared_ptr<VLSelectGiftView> OpenSheet(const std::string& shots = "") {
    EXPECT_TRUE(driver_->tap(screen->i_inputView->more_butn));
    advance(0.5);
    auto panel = screen->i_moreView.lock();
    EXPECT_TRUE(panel);
    if (!panel) return nullptr;
    EXPECT_FALSE(panel->gift_butn->isHidden());
    if (!shots.empty()) shoot(shots + "_panel");
    EXPECT_TRUE(driver_->tap(panel->gift_butn));
    advance(VLSelectGiftView::kSlideSeconds + 0.3);
    if (!shots.empty()) shoot(shots + "_sheet");
    return VLGiftSheetOf(*screen);
  }
  std::shared_ptr<ui::CollectionViewCell> GiftCell(VLSelectGiftView& sheet, int64_t item) {
    return static_cast<ui::CollectionView&>(*sheet.gift_view)
        .cellForItem(ui::IndexPath::forItem(item, 0));
  }
  // Picks catalogue entry `item`, types `qty` into the quantity prompt and double-taps Send within
  // the first send's round trip.
  void SendFromSheet(VLSelectGiftView& sheet, int64_t item, const std::string& qty) {
    ASSERT_TRUE(driver_->tap(GiftCell(sheet, item)));
    ASSERT_TRUE(driver_->tap(sheet.num_btn));
    ASSERT_TRUE(driver_->visibleAlert());
    ASSERT_TRUE(driver_->tap(driver_->visibleAlert()->textFields().front()));
    ASSERT_TRUE(driver_->type(qty));
    ASSERT_TRUE(driver_->answerAlert("OK"));
    advance(0.5);
    const ui::Point at = sheet.send_btn->convertPointTo(sheet.send_btn->bounds().center(), nullptr);
    ASSERT_TRUE(DoubleTapWhileAnswerHeld(*driver_, api, "POST", kSend, at,
                                         [&](auto done) { return pump_until(done); }));
  }
  std::vector<std::shared_ptr<KSMessage>> GiftRows(VLConvController& s) {
    std::vector<std::shared_ptr<KSMessage>> rows;
    for (const auto& m : s.data_sources)
      if (std::dynamic_pointer_cast<VLGiftMessage>(m->content)) rows.push_back(m);
    return rows;
  }
  std::vector<std::shared_ptr<KSMessage>> BReceivedGifts() {
    std::vector<std::shared_ptr<KSMessage>> gifts;
    for (const auto& m : peer->Inbox())
      if (std::dynamic_pointer_cast<VLGiftMessage>(m->content)) gifts.push_back(m);
    return gifts;
  }
  // The gift cell of `row` shows the gift's own picture, its name and the quantity.
  void ExpectGiftCell(const std::shared_ptr<KSMessage>& row, const std::string& name,
                      const std::string& qty, bool sent) {
    auto cell = std::dynamic_pointer_cast<VLGiftMessageCell>(CellOf(row));
    ASSERT_NE(cell, nullptr) << name;
    EXPECT_EQ(cell->name_wrte->text(), name);
    EXPECT_EQ(cell->number_wrte->text(), qty);
    auto gift = std::static_pointer_cast<VLGiftMessage>(row->content);
    ASSERT_TRUE(cell->iv->image());
    EXPECT_EQ(cell->iv->image(), ui::Image::named(gift->iconName()));
    EXPECT_EQ(cell->isSend, sent);
    EXPECT_FALSE(cell->bg_vieu->isHidden());
    // Picture, name and quantity inside the bubble, the bubble inside the row.
    const ui::Rect bubble = cell->bg_vieu->bounds();
    for (const ui::View* v :
         {static_cast<ui::View*>(cell->iv.get()), static_cast<ui::View*>(cell->name_wrte.get()),
          static_cast<ui::View*>(cell->number_wrte.get())}) {
      EXPECT_TRUE(bubble.contains(v->frame())) << name;
    }
    EXPECT_GE(cell->bg_vieu->frame().minX(), 0);
    EXPECT_LE(cell->bg_vieu->frame().maxX(), VLScreenWidth());
  }
  // B's own chat with A, on B's client and signed in as B.
  std::shared_ptr<VLConvController> OpenAsB() {
    screen.reset();
    window_->setRootViewController(nullptr);
    nav.reset();
    advance(0.1);
    VLChat::bindClientForTesting(peer->client.get());
    auto member = std::make_shared<VLUserModel>();
    member->userId = kB;
    member->userName = "Ben";
    member->token = api.sign_in(kB);
    VLUserModel::resetModel(member);
    return Open(kA);
  }
};

TEST_F(GiftChat, AGiftFromTheChatIsChargedOnceShownInBothChatsAndReachesB) {
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  auto s = Open();
  ASSERT_TRUE(pump_until([&] { return s->title_vieu != nullptr; }));
  auto sheet = OpenSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(VLGiftUserIdOf(*s), kB);
  // The more panel went down; the sheet's panel rests above the home indicator.
  EXPECT_EQ(s->type, VLConvController::kTypeNone);
  EXPECT_DOUBLE_EQ(sheet->convertRectTo(sheet->takeV->frame(), nullptr).maxY(),
                   VLScreenHeight() - VLBottomInset());

  // Cupcake (20 coins), two of them, Send tapped twice: one charge, one gift row.
  const auto& catalogue = VLGiftModel::models();
  ASSERT_GT(catalogue.size(), 2u);
  const VLGiftModel cupcake = *catalogue[2];
  ASSERT_EQ(cupcake.name, "Cupcake");
  SendFromSheet(*sheet, 2, "2");
  ASSERT_TRUE(pump_until([&] { return GiftRows(*s).size() == 1; }));
  const auto row = GiftRows(*s)[0];
  ASSERT_TRUE(pump_until([&] { return row->sentStatus == VLConvController::kSent; }));
  advance(0.5);
  EXPECT_EQ(api.count(kSend), 1u);
  EXPECT_EQ(api.coins(kA), testkit::ApiServer::kStartingCoins - 40);
  EXPECT_TRUE(pump_until([&] {
    return sheet->coin_btn->titleForState(ui::kStateNormal).value_or("") ==
           " " + std::to_string(testkit::ApiServer::kStartingCoins - 40) + " >";
  }));
  EXPECT_EQ(row->messageDirection, KSMessage::kDirectionSend);
  const auto mine = std::static_pointer_cast<VLGiftMessage>(row->content);
  EXPECT_EQ(mine->giftIndex, cupcake.ID);
  EXPECT_EQ(mine->number, 2);
  EXPECT_EQ(vl_type(row->content), vl_room::kKindGift);

  // B's device has it from A, with the same gift and count.
  ASSERT_TRUE(pump_until([&] { return BReceivedGifts().size() == 1; }));
  const auto got = BReceivedGifts()[0];
  EXPECT_EQ(got->senderUserId, kA);
  const auto theirs = std::static_pointer_cast<VLGiftMessage>(got->content);
  EXPECT_EQ(theirs->giftIndex, cupcake.ID);
  EXPECT_EQ(theirs->name, "Cupcake");
  EXPECT_EQ(theirs->number, 2);
  EXPECT_EQ(peer->client->getUnreadCount(1, kA), 1);

  // The sheet closes with a tap above its panel; the row shows the gift.
  driver_->tapAt({VLScreenWidth() / 2, VLNavigationHeight() + 40});
  advance(VLSelectGiftView::kSlideSeconds + 0.3);
  EXPECT_FALSE(VLGiftSheetOf(*s));
  ExpectGiftCell(row, "Cupcake", "x2", true);

  // B's own chat on B's device: the gift as a received row, read from B's store.
  auto b = OpenAsB();
  ASSERT_TRUE(pump_until([&] { return GiftRows(*b).size() == 1; }));
  advance(0.5);
  const auto received = GiftRows(*b)[0];
  EXPECT_EQ(received->messageDirection, KSMessage::kDirectionReceive);
  ExpectGiftCell(received, "Cupcake", "x2", false);
}

TEST_F(GiftChat, AGiftFromBArrivesLiveAndARefusedOneAddsNoRow) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  auto s = Open();
  const auto& catalogue = VLGiftModel::models();
  ASSERT_GT(catalogue.size(), 5u);
  ASSERT_TRUE(BSends(VLGiftMessage::messageWithGift(*catalogue[5], 3)));
  ASSERT_TRUE(pump_until([&] { return GiftRows(*s).size() == 1; }));
  advance(0.5);
  ExpectGiftCell(GiftRows(*s)[0], catalogue[5]->name, "x3", false);

  // Beyond the balance: the server's refusal, no charge and no row.
  api.set_coins(kA, 5);
  auto sheet = OpenSheet();
  ASSERT_TRUE(sheet);
  SendFromSheet(*sheet, 0, "1");
  // The refusal applied, not only received: its toast, and no row after it.
  ASSERT_TRUE(
      pump_until([&] { return api.count(kSend) == 1 && VLRequest::shared().unanswered() == 0; }));
  advance(1);
  EXPECT_TRUE(driver_->findByText("Not enough coins for this gift"));
  EXPECT_EQ(api.coins(kA), 5);
  EXPECT_EQ(GiftRows(*s).size(), 1u);
}

TEST_F(GiftChat, TwoQuickTapsOnSendAreOneGiftEvenWhenTheAnswerCameBetweenThem) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  auto s = Open();
  auto sheet = OpenSheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(driver_->tap(GiftCell(*sheet, 1)));
  const ui::Point at = sheet->send_btn->convertPointTo(sheet->send_btn->bounds().center(), nullptr);
  const int64_t price = std::stoll(VLGiftModel::models()[1]->coin);
  // Each second tap comes after the first one's answer has been applied.
  size_t sends = 0;
  for (const double apart : {0.05, 0.15, 0.3}) {
    driver_->tapAt(at);
    ++sends;
    ASSERT_TRUE(pump_until([&] {
      return api.count(kSend) == sends && VLRequest::shared().unanswered() == 0 &&
             GiftRows(*s).size() == sends;
    })) << apart;
    advance(apart);
    driver_->tapAt(at);
    advance(0.3);
    ASSERT_TRUE(pump_until([&] { return VLRequest::shared().unanswered() == 0; })) << apart;
    EXPECT_EQ(api.count(kSend), sends) << apart;
    EXPECT_EQ(GiftRows(*s).size(), sends) << apart;
    // A tap well after the sequence is a gift of its own.
    advance(1.0);
  }
  ASSERT_TRUE(pump_until([&] { return BReceivedGifts().size() == sends; }));
  advance(1.0);
  EXPECT_EQ(BReceivedGifts().size(), sends);
  EXPECT_EQ(api.coins(kA),
            testkit::ApiServer::kStartingCoins - static_cast<int64_t>(sends) * price);
}

// What a peer's gift can say: the id only as digits (it names a bundle picture), the count
// within the sheet's 1..5; the stored form reads back the same.
TEST(GiftMessage, APeersGiftIsReadWithinWhatTheSheetOffers) {
  struct Case {
    const char* json;
    const char* id;
    const char* name;
    int64_t number;
  } cases[] = {
      {R"({"giftIndex":"3","name":"Cupcake","number":2})", "3", "Cupcake", 2},
      {R"({"giftIndex":12,"name":"Crown","number":5})", "12", "Crown", 5},
      {R"({"giftIndex":"../avatar","name":"x","number":1})", "", "x", 1},
      {R"({"giftIndex":"4","number":0})", "4", "", 1},
      {R"({"giftIndex":"4","number":900})", "4", "", 5},
      {R"({"giftIndex":"4","number":"2"})", "4", "", 1},
      {R"(not json)", "", "", 1},
  };
  for (const auto& c : cases) {
    VLGiftMessage gift;
    gift.decodeWithData(std::string(c.json));
    EXPECT_EQ(gift.giftIndex, c.id) << c.json;
    EXPECT_EQ(gift.name, c.name) << c.json;
    EXPECT_EQ(gift.number, c.number) << c.json;
    EXPECT_EQ(gift.iconName(), *c.id ? std::string("gift") + c.id : "") << c.json;
    // Encoded and read back, and archived and restored, it is the same gift.
    VLGiftMessage again;
    again.decodeWithData(gift.encode());
    EXPECT_EQ(again.giftIndex, gift.giftIndex) << c.json;
    EXPECT_EQ(again.number, gift.number) << c.json;
  }
  VLGiftModel rose;
  rose.ID = "1";
  rose.name = "Rose";
  auto sent = VLGiftMessage::messageWithGift(rose, 9);
  EXPECT_EQ(sent->number, 5);
  EXPECT_EQ(sent->conversationDigest().value_or(""), "[Gift] Rose x5");
}

TEST_F(GiftChat, Screenshots) {
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  ASSERT_TRUE(Connect());
  const auto& catalogue = VLGiftModel::models();
  ASSERT_GT(catalogue.size(), 7u);
  for (const auto& [preset, shape] : presets) {
    useScreen(shape);
    auto s = Open();
    ASSERT_TRUE(pump_until([&] { return s->title_vieu != nullptr; }));
    auto add = [&](std::shared_ptr<KSMessageContent> content, uint32_t direction, int64_t ago) {
      auto m = KSMessage::initWithType(1, kB, direction, 1, std::move(content));
      m->sentStatus = 30;
      m->sentTime = base::clock().now_ms() - ago * 60 * 1000;
      s->receiveNewMessage(m);
    };
    add(KSTextMessage::messageWithContent("Happy birthday, Ava!"), KSMessage::kDirectionReceive, 9);
    add(VLGiftMessage::messageWithGift(*catalogue[7], 1), KSMessage::kDirectionReceive, 8);
    add(KSTextMessage::messageWithContent("Thank you! Here's one for you"),
        KSMessage::kDirectionSend, 4);
    advance(0.3);
    // The sent one by touch, through the sheet.
    auto sheet = OpenSheet(std::string("chat_gift_") + preset);
    ASSERT_TRUE(sheet);
    SendFromSheet(*sheet, 0, "3");
    // The received one; the history starts empty for each preset.
    const size_t before = GiftRows(*s).size();
    ASSERT_EQ(before, 1u);
    ASSERT_TRUE(pump_until([&] {
      auto rows = GiftRows(*s);
      return rows.size() == before + 1 && rows.back()->sentStatus == VLConvController::kSent;
    }));
    driver_->tapAt({VLScreenWidth() / 2, VLNavigationHeight() + 40});
    advance(3);
    const auto rows = GiftRows(*s);
    ExpectGiftCell(rows[rows.size() - 2], catalogue[7]->name, "x1", false);
    ExpectGiftCell(rows.back(), catalogue[0]->name, "x3", true);
    shoot(std::string("chat_gifts_") + preset);
    // The next preset's chat shows its own rows only, not this one's sent gift from the store.
    EXPECT_TRUE(client->clearMessages(1, kB));
    screen.reset();
    window_->setRootViewController(nullptr);
    nav.reset();
  }
}

}  // namespace
