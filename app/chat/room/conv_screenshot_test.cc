// Screenshots of the chat screen on a classic and a notched screen, with real text metrics: a
// conversation with every content kind (texts both ways, a failed text, voice notes, pictures),
// the voice panel while recording, and the keyboard up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/chat/room/internal/room_test_env.h"
#include "app/chat/room/voice.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/media/bitmap.h"
#include "platform/ui/pango_text.h"

namespace {

using vl_room_test::kB;

// A picture of w × h with a diagonal blend between two colours.
media::Bitmap Picture(int w, int h, uint32_t from, uint32_t to) {
  // Four bytes per pixel, rows packed without padding, matching the w * 4 stride passed below.
  // Widening w first keeps the product out of int arithmetic.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The blend runs from 0 at the top left to just under 1 at the bottom right: 278/280 for a
      // 160 × 120 picture.
      const double t = (x + y) / static_cast<double>(w + h);
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // Shifts of 16, 8 and 0 pick red, green and blue. The channels are signed ints, so b - a
        // may be negative when a channel darkens.
        const int a = (from >> (16 - 8 * c)) & 0xFF, b = (to >> (16 - 8 * c)) & 0xFF;
        p[c] = static_cast<uint8_t>(a + (b - a) * t);
      }
      p[3] = 255;
    }
  }
  return media::Bitmap::from_rgba(w, h, px.data(), w * 4);
}

class ConvScreenshots : public vl_room_test::RoomTest {
 protected:
  // Puts a ready-made message on the open screen. Both directions enter through receiveNewMessage,
  // so rows marked as sent need no actual send. Status and time are set before the hand-over, so
  // the screen gets them with the message.
  std::shared_ptr<KSMessage> Add(std::shared_ptr<KSMessageContent> content, uint32_t direction,
                                 uint32_t status, int64_t minutes_ago) {
    auto m = KSMessage::initWithType(1, kB, direction, 1, std::move(content));
    m->sentStatus = status;
    // Ages count back from the test's clock in milliseconds: 50 minutes is 3,000,000 before now.
    m->sentTime = base::clock().now_ms() - minutes_ago * 60 * 1000;
    screen->receiveNewMessage(m);
    return m;
  }
  void Conversation() {
    auto text = [](const std::string& t) { return KSTextMessage::messageWithContent(t); };
    auto voice = [](int64_t seconds) {
      return KSVoiceMessage::messageWithAudio(std::string("RIFF"), seconds);
    };
    auto picture = [](int w, int h, uint32_t a, uint32_t b) {
      auto image = std::make_shared<KSImageMessage>();
      image->setThumbnailImage(Picture(w, h, a, b));
      return image;
    };
    // Ages fall from 50 minutes to 1, so the messages arrive in the order of their times.
    Add(text("Hi Ava! I saw you like hiking too"), KSMessage::kDirectionReceive, 30, 50);
    Add(text("Yes! Every weekend if the weather lets me."), KSMessage::kDirectionSend, 30, 48);
    Add(picture(160, 120, 0x3F8CFF, 0x9BE7C4), KSMessage::kDirectionReceive, 30, 40);
    Add(voice(7), KSMessage::kDirectionReceive, 30, 30);
    Add(voice(18), KSMessage::kDirectionSend, 30, 20);
    Add(picture(600, 200, 0xFD74AE, 0xFFB14E), KSMessage::kDirectionSend, 30, 10);
    Add(text("ok"), KSMessage::kDirectionReceive, 30, 5);
    // The failed text: status 20, where the other rows carry 30.
    Add(text("Shall we go Saturday?"), KSMessage::kDirectionSend, 20, 1);
    advance(0.6);
  }
};

TEST_F(ConvScreenshots, ConversationRecordingAndKeyboard) {
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  // Installed before any screen opens, because layout takes its line heights from the current
  // measurer; it stays in force for both presets.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  VLRecord::shared().setSourceFile("");
  ASSERT_TRUE(Connect());
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    auto conv = Open();
    ASSERT_TRUE(pump_until([&] { return conv->title_vieu != nullptr; }));
    Conversation();
    // Exactly the eight rows of Conversation; on the second preset this also shows that nothing
    // was carried over from the first.
    ASSERT_EQ(conv->data_sources.size(), 8u);
    // Bubbles stay inside the row, clear of their author's avatar.
    for (const auto& cell : conv->table->visibleCells()) {
      auto base = std::dynamic_pointer_cast<VLBaseCell>(cell);
      // Rows of another cell type, or with their bubble hidden, have no bubble edges to check.
      if (!base || base->bg_vieu->isHidden()) continue;
      const ui::Rect bubble = base->bg_vieu->frame();
      EXPECT_GE(bubble.minX(), 0);
      EXPECT_LE(bubble.maxX(), VLScreenWidth());
      // A sent row has its avatar on the right, so the bubble must end before the avatar starts; a
      // received row is the mirror image.
      if (base->isSend) {
        EXPECT_LE(bubble.maxX(), base->avatar->frame().minX());
      } else {
        EXPECT_GE(bubble.minX(), base->avatar->frame().maxX());
      }
    }
    shoot(std::string("chat_conversation_") + preset);

    ASSERT_TRUE(driver_->tap(conv->i_inputView->voice_butn));
    advance(0.5);
    auto panel = conv->i_voiceView.lock();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(driver_->tap(panel->micro_butn));
    advance(3.2);
    EXPECT_EQ(panel->time_wrte->text(), "37s");
    shoot(std::string("chat_recording_") + preset);
    ASSERT_TRUE(driver_->tap(panel->cancel_butn));
    // The screen exposes the panel through a weak pointer, so this local strong reference is
    // dropped to avoid prolonging its life.
    panel.reset();

    TapField();
    // The text has no line break, so it stays in the field for the picture instead of triggering a
    // send.
    ASSERT_TRUE(driver_->type("See you at the trailhead"));
    advance(0.6);
    shoot(std::string("chat_keyboard_") + preset);
    driver_->hideKeyboard();
    advance(0.5);
    // The fixture's screen, the window's root and the navigation controller are released so that
    // the next preset builds its chat anew at the other screen size. The local conv goes at the
    // end of the loop body.
    screen.reset();
    window_->setRootViewController(nullptr);
    nav.reset();
  }
}

}  // namespace
