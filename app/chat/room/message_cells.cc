/*
 * Shows chat messages as table rows: an avatar at the bottom corner, a bubble with text, picture,
 * voice or gift, and a sending spinner, failed mark or time beside it. didBecomeShared builds the
 * views, setMessage stores the message and its direction and fills them, and layoutSubviews
 * measures the message content again to place them. A bubble cell's layout runs in a fixed order:
 * the base places the avatar, the subclass sets the bubble's frame, and layoutForState reads that
 * frame to place the marks. Cells are reused, so pictures that arrive late are checked against the
 * message now shown. Taps go out through a weakly held delegate.
 */
#include "app/chat/room/message_cells.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/chat/gift_message.h"
#include "app/chat/room/message_layout.h"
#include "app/foundation/cache.h"
#include "app/foundation/date_format.h"
#include "app/foundation/photo.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vip_model.h"
#include "app/foundation/vl_color.h"
#include "app/ui/image_picker.h"
#include "app/ui/image_view.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/ui/font.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"

namespace {

// Compared with sentStatus in VLBaseCell::setMessage, where a status that is neither of these two
// shows the failed mark.
constexpr int64_t kSending = 10;
constexpr int64_t kSent = 30;

// 1 gives the male placeholder and other values the female one, including the 0 passed when nobody
// is signed in.
std::string PlaceFor(int64_t gendr) { return gendr == 1 ? "male_av" : "female_av"; }

// The bundle image stretched from its centre.
std::shared_ptr<ui::Image> Bubble(const std::string& name) {
  auto image = ui::Image::named(name);
  if (!image) return nullptr;
  const ui::Size s = image->size();
  // The insets leave a 2 by 2 centre to stretch, so the corners and the tail keep their shape. An
  // image 40 wide and 30 high gets 14 at top and bottom and 19 at the sides.
  return image->resizable({s.height / 2 - 1, s.width / 2 - 1, s.height / 2 - 1, s.width / 2 - 1},
                          ui::ImageResizingMode::Stretch);
}

}  // namespace

// Searching backwards from position 0 can match only at the start: "support7" passes, "mysupport"
// and an empty id do not.
bool VLIsSupport(const std::string& targetId) { return targetId.rfind("support", 0) == 0; }

// The views are built here and not in a constructor because the tap closures need a weak pointer
// taken from self(). Subclasses call this first, since they add their own views to bg_vieu.
void VLBaseCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setBackgroundColor(VLColorRGB(kPageBackground));
  contentView()->setBackgroundColor(VLColorRGB(kPageBackground));
  setSelectionStyle(ui::CellSelectionStyle::None);
  avatar = ui::make<ui::ImageView>();
  avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
  avatar->setClipsToBounds(true);
  contentView()->addSubview(avatar);
  // Uses the same colour as the cell's background and half the avatar's side as its radius, so a
  // change of page colour or avatar size has to reach both. It is added after the avatar in order
  // to lie on top of it.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{}, VLScaled(kAvatar / 2), VLColorRGB(kPageBackground));
  contentView()->addSubview(covr_vieu);
  bg_vieu = ui::make<ui::ImageView>();
  bg_vieu->setUserInteractionEnabled(true);
  // The cell owns the views and they own the recognizers, so a strong capture would form a cycle
  // and keep the cell alive.
  std::weak_ptr<VLBaseCell> weak = std::static_pointer_cast<VLBaseCell>(self());
  bg_vieu->addGestureRecognizer(
      std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto cell = weak.lock()) cell->tapForBgView();
      }));
  contentView()->addSubview(bg_vieu);
  failed_vieu = ui::make<ui::ImageView>();
  failed_vieu->setImage(ui::Image::named("msg_fail"));
  failed_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  failed_vieu->setHidden(true);
  // The failed mark of a sent message offers sending it again.
  failed_vieu->setUserInteractionEnabled(true);
  failed_vieu->addGestureRecognizer(
      std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        auto cell = weak.lock();
        // The mark depends on status alone, whatever the direction, so the direction is checked
        // here: only the member's own messages can be sent again.
        if (!cell || !cell->message || !cell->isSend) return;
        if (auto delegate = cell->weak_delegate.lock()) delegate->cell_resendMessage(cell->message);
      }));
  contentView()->addSubview(failed_vieu);
  ind = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Medium);
  ind->setColor(ui::Color::white());
  ind->setHidden(true);
  contentView()->addSubview(ind);
  date_wrte = ui::make<VLLable>();
  date_wrte->setFont(ui::Font::system(VLScaled(10)));
  date_wrte->setTextColor(VLColorRGB(0xEBEBF5));
  date_wrte->setText("");
  contentView()->addSubview(date_wrte);
}

// Subclasses call this first and then fill in their content. isSend must be set before the rest,
// as the avatar, the bubble image and the layout all read it. A null message is stored, but the
// views and isSend keep their previous values.
void VLBaseCell::setMessage(const std::shared_ptr<KSMessage>& m) {
  message = m;
  if (!m) return;
  isSend = m->messageDirection == KSMessage::kDirectionSend;
  if (isSend) {
    isSendUser();
  } else {
    isReceiveUser();
  }
  bg_vieu->setImage(Bubble(isSend ? "send" : "receive"));
  showTime();
  if (m->sentStatus == kSending) {
    ind->setHidden(false);
    ind->startAnimating();
    failed_vieu->setHidden(true);
    date_wrte->setHidden(true);
  } else if (m->sentStatus == kSent) {
    ind->stopAnimating();
    ind->setHidden(true);
    failed_vieu->setHidden(true);
    date_wrte->setHidden(false);
  } else {
    // Reached by every status other than 10 and 30.
    ind->stopAnimating();
    ind->setHidden(true);
    failed_vieu->setHidden(false);
    date_wrte->setHidden(true);
  }
  setNeedsLayout();
  // This already runs the subclass's layoutSubviews, before the subclass has filled its own views.
  // That works because sizes come from message->content, which is set above, and not from the
  // labels.
  layoutIfNeeded();
}

void VLBaseCell::showTime() {
  // Milliseconds become seconds, so 5000 is passed on as 5.
  if (message) date_wrte->setText(VLDateFormat::common(message->sentTime / 1000));
}

void VLBaseCell::isSendUser() {
  auto member = VLUserModel::shared();
  VLImageView::link(avatar, member ? member->avatarImgThumb : "",
                    PlaceFor(member ? member->gendr : 0), nullptr);
}

// The avatar belongs to targetId, the other side of the conversation. Support accounts get the
// bundled logo without a profile request.
void VLBaseCell::isReceiveUser() {
  if (!message) return;
  if (VLIsSupport(message->targetId)) {
    isCSR();
    return;
  }
  std::weak_ptr<VLBaseCell> weak = std::static_pointer_cast<VLBaseCell>(self());
  VLVipModel::pullVip(message->targetId, [weak](const std::optional<base::Error>& error,
                                                std::shared_ptr<VLVipModel> vip) {
    auto cell = weak.lock();
    // The answer may come after the cell is gone or now shows a sent message, whose avatar must
    // stay the member's own.
    if (!cell || error || !vip || cell->isSend) return;
    VLImageView::link(cell->avatar, vip->avatarImgThumb, PlaceFor(vip->gendr), nullptr);
  });
}

void VLBaseCell::isCSR() {
  VLImageView::setMD5(*avatar, std::nullopt);
  avatar->setImage(ui::Image::named("logo"));
}

void VLBaseCell::tapForBgView() {
  if (auto delegate = weak_delegate.lock(); delegate && message) {
    delegate->cell_selectMessage(message);
  }
}

// The avatar stands on the row's bottom edge, and bubbles end at its centre and grow upwards. With
// a row of 100 and an avatar side of 40 the centre is 80, so a bubble 30 high starts at 50.
double VLBaseCell::avatarCenterY() const {
  return contentView()->bounds().height() - VLScaled(kAvatar) / 2;
}

// Keeps 67 scaled points free on the avatar's side. At scale 1, in a row 375 wide, a bubble of 100
// starts at 208 when sent and at 67 when received.
double VLBaseCell::bubbleX(double bubble_width) const {
  return isSend ? contentView()->bounds().width() - bubble_width - VLScaled(67) : VLScaled(67);
}

void VLBaseCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  const double side = VLScaled(kAvatar);
  const double x = isSend ? b.width() - side - VLScaled(12) : VLScaled(12);
  avatar->setFrame({x, b.height() - side, side, side});
  covr_vieu->setFrame(avatar->frame());
}

// Call it last in layoutSubviews: everything here derives from the bubble's frame, so an older
// frame would put the marks beside the previous message's bubble. The spinner keeps its own size
// and is only centred where the failed mark goes.
void VLBaseCell::layoutForState() {
  const ui::Rect bubble = bg_vieu->frame();
  const double mark = VLScaled(28);
  const double cx = isSend ? bubble.minX() - VLScaled(15) : bubble.maxX() + VLScaled(15);
  const double cy = bubble.center().y;
  failed_vieu->setFrame({cx - mark / 2, cy - mark / 2, mark, mark});
  const ui::Size spin = ind->frame().size;
  ind->setFrame({cx - spin.width / 2, cy - spin.height / 2, spin.width, spin.height});
  const double w = VLScaled(65), h = VLScaled(14);
  const double rowWidth = contentView()->bounds().width();
  // Beside the bubble where there is room; a wide bubble (a picture) leaves none on a narrow
  // screen, so the time goes under it, at its outer edge, in the row's space below.
  const double besideX = isSend ? bubble.minX() - w - VLScaled(3) : bubble.maxX() + VLScaled(3);
  // At scale 1, in a row 320 wide, a received bubble of 200 ends at 267. The time would run from
  // 270 to 335, so it goes under the bubble at 67. For a sent bubble of the same width the place
  // beside it starts at -15, so the time goes under it at 188.
  if (besideX >= 0 && besideX + w <= rowWidth) {
    date_wrte->setFrame({besideX, cy - VLScaled(7), w, h});
  } else {
    const double underX = isSend ? bubble.maxX() - w : bubble.minX();
    date_wrte->setFrame({underX, bubble.maxY() + VLScaled(2), w, h});
  }
  date_wrte->setTextAlignment(isSend ? ui::TextAlignment::Right : ui::TextAlignment::Left);
}

// Text cell.

void VLTextCell::didBecomeShared() {
  VLBaseCell::didBecomeShared();
  value_wrte = VLLable::font(13, ui::FontWeight::Medium, ui::Color::white(), "");
  // Zero lifts the line limit, so long text wraps inside the measured size.
  value_wrte->setNumberOfLines(0);
  bg_vieu->addSubview(value_wrte);
}

void VLTextCell::setMessage(const std::shared_ptr<KSMessage>& m) {
  VLBaseCell::setMessage(m);
  // Content of another type, or no message, gives an empty label, so a reused cell does not keep
  // old text.
  auto text = m ? std::dynamic_pointer_cast<KSTextMessage>(m->content) : nullptr;
  // The text as typed, without going through the localisation table.
  value_wrte->setText(text ? text->content.value_or("") : "");
  setNeedsLayout();
  layoutIfNeeded();
}

void VLTextCell::layoutSubviews() {
  VLBaseCell::layoutSubviews();
  const ui::Size s = message ? vl_size(message->content) : ui::Size{};
  const double bw = s.width + VLScaled(16), bh = s.height + VLScaled(16);
  // The 16 added to each dimension is the 8 point margin on both sides. At scale 1 a text of 40 by
  // 16 gets a bubble of 56 by 32 with the label at 8, 8.
  bg_vieu->setFrame({bubbleX(bw), avatarCenterY() - bh, bw, bh});
  value_wrte->setFrame({VLScaled(8), VLScaled(8), s.width, s.height});
  value_wrte->setTextAlignment(s.width < VLScaled(100) ? ui::TextAlignment::Center
                                                       : ui::TextAlignment::Left);
  layoutForState();
}

// Image cell.

void VLImageCell::didBecomeShared() {
  VLBaseCell::didBecomeShared();
  iv = ui::make<ui::ImageView>();
  iv->setClipsToBounds(true);
  bg_vieu->addSubview(iv);
}

// Takes the first source available: the bitmap already held by the message, the disk cache, the
// local file, the thumbnail, then the network. A message with a usable thumbnail is therefore not
// downloaded here. The order matters, as the earlier sources give the full picture without a
// request.
void VLImageCell::setMessage(const std::shared_ptr<KSMessage>& m) {
  VLBaseCell::setMessage(m);
  auto image = m ? std::dynamic_pointer_cast<KSImageMessage>(m->content) : nullptr;
  if (!image) return;
  const std::string url = image->imageUrl().value_or("");
  std::weak_ptr<VLImageCell> weak = std::static_pointer_cast<VLImageCell>(self());
  // A late picture is kept only while the cell still shows a message of the same address.
  auto current = [weak](const std::string& key) -> std::shared_ptr<KSImageMessage> {
    auto cell = weak.lock();
    if (!cell || !cell->message) return nullptr;
    auto shown = std::dynamic_pointer_cast<KSImageMessage>(cell->message->content);
    // The loaders report a cache key and not the address, so the shown address is turned into a
    // key before comparing. The result is the message shown now, which may be another object than
    // the one that started the load.
    if (!shown || VLCacheKey(shown->imageUrl().value_or("")) != key) return nullptr;
    return shown;
  };
  if (image->originalImage && !image->originalImage->empty()) {
    VLImageView::setMD5(*iv, std::nullopt);
    iv->setImage(VLImageFromBitmap(*image->originalImage));
    iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  } else if (!url.empty() && std::filesystem::exists(VLCache::shared().fileName(url))) {
    VLCache::shared().imageFromDisk(url,
                                    [weak, current](VLImageRef picture, const std::string& key) {
                                      auto cell = weak.lock();
                                      auto shown = current(key);
                                      if (!cell || !shown || !picture) return;
                                      cell->iv->setImage(picture);
                                      // Kept on the message so that the next setMessage takes the
                                      // first branch and reads no file.
                                      shown->originalImage = VLMediaBitmap(*picture);
                                    });
  } else if (const std::string file = image->localPath().value_or("");
             !file.empty() && std::filesystem::exists(file)) {
    // The picture kept on this device (the sender's own): the disk cache is emptied when a
    // member signs out, and the thumbnail alone would then stand in for it for good. The
    // thumbnail shows until the file is read.
    VLImageView::setMD5(*iv, std::nullopt);
    if (auto thumb = image->thumbnailImage(); thumb && !thumb->empty()) {
      iv->setImage(VLImageFromBitmap(*thumb));
      iv->setContentMode(ui::ContentMode::ScaleAspectFill);
    } else {
      // Without a thumbnail the view is emptied, or a reused cell would show the previous
      // message's picture until the file is read.
      iv->setImage(nullptr);
    }
    VLCache::shared().imageFromLocal(file, [weak](VLImageRef picture, const std::string& key) {
      auto cell = weak.lock();
      if (!cell || !picture || !cell->message) return;
      auto shown = std::dynamic_pointer_cast<KSImageMessage>(cell->message->content);
      // This key is made from the local path, so the check is written out here: current compares
      // keys of the remote address and would not match.
      if (!shown || VLCacheKey(shown->localPath().value_or("")) != key) return;
      cell->iv->setImage(picture);
      shown->originalImage = VLMediaBitmap(*picture);
    });
  } else if (auto thumb = image->thumbnailImage(); thumb && !thumb->empty()) {
    VLImageView::setMD5(*iv, std::nullopt);
    iv->setImage(VLImageFromBitmap(*thumb));
    iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  } else if (!url.empty()) {
    VLImageView::link(
        iv, url, "",
        [current](VLImageRef picture, std::optional<std::string> key, std::optional<base::Error>) {
          if (!picture || !key) return;
          if (auto shown = current(*key)) shown->originalImage = VLMediaBitmap(*picture);
        });
  }
}

void VLImageCell::layoutSubviews() {
  VLBaseCell::layoutSubviews();
  const ui::Size s = message ? vl_size(message->content) : ui::Size{};
  const double bw = s.width + VLScaled(16), bh = s.height + VLScaled(16);
  bg_vieu->setFrame({bubbleX(bw), avatarCenterY() - bh, bw, bh});
  iv->setFrame({VLScaled(8), VLScaled(8), s.width, s.height});
  layoutForState();
}

// Voice cell.

VLVoiceCell::~VLVoiceCell() {
  // Ends the animation with the cell. The tick closure holds the cell only weakly, so it does not
  // keep it alive.
  if (frame_timer_) frame_timer_->invalidate();
}

void VLVoiceCell::didBecomeShared() {
  VLBaseCell::didBecomeShared();
  voicee_vieu = ui::make<ui::ImageView>();
  voicee_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  bg_vieu->addSubview(voicee_vieu);
  time_wrte = VLLable::font(13, ui::FontWeight::Medium, ui::Color::white(), "");
  bg_vieu->addSubview(time_wrte);
}

void VLVoiceCell::setMessage(const std::shared_ptr<KSMessage>& m) {
  VLBaseCell::setMessage(m);
  auto voice = m ? std::dynamic_pointer_cast<KSVoiceMessage>(m->content) : nullptr;
  char text[32];
  // A duration of 7 reads 7 followed by a double quote. The longest 64-bit number takes 20
  // characters, so 32 bytes are enough.
  std::snprintf(text, sizeof text, "%lld \"", static_cast<long long>(voice ? voice->duration : 0));
  time_wrte->setText(text);
  // Asked on every call because a reused cell may still be animating for its previous message;
  // notPlay stops that timer.
  if (voice && vl_is_playing(m->content)) {
    isPlaying();
  } else {
    notPlay();
  }
  setNeedsLayout();
  layoutIfNeeded();
}

void VLVoiceCell::showFrame() {
  const std::string name =
      std::string(isSend ? "send_" : "receive_") + std::to_string(frame_ % 3 + 1);
  voicee_vieu->setImage(ui::Image::named(name));
}

void VLVoiceCell::isPlaying() {
  // An earlier timer must stop first, or two would advance frame_ and the animation would run too
  // fast. The first image is shown at once and does not wait for a tick.
  if (frame_timer_) frame_timer_->invalidate();
  frame_ = 0;
  showFrame();
  std::weak_ptr<VLVoiceCell> weak = std::static_pointer_cast<VLVoiceCell>(self());
  frame_timer_ = base::RepeatingTimer::schedule(base::seconds(kFrameSeconds), self(), [weak] {
    if (auto cell = weak.lock()) {
      ++cell->frame_;
      cell->showFrame();
    }
  });
}

void VLVoiceCell::notPlay() {
  if (frame_timer_) frame_timer_->invalidate();
  frame_timer_.reset();
  voicee_vieu->setImage(ui::Image::named(isSend ? "sender_voice" : "receiver_voice"));
}

void VLVoiceCell::layoutSubviews() {
  VLBaseCell::layoutSubviews();
  // The width comes from the content and the height is fixed. Without a message the bubble is 60
  // plus 16, so 76 wide at scale 1.
  const double bw = (message ? vl_width(message->content) : VLScaled(60)) + VLScaled(16);
  const double bh = VLScaled(36);
  bg_vieu->setFrame({bubbleX(bw), avatarCenterY() - bh, bw, bh});
  const double icon = VLScaled(20);
  const double ix = isSend ? bw - VLScaled(30) : VLScaled(10);
  const double iy = bh / 2 - VLScaled(10);
  voicee_vieu->setFrame({ix, iy, icon, icon});
  if (isSend) {
    // The label is 100 wide and may reach past the bubble, so its alignment keeps the digits 10
    // points from the icon. At scale 1 a sent bubble of 76 has its icon at 46 and the label from
    // -64 to 36, aligned right.
    time_wrte->setFrame({ix - VLScaled(110), iy, VLScaled(100), VLScaled(20)});
    time_wrte->setTextAlignment(ui::TextAlignment::Right);
  } else {
    time_wrte->setFrame({ix + VLScaled(30), iy, VLScaled(100), VLScaled(20)});
    time_wrte->setTextAlignment(ui::TextAlignment::Left);
  }
  layoutForState();
}

// None cell.

// Gift cell.

void VLGiftMessageCell::didBecomeShared() {
  VLBaseCell::didBecomeShared();
  iv = ui::make<ui::ImageView>();
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  bg_vieu->addSubview(iv);
  name_wrte = VLLable::font(13, ui::FontWeight::Medium, ui::Color::white(), "");
  // The name gets one fixed width beside the icon, so a long one shrinks to fit.
  name_wrte->setAdjustsFontSizeToFitWidth(true);
  bg_vieu->addSubview(name_wrte);
  number_wrte = VLLable::font(12, ui::FontWeight::Semibold, VLColorRGB(0xF5C554), "");
  bg_vieu->addSubview(number_wrte);
}

void VLGiftMessageCell::setMessage(const std::shared_ptr<KSMessage>& m) {
  VLBaseCell::setMessage(m);
  auto gift = m ? std::dynamic_pointer_cast<VLGiftMessage>(m->content) : nullptr;
  const std::string icon = gift ? gift->iconName() : std::string();
  iv->setImage(icon.empty() ? nullptr : ui::Image::named(icon));
  // The name as the sender's catalogue had it, not looked up again.
  name_wrte->setText(gift ? gift->name : std::string());
  std::string count;
  // Content that is not a gift leaves the count empty and does not show "x0".
  if (gift) {
    count = "x";
    count += std::to_string(gift->number);
  }
  number_wrte->setText(count);
  setNeedsLayout();
  layoutIfNeeded();
}

void VLGiftMessageCell::layoutSubviews() {
  VLBaseCell::layoutSubviews();
  const ui::Size s = message ? vl_size(message->content) : ui::Size{};
  const double bw = s.width + VLScaled(16), bh = s.height + VLScaled(16);
  bg_vieu->setFrame({bubbleX(bw), avatarCenterY() - bh, bw, bh});
  const double side = s.height, pad = VLScaled(8);
  iv->setFrame({pad, pad, side, side});
  // The icon is a square as high as the content and the text takes the remaining width. At scale
  // 1, content of 140 by 44 puts the text at 60 with a width of 88, which leaves the 8 point
  // margin in a bubble of 156. Without a message the width would be negative, hence the lower
  // limit of zero.
  const double tx = pad + side + VLScaled(8), tw = std::max(0.0, s.width - side - VLScaled(8));
  name_wrte->setFrame({tx, pad + VLScaled(6), tw, VLScaled(18)});
  number_wrte->setFrame({tx, pad + VLScaled(26), tw, VLScaled(16)});
  layoutForState();
}

void VLNoneCell::didBecomeShared() {
  VLBaseCell::didBecomeShared();
  // Hiding these once is enough, since the base class does not show them again in setMessage or
  // layout.
  bg_vieu->setHidden(true);
  covr_vieu->setHidden(true);
}

void VLNoneCell::setMessage(const std::shared_ptr<KSMessage>& m) {
  VLBaseCell::setMessage(m);
  // The base sets the spinner and the failed mark from the status on every call, so they have to
  // be hidden again after it.
  failed_vieu->setHidden(true);
  ind->stopAnimating();
  ind->setHidden(true);
}
