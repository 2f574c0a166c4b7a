// Likes and matches rows and lists.
#include "app/discovery/match_result_views.h"

#include <algorithm>

#include "app/foundation/date_format.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/ui/image_view.h"
#include "app/ui/toast.h"

namespace {

// Builds and lays out one member row, and sends what the lists ask of the server. A tap on the
// heart goes from the cell through its weak link to the list, which posts the like, marks the
// shared model and reloads the row when the server accepts it, then tells the screen if the like
// is mutual. A swipe deletion arrives at sendDelete, where isMatch picks the request. The layout
// reads whether the heart is hidden, so the list sets that on a cell as it hands it out.
constexpr uint32_t kResultRowBackground = 0x161936;

}  // namespace

// ---- row ----

void VLMatchResultCell::didBecomeShared() {
  // The subviews are built here and not in a constructor because shared_from_this below needs a
  // shared_ptr that already owns the cell.
  ui::TableViewCell::didBecomeShared();
  setBackgroundColor(ui::Color::rgb(kResultRowBackground));
  contentView()->setBackgroundColor(ui::Color::rgb(kResultRowBackground));
  setSelectionStyle(ui::CellSelectionStyle::None);
  auto& content = *contentView();
  avatar = ui::make<ui::ImageView>();
  avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
  content.addSubview(avatar);
  covr_vieu =
      ui::make<VLMaskView>(ui::Rect{0, 0, S(40), S(40)}, S(20), ui::Color::rgb(kResultRowBackground));
  content.addSubview(covr_vieu);
  cicle = ui::make<ui::View>(ui::Rect{0, 0, S(8), S(8)});
  cicle->setBackgroundColor(ui::Color::rgb(0xFD74AE));
  cicle->layer().setCornerRadius(S(4));
  content.addSubview(cicle);
  name_wrte = VLLable::font(13, ui::FontWeight::Semibold, ui::Color::white(), "");
  content.addSubview(name_wrte);
  sexes_vieu = ui::make<VLSexView>();
  content.addSubview(sexes_vieu);
  addrs_vieu = ui::make<ui::ImageView>();
  addrs_vieu->setImage(ui::Image::named("addr"));
  addrs_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  content.addSubview(addrs_vieu);
  addr_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0x8E8EC6), "");
  content.addSubview(addr_wrte);
  time_wrte = VLLable::font(10, ui::FontWeight::Semibold, ui::Color::rgb(0xEBEBF5), "");
  time_wrte->setTextAlignment(ui::TextAlignment::Right);
  content.addSubview(time_wrte);
  ver_iv = ui::make<ui::ImageView>();
  ver_iv->setImage(ui::Image::named("ver_s"));
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  content.addSubview(ver_iv);
  like_btn = ui::make<VLButton>();
  like_btn->normal("heart_n", "heart_s");
  // The cell owns the button and the button keeps the action, so a strong capture would form a
  // cycle and the cell would never be freed.
  std::weak_ptr<VLMatchResultCell> weak =
      std::static_pointer_cast<VLMatchResultCell>(shared_from_this());
  like_btn->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->clickLike();
      },
      ui::kTouchUpInside);
  content.addSubview(like_btn);
}

void VLMatchResultCell::setModel(std::shared_ptr<VLLikeModel> m) {
  model = std::move(m);
  // A null model leaves the old texts and images in place, but clickLike then does nothing.
  if (!model) return;
  addr_wrte->setText(model->vl_addr());
  sexes_vieu->config(model->gender, model->age);
  name_wrte->setText(model->userName);
  name_wrte->setTextColor(ui::Color::rgb(model->isPremium ? 0xFFC236 : 0xFFFFFF));
  time_wrte->setText(VLDateFormat::common(model->time));
  ver_iv->setHidden(model->authStatus != 3);
  cicle->setHidden(!model->notVisit);
  VLImageView::link(avatar, model->avatarImgThumb, "place", nullptr);
  // The selected state is also the guard clickLike checks, so it has to follow isLike each time a
  // model is set.
  like_btn->setSelected(model->isLike);
  // The name's width moves the badges after it, so new content needs a new layout pass.
  setNeedsLayout();
}

void VLMatchResultCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double C = contentView()->bounds().height() / 2;
  avatar->setFrame({S(12), C - S(20), S(40), S(40)});
  covr_vieu->setFrame(avatar->frame());
  cicle->setFrame({S(44), 0, S(8), S(8)});
  // The texts end before the heart where it shows, else before the time.
  like_btn->setFrame({S(230), C - S(16), S(32), S(32)});
  // In S units the texts end at 230 - 4 = 226 with the heart and at 280 - 4 = 276 without it.
  const double text_end = (like_btn->isHidden() ? S(280) : like_btn->frame().minX()) - S(4);
  // Only the size of this frame is used; its origin is replaced below, once the name's width is
  // known.
  const ui::Rect badge = sexes_vieu->frame();
  // Measures the full text again, since the frame may still hold a width cut by an earlier pass.
  name_wrte->sizeToFit();
  // The 21 is the gap of 5 and the 16 wide ver_iv that follow the sex badge. With the heart, the
  // name and the badge share 226 - 60 - 21 = 145, so a name that is cut puts the right edge of
  // ver_iv exactly at text_end. The outer max keeps the width from going negative when the badge
  // leaves no room.
  const double name_room = text_end - S(60) - badge.width() - S(21);
  name_wrte->setFrame({S(60), C - S(18),
                       std::max(0.0, std::min(name_wrte->frame().width() + S(5), name_room)),
                       S(18)});
  sexes_vieu->setFrame({name_wrte->frame().maxX(),
                        name_wrte->frame().center().y - badge.height() / 2, badge.width(),
                        badge.height()});
  addrs_vieu->setFrame({S(60), C + S(3), S(12), S(12)});
  addr_wrte->setFrame({S(72), C + S(2), text_end - S(72), S(14)});
  time_wrte->setFrame({S(280), C - S(7), S(80), S(14)});
  ver_iv->setFrame(
      {sexes_vieu->frame().maxX() + S(5), name_wrte->frame().center().y - S(8), S(16), S(16)});
}

void VLMatchResultCell::clickLike() {
  // A selected heart stops before the network check, so tapping it again shows no message and
  // sends nothing.
  if (like_btn->isSelected() || !model) return;
  if (!VLCheckNetworkForAction()) return;
  if (auto list = weakDel.lock()) list->matchUser(model);
}

// ---- list ----

void VLMatchResultView::didBecomeShared() {
  VLVFWView::didBecomeShared();
  setBackgroundColor(ui::Color::rgb(kResultRowBackground));
}

std::shared_ptr<ui::TableViewCell> VLMatchResultView::cellForRow(ui::TableView& t,
                                                                 const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLMatchResultCell>(VLVFWView::cellForRow(t, path));
  // Set for every cell handed out, because layoutSubviews takes the room for the texts from this
  // flag.
  cell->like_btn->setHidden(!showHeart);
  // The cast goes down to the list first, since VLMatchResultCellProtocol is a separate base that
  // the pointer from shared_from_this can't reach directly. The link is weak so that a cell
  // doesn't keep its list alive.
  cell->weakDel = std::static_pointer_cast<VLMatchResultCellProtocol>(
      std::static_pointer_cast<VLMatchResultView>(shared_from_this()));
  return cell;
}

void VLMatchResultView::sendDelete(const VLLikeModel& record) {
  if (isMatch) {
    isMatchDelete(record);
  } else {
    isLikeDelete(record);
  }
}

void VLMatchResultView::isMatchDelete(const VLLikeModel& record) {
  // All three callbacks are null, so nothing in this method depends on the outcome.
  VLRequest::shared().delB(VLURL::delMatch(), base::ParamMap{{"matchUserId", record.userId}},
                           nullptr, nullptr, nullptr);
}

void VLMatchResultView::isLikeDelete(const VLLikeModel& record) {
  // The list's type tells the server which record to drop: "likedMe" for a like received, "like"
  // for one given.
  VLDeleteRecord(record.userId, type);
}

void VLMatchResultView::matchUser(const std::shared_ptr<VLLikeModel>& model) {
  // The heart stays unselected until the server answers, so a second tap still gets through
  // clickLike; the id in liking_ is what stops it from posting twice.
  if (!model || model->isLike || isLiking(model->userId)) return;
  liking_.insert(model->userId);
  std::weak_ptr<VLMatchResultView> weak =
      std::static_pointer_cast<VLMatchResultView>(shared_from_this());
  const std::string id = model->userId;
  VLRequest::shared().postB(
      VLURL::likeUser(), base::ParamMap{{"concernUserId", id}},
      [weak, model](const base::Json& result) {
        auto self = weak.lock();
        if (!self) return;
        // Set before the reload, which draws the heart from isLike. The model is the same object
        // the list holds, so no copy needs updating.
        model->isLike = true;
        self->reloadEntry(model.get());
        // Only a boolean true under "pair" counts as mutual. An empty object, a 1 or an answer
        // that isn't an object still selects the heart but brings no popup.
        auto pair = result.is_object() ? result.find("pair") : result.end();
        const bool mutual =
            result.is_object() && pair != result.end() && pair->is_boolean() && pair->get<bool>();
        if (!mutual) return;
        auto screen =
            std::dynamic_pointer_cast<VLMatchResultViewProtocol>(self->weak_delegate.lock());
        if (screen) screen->mrv_matchUser(model);
      },
      [weak](const base::Error& error) {
        // The row stays as it was: the heart is not chosen and a later tap tries again.
        if (weak.lock()) {
          if (auto window = VLFirstWindow()) vl_showText(*window, error.domain);
        }
      },
      [weak, id] {
        // Frees the id after a refusal too; otherwise this member couldn't be liked again from
        // this list.
        if (auto self = weak.lock()) self->liking_.erase(id);
      });
}

void VLMatchResultView::reloadEntry(const VLLikeModel* model) {
  // Searches by pointer, because rows may have moved or gone while the request ran. If a refresh
  // has replaced the entry, nothing matches and no row is reloaded.
  for (size_t i = 0; i < data_sources.size(); ++i) {
    if (data_sources[i].get() != model) continue;
    reloadRows({ui::IndexPath::forRow(static_cast<int64_t>(i), 0)}, ui::RowAnimation::None);
    return;
  }
}
