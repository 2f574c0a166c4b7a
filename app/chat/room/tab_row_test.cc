// The message tab and the chat screen together, driven by touch against the API and routing
// servers: the tab opens the real chat screen from a row, what A sends there (a text, a gift
// from the sheet) is what the row shows once A is back on the tab, with its time; a gift B sends
// shows as the gift in the row too, and B's own stored conversation describes it the same way.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/chat/chat_cell.h"
#include "app/chat/chat_controller.h"
#include "app/chat/chat_route.h"
#include "app/chat/gift.h"
#include "app/chat/gift_sheet.h"
#include "app/chat/room/internal/room_test_env.h"
#include "app/foundation/date_format.h"
#include "messaging/model/conversation.h"
#include "platform/base/clock.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"

namespace {

using vl_room_test::kA;
using vl_room_test::kB;

class TabRow : public vl_room_test::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    // The real message tab forwards new messages to the open chat itself.
    forward.reset();
    VLInstallChatRoom();
  }
  void TearDown() override {
    VLSetChatScreenFactory(nullptr);
    VLChat::setReceiveSound(nullptr);
    chat.reset();
    VLCoinModel::clear();
    RoomTest::TearDown();
  }

  // The message tab at the root of a navigation stack, its list loaded.
  void ShowTab() {
    tab = std::make_shared<VLChatController>();
    nav = VLNavigationController::build<VLNavigationController>(tab);
    window_->setRootViewController(nav);
    advance(0.1);
    ASSERT_TRUE(pump_until([&] { return tab->data_sources.has_value(); }));
  }
  std::shared_ptr<VLChatCell> Row(int64_t row) {
    window_->layoutIfNeeded();
    if (!tab->data_sources || static_cast<size_t>(row) >= tab->data_sources->size()) return nullptr;
    return std::dynamic_pointer_cast<VLChatCell>(
        tab->table->cellForRow(ui::IndexPath::forRow(row, 0)));
  }
  // Taps the first row and waits for its chat screen.
  void OpenFirstRow() {
    ASSERT_TRUE(Row(0));
    ASSERT_TRUE(driver_->tap(Row(0)));
    ASSERT_TRUE(pump_until([&] {
      return std::dynamic_pointer_cast<VLConvController>(nav->topViewController()) != nullptr;
    }));
    advance(0.6);
    chat = std::static_pointer_cast<VLConvController>(nav->topViewController());
    screen = chat;  // for the fixture's typing helpers
    window_->layoutIfNeeded();
  }
  void TapBack() {
    auto back = chat->navi_item->leftBarButtonItem();
    ASSERT_TRUE(back);
    ASSERT_TRUE(driver_->tap(back->view()));
    advance(0.6);
    ASSERT_EQ(nav->topViewController(), tab);
    screen.reset();
  }
  // The row's time as the tab writes it for `ms`.
  static std::string TimeOf(int64_t ms) {
    return VLDateFormat::chat_conv(static_cast<double>(ms / 1000)).value_or("");
  }

  std::shared_ptr<VLChatController> tab;
  std::shared_ptr<VLConvController> chat;
};

TEST_F(TabRow, WhatASendsInTheChatIsTheRowsPreviewBackOnTheTab) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  ShowTab();
  ASSERT_TRUE(BReplies("dinner on friday?"));
  ASSERT_TRUE(pump_until([&] {
    auto row = Row(0);
    return row && row->value_wrte->text() == "dinner on friday?";
  }));

  OpenFirstRow();
  ASSERT_EQ(chat->conv->targetId, kB);
  TypeAndSend("yes, at eight");
  ASSERT_EQ(chat->data_sources.size(), 2u);
  auto mine = chat->data_sources.back();
  ASSERT_TRUE(pump_until([&] { return mine->sentStatus == VLConvController::kSent; }));
  TapBack();

  auto row = Row(0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value_wrte->text(), "yes, at eight");
  EXPECT_EQ(row->time_wrte->text(), TimeOf(mine->sentTime));
  EXPECT_EQ(tab->data_sources->size(), 1u);

  // A second send from a chat opened again (which announces nothing new) shows as well.
  OpenFirstRow();
  TypeAndSend("see you");
  auto second = chat->data_sources.back();
  ASSERT_TRUE(pump_until([&] { return second->sentStatus == VLConvController::kSent; }));
  TapBack();
  EXPECT_EQ(Row(0)->value_wrte->text(), "see you");
}

TEST_F(TabRow, GiftsShowTheirDigestAndTimeInBothMembersLists) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  ShowTab();
  const auto& catalogue = VLGiftModel::models();
  ASSERT_GT(catalogue.size(), 5u);

  // B's gift reaches A's tab as a new row, with its digest and its own time.
  ASSERT_TRUE(BSends(VLGiftMessage::messageWithGift(*catalogue[5], 3)));
  const std::string received = "[Gift] " + catalogue[5]->name + " x3";
  ASSERT_TRUE(pump_until([&] {
    auto row = Row(0);
    return row && row->value_wrte->text() == received;
  }));
  auto arrived = vl_message(*(*tab->data_sources)[0]);
  ASSERT_TRUE(arrived);
  EXPECT_GT(arrived->sentTime, 0);
  EXPECT_EQ(Row(0)->time_wrte->text(), TimeOf(arrived->sentTime));
  EXPECT_NE(Row(0)->time_wrte->text(), "1970/01/01");

  // A answers with a gift from the sheet in the chat: one of the first entry.
  OpenFirstRow();
  ASSERT_TRUE(driver_->tap(chat->i_inputView->more_butn));
  advance(0.5);
  auto panel = chat->i_moreView.lock();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(driver_->tap(panel->gift_butn));
  advance(VLSelectGiftView::kSlideSeconds + 0.3);
  auto sheet = VLGiftSheetOf(*chat);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(driver_->tap(static_cast<ui::CollectionView&>(*sheet->gift_view)
                               .cellForItem(ui::IndexPath::forItem(0, 0))));
  // B's gift is the last message until the server has taken the payment: wait for A's own.
  const size_t shown = chat->data_sources.size();
  ASSERT_TRUE(driver_->tap(sheet->send_btn));
  ASSERT_TRUE(pump_until([&] {
    return chat->data_sources.size() == shown + 1 &&
           std::dynamic_pointer_cast<VLGiftMessage>(chat->data_sources.back()->content) &&
           chat->data_sources.back()->sentStatus == VLConvController::kSent;
  }));
  const int64_t sent_at = chat->data_sources.back()->sentTime;
  advance(3);  // the "Send successfully!" notice goes
  driver_->tapAt({VLScreenWidth() / 2, VLNavigationHeight() + 40});
  advance(VLSelectGiftView::kSlideSeconds + 0.3);
  ASSERT_FALSE(VLGiftSheetOf(*chat));
  TapBack();
  const std::string sent = "[Gift] " + catalogue[0]->name + " x1";
  EXPECT_EQ(Row(0)->value_wrte->text(), sent);
  EXPECT_EQ(Row(0)->time_wrte->text(), TimeOf(sent_at));

  // A's stored list (what the tab loads after a restart) says the same.
  auto again = std::make_shared<VLChatController>();
  nav->setViewControllers({again}, false);
  tab = again;
  advance(0.1);
  ASSERT_TRUE(pump_until([&] { return tab->data_sources.has_value(); }));
  auto stored = (*tab->data_sources)[0];
  setVl_message(*stored, nullptr);
  tab->table->reloadData();
  EXPECT_EQ(Row(0)->value_wrte->text(), sent);
  EXPECT_GT(stored->sentTime, 0);
  EXPECT_EQ(Row(0)->time_wrte->text(), TimeOf(stored->sentTime));
  EXPECT_NE(Row(0)->time_wrte->text(), "1970/01/01");

  // B's stored conversation with A, shown in a row of B's list.
  ASSERT_TRUE(pump_until([&] {
    auto list = peer->client->getConversationList(base::Json::array({1}));
    return list && list->size() == 1 && list->front()->lastestMessage &&
           std::dynamic_pointer_cast<VLGiftMessage>(list->front()->lastestMessage) &&
           std::static_pointer_cast<VLGiftMessage>(list->front()->lastestMessage)->giftIndex ==
               catalogue[0]->ID;
  }));
  auto theirs = peer->client->getConversationList(base::Json::array({1}))->front();
  setVl_message(*theirs, nullptr);
  auto cell = ui::make<VLChatCell>();
  cell->setConv(theirs);
  EXPECT_EQ(cell->value_wrte->text(), sent);
  EXPECT_GT(theirs->sentTime, 0);
  EXPECT_EQ(cell->time_wrte->text(), TimeOf(theirs->sentTime));
  EXPECT_NE(cell->time_wrte->text(), "1970/01/01");
}

TEST_F(TabRow, AFailedTextShowsTheChatsFailedMarkInItsRowUntilItIsSentAgain) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  ShowTab();
  ASSERT_TRUE(BReplies("are you free tonight?"));
  ASSERT_TRUE(pump_until([&] {
    auto row = Row(0);
    return row && row->value_wrte->text() == "are you free tonight?";
  }));
  // B's text is no failure of A's.
  EXPECT_TRUE(Row(0)->failed_vieu->isHidden());

  // B has A on the block list for a while: A's answer is refused.
  auto listed = [&](bool add) {
    bool answered = false, ok = false;
    auto done = [&] { answered = ok = true; };
    auto failed = [&](int) { answered = true; };
    if (add)
      peer->client->addToBlacklist(kA, done, failed);
    else
      peer->client->removeFromBlacklist(kA, done, failed);
    return pump_until([&] { return answered; }) && ok;
  };
  ASSERT_TRUE(listed(true));
  OpenFirstRow();
  TypeAndSend("Still on for tonight?");
  auto mine = chat->data_sources.back();
  ASSERT_TRUE(pump_until([&] { return mine->sentStatus == VLConvController::kFailed; }));
  advance(3);  // the refusal's notice goes
  TapBack();

  auto row = Row(0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value_wrte->text(), "Still on for tonight?");
  ASSERT_FALSE(row->failed_vieu->isHidden());
  EXPECT_EQ(row->failed_vieu->image(), ui::Image::named("msg_fail"));
  // The mark stands before the digest, on its line, and the digest starts after it.
  const ui::Rect mark = row->failed_vieu->frame();
  const ui::Rect digest = row->value_wrte->frame();
  EXPECT_NEAR(mark.center().y, digest.center().y, 0.5);
  EXPECT_LT(mark.maxX(), digest.minX());
  EXPECT_NEAR(mark.minX(), VLScaled(62), 0.5);
  shoot("tab_row_failed_text");

  // Sent again from the mark of the chat opened again (its stored copy): back on the tab the
  // row looks sent.
  ASSERT_TRUE(listed(false));
  OpenFirstRow();
  ASSERT_FALSE(chat->data_sources.empty());
  auto stored = chat->data_sources.back();
  auto words = std::dynamic_pointer_cast<KSTextMessage>(stored->content);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->content.value_or(""), "Still on for tonight?");
  ASSERT_EQ(stored->sentStatus, static_cast<uint32_t>(VLConvController::kFailed));
  auto cell = CellOf(stored);
  ASSERT_TRUE(cell);
  ASSERT_TRUE(driver_->tap(cell->failed_vieu));
  ASSERT_TRUE(pump_until([&] { return stored->sentStatus == VLConvController::kSent; }));
  TapBack();
  EXPECT_TRUE(Row(0)->failed_vieu->isHidden());
  EXPECT_EQ(Row(0)->value_wrte->frame().minX(), VLScaled(62));
  EXPECT_EQ(Row(0)->value_wrte->text(), "Still on for tonight?");
  shoot("tab_row_resent_text");
}

}  // namespace
