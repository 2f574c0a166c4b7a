// The browse tab's header, layout, badge, tiles and grids.
#include "app/discovery/home_views.h"

#include <algorithm>

#include "app/discovery/notifications.h"
#include "app/foundation/date_format.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/ui/image_view.h"
#include "app/ui/toast.h"
#include "platform/ui/animation.h"

namespace {

// Shared by the underline and by the titles of the buttons that are not chosen; the chosen title
// turns white in clickItem.
constexpr uint32_t kHeaderPurple = 0x6356F9;

}  // namespace

// ---- header ----

void VLHomeItem::didBecomeShared() {
  // The setup runs here because shared_from_this needs an object that a shared_ptr already owns,
  // which is not yet so in a constructor.
  ui::View::didBecomeShared();
  struct Choice {
    // Points at the member that receives the finished button, so one loop can fill all three
    // fields.
    std::shared_ptr<VLButton>* button;
    const char* title;
    double size;
    // Handed to the delegate by clickItem as the selected index. The tags follow the left-to-right
    // order used there: Active 0, Nearby 1, View history 2.
    int64_t tag;
  };
  const Choice choices[] = {{&nearby_butn, "Nearby", 22, 1},
                            {&active_butn, "Active", 22, 0},
                            {&history_butn, "View history", 14, 2}};
  // The header owns the buttons and the buttons own their actions, so a strong pointer in the
  // action would form a cycle and keep the header alive for good.
  std::weak_ptr<VLHomeItem> weak = std::static_pointer_cast<VLHomeItem>(shared_from_this());
  for (const Choice& c : choices) {
    std::shared_ptr<VLButton> b = VLButton::font<VLHomeItemButton>(c.size, ui::FontWeight::Semibold,
                                                                   c.title, ui::Color::white());
    b->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    b->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Left);
    b->setTag(c.tag);
    b->addAction(
        [weak](ui::Control& sender) {
          if (auto self = weak.lock()) self->clickItem(static_cast<ui::Button&>(sender));
        },
        ui::kTouchUpInside);
    addSubview(b);
    *c.button = b;
  }
  line = ui::make<ui::View>(ui::Rect{0, 0, S(30), S(3)});
  line->setBackgroundColor(ui::Color::rgb(kHeaderPurple));
  line->layer().setCornerRadius(S(1.5));
  addSubview(line);
}

// Reports the choice to the delegate, then restyles and lays out the whole row. The title widths
// depend on the font, so the fonts are set before anything is measured.
void VLHomeItem::clickItem(ui::Button& chosen) {
  if (auto delegate = weak_delegate.lock()) delegate->selectItem(chosen.tag());
  for (auto* b : {active_butn.get(), nearby_butn.get(), history_butn.get()}) {
    b->titleLabel()->setFont(ui::Font::system(S(b == &chosen ? 22 : 14), ui::FontWeight::Semibold));
  }
  // Packs the buttons from left to right, each starting 30 past the end of the one before. A first
  // title fitted to 60 wide gets a frame of 61, so the second button starts at 20 + 61 + 30 = 111.
  double x = 20;
  for (auto* b : {active_butn.get(), nearby_butn.get(), history_butn.get()}) {
    b->sizeToFit();
    b->setFrame({x, 0, b->frame().width() + 1, bounds().height()});
    x = b->frame().maxX() + 30;
  }
  ui::Button* target = &chosen;
  // The frames are already final here, so the underline slides to the chosen button's new centre
  // while the colours change.
  ui::animateSpring(0.3, 0, 0.75, 0.5, ui::AnimationOptions::None, [this, target] {
    for (auto* b : {active_butn.get(), nearby_butn.get(), history_butn.get()}) {
      b->setTitleColor(ui::Color::rgb(b == target ? 0xFFFFFF : kHeaderPurple), ui::kStateNormal);
    }
    line->setCenter({target->center().x, bounds().height() - 4});
  });
}

// Widens each button's touch area to the right by kSlack and returns the button itself, so a tap
// just past the title still counts. Where widened areas overlap, the earlier button in this list
// wins. A hidden header falls through to the default test.
std::shared_ptr<ui::View> VLHomeItem::hitTest(ui::Point p) {
  for (auto& b : {nearby_butn, active_butn, history_butn}) {
    ui::Rect r = b->frame();
    r.size.width += VLHomeItemButton::kSlack;
    if (!isHidden() && r.contains(p)) return b;
  }
  return ui::View::hitTest(p);
}

// ---- layout ----

void VLHomeLayout::prepareLayout() {
  auto grid = collectionView();
  attrs.clear();
  if (!grid) return;
  // The 25 is half of the fixed space across a row: margins of 20 on both sides and a gap of 10. A
  // grid 375 wide gives tiles of 162.5, with the right column at 192.5 and ending at 355.
  cellWidth = grid->bounds().width() / 2 - 25;
  // VLGridCell keeps the same S(55) strip below the picture for its text, which makes the picture
  // of a normal tile square. Change both together.
  cellHeight = cellWidth + S(55);
  longHeight = cellHeight + cellHeight / 10;
  const int64_t count = grid->numberOfSections() > 0 ? grid->numberOfItems(0) : 0;
  // The first five left tiles are a tenth taller, which staggers the columns. With a cellHeight of
  // 200, item 10 (row 5, left) starts at 5 * 230 = 1150 and item 11 beside it at 5 * 210 = 1050;
  // that offset of half a tile then stays constant.
  for (int64_t i = 0; i < count; ++i) {
    const int64_t r = i / 2;
    ui::LayoutAttributes a;
    a.indexPath = ui::IndexPath{0, i};
    if (i % 2 == 1) {
      a.frame = {cellWidth + 30, r * (cellHeight + 10), cellWidth, cellHeight};
    } else if (r < 5) {
      a.frame = {20, r * (longHeight + 10), cellWidth, longHeight};
    } else {
      a.frame = {20, 5 * (longHeight + 10) + (r - 5) * (cellHeight + 10), cellWidth, cellHeight};
    }
    attrs.push_back(a);
  }
}

// Ignores the rectangle and returns the attributes of every item, so the cost of a call grows with
// the item count.
std::vector<ui::LayoutAttributes> VLHomeLayout::layoutAttributesForElementsInRect(const ui::Rect&) {
  return attrs;
}

std::optional<ui::LayoutAttributes> VLHomeLayout::layoutAttributesForItem(
    const ui::IndexPath& path) {
  if (path.section != 0 || path.item() < 0 || static_cast<size_t>(path.item()) >= attrs.size())
    return std::nullopt;
  return attrs[static_cast<size_t>(path.item())];
}

ui::Size VLHomeLayout::collectionViewContentSize() {
  const double width = VLScreenWidth();
  if (attrs.empty()) return {width, 0};
  // A lone item is always the tall one in the left column.
  if (attrs.size() == 1) return {width, longHeight};
  // The last two items sit in different columns, so the lower of their bottoms is the end of the
  // content. The last item alone is not enough: with two items and a cellHeight of 200, item 0
  // ends at 220 and item 1 at 200.
  const auto& a = attrs[attrs.size() - 1].frame;
  const auto& b = attrs[attrs.size() - 2].frame;
  return {width, std::max(a.maxY(), b.maxY())};
}

bool VLHomeLayout::shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) {
  // Must repeat the width formula of prepareLayout exactly. Scrolling or a change of height leaves
  // the width alone and so keeps the computed frames.
  return newBounds.width() / 2 - 25 != cellWidth;
}

// ---- photo-count badge ----

void VLPicNumView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(ui::Color::rgb(0x6255F8, 0.7));
  iv = ui::make<ui::ImageView>(ui::Rect{S(7), S(3), S(20), S(14)});
  iv->setImage(ui::Image::named("picN"));
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(iv);
  des = VLLable::font(10, ui::FontWeight::Regular, ui::Color::white(), "");
  addSubview(des);
  setHidden(true);
}

void VLPicNumView::layoutSubviews() {
  ui::View::layoutSubviews();
  const ui::Rect b = bounds();
  // Rounded on the top-left corner only.
  layer().setCornerRadius(b.height() / 2);
  layer().setMaskedCorners(ui::kCornerTopLeft);
  des->setFrame({S(28), 0, b.width() - S(18), b.height()});
}

void VLPicNumView::setNum(int64_t n) {
  num = n;
  // The count shows only from two pictures up; 0 and 1 hide the badge.
  setHidden(n < 2);
  des->setText(std::to_string(n));
}

// ---- tiles ----

void VLGridCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  auto& content = *contentView();
  content.setBackgroundColor(ui::Color::rgb(0x282866));
  // Subviews are added from back to front: the picture, the mask over it, then the badge and
  // texts, which must stay above the mask.
  mainpic_vieu = ui::make<ui::ImageView>();
  mainpic_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  content.addSubview(mainpic_vieu);
  covr_vieu = ui::make<VLMaskView>(content.bounds(), S(20), ui::Color::rgb(0x161936));
  content.addSubview(covr_vieu);
  numV = ui::make<VLPicNumView>();
  content.addSubview(numV);
  name_wrte = VLLable::font(14, ui::FontWeight::Semibold, ui::Color::white(), "");
  content.addSubview(name_wrte);
  sexes_vieu = ui::make<VLSexView>();
  content.addSubview(sexes_vieu);
  addrs_vieu = ui::make<ui::ImageView>();
  addrs_vieu->setImage(ui::Image::named("addr"));
  addrs_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  content.addSubview(addrs_vieu);
  addr_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0x8E8EC6), "");
  content.addSubview(addr_wrte);
}

void VLGridCell::loadPicture(const std::string& link) {
  VLImageView::link(mainpic_vieu, link, "place", nullptr);
}

// Runs any pending layout at once instead of leaving it for the next pass.
void VLGridCell::applyLayoutAttributes(const ui::LayoutAttributes&) { layoutIfNeeded(); }

void VLGridCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect c = contentView()->bounds();
  const double W = c.width(), H = c.height();
  mainpic_vieu->setFrame({0, 0, W, H - S(55)});
  covr_vieu->setFrame(c);
  // Sits flush in the picture's bottom right corner: its lower edge is at H - S(75) + S(20) = H -
  // S(55), where the picture ends.
  numV->setFrame({W - S(45), H - S(75), S(45), S(20)});
  addrs_vieu->setFrame({S(5), addrY() + S(1), S(12), S(12)});
  addr_wrte->setFrame({S(19), addrY(), W - S(24), S(14)});
  // VLGridCell does not create ver_iv; each subclass does so in its didBecomeShared, and a new
  // subclass must do the same before its first layout.
  ver_iv->setFrame({S(10), S(10), S(22), S(22)});
  // The name keeps its fitted width unless name and badge would pass the limit.
  name_wrte->sizeToFit();
  double width = name_wrte->frame().width() + 2;
  const double badge = sexes_vieu->frame().width();
  const double limit = nameLimit();
  // The name gives way, never the badge. Leaving out the scaling, a limit of 130, a badge of 30
  // and a name of 122 give 5 + 122 + 30 = 157, so the name shrinks to 95 and the badge ends
  // exactly at 130. The clamp to zero below covers a limit too small for both.
  if (S(5) + width + badge > limit) width = limit - S(5) - badge;
  name_wrte->setFrame({S(5), nameY(), std::max(0.0, width), S(18)});
  sexes_vieu->setCenter({name_wrte->frame().maxX() + badge / 2, nameY() + S(9)});
}

void VLHomeCell::didBecomeShared() {
  VLGridCell::didBecomeShared();
  favour_butn = ui::make<VLThrottleButton>();
  favour_butn->normal("h_favour_n", "h_favour_s");
  std::weak_ptr<VLHomeCell> weak = std::static_pointer_cast<VLHomeCell>(shared_from_this());
  favour_butn->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->clickFavour();
      },
      ui::kTouchUpInside);
  contentView()->addSubview(favour_butn);
  ver_iv = ui::make<ui::ImageView>();
  ver_iv->setImage(ui::Image::named("ver_s"));
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  contentView()->addSubview(ver_iv);
}

void VLHomeCell::setModel(std::shared_ptr<VLHomeModel> m) {
  model = std::move(m);
  // A null model leaves the earlier texts and picture in place, but clickFavour then does nothing.
  if (!model) return;
  fill(*model);
  favour_butn->setSelected(model->isCollection);
  // New texts change the fitted name width, so the tile is laid out again even though its size is
  // the same.
  setNeedsLayout();
  layoutIfNeeded();
}

void VLHomeCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();  // the content view first
  const ui::Rect c = contentView()->bounds();
  // Must be placed before VLGridCell::layoutSubviews runs, because nameLimit reads this button's
  // left edge to decide how wide the name may be.
  favour_butn->setFrame({c.width() - S(34), c.height() - S(50), S(30), S(30)});
  VLGridCell::layoutSubviews();
}

double VLHomeCell::nameLimit() const { return favour_butn->frame().minX(); }
double VLHomeCell::nameY() const { return contentView()->bounds().height() - S(45); }
double VLHomeCell::addrY() const { return contentView()->bounds().height() - S(26); }

// Asks for the opposite of the current state and announces it; for a user not yet a favourite it
// posts and announces true. The tile does not touch its own model or button. Without a network it
// returns before the announcement, so nothing changes.
void VLHomeCell::clickFavour() {
  if (!model) return;
  if (!VLManager::shared().network()) {
    if (auto window = VLFirstWindow()) vl_showText(*window, kVLNetworkUnavailable);
    return;
  }
  const base::ParamMap param{{"collectionUserId", model->userId}};
  if (!model->isCollection) {
    VLRequest::shared().postB(VLURL::favourUser(), param, nullptr, nullptr, nullptr);
  } else {
    VLRequest::shared().delB(VLURL::unfavourUser(), param, nullptr, nullptr, nullptr);
  }
  // The grids change the records and the buttons when they hear the announcement.
  base::NotificationCenter::shared().post(
      kVLFavourUser, nullptr,
      VLFavourInfo(VLValueModel::make(model->userId, !model->isCollection, 0)));
}

void VLHistoryCell::didBecomeShared() {
  VLGridCell::didBecomeShared();
  time_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0x8E8EC6), "");
  contentView()->addSubview(time_wrte);
  ver_iv = ui::make<ui::ImageView>();
  ver_iv->setImage(ui::Image::named("ver_s"));
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  contentView()->addSubview(ver_iv);
}

void VLHistoryCell::setModel(std::shared_ptr<VLVFModel> m) {
  model = std::move(m);
  if (!model) return;
  fill(*model);
  time_wrte->setText(VLDateFormat::common(model->time));
  setNeedsLayout();
  layoutIfNeeded();
}

void VLHistoryCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect c = contentView()->bounds();
  // Fits between the other two lines: the name ends at S(34) above the bottom, the time spans
  // S(33) to S(19), and the address starts at S(18).
  time_wrte->setFrame({S(5), c.height() - S(33), c.width() - S(10), S(14)});
  VLGridCell::layoutSubviews();
}

double VLHistoryCell::nameLimit() const { return contentView()->bounds().width() - S(5); }
double VLHistoryCell::nameY() const { return contentView()->bounds().height() - S(52); }
double VLHistoryCell::addrY() const { return contentView()->bounds().height() - S(18); }

// ---- grids ----

void VLHomeView::didBecomeShared() {
  VLGrid::didBecomeShared();
  std::weak_ptr<VLHomeView> weak = std::static_pointer_cast<VLHomeView>(shared_from_this());
  // The observer holds the grid weakly, so being registered does not keep it alive. Announcements
  // with an empty user ID are dropped.
  favour_token_ = base::NotificationCenter::shared().add_observer(
      kVLFavourUser, [weak](const base::Notification& n) {
        const VLValueModel value = VLFavourFrom(n.user_info);
        if (auto self = weak.lock(); self && !value.ID.empty()) self->favourUser(value.ID, value.select);
      });
}

void VLHomeView::favourUser(const std::string& user_id, bool select) {
  // Updates the records as well as the tiles, since a tile off screen takes its button state from
  // the record at its next setModel. The loop runs to the end, so a user listed twice is changed
  // in both places.
  for (auto& record : data_sources) {
    if (record && record->userId == user_id) record->isCollection = select;
  }
  // Sets the button on visible tiles directly, which avoids a reload. The cast relies on every
  // cell of this grid being a VLHomeCell.
  for (auto& cell : visibleCells()) {
    auto tile = std::static_pointer_cast<VLHomeCell>(cell);
    if (tile->model && tile->model->userId == user_id) tile->favour_butn->setSelected(select);
  }
}
