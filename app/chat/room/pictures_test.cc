// Pictures in the chat: a received image message shows its thumbnail inline in a bubble of the
// picture rule's size, a tap opens the photo browser on every picture of the chat at the tapped
// one, and closing it flies back into the row of the picture then shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/room/internal/room_test_env.h"
#include "app/chat/room/message_layout.h"
#include "app/ui/image_picker_view.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "platform/media/bitmap.h"

namespace {

using vl_room_test::kA;
using vl_room_test::kB;
using vl_room_test::Plain;

class ChatPictures : public vl_room_test::RoomTest {
 protected:
  void TearDown() override {
    if (auto w = VLFirstWindow()) removeImagePickerView(*w);
    RoomTest::TearDown();
  }
};

TEST_F(ChatPictures, AReceivedPictureShowsItsThumbnailInline) {
  ASSERT_TRUE(Connect());
  auto s = Open();
  // B's picture as B's device sends it: a thumbnail in the message, the picture by address.
  auto from_b = KSImageMessage::messageWithImage(Plain(480, 360, 60, 140, 255));
  from_b->setImageUrl("https://storage.invalid/pictures/b-1.jpg");
  ASSERT_TRUE(server.PushMessage(kA, kB, 1, "KS:ImgMsg", from_b->encode().value_or("")));
  ASSERT_TRUE(pump_until([&] { return s->data_sources.size() == 1; }));
  advance(0.5);
  auto m = s->data_sources[0];
  auto image = std::dynamic_pointer_cast<KSImageMessage>(m->content);
  ASSERT_NE(image, nullptr);
  auto thumb = image->thumbnailImage();
  ASSERT_TRUE(thumb);
  auto cell = std::dynamic_pointer_cast<VLImageCell>(CellOf(m));
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell->iv->image(), nullptr);
  EXPECT_EQ(cell->iv->contentMode(), ui::ContentMode::ScaleAspectFill);
  const ui::Size box = vl_imageBox(thumb->width(), thumb->height());
  EXPECT_EQ(cell->iv->frame().size, box);
  EXPECT_EQ(cell->bg_vieu->frame().size, (ui::Size{box.width + 16, box.height + 16}));
  EXPECT_EQ(s->table->rectForRow({0, 0}).height(), std::max(30.0, box.height) + 49);
}

TEST_F(ChatPictures, ATapOpensTheBrowserOnEveryPictureOfTheChat) {
  auto s = Open();
  std::vector<std::shared_ptr<KSMessage>> rows;
  const std::vector<int> pictures = {2, 5, 9};
  for (int i = 0; i < 11; ++i) {
    std::shared_ptr<KSMessageContent> content;
    if (std::find(pictures.begin(), pictures.end(), i) != pictures.end()) {
      auto image = std::make_shared<KSImageMessage>();
      image->setThumbnailImage(Plain(60, 45, static_cast<uint8_t>(40 * i), 90, 200));
      content = image;
    } else {
      content = KSTextMessage::messageWithContent("line " + std::to_string(i));
    }
    auto m = KSMessage::initWithType(1, kB, KSMessage::kDirectionReceive, i + 1, content);
    m->sentStatus = 30;
    s->receiveNewMessage(m);
    rows.push_back(m);
  }
  advance(0.5);
  // A text bubble opens nothing.
  ASSERT_TRUE(driver_->tap(CellOf(rows[10])->bg_vieu));
  advance(0.5);
  EXPECT_EQ(VLOpenBrowser(*window_), nullptr);

  s->scrolToRow(4, false);
  advance(0.1);
  auto fifth = std::dynamic_pointer_cast<VLImageCell>(CellOf(rows[5]));
  ASSERT_NE(fifth, nullptr);
  ASSERT_TRUE(driver_->tap(fifth->bg_vieu));
  advance(0.6);
  auto browser = VLOpenBrowser(*window_);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->data_sources().size(), 3u);
  EXPECT_EQ(browser->type(), kVLBrowserMessages);
  EXPECT_EQ(browser->currentPage(), 1);
  EXPECT_EQ(browser->index_wrte->text(), "2/3");

  // To the third picture, then closed: the browser goes, back into row 9's picture when that
  // row is in view.
  ASSERT_TRUE(driver_->swipe(*browser, ui::kSwipeLeft));
  advance(0.8);
  EXPECT_EQ(browser->currentPage(), 2);
  // Where the viewer flies back to: the row of the picture shown, while that row is in view.
  auto back = gone(*window_);
  ASSERT_TRUE(back);
  s->scrolToRow(0, false);
  advance(0.1);
  ASSERT_EQ(CellOf(rows[9]), nullptr);
  EXPECT_EQ(back(ui::IndexPath{0, 2}), nullptr);
  s->scrolToBottom(false);
  advance(0.1);
  auto ninth = std::dynamic_pointer_cast<VLImageCell>(CellOf(rows[9]));
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(back(ui::IndexPath{0, 2}), ninth->iv);
  ASSERT_TRUE(driver_->tap(*browser));
  advance(1.5);
  EXPECT_EQ(VLOpenBrowser(*window_), nullptr);
}

}  // namespace
