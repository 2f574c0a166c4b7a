/*
 * Builds a white title label with a spinner and a failed mark to its left and keeps them in step
 * with the client's connection status. Creating the subviews also registers for the connect-state
 * notification. A post makes chatStateChange read the status afresh, set the hidden flags and
 * force a layout, and layoutSubviews picks the arrangement from those flags. Until the first post
 * or a direct call, both marks stay hidden.
 */
#include "app/chat/chat_title_view.h"

#include <algorithm>

#include "app/chat/chat.h"
#include "messaging/client/ks_im_client.h"
#include "platform/base/notification_center.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"

namespace {
// A slot of 24 holds a mark of 20, which leaves a gap of 4 before the text.
constexpr double kSlot = 24;
constexpr double kMark = 20;
}  // namespace

// The observer is registered under this and its callback uses the raw pointer, so it must be gone
// before the view is.
VLChatTitleView::~VLChatTitleView() { base::NotificationCenter::shared().remove_all(this); }

void VLChatTitleView::didBecomeShared() {
  ui::View::didBecomeShared();
  name_wrte = VLLable::font(17, ui::FontWeight::Bold, ui::Color::white(), "");
  name_wrte->setFont(ui::Font::bold(17));
  addSubview(name_wrte);
  ind = ui::make<ui::ActivityIndicatorView>();
  ind->setStyle(ui::ActivityIndicatorStyle::Medium);
  ind->setColor(ui::Color::white());
  ind->setHidden(true);
  addSubview(ind);
  failed_vieu = ui::make<ui::ImageView>();
  failed_vieu->setImage(ui::Image::named("state_fail"));
  failed_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  failed_vieu->setHidden(true);
  addSubview(failed_vieu);
  base::NotificationCenter::shared().add_observer(
      this, VLChat::kChatConnectState, [this](const base::Notification&) { chatStateChange(); });
}

void VLChatTitleView::chatStateChange() {
  const int64_t status = VLChat::client().getConnectionStatus();
  const bool connecting = status == KSIMClient::kStatusConnecting;
  if (connecting) {
    ind->setHidden(false);
    ind->startAnimating();
  } else {
    ind->stopAnimating();
    ind->setHidden(true);
  }
  // A status other than connected or connecting shows the failed mark, so the two marks are not
  // visible together.
  failed_vieu->setHidden(status == KSIMClient::kStatusConnected || connecting);
  setNeedsLayout();
  layoutIfNeeded();
}

void VLChatTitleView::layoutSubviews() {
  ui::View::layoutSubviews();
  const ui::Rect b = bounds();
  name_wrte->sizeToFit();
  const double name_w = name_wrte->frame().width() + 1;
  if (ind->isHidden() && failed_vieu->isHidden()) {
    name_wrte->setFrame({(b.width() - name_w) / 2, 0, name_w, b.height()});
    return;
  }
  // Mark and text are centred as one group. With bounds 200 wide and name_w 76, the group is 100
  // wide, left is 50 and the text starts at 74.
  const double left = (b.width() - (kSlot + name_w)) / 2;
  failed_vieu->setFrame({left, (b.height() - kMark) / 2, kMark, kMark});
  const ui::Size spin = ind->frame().size;
  // Centred on left + 10, the middle of the 20-wide mark, so spinner and failed mark take the same
  // place.
  ind->setFrame({left + 10 - spin.width / 2, b.height() / 2 - spin.height / 2, spin.width,
                 spin.height});
  name_wrte->setFrame({left + kSlot, (b.height() - 20) / 2, name_w, 20});
}
