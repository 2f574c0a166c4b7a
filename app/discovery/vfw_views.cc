// Activity list rows, deletions and the two-list switcher.
#include "app/discovery/vfw_views.h"

#include <algorithm>

#include "app/foundation/date_format.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/image_view.h"
#include "platform/ui/animation.h"

namespace {

constexpr uint32_t kSwitcherPurple = 0x6356F9;

}  // namespace

bool VLCheckNetworkForAction() {
  if (VLManager::shared().network()) return true;
  if (auto window = VLFirstWindow()) vl_showText(*window, kVLNetworkUnavailable);
  return false;
}

void VLDeleteRecord(const std::string& uid, const std::string& type) {
  base::ParamMap param{{"uid", uid}};
  if (!type.empty()) param.set("type", type);
  // The row is gone whatever the answer; a kept entry comes back with the next refresh.
  VLRequest::shared().postB(VLURL::delRecord(), param, nullptr, nullptr, nullptr);
}

// ---- rows ----

void VLVFWCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setBackgroundColor(ui::Color::rgb(kPageBackground));
  contentView()->setBackgroundColor(ui::Color::rgb(kPageBackground));
  setSelectionStyle(ui::CellSelectionStyle::None);
  auto& content = *contentView();
  avatar = ui::make<ui::ImageView>();
  avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
  content.addSubview(avatar);
  covr_vieu = ui::make<VLMaskView>(ui::Rect{0, 0, S(40), S(40)}, S(20), ui::Color::rgb(kPageBackground));
  content.addSubview(covr_vieu);
  cicle = ui::make<ui::View>(ui::Rect{0, 0, S(8), S(8)});
  cicle->setBackgroundColor(ui::Color::rgb(0xFD74AE));
  cicle->layer().setCornerRadius(S(4));
  content.addSubview(cicle);
  name_wrte = VLLable::font(15, ui::FontWeight::Semibold, ui::Color::white(), "");
  content.addSubview(name_wrte);
  sexes_vieu = ui::make<VLSexView>();
  content.addSubview(sexes_vieu);
  ver_iv = ui::make<ui::ImageView>();
  ver_iv->setImage(ui::Image::named("ver_s"));
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  content.addSubview(ver_iv);
  date_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0xEBEBF5), "");
  date_wrte->setTextAlignment(ui::TextAlignment::Right);
  content.addSubview(date_wrte);
}

template <class Record>
void VLVFWCell::fill(const Record& m) {
  date_wrte->setText(VLDateFormat::common(m.time));
  name_wrte->setText(m.userName);
  name_wrte->setTextColor(ui::Color::rgb(m.isPremium ? 0xFFC236 : 0xFFFFFF));
  ver_iv->setHidden(m.authStatus != 3);
  sexes_vieu->config(m.gendr, m.age);
  cicle->setHidden(!m.notVisit);
  VLImageView::link(avatar, m.avatarImgThumb, m.gendr == 1 ? "male_av" : "female_av", nullptr);
}

void VLVFWCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double H = contentView()->bounds().height();
  avatar->setFrame({S(18), H / 2 - S(20), S(40), S(40)});
  covr_vieu->setFrame(avatar->frame());
  cicle->setFrame({covr_vieu->frame().maxX() - S(8), 0, S(8), S(8)});
  name_wrte->sizeToFit();
  name_wrte->setFrame(
      {S(62), avatar->frame().center().y - S(18), name_wrte->frame().width() + S(5), S(18)});
  const ui::Rect badge = sexes_vieu->frame();
  sexes_vieu->setFrame({name_wrte->frame().maxX(), name_wrte->frame().center().y - badge.height() / 2,
                        badge.width(), badge.height()});
  ver_iv->setFrame({sexes_vieu->frame().maxX() + S(2), sexes_vieu->frame().minY(),
                    sexes_vieu->frame().height(), sexes_vieu->frame().height()});
  date_wrte->setFrame({S(275), H / 2 - S(7), S(90), S(14)});
}

void VLViewFavourCell::didBecomeShared() {
  VLVFWCell::didBecomeShared();
  addrs_vieu = ui::make<ui::ImageView>();
  addrs_vieu->setImage(ui::Image::named("addr"));
  addrs_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  contentView()->addSubview(addrs_vieu);
  addr_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0x8E8EC6), "");
  contentView()->addSubview(addr_wrte);
  count_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0xEBEBF5), "");
  count_wrte->setTextAlignment(ui::TextAlignment::Right);
  contentView()->addSubview(count_wrte);
}

void VLViewFavourCell::setModel(std::shared_ptr<VLVFModel> m) {
  model = std::move(m);
  if (!model) return;
  addr_wrte->setText(model->vl_addr());
  fill(*model);
  count_wrte->setText(VLLocalized("Visited times:") + " " + std::to_string(model->visitNumber));
  count_wrte->setHidden(model->visitNumber == 0);
  setNeedsLayout();
}

void VLViewFavourCell::layoutSubviews() {
  VLVFWCell::layoutSubviews();
  const ui::Rect c = contentView()->bounds();
  const double H = c.height();
  addrs_vieu->setFrame({S(60), H / 2 + 1, S(12), S(12)});
  addr_wrte->setFrame({S(75), H / 2, S(205), S(14)});
  const ui::Rect date = date_wrte->frame();
  count_wrte->sizeToFit();
  const double w = std::max(count_wrte->frame().width() + 1, S(10)) + S(4);
  count_wrte->setFrame({c.width() - w - S(10), H / 2, w, date.height()});
  // The date stands above the visit count, or in the middle without one.
  const double y = count_wrte->isHidden() ? H / 2 - date.height() / 2 : H / 2 - date.height();
  date_wrte->setFrame({date.minX(), y, date.width(), date.height()});
}

void VLWinkCell::didBecomeShared() {
  VLVFWCell::didBecomeShared();
  value_wrte = VLLable::font(11, ui::FontWeight::Medium, ui::Color::rgb(0xEBEBF5, 0.6), "");
  contentView()->addSubview(value_wrte);
}

void VLWinkCell::setModel(std::shared_ptr<VLWinksModel> m) {
  model = std::move(m);
  if (!model) return;
  fill(*model);
  value_wrte->setText(model->wink);
  setNeedsLayout();
}

void VLWinkCell::layoutSubviews() {
  VLVFWCell::layoutSubviews();
  value_wrte->setFrame({S(62), contentView()->bounds().height() / 2, S(218), S(18)});
}

// ---- switcher ----

VLFWView::VLFWView(std::string pre, std::string last, const ui::Rect& frame)
    : ui::View(frame), pre_(std::move(pre)), last_(std::move(last)) {}

void VLFWView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double W = bounds().width(), H = bounds().height();
  std::weak_ptr<VLFWView> weak = std::static_pointer_cast<VLFWView>(shared_from_this());
  auto make = [&](const std::string& title, double x) {
    auto b = VLButton::font(15, ui::FontWeight::Semibold, title, ui::Color::white());
    b->setFrame({x, 0, W / 2, H});
    b->addAction(
        [weak](ui::Control& sender) {
          if (auto self = weak.lock()) self->clickItem(static_cast<ui::Button&>(sender));
        },
        ui::kTouchUpInside);
    addSubview(b);
    return b;
  };
  pre_butn = make(pre_, 0);
  last_butn = make(last_, W / 2);
  clickItem(*pre_butn);
}

void VLFWView::clickItem(ui::Button& tapped) {
  ui::Button* chosen = &tapped;
  ui::animateSpring(0.5, 0, 0.75, 0.5, ui::AnimationOptions::None, [this, chosen] {
    for (auto* b : {pre_butn.get(), last_butn.get()}) {
      b->setTitleColor(ui::Color::rgb(b == chosen ? 0xFFFFFF : kSwitcherPurple), ui::kStateNormal);
    }
  });
  for (auto* b : {pre_butn.get(), last_butn.get()}) {
    b->titleLabel()->setFont(ui::Font::system(S(b == chosen ? 15 : 13), ui::FontWeight::Medium));
  }
  if (auto delegate = weak_delegate.lock()) delegate->fw_selectItem(tapped);
}
