// The message rows on their own: state beside the bubble (spinner, failed mark, time), bubble
// frames of sent and received texts, the picture an image row shows, the voice cell's duration
// and icon, the support avatar, and taps that reach the delegate only from the bubble.
#include "app/chat/room/message_cells.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/room/internal/room_test_env.h"
#include "app/chat/room/message_layout.h"
#include "app/foundation/cache.h"
#include "app/foundation/user_model.h"
#include "app/ui/kit_test_env.h"
#include "messaging/model/command_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/media/bitmap.h"
#include "platform/media/image_codec.h"
#include "platform/ui/image.h"

namespace {

using vl_room_test::Plain;

class Taps : public VLBaseCellProtocol {
 public:
  void cell_selectMessage(const std::shared_ptr<KSMessage>& m) override { selected.push_back(m); }
  void cell_resendMessage(const std::shared_ptr<KSMessage>& m) override { resent.push_back(m); }
  std::vector<std::shared_ptr<KSMessage>> selected, resent;
};

class MessageCells : public KitTest {
 protected:
  void SetUp() override {
    auto me = std::make_shared<VLUserModel>();
    me->userId = "A1";
    me->gendr = 1;
    VLUserModel::resetModel(me);
  }
  void TearDown() override { VLUserModel::resetModel(nullptr); }

  std::shared_ptr<KSMessage> Message(std::shared_ptr<KSMessageContent> content, uint32_t dir,
                                     uint32_t status, const std::string& target = "B2") {
    auto m = KSMessage::initWithType(1, target, dir, 7, std::move(content));
    m->sentStatus = status;
    return m;
  }

  // A cell of `T` in a 375 × h row, shown on the window.
  template <class T>
  std::shared_ptr<T> Row(const std::shared_ptr<KSMessage>& m, double h) {
    auto cell = ui::make<T>(ui::CellStyle::Default, "row");
    cell->setFrame({0, 100, 375, h});
    window_->addSubview(cell);
    cell->weak_delegate = taps;
    cell->setMessage(m);
    cell->layoutIfNeeded();
    return cell;
  }

  std::shared_ptr<Taps> taps = std::make_shared<Taps>();
};

TEST_F(MessageCells, StateBesideTheBubble) {
  struct Case {
    uint32_t direction, status;
    bool spinner, failed, time;
  } cases[] = {
      {KSMessage::kDirectionSend, 10, true, false, false},
      {KSMessage::kDirectionSend, 30, false, false, true},
      {KSMessage::kDirectionSend, 20, false, true, false},
      {KSMessage::kDirectionSend, 0, false, true, false},
      {KSMessage::kDirectionReceive, 30, false, false, true},
  };
  for (const auto& c : cases) {
    auto text = KSTextMessage::messageWithContent("hello there");
    auto cell = Row<VLTextCell>(Message(text, c.direction, c.status), 79);
    SCOPED_TRACE(testing::Message() << c.direction << "/" << c.status);
    EXPECT_EQ(!cell->ind->isHidden(), c.spinner);
    EXPECT_EQ(cell->ind->isAnimating(), c.spinner);
    EXPECT_EQ(!cell->failed_vieu->isHidden(), c.failed);
    EXPECT_EQ(!cell->date_wrte->isHidden(), c.time);
    const ui::Rect bubble = cell->bg_vieu->frame();
    const bool sent = c.direction == KSMessage::kDirectionSend;
    // Mark and spinner centred 15 points outside the bubble's inner edge, on its middle.
    const double cx = sent ? bubble.minX() - 15 : bubble.maxX() + 15;
    EXPECT_NEAR(cell->failed_vieu->frame().center().x, cx, 1e-6);
    EXPECT_NEAR(cell->ind->frame().center().x, cx, 1e-6);
    EXPECT_NEAR(cell->failed_vieu->frame().center().y, bubble.center().y, 1e-6);
    // Time 3 points beside the bubble, aligned towards it.
    if (sent) {
      EXPECT_NEAR(cell->date_wrte->frame().maxX(), bubble.minX() - 3, 1e-6);
      EXPECT_EQ(cell->date_wrte->textAlignment(), ui::TextAlignment::Right);
    } else {
      EXPECT_NEAR(cell->date_wrte->frame().minX(), bubble.maxX() + 3, 1e-6);
      EXPECT_EQ(cell->date_wrte->textAlignment(), ui::TextAlignment::Left);
    }
    cell->removeFromSuperview();
  }
}

TEST_F(MessageCells, TextBubblesOnBothSides) {
  auto one = KSTextMessage::messageWithContent("a");
  auto received = Row<VLTextCell>(Message(one, KSMessage::kDirectionReceive, 30), 79);
  // A one-letter text: 30 plain points plus 16, 67 from the left, centred.
  EXPECT_EQ(received->bg_vieu->frame().x(), 67);
  EXPECT_EQ(received->bg_vieu->frame().width(), 46);
  EXPECT_EQ(received->value_wrte->textAlignment(), ui::TextAlignment::Center);
  EXPECT_EQ(received->value_wrte->text(), "a");
  // The bubble's bottom on the avatar's middle; the avatar at the row's bottom left.
  EXPECT_EQ(received->avatar->frame(), (ui::Rect{12, 79 - 46, 46, 46}));
  EXPECT_NEAR(received->bg_vieu->frame().maxY(), received->avatar->frame().center().y, 1e-6);
  EXPECT_EQ(received->value_wrte->frame().origin, (ui::Point{8, 8}));

  // Wider than 100: aligned left; sent: 67 from the right, avatar on the right.
  auto wide = KSTextMessage::messageWithContent(std::string(20, 'x'));  // 130 points
  auto sent = Row<VLTextCell>(Message(wide, KSMessage::kDirectionSend, 30), 79);
  EXPECT_NEAR(sent->bg_vieu->frame().maxX(), 375 - 67, 1e-6);
  EXPECT_EQ(sent->value_wrte->textAlignment(), ui::TextAlignment::Left);
  EXPECT_EQ(sent->avatar->frame().x(), 375 - 58);
  // The member's placeholder by gender.
  EXPECT_EQ(sent->avatar->image(), ui::Image::named("male_av"));
  EXPECT_EQ(sent->bg_vieu->image()->capInsets().left,
            ui::Image::named("send")->size().width / 2 - 1);
}

TEST_F(MessageCells, TheTimeStaysOnScreenBesideOrUnderTheBubble) {
  // A 240-wide picture on a 375 row leaves no room beside it for the 65-wide time, so the time
  // goes under the bubble at its outer edge, still inside the row; a short text keeps it beside.
  struct Case {
    uint32_t direction;
    bool picture, under;
  } cases[] = {
      {KSMessage::kDirectionSend, true, true},
      {KSMessage::kDirectionReceive, true, true},
      {KSMessage::kDirectionSend, false, false},
      {KSMessage::kDirectionReceive, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << (c.picture ? " picture" : " text"));
    std::shared_ptr<VLBaseCell> cell;
    double h = 79;
    if (c.picture) {
      auto image = std::make_shared<KSImageMessage>();
      setVl_size(image, {240, 180});
      h = 180 + 49;
      cell = Row<VLImageCell>(Message(image, c.direction, 30), h);
    } else {
      cell = Row<VLTextCell>(Message(KSTextMessage::messageWithContent("hi"), c.direction, 30), h);
    }
    const ui::Rect bubble = cell->bg_vieu->frame();
    const ui::Rect time = cell->date_wrte->frame();
    ASSERT_FALSE(cell->date_wrte->isHidden());
    EXPECT_GE(time.minX(), 0);
    EXPECT_LE(time.maxX(), 375);
    EXPECT_LE(time.maxY(), h);
    const bool send = c.direction == KSMessage::kDirectionSend;
    if (c.under) {
      EXPECT_GE(time.minY(), bubble.maxY());
      EXPECT_NEAR(send ? time.maxX() : time.minX(), send ? bubble.maxX() : bubble.minX(), 1e-6);
    } else {
      EXPECT_NEAR(time.center().y, bubble.center().y, 1e-6);
      EXPECT_TRUE(send ? time.maxX() <= bubble.minX() : time.minX() >= bubble.maxX());
    }
    EXPECT_EQ(cell->date_wrte->textAlignment(),
              send ? ui::TextAlignment::Right : ui::TextAlignment::Left);
  }
}

bool WritePng(const std::filesystem::path& file, const media::Bitmap& picture) {
  auto bytes = media::encode_png(picture);
  return bytes.ok() &&
         base::Container::write_file_atomically(file, std::string(bytes->begin(), bytes->end()))
             .ok();
}

// Image rows of a sent picture as the store gives it back after the app started again: its
// thumbnail, its address and the file the messaging store kept on the device, but not the
// picture itself. The app's container is a folder of the test's.
class ImageRows : public MessageCells {
 protected:
  // The sent 800 × 600 picture, uploaded to `link`, kept at `kept` (when given).
  std::shared_ptr<KSImageMessage> Stored(const std::string& link, const std::string& kept) {
    auto sent = KSImageMessage::messageWithImage(Plain(800, 600, 200, 40, 40));
    sent->setImageUrl(link);
    if (!kept.empty()) sent->setLocalPath(kept);
    auto stored = std::make_shared<KSImageMessage>();
    stored->decodeWithData(sent->encode(), KSDecodeSource::kLocal);
    return stored;
  }
  // The row's picture once `done` holds, pumping the main loop for the background reads.
  bool Wait(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, std::chrono::seconds(30));
  }
  static ui::Size Shown(const VLImageCell& cell) {
    return cell.iv->image() ? cell.iv->image()->size() : ui::Size{};
  }

  base::TempDir home_, elsewhere_;
  base::ScopedContainerRoot root_{home_.path()};
};

// The kept file stands in for the picture once the disk cache has none: the row shows the
// thumbnail at once and the full picture once the file is read, and keeps it on the message;
// a cached download still comes first, and a file outside the container or gone leaves the
// thumbnail.
TEST_F(ImageRows, ASentPictureShowsFromTheFileKeptOnTheDevice) {
  const std::filesystem::path kept_file = base::Container::caches() / "kept-1.png";
  ASSERT_TRUE(WritePng(kept_file, Plain(800, 600, 200, 40, 40)));
  const std::filesystem::path outside = elsewhere_.path() / "kept-2.png";
  ASSERT_TRUE(WritePng(outside, Plain(800, 600, 200, 40, 40)));
  const std::string cached_link = "https://storage.invalid/pictures/cached.jpg";
  ASSERT_TRUE(WritePng(VLCache::shared().fileName(cached_link), Plain(400, 300, 40, 200, 40)));
  struct Case {
    const char* name;
    std::string link, kept;
    ui::Size shows;
    bool kept_on_message;
  } cases[] = {
      {"kept file", "https://storage.invalid/pictures/a.jpg", kept_file.string(), {800, 600}, true},
      {"cached download first", cached_link, kept_file.string(), {400, 300}, true},
      {"outside the container",
       "https://storage.invalid/pictures/b.jpg",
       outside.string(),
       {240, 180},
       false},
      {"file gone",
       "https://storage.invalid/pictures/c.jpg",
       (base::Container::caches() / "gone.png").string(),
       {240, 180},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Stored(c.link, c.kept);
    ASSERT_FALSE(image->originalImage);
    ASSERT_EQ(image->localPath().value_or(""), c.kept);
    auto cell = Row<VLImageCell>(Message(image, KSMessage::kDirectionSend, 30), 229);
    if (c.kept_on_message) {
      ASSERT_TRUE(Wait([&] { return Shown(*cell) == c.shows; }));
      ASSERT_TRUE(image->originalImage);
      EXPECT_EQ(image->originalImage->width(), c.shows.width);
      EXPECT_EQ(image->originalImage->height(), c.shows.height);
    } else {
      // What the cell asked for in the background has come back by now.
      base::RunLoop::main().run_pending();
      EXPECT_EQ(Shown(*cell), c.shows);
      EXPECT_FALSE(image->originalImage);
    }
    // The picture always fills the box the thumbnail's size gives.
    EXPECT_EQ(cell->iv->frame().size, (ui::Size{240, 180}));
  }
}

// A row given another message before the kept file is read drops that late picture.
TEST_F(ImageRows, ALatePictureOfAnotherMessageIsDropped) {
  const std::filesystem::path kept_file = base::Container::caches() / "kept-late.png";
  ASSERT_TRUE(WritePng(kept_file, Plain(800, 600, 200, 40, 40)));
  auto first = Stored("https://storage.invalid/pictures/first.jpg", kept_file.string());
  auto cell = Row<VLImageCell>(Message(first, KSMessage::kDirectionSend, 30), 229);
  EXPECT_EQ(Shown(*cell), (ui::Size{240, 180}));
  auto second = Stored("https://storage.invalid/pictures/second.jpg", "");
  cell->setMessage(Message(second, KSMessage::kDirectionSend, 30));
  // The row's read has kept the picture in memory under the file's path; a read of the same
  // file asked for after that answers after the row's answer came.
  ASSERT_TRUE(Wait([&] { return VLCache::shared().objectForKey(kept_file.string()) != nullptr; }));
  bool answered = false;
  VLCache::shared().imageFromLocal(kept_file.string(),
                                   [&](VLImageRef, const std::string&) { answered = true; });
  ASSERT_TRUE(Wait([&] { return answered; }));
  EXPECT_EQ(Shown(*cell), (ui::Size{240, 180}));
  EXPECT_FALSE(first->originalImage);
  EXPECT_FALSE(second->originalImage);
}

TEST_F(MessageCells, VoiceCellShowsItsSecondsAndPlayingState) {
  auto voice = KSVoiceMessage::messageWithAudio(std::string("RIFF"), 5);
  auto m = Message(voice, KSMessage::kDirectionSend, 30);
  auto cell = Row<VLVoiceCell>(m, 79);
  EXPECT_EQ(cell->time_wrte->text(), "5 \"");
  EXPECT_EQ(cell->voicee_vieu->image(), ui::Image::named("sender_voice"));
  EXPECT_EQ(cell->bg_vieu->frame().width(), 60 + 16);
  EXPECT_EQ(cell->bg_vieu->frame().height(), 36);
  EXPECT_EQ(cell->voicee_vieu->frame().x(), 76 - 30);
  EXPECT_EQ(cell->time_wrte->frame().x(), 76 - 30 - 110);
  EXPECT_EQ(cell->time_wrte->textAlignment(), ui::TextAlignment::Right);
  // Playing: three frames a second until it stops.
  setVl_is_playing(voice, true);
  cell->setMessage(m);
  EXPECT_TRUE(cell->animating());
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) {
    frames.push_back(cell->voicee_vieu->image()->name());
    advance(1.0 / 3 + 0.001);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"send_1", "send_2", "send_3", "send_1"}));
  setVl_is_playing(voice, false);
  cell->setMessage(m);
  EXPECT_FALSE(cell->animating());
  EXPECT_EQ(cell->voicee_vieu->image(), ui::Image::named("sender_voice"));

  auto heard = Row<VLVoiceCell>(Message(voice, KSMessage::kDirectionReceive, 30), 79);
  EXPECT_EQ(heard->voicee_vieu->image(), ui::Image::named("receiver_voice"));
  EXPECT_EQ(heard->voicee_vieu->frame().x(), 10);
  EXPECT_EQ(heard->time_wrte->frame().x(), 40);
}

TEST_F(MessageCells, SupportRowsShowTheLogo) {
  auto text = KSTextMessage::messageWithContent("How can we help?");
  auto cell = Row<VLTextCell>(Message(text, KSMessage::kDirectionReceive, 30, "support-1"), 79);
  EXPECT_EQ(cell->avatar->image(), ui::Image::named("logo"));
  EXPECT_TRUE(VLIsSupport("support"));
  EXPECT_FALSE(VLIsSupport("Support-1"));
  EXPECT_FALSE(VLIsSupport("my-support"));
}

TEST_F(MessageCells, OnlyTheBubbleTakesTaps) {
  auto text = KSTextMessage::messageWithContent("tap me please");
  auto m = Message(text, KSMessage::kDirectionSend, 20);
  auto cell = Row<VLTextCell>(m, 79);
  driver_->tap(cell->avatar);
  advance(0.5);
  EXPECT_TRUE(taps->selected.empty());
  ASSERT_TRUE(driver_->tap(cell->bg_vieu));
  advance(0.5);
  ASSERT_EQ(taps->selected.size(), 1u);
  EXPECT_EQ(taps->selected[0], m);
  // The failed mark asks for a resend.
  ASSERT_TRUE(driver_->tap(cell->failed_vieu));
  advance(0.5);
  ASSERT_EQ(taps->resent.size(), 1u);
  EXPECT_EQ(taps->selected.size(), 1u);
}

TEST_F(MessageCells, NoneCellShowsNothing) {
  auto m = Message(std::make_shared<KSCommandMessage>(), KSMessage::kDirectionSend, 20);
  auto cell = Row<VLNoneCell>(m, 0);
  EXPECT_TRUE(cell->bg_vieu->isHidden());
  EXPECT_TRUE(cell->covr_vieu->isHidden());
  EXPECT_TRUE(cell->failed_vieu->isHidden());
  EXPECT_TRUE(cell->ind->isHidden());
}

}  // namespace
