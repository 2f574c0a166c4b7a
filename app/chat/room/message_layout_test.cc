// Display kinds and bubble sizes of the chat's contents, at scale 1 (a 375-point screen) with
// the fixed text metric.
#include "app/chat/room/message_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/ui/kit_test_env.h"
#include "messaging/model/command_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"

namespace {

class MessageLayout : public KitTest {};

TEST_F(MessageLayout, KindsByContentClass) {
  EXPECT_EQ(vl_type(KSTextMessage::messageWithContent("hi")), vl_room::kKindText);
  EXPECT_EQ(vl_type(KSVoiceMessage::messageWithAudio(std::string("RIFF"), 3)), vl_room::kKindVoice);
  EXPECT_EQ(vl_type(std::make_shared<KSImageMessage>()), vl_room::kKindImage);
  EXPECT_EQ(vl_type(std::make_shared<KSCommandMessage>()), vl_room::kKindNone);
  EXPECT_EQ(vl_type(nullptr), vl_room::kKindNone);
  // A stored kind is read back as it was stored.
  auto text = KSTextMessage::messageWithContent("x");
  setVl_type(text, vl_room::kKindImage);
  EXPECT_EQ(vl_type(text), vl_room::kKindImage);
}

TEST_F(MessageLayout, PictureBoxes) {
  struct Case {
    double w, h, want_w, want_h;
  } cases[] = {
      {0, 0, 80, 60},        // no thumbnail
      {480, 360, 240, 180},  // both over: scaled into the box
      {480, 200, 240, 100},
      {300, 100, 240, 80},  // one side over: scaled into the usable width as
                            // well
      {1000, 40, 240, 60},  // a strip keeps the least height
      {100, 400, 80, 180},  // tall: the height into the box, the width kept at the least
      {40, 30, 80, 60},     // small: enlarged until a side reaches the least box
      {40, 10, 80, 20},
      {40, 100, 80, 180},
      {200, 50, 240, 60},
      {120, 120, 120, 120},  // inside the box: unchanged
      {240, 180, 240, 180},
  };
  for (const auto& c : cases) {
    const ui::Size s = vl_imageBox(c.w, c.h);
    EXPECT_DOUBLE_EQ(s.width, c.want_w) << c.w << " x " << c.h;
    EXPECT_DOUBLE_EQ(s.height, c.want_h) << c.w << " x " << c.h;
  }
  // The size comes from the thumbnail and is kept on the content.
  auto image = std::make_shared<KSImageMessage>();
  EXPECT_EQ(vl_size(image), (ui::Size{80, 60}));
  setVl_size(image, {10, 10});
  EXPECT_EQ(vl_size(image), (ui::Size{10, 10}));
}

TEST_F(MessageLayout, VoiceWidths) {
  struct Case {
    int64_t seconds;
    double width;
  } cases[] = {{0, 60}, {6, 60}, {7, 63}, {10, 90}, {31, 279}, {32, 280}, {60, 280}};
  for (const auto& c : cases) {
    auto voice = KSVoiceMessage::messageWithAudio(std::string("RIFF"), c.seconds);
    EXPECT_DOUBLE_EQ(vl_width(voice), c.width) << c.seconds << " s";
  }
}

TEST_F(MessageLayout, TextSizesAndTheSharedLabel) {
  // Fixed metric: 0.5 × 13 = 6.5 points a character, lines of 15.6.
  auto one = KSTextMessage::messageWithContent("a");
  EXPECT_DOUBLE_EQ(vl_size(one).width, 30);                         // at least 30 plain points
  EXPECT_NEAR(vl_size(one).height, std::ceil(13 * 1.2) + 1, 1e-9);  // one line
  auto line = KSTextMessage::messageWithContent("abcdefghij");      // 65 points
  EXPECT_NEAR(vl_size(line).width, 65, 1e-9);
  // Wider than 210: wrapped onto more lines within 210.
  auto wide = KSTextMessage::messageWithContent(std::string(60, 'w'));
  const ui::Size s = vl_size(wide);
  EXPECT_LE(s.width, 210);
  EXPECT_GT(s.height, 2 * 13 * 1.2);
  // Measured once: a changed text keeps its cached size.
  line->content = "x";
  EXPECT_NEAR(vl_size(line).width, 65, 1e-9);
  vl_clear();
  EXPECT_NEAR(vl_size(KSTextMessage::messageWithContent("abcdefghij")).width, 65, 1e-9);
}

TEST_F(MessageLayout, PlayingFlagBelongsToItsContent) {
  auto a = KSVoiceMessage::messageWithAudio(std::string("RIFF"), 2);
  auto b = KSVoiceMessage::messageWithAudio(std::string("RIFF"), 2);
  EXPECT_FALSE(vl_is_playing(a));
  setVl_is_playing(a, true);
  EXPECT_TRUE(vl_is_playing(a));
  EXPECT_FALSE(vl_is_playing(b));
  // A new object, even at the freed address of a playing one, starts afresh.
  a.reset();
  auto c = KSVoiceMessage::messageWithAudio(std::string("RIFF"), 2);
  EXPECT_FALSE(vl_is_playing(c));
}

}  // namespace
