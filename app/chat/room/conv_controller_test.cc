// The chat screen driven like a person against the loopback API server and the routing server:
// A types and sends, the text reaches B's box and B's reply shows live; history pages back
// through 200 stored messages; a text sent offline shows failed and is sent again from its
// failed mark; the panels and the keyboard move the bar.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/chat/room/internal/room_test_env.h"
#include "app/chat/room/message_layout.h"
#include "app/chat/room/voice.h"
#include "app/discovery/notifications.h"
#include "messaging/model/text_message.h"
#include "platform/ui/keyboard.h"

namespace {

using vl_room_test::kA;
using vl_room_test::kB;

class ConvScreen : public vl_room_test::RoomTest {};

std::string TextOf(const std::shared_ptr<KSMessage>& message) {
  auto text = message ? std::dynamic_pointer_cast<KSTextMessage>(message->content) : nullptr;
  return text ? text->content.value_or("") : "";
}

TEST_F(ConvScreen, ATypesAndSendsAndBRepliesLive) {
  ASSERT_TRUE(StartB());
  ASSERT_TRUE(Connect());
  int new_conv = 0;
  auto counter = base::NotificationCenter::shared().add_observer(
      VLConvController::kReceiveNewConv, [&](const base::Notification&) { ++new_conv; });
  auto s = Open();
  // The peer's name in the title once the summary arrived.
  ASSERT_TRUE(pump_until([&] { return s->title_vieu != nullptr; }));
  EXPECT_EQ(s->title_vieu->name_wrte->text(), "Ben");
  EXPECT_TRUE(s->data_sources.empty());
  EXPECT_TRUE(s->none_chats);

  TypeAndSend("Hello Ben");
  ASSERT_EQ(s->data_sources.size(), 1u);
  auto sent = s->data_sources.back();
  EXPECT_EQ(TextOf(sent), "Hello Ben");
  EXPECT_EQ(sent->messageDirection, KSMessage::kDirectionSend);
  EXPECT_EQ(s->i_inputView->input_txtvieu->text(), "");  // the field is emptied
  // Sending: spinner beside the bubble, no time yet.
  auto cell = CellOf(sent);
  ASSERT_NE(cell, nullptr);
  if (sent->sentStatus == VLConvController::kSending) {
    EXPECT_FALSE(cell->ind->isHidden());
    EXPECT_TRUE(cell->date_wrte->isHidden());
  }
  ASSERT_TRUE(pump_until([&] { return sent->sentStatus == VLConvController::kSent; }));
  EXPECT_TRUE(cell->ind->isHidden());
  EXPECT_FALSE(cell->date_wrte->isHidden());
  EXPECT_TRUE(cell->failed_vieu->isHidden());
  EXPECT_EQ(new_conv, 1);
  // B's device has it, from A.
  ASSERT_TRUE(pump_until([&] { return BReceivedTexts().size() == 1; }));
  EXPECT_EQ(BReceivedTexts()[0], "Hello Ben");
  EXPECT_EQ(peer->Inbox()[0]->senderUserId, kA);
  ASSERT_NE(peer->Inbox()[0]->content->senderUserInfo, nullptr);
  EXPECT_EQ(peer->Inbox()[0]->content->senderUserInfo->name(), "Ava");

  // B answers from its device; the row arrives live at the end.
  ASSERT_TRUE(BReplies("Hi Ava, nice to meet you"));
  ASSERT_TRUE(pump_until([&] { return s->data_sources.size() == 2; }));
  advance(0.5);
  auto reply = s->data_sources.back();
  EXPECT_EQ(TextOf(reply), "Hi Ava, nice to meet you");
  EXPECT_EQ(reply->messageDirection, KSMessage::kDirectionReceive);
  auto reply_cell = CellOf(reply);
  ASSERT_NE(reply_cell, nullptr);
  EXPECT_EQ(std::static_pointer_cast<VLTextCell>(reply_cell)->value_wrte->text(),
            "Hi Ava, nice to meet you");
  EXPECT_FALSE(reply_cell->isSend);
  EXPECT_EQ(client->getUnreadCount(1, kB), 0);

  // A second send on the same screen announces nothing more; two sends in one second keep
  // apart ids.
  TypeAndSend("Coffee?");
  TypeAndSend("Or tea?");
  ASSERT_EQ(s->data_sources.size(), 4u);
  EXPECT_NE(s->data_sources[2]->messageId, s->data_sources[3]->messageId);
  ASSERT_TRUE(pump_until([&] {
    return s->data_sources[2]->sentStatus == VLConvController::kSent &&
           s->data_sources[3]->sentStatus == VLConvController::kSent;
  }));
  EXPECT_EQ(new_conv, 1);
  ASSERT_TRUE(pump_until([&] { return BReceivedTexts().size() == 3; }));
  EXPECT_EQ(BReceivedTexts(), (std::vector<std::string>{"Hello Ben", "Coffee?", "Or tea?"}));
}

TEST_F(ConvScreen, EmptyAndBlankTexts) {
  ASSERT_TRUE(Connect());
  auto s = Open();
  TapField();
  ASSERT_TRUE(driver_->type("\n"));  // nothing typed: nothing sent
  EXPECT_TRUE(s->data_sources.empty());
  ASSERT_TRUE(driver_->type("   "));
  ASSERT_TRUE(driver_->type("\n"));
  ASSERT_EQ(s->data_sources.size(), 1u);
  EXPECT_EQ(TextOf(s->data_sources[0]), "   ");  // blanks go as typed
  ASSERT_TRUE(
      pump_until([&] { return s->data_sources[0]->sentStatus == VLConvController::kSent; }));
  EXPECT_EQ(s->i_inputView->input_txtvieu->text().find('\n'), std::string::npos);
}

TEST_F(ConvScreen, ARowsTimeMovesOnWhileTheChatStaysOpen) {
  ASSERT_TRUE(Connect());
  auto s = Open();
  TypeAndSend("Still there?");
  ASSERT_EQ(s->data_sources.size(), 1u);
  auto sent = s->data_sources[0];
  ASSERT_TRUE(pump_until([&] { return sent->sentStatus == VLConvController::kSent; }));
  auto cell = CellOf(sent);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->date_wrte->text(), "just now");
  // The member reads on for three minutes: the row says so within one refresh.
  sent->sentTime -= 180 * 1000;
  EXPECT_EQ(cell->date_wrte->text(), "just now");
  advance(VLConvController::kTimeRefresh + 0.5);
  EXPECT_EQ(cell->date_wrte->text(), "3 mins ago");
  // A screen pushed over the chat stops the refresh; coming back writes the time at once.
  s->navigationController()->pushViewController(std::make_shared<VLViewController>(), false);
  sent->sentTime -= 3600 * 1000;
  advance(VLConvController::kTimeRefresh + 0.5);
  EXPECT_EQ(cell->date_wrte->text(), "3 mins ago");
  s->navigationController()->popViewController(false);
  advance(0.1);
  EXPECT_EQ(CellOf(sent)->date_wrte->text(), "1 hour ago");
}

TEST_F(ConvScreen, HistoryPagesBackThrough200Messages) {
  ASSERT_TRUE(Connect());
  for (int i = 0; i < 200; ++i) {
    auto text = KSTextMessage::messageWithContent("m" + std::to_string(i));
    const int64_t at = 1'700'000'000'000 + i * 1000;
    if (i % 2 == 0) {
      ASSERT_NE(client->insertIncomingMessage(1, kB, kB, 0, text, at), nullptr);
    } else {
      ASSERT_NE(client->insertOutgoingMessage(1, kB, 30, text, at), nullptr);
    }
  }
  auto s = Open();
  ASSERT_EQ(s->data_sources.size(), 30u);
  EXPECT_EQ(TextOf(s->data_sources.front()), "m170");
  EXPECT_EQ(TextOf(s->data_sources.back()), "m199");
  EXPECT_FALSE(s->none_chats);
  // The newest row sits at the bottom of the list.
  const ui::Rect last = s->table->rectForRow({0, 29});
  EXPECT_NEAR(last.maxY() - s->table->contentOffset().y, s->table->bounds().height(), 1);

  // Pulling down to the top, as a person does, loads older pages; each page keeps the row that
  // was first at the top of the list.
  for (int pulls = 0; pulls < 40 && !s->none_chats; ++pulls) {
    const std::string first = TextOf(s->data_sources.front());
    const size_t before = s->data_sources.size();
    driver_->drag(*s->table, {0, 600}, 3000, true);
    advance(0.6);
    const size_t added = s->data_sources.size() - before;
    // Whole pages of 30, the last one short.
    EXPECT_TRUE(added % 30 == 0 || s->data_sources.size() == 200) << added;
    if (added == 30) {
      EXPECT_EQ(TextOf(s->data_sources[added]), first);
      const ui::Rect kept = s->table->rectForRow({0, static_cast<int64_t>(added)});
      EXPECT_NEAR(kept.minY(), s->table->contentOffset().y, 1);
    }
  }
  EXPECT_TRUE(s->none_chats);
  ASSERT_EQ(s->data_sources.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(TextOf(s->data_sources[i]), "m" + std::to_string(i));
  EXPECT_EQ(s->last_message, s->data_sources.front());
  // The directions kept: B's rows on the left, A's on the right.
  EXPECT_EQ(s->data_sources[0]->messageDirection, KSMessage::kDirectionReceive);
  EXPECT_EQ(s->data_sources[1]->messageDirection, KSMessage::kDirectionSend);
}

TEST_F(ConvScreen, ScrollingToTheTopBeforeTheScreenShowedLoadsNothing) {
  ASSERT_TRUE(Connect());
  for (int i = 0; i < 45; ++i) {
    ASSERT_NE(client->insertOutgoingMessage(
                  1, kB, 30, KSTextMessage::messageWithContent("t" + std::to_string(i)),
                  1'700'000'000'000 + i * 1000),
              nullptr);
  }
  auto conv = std::make_shared<KSConversation>();
  conv->conversationType = 1;
  conv->targetId = kB;
  auto s = std::make_shared<VLConvController>(conv);
  s->loadViewIfNeeded();
  ASSERT_EQ(s->data_sources.size(), 30u);
  s->table->setContentOffset({0, 0});
  EXPECT_EQ(s->data_sources.size(), 30u);
  // Shown once: the same scroll loads the rest, and then nothing more.
  screen = s;
  root = std::make_shared<VLViewController>();
  nav = VLNavigationController::build<VLNavigationController>(root);
  window_->setRootViewController(nav);
  nav->pushViewController(s, false);
  advance(0.5);
  s->table->setContentOffset({0, 50});
  s->table->setContentOffset({0, 0});
  EXPECT_EQ(s->data_sources.size(), 45u);
  EXPECT_TRUE(s->none_chats);
  s->table->setContentOffset({0, 1});
  s->table->setContentOffset({0, 0});
  EXPECT_EQ(s->data_sources.size(), 45u);
}

TEST_F(ConvScreen, ATextSentOfflineShowsFailedAndIsResentFromItsMark) {
  ASSERT_TRUE(StartB());
  // A is not connected: the send fails.
  auto s = Open();
  TypeAndSend("Are you there?");
  ASSERT_EQ(s->data_sources.size(), 1u);
  auto message = s->data_sources[0];
  ASSERT_TRUE(pump_until([&] { return message->sentStatus == VLConvController::kFailed; }));
  auto cell = CellOf(message);
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(cell->failed_vieu->isHidden());
  EXPECT_TRUE(cell->date_wrte->isHidden());
  EXPECT_TRUE(cell->ind->isHidden());
  // The mark stands 15 points outside the bubble's left edge, centred on it.
  EXPECT_NEAR(cell->failed_vieu->frame().center().x, cell->bg_vieu->frame().minX() - 15, 0.5);
  EXPECT_NEAR(cell->failed_vieu->frame().center().y, cell->bg_vieu->frame().center().y, 0.5);

  ASSERT_TRUE(Connect());
  ASSERT_TRUE(driver_->tap(cell->failed_vieu));
  // The tap sends it again at once; a fast answer may already have marked it sent.
  EXPECT_NE(message->sentStatus, VLConvController::kFailed);
  ASSERT_TRUE(pump_until([&] { return message->sentStatus == VLConvController::kSent; }));
  EXPECT_TRUE(cell->failed_vieu->isHidden());
  EXPECT_FALSE(cell->date_wrte->isHidden());
  ASSERT_TRUE(pump_until([&] { return BReceivedTexts().size() == 1; }));
  EXPECT_EQ(BReceivedTexts(), std::vector<std::string>{"Are you there?"});
  // One stored copy, now sent: reopening shows it sent.
  auto stored = client->getHistoryMessages(1, kB, 0, 30);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0]->sentStatus, 30u);
  // A sent row's mark is hidden and takes no taps.
  EXPECT_FALSE(driver_->tap(cell->failed_vieu));
}

TEST_F(ConvScreen, AFailedTextResentAfterTheChatIsOpenedAgainStaysOneMessage) {
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(StartB());
  // B has A on the block list for a while: A's text is refused and stored as failed.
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
  auto first = Open();
  TypeAndSend("Still on for tonight?");
  ASSERT_EQ(first->data_sources.size(), 1u);
  auto failed = first->data_sources[0];
  ASSERT_TRUE(pump_until([&] { return failed->sentStatus == VLConvController::kFailed; }));
  advance(3);
  ASSERT_TRUE(listed(false));

  // The chat opened again shows the stored copy with its mark; a tap on it sends that copy.
  auto s = Open();
  ASSERT_EQ(s->data_sources.size(), 1u);
  auto stored = s->data_sources[0];
  EXPECT_EQ(stored->sentStatus, static_cast<uint32_t>(VLConvController::kFailed));
  auto cell = CellOf(stored);
  ASSERT_NE(cell, nullptr);
  ASSERT_FALSE(cell->failed_vieu->isHidden());
  ASSERT_TRUE(driver_->tap(cell->failed_vieu));
  ASSERT_TRUE(pump_until([&] { return stored->sentStatus == VLConvController::kSent; }));
  EXPECT_TRUE(cell->failed_vieu->isHidden());
  ASSERT_TRUE(pump_until([&] { return BReceivedTexts().size() == 1; }));
  EXPECT_EQ(s->data_sources.size(), 1u);

  // One message in the store, sent, and one row when the chat opens the third time.
  auto history = client->getHistoryMessages(1, kB, 0, 30);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0]->messageId, stored->messageId);
  EXPECT_EQ((*history)[0]->sentStatus, 30u);
  auto third = Open();
  ASSERT_EQ(third->data_sources.size(), 1u);
  EXPECT_EQ(third->data_sources[0]->sentStatus, 30u);
  advance(1.0);
  EXPECT_EQ(BReceivedTexts(), std::vector<std::string>{"Still on for tonight?"});
}

TEST_F(ConvScreen, SupportConversationShowsItsIdAndOpensNoProfile) {
  auto s = Open("support-velmora");
  ASSERT_NE(s->title_vieu, nullptr);
  EXPECT_EQ(s->title_vieu->name_wrte->text(), "support-velmora");
  EXPECT_TRUE(s->title_vieu->ind->isHidden());
  EXPECT_TRUE(s->title_vieu->failed_vieu->isHidden());
  EXPECT_EQ(s->mainpic_imgV->image(), nullptr);
  s->tapForAvatar();
  advance(0.6);
  EXPECT_EQ(nav->topViewController(), s);
}

TEST_F(ConvScreen, PanelsSwapAndTheBarKeepsTheBottomInsetOnANotchedScreen) {
  useScreen(ui::Screen::notched375());
  auto s = Open();
  const double rest = s->i_inputView->frame().y();
  EXPECT_NEAR(rest, VLScreenHeight() - 34 - 55, 0.5);
  ASSERT_TRUE(driver_->tap(s->i_inputView->more_butn));
  advance(0.5);
  auto more = s->i_moreView.lock();
  ASSERT_NE(more, nullptr);
  const ui::Rect more_frame = more->frame();
  more.reset();
  EXPECT_EQ(s->type, VLConvController::kTypeMore);
  EXPECT_NEAR(more_frame.y(), VLScreenHeight() - 105, 0.5);
  EXPECT_NEAR(s->i_inputView->frame().maxY(), more_frame.y(), 0.5);
  EXPECT_NEAR(s->table->frame().maxY(), s->i_inputView->frame().y(), 0.5);

  // The voice button swaps the panels in one slide; the more panel leaves the view.
  ASSERT_TRUE(driver_->tap(s->i_inputView->voice_butn));
  advance(0.5);
  auto voice = s->i_voiceView.lock();
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(s->type, VLConvController::kTypeVoice);
  EXPECT_EQ(s->i_moreView.lock(), nullptr);
  EXPECT_NEAR(s->i_inputView->frame().maxY(), voice->frame().y(), 0.5);
  voice.reset();

  // Closing the panel puts the bar back where it rested, above the home indicator.
  ASSERT_TRUE(driver_->tap(s->i_inputView->voice_butn));
  advance(0.5);
  EXPECT_EQ(s->type, VLConvController::kTypeNone);
  EXPECT_EQ(s->i_voiceView.lock(), nullptr);
  EXPECT_NEAR(s->i_inputView->frame().y(), rest, 0.5);
  EXPECT_NEAR(s->table->frame().maxY(), rest, 0.5);
}

TEST_F(ConvScreen, TheKeyboardLiftsTheBarAndTakesThePanelsPlace) {
  ASSERT_TRUE(Connect());
  auto s = Open();
  for (int i = 0; i < 12; ++i) {
    ASSERT_NE(client->insertOutgoingMessage(
                  1, kB, 30, KSTextMessage::messageWithContent("row " + std::to_string(i))),
              nullptr);
  }
  ASSERT_TRUE(driver_->tap(s->i_inputView->more_butn));
  advance(0.5);
  ASSERT_NE(s->i_moreView.lock(), nullptr);
  TapField();
  advance(0.3);
  EXPECT_EQ(s->type, VLConvController::kTypeKeyboard);
  EXPECT_EQ(s->i_moreView.lock(), nullptr);  // slid down and removed
  const ui::Rect keys = ui::Keyboard::shared().frame();
  ASSERT_GT(keys.height(), 0);
  EXPECT_NEAR(s->i_inputView->frame().maxY(), keys.y(), 0.5);
  EXPECT_NEAR(s->table->frame().maxY(), s->i_inputView->frame().y(), 0.5);

  // Dragging the list hides the keyboard; the bar returns to rest.
  driver_->drag(*s->table, {0, 40}, 300, true);
  advance(0.6);
  EXPECT_FALSE(ui::Keyboard::shared().isVisible());
  EXPECT_NEAR(s->i_inputView->frame().maxY(), VLScreenHeight(), 0.5);
  EXPECT_EQ(s->type, VLConvController::kTypeNone);
}

TEST_F(ConvScreen, BlockingThePeerClosesTheChatAndOthersDoNot) {
  auto s = Open();
  base::NotificationCenter::shared().post(kVLBlackUser, nullptr, base::Json("someone-else"));
  advance(0.1);
  EXPECT_EQ(nav->topViewController(), s);
  base::NotificationCenter::shared().post(kVLBlackUser, nullptr, base::Json(kB));
  advance(0.6);
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(nav->topViewController(), root);
}

}  // namespace
