// The message tab's row.
#include "app/chat/chat_cell.h"

#include <algorithm>

#include "app/chat/chat_route.h"
#include "app/foundation/date_format.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vip_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/image_view.h"
#include "messaging/model/conversation.h"
#include "messaging/model/image_message.h"
#include "messaging/model/message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/run_loop.h"
#include "platform/ui/image.h"

namespace {

constexpr uint32_t kRowBackground = 0x161934;

}  // namespace

void VLChatCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setBackgroundColor(ui::Color::rgb(kRowBackground));
  contentView()->setBackgroundColor(ui::Color::rgb(kRowBackground));
  setSelectionStyle(ui::CellSelectionStyle::None);
  auto& content = *contentView();
  mainpic_vieu = ui::make<ui::ImageView>();
  mainpic_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  content.addSubview(mainpic_vieu);
  covr_vieu =
      ui::make<VLMaskView>(ui::Rect{0, 0, S(40), S(40)}, S(20), ui::Color::rgb(kRowBackground));
  content.addSubview(covr_vieu);
  name_wrte = VLLable::font(13, ui::FontWeight::Semibold, ui::Color::white(), "");
  content.addSubview(name_wrte);
  sexes_vieu = ui::make<VLSexView>();
  content.addSubview(sexes_vieu);
  value_wrte = VLLable::font(13, ui::FontWeight::Medium, ui::Color::rgb(0xEBEBF5), "");
  content.addSubview(value_wrte);
  time_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0xEBEBF5), "");
  time_wrte->setTextAlignment(ui::TextAlignment::Right);
  time_wrte->setAdjustsFontSizeToFitWidth(true);
  content.addSubview(time_wrte);
  unread_wrte = ui::make<VLGradientLabel>();
  unread_wrte->setFont(ui::Font::system(S(10), ui::FontWeight::Medium));
  unread_wrte->setTextColor(ui::Color::white());
  unread_wrte->setTextAlignment(ui::TextAlignment::Center);
  unread_wrte->layer().setCornerRadius(S(7));
  unread_wrte->layer().setMasksToBounds(true);
  v_from(unread_wrte->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  unread_wrte->setHidden(true);
  content.addSubview(unread_wrte);
  failed_vieu = ui::make<ui::ImageView>();
  failed_vieu->setImage(ui::Image::named("msg_fail"));
  failed_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  failed_vieu->setHidden(true);
  content.addSubview(failed_vieu);
}

std::string VLChatCell::digest(const KSMessageContent* content) {
  // A member's own words are shown as written, never looked up in the localisation table.
  if (auto* words = dynamic_cast<const KSTextMessage*>(content)) return words->content.value_or("");
  if (dynamic_cast<const KSVoiceMessage*>(content)) return VLLocalized("[voice]");
  if (dynamic_cast<const KSImageMessage*>(content)) return VLLocalized("[image]");
  // The app's own contents (a gift) say what they are in their conversation digest.
  if (content) {
    if (auto line = content->conversationDigest(); line && !line->empty()) return *line;
  }
  return VLLocalized("[unknown]");
}

void VLChatCell::setConv(std::shared_ptr<KSConversation> c) {
  conv = std::move(c);
  if (!conv) return;
  auto seen = vl_message(*conv);
  const KSMessageContent* content = seen ? seen->content.get() : conv->lastestMessage.get();
  value_wrte->setText(digest(content));
  // One's own last message that did not go out looks as it does in the chat, not as sent.
  const bool own =
      (seen ? seen->messageDirection : conv->lastestMessageDirection) == KSMessage::kDirectionSend;
  failed_vieu->setHidden(!own || (seen ? seen->sentStatus : conv->sentStatus) != kSendFailed);
  const int64_t sent = seen ? seen->sentTime : conv->sentTime;
  time_wrte->setText(VLDateFormat::chat_conv(static_cast<double>(sent / 1000)).value_or(""));
  // A stored count below 0 (the store's "unknown") shows no badge.
  unread_wrte->setText(std::to_string(conv->unreadMessageCount));
  unread_wrte->setHidden(conv->unreadMessageCount <= 0);
  getVipInfo(conv->targetId);
  setNeedsLayout();
}

void VLChatCell::getVipInfo(const std::string& id) {
  if (id.rfind(kSupportPrefix, 0) == 0) {
    isCSR();
    return;
  }
  std::weak_ptr<VLChatCell> weak = std::static_pointer_cast<VLChatCell>(shared_from_this());
  VLVipModel::pullVip(
      id, [weak, id](const std::optional<base::Error>& error, std::shared_ptr<VLVipModel> summary) {
        auto self = weak.lock();
        // A reused row shows another member by now.
        if (!self || !self->conv || self->conv->targetId != id || error || !summary) return;
        self->configVip(*summary);
      });
}

void VLChatCell::isCSR() {
  name_wrte->setText("support");
  sexes_vieu->config(2, 28);
  mainpic_vieu->setImage(ui::Image::named("logo"));
  setNeedsLayout();
}

void VLChatCell::configVip(const VLVipModel& summary) {
  if (summary.isDelete || summary.isBloked) {
    // Removed after the table has finished asking for this row.
    std::weak_ptr<VLChatCellProtocol> delegate = weak_delegate;
    auto gone = conv;
    base::RunLoop::main().post([delegate, gone] {
      if (auto d = delegate.lock(); d && gone) d->cell_delOrBlackModel(gone);
    });
    return;
  }
  name_wrte->setText(summary.userName);
  sexes_vieu->config(summary.gendr, summary.age);
  VLImageView::link(mainpic_vieu, summary.avatarImgThumb,
                    summary.gendr == 1 ? "male_av" : "female_av", nullptr);
  setNeedsLayout();
}

void VLChatCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect c = contentView()->bounds();
  const double mid = c.height() / 2;
  mainpic_vieu->setFrame({S(18), mid - S(20), S(40), S(40)});
  covr_vieu->setFrame(mainpic_vieu->frame());
  name_wrte->sizeToFit();
  name_wrte->setFrame({S(62), mid - S(18), name_wrte->frame().width() + S(5), S(18)});
  const ui::Rect badge = sexes_vieu->frame();
  sexes_vieu->setFrame({name_wrte->frame().maxX(),
                        name_wrte->frame().center().y - badge.height() / 2, badge.width(),
                        badge.height()});
  if (failed_vieu->isHidden()) {
    value_wrte->setFrame({S(62), mid, S(210), S(18)});
  } else {
    failed_vieu->setFrame({S(62), mid + S(2), S(14), S(14)});
    value_wrte->setFrame({S(80), mid, S(192), S(18)});
  }
  time_wrte->setFrame({S(275), mid - S(14), S(85), S(14)});
  unread_wrte->sizeToFit();
  const double w = std::max(S(10), unread_wrte->frame().width()) + S(4);
  unread_wrte->setFrame({c.width() - S(25) - w, mid, w, S(14)});
}
