// The activity tiles of the message tab.
#include "app/chat/chat_view.h"

#include <algorithm>

#include "app/foundation/screen_metrics.h"

VLChatSub::VLChatSub(std::string title, std::string icon, const ui::Rect& frame)
    : ui::View(frame), title_(std::move(title)), icon_(std::move(icon)) {}

// The constructor only stores title and icon. The subviews are null until this has run, so
// configUnread and layoutSubviews depend on it.
void VLChatSub::didBecomeShared() {
  ui::View::didBecomeShared();
  icons_vieu = ui::make<ui::ImageView>();
  icons_vieu->setImage(ui::Image::named(icon_));
  icons_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(icons_vieu);
  show_wrte = VLLable::font(13, ui::FontWeight::Semibold, ui::Color::white(), title_);
  show_wrte->setTextAlignment(ui::TextAlignment::Center);
  addSubview(show_wrte);
  unread_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::white(), "");
  unread_wrte->setTextAlignment(ui::TextAlignment::Center);
  unread_wrte->setBackgroundColor(ui::Color::rgb(0xFF3B30));
  unread_wrte->layer().setCornerRadius(S(8));
  unread_wrte->layer().setMasksToBounds(true);
  unread_wrte->setHidden(true);
  addSubview(unread_wrte);
}

// A negative count is written as "0" and hidden like zero. The badge's width depends on its text,
// so a new layout is requested.
void VLChatSub::configUnread(int64_t count) {
  unread_wrte->setText(std::to_string(std::max<int64_t>(0, count)));
  unread_wrte->setHidden(count <= 0);
  setNeedsLayout();
}

void VLChatSub::layoutSubviews() {
  ui::View::layoutSubviews();
  const double W = bounds().width(), H = bounds().height();
  icons_vieu->setFrame({W / 2 - S(18), H / 2 - S(30), S(36), S(36)});
  show_wrte->setFrame({0, H / 2 + S(12), W, S(18)});
  // A hidden badge keeps its old frame; configUnread asks for a layout when the count changes,
  // which places it again.
  if (unread_wrte->isHidden()) return;
  unread_wrte->sizeToFit();
  // A short text such as "1" gets the minimum, S(10) + S(6), about as wide as the badge is high,
  // so the rounded corners make a circle. Longer counts stretch it sideways.
  const double w = std::max(S(10), unread_wrte->frame().width()) + S(6);
  const ui::Rect icon = icons_vieu->frame();
  // The badge's centre lies on the top right corner of the icon's frame.
  unread_wrte->setFrame({icon.maxX() - w / 2, icon.minY() - S(8), w, S(16)});
}

VLChatView::VLChatView(const ui::Rect& frame) : ui::View(frame) {}

void VLChatView::didBecomeShared() {
  ui::View::didBecomeShared();
  // The tiles start with empty frames; layoutSubviews gives them their place.
  view_sub = ui::make<VLChatSub>("Viewed me", "chat_view", ui::Rect{});
  favour_sub = ui::make<VLChatSub>("Favorites", "chat_favour", ui::Rect{});
  wink_sub = ui::make<VLChatSub>("Winks", "chat_wink", ui::Rect{});
  gift_view = ui::make<VLChatSub>("Gifts", "chat_gift", ui::Rect{});
  for (const auto& tile : {view_sub, favour_sub, wink_sub, gift_view}) addSubview(tile);
  layoutSubviews();
}

void VLChatView::layoutSubviews() {
  ui::View::layoutSubviews();
  const double w = bounds().width() / 4, h = bounds().height();
  int n = 0;
  // The list order is the order from left to right: in a strip 400 wide the tiles start at 0, 100,
  // 200 and 300.
  for (const auto& tile : {view_sub, favour_sub, wink_sub, gift_view})
    tile->setFrame({n++ * w, 0, w, h});
}
