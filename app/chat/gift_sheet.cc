/*
 * Draws the gift panel and keeps its parts in step. The grid holds the chosen row and reloads to
 * repaint it, and its cells take their content from the shared catalogue. The sheet listens to the
 * grid's scrolling to swap the page arrows and to the balance notification to retitle the coin
 * button. Views are built in didBecomeShared, where a shared pointer to the object can be had for
 * callbacks and delegates. Page numbers and the quantity travel in button tags.
 */
#include "app/chat/gift_sheet.h"

#include <cstdio>

#include "app/foundation/screen_metrics.h"
#include "platform/base/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/touch.h"

namespace {

// Also the colour of the grid and of unchosen cells, so only the chosen cell stands out from the
// panel.
constexpr uint32_t kPanel = 0x11142A;
constexpr uint32_t kChosen = 0x1D2142;
constexpr uint32_t kGold = 0xF5C554;
constexpr uint32_t kAmber = 0xFFCA28;

}  // namespace

// ---- cell ----

void VLGiftCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  iv = ui::make<ui::ImageView>();
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  name_des = VLLable::font(12, ui::FontWeight::Medium, ui::Color::white(), "");
  name_des->setTextAlignment(ui::TextAlignment::Center);
  d_iv = ui::make<ui::ImageView>();
  d_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  d_iv->setImage(ui::Image::named("coin"));
  coin_des = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0x444E95), "");
  for (const std::shared_ptr<ui::View>& v :
       std::initializer_list<std::shared_ptr<ui::View>>{iv, name_des, d_iv, coin_des}) {
    contentView()->addSubview(v);
  }
  setSelect(false);
}

// Placed from the size the grid gives the cell (a quarter of its width, half its height).
void VLGiftCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  // Each row hangs from the one above. With H = 102.5 and S(n) equal to n, the picture spans 12.25
  // to 58.25, the name ends at 74.25 and the price at 92.25, inside the cell. The coin ends 2 left
  // of the middle, where the price begins.
  const double W = contentView()->bounds().width(), H = contentView()->bounds().height();
  iv->setFrame({W / 2 - S(27), H / 2 - S(39), S(54), S(46)});
  name_des->setFrame({0, iv->frame().maxY(), W, S(16)});
  d_iv->setFrame({W / 2 - S(13), name_des->frame().minY() + S(22), S(11), S(10)});
  coin_des->setFrame({W / 2, name_des->frame().minY() + S(20), 40, S(14)});
}

void VLGiftCell::setModel(std::shared_ptr<VLGiftModel> m) {
  // A null model is stored, but the picture and texts shown before it stay.
  model = std::move(m);
  if (!model) return;
  iv->setImage(ui::Image::named(model->vl_icon()));
  // The name is stored localised already; set it on the label's base so it is not looked up
  // a second time.
  name_des->ui::Label::setText(model->name);
  coin_des->ui::Label::setText(model->coin);
}

// The cell keeps no chosen flag, only the colour, so the grid has to call this whenever it hands
// out a cell.
void VLGiftCell::setSelect(bool chosen) {
  contentView()->setBackgroundColor(ui::Color::rgb(chosen ? kChosen : kPanel));
}

// ---- grid ----

namespace {

// Eight cells fill one page exactly. Any spacing would make four columns wider than the frame, and
// page stops would no longer fall on column edges.
std::shared_ptr<ui::CollectionViewFlowLayout> gridLayout(const ui::Rect& frame) {
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->scrollDirection = ui::ScrollDirection::Horizontal;
  layout->itemSize = {frame.width() / 4, frame.height() / 2};
  layout->minimumLineSpacing = 0;
  layout->minimumInteritemSpacing = 0;
  return layout;
}

}  // namespace

// The cell size is worked out once, from this frame; nothing here recomputes it if the grid is
// resized.
VLGiftView::VLGiftView(const ui::Rect& frame) : ui::CollectionView(frame, gridLayout(frame)) {}

void VLGiftView::didBecomeShared() {
  ui::CollectionView::didBecomeShared();
  setPagingEnabled(true);
  setBackgroundColor(ui::Color::rgb(kPanel));
  registerClass<VLGiftCell>("gift");
  // The grid is its own data source and delegate. Both are passed as shared pointers, which a
  // constructor cannot obtain for the object it is still building.
  auto me = std::static_pointer_cast<VLGiftView>(self());
  setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(me));
  setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(me));
}

int64_t VLGiftView::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(VLGiftModel::models().size());
}

std::shared_ptr<ui::CollectionViewCell> VLGiftView::cellForItem(ui::CollectionView& c,
                                                                const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<VLGiftCell>(c.dequeueReusableCell("gift", path));
  if (!cell) return cell;
  const auto& models = VLGiftModel::models();
  // The sign is tested before the cast, since a negative row would turn into a huge index. A row
  // out of range leaves the cell's model alone.
  if (path.row >= 0 && static_cast<size_t>(path.row) < models.size()) {
    cell->setModel(models[static_cast<size_t>(path.row)]);
  }
  // A reused cell still has the colour of its last row, so both states are set, not just the
  // chosen one.
  cell->setSelect(path.row == select);
  return cell;
}

void VLGiftView::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  // The reload asks for the cells again, which clears the old highlight and paints the new one. As
  // select starts at 0, the first gift is chosen before any tap.
  select = path.row;
  reloadData();
}

void VLGiftView::scrollViewDidScroll(ui::ScrollView&) {
  // Empty until the sheet sets it, which happens after the grid is built.
  if (scol) scol();
}

// ---- quantity button ----

ui::Rect VLGiftButton::titleRectForContentRect(const ui::Rect& content) const {
  ui::Rect r = VLButton::titleRectForContentRect(content);
  // Only x is replaced; the other measures stay the base's. The title starts at 7 and the arrow at
  // 43 of the button's 60.
  return {S(7), r.y(), r.width(), r.height()};
}

ui::Rect VLGiftButton::imageRectForContentRect(const ui::Rect& content) const {
  ui::Rect r = VLButton::imageRectForContentRect(content);
  return {S(43), r.y(), r.width(), r.height()};
}

// ---- sheet ----

VLSelectGiftView::VLSelectGiftView(const ui::Rect& frame) : ui::View(frame) {}

// Takes out the observer filed under this pointer. Its callback locks a weak pointer, so a
// notification arriving during destruction finds no sheet to update.
VLSelectGiftView::~VLSelectGiftView() { base::NotificationCenter::shared().remove_all(this); }

void VLSelectGiftView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double W = bounds().width();
  // Hides the panel while it sits below the bottom edge, before sliding in and after sliding out.
  setClipsToBounds(true);
  const double PH = S(kPanelHeight);
  takeV = ui::make<ui::View>(ui::Rect{0, bounds().height() - PH, W, PH});
  takeV->setBackgroundColor(ui::Color::rgb(kPanel));
  addSubview(takeV);

  title_ = VLLable::font(14, ui::FontWeight::Medium, ui::Color::rgb(kGold), "Select Your Gifts");
  title_->setFrame({W / 2 - S(120), S(10), S(240), S(20)});
  title_->setTextAlignment(ui::TextAlignment::Center);
  cancel_btn = ui::make<VLButton>(ui::Rect{S(5), S(5), S(30), S(30)});
  cancel_btn->setImage(ui::Image::named("c_del"), ui::kStateNormal);
  // Gets no frame here: getCoins() sizes it to its title and lines it up with cancel_btn, so that
  // button and takeV must exist first.
  coin_btn = VLButton::font(12, ui::FontWeight::Semibold, "", ui::Color::rgb(kGold));
  coin_btn->setImage(ui::Image::named("coin"), ui::kStateNormal);
  coin_btn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
  auto line = [&](double y) {
    auto v = ui::make<ui::View>(ui::Rect{0, y, W, 1});
    v->setBackgroundColor(ui::Color::rgb(0x393939));
    return v;
  };
  // Fills the space between the two lines, 40 to 245, leaving the last 40 of the panel's 285 for
  // the hint, quantity and Send.
  gift_view = ui::make<VLGiftView>(ui::Rect{0, S(40), W, S(205)});
  auto hint = VLLable::font(12, ui::FontWeight::Regular, ui::Color::rgb(kGold),
                            "Send gifts to break the ice!");
  hint->setFrame({S(10), S(257), S(230), S(16)});
  hint->setAdjustsFontSizeToFitWidth(true);
  num_btn = VLButton::font<VLGiftButton>(10, ui::FontWeight::Medium, "Qty: 1", ui::Color::white());
  num_btn->setFrame({S(245), S(250), S(60), S(30)});
  num_btn->setImage(ui::Image::named("c_tri"), ui::kStateNormal);
  num_btn->layer().setBorderWidth(1);
  num_btn->layer().setBorderColor(ui::Color::rgb(kAmber));
  // The tag is the quantity itself and the title only shows it, so the two must change together.
  num_btn->setTag(1);
  send_btn = VLButton::font(14, ui::FontWeight::Medium, "Send", ui::Color::white(),
                            ui::Color::rgb(kAmber));
  send_btn->setFrame({S(305), S(250), S(60), S(30)});
  pre_btn = ui::make<VLButton>(ui::Rect{0, PH / 2 - S(18), S(36), S(36)});
  pre_btn->setImage(ui::Image::named("pre"), ui::kStateNormal);
  pre_btn->setHidden(true);
  // An arrow's tag is the page it leads to, which clickBtn() turns into an offset. This one starts
  // hidden because the grid opens on page 0.
  pre_btn->setTag(0);
  next_btn = ui::make<VLButton>(ui::Rect{W - S(36), PH / 2 - S(18), S(36), S(36)});
  next_btn->setImage(ui::Image::named("next"), ui::kStateNormal);
  next_btn->setTag(1);
  // The arrows come after the grid because they lie over it, at 124.5 to 160.5 of the panel's
  // height.
  for (const std::shared_ptr<ui::View>& v : std::initializer_list<std::shared_ptr<ui::View>>{
           title_, cancel_btn, coin_btn, line(S(39)), line(S(245)), gift_view, hint, num_btn,
           send_btn, pre_btn, next_btn}) {
    takeV->addSubview(v);
  }
  // The sheet owns the arrows and the grid, and they own these callbacks. A strong pointer here
  // would form a cycle and the sheet would never be freed.
  std::weak_ptr<VLSelectGiftView> weak = std::static_pointer_cast<VLSelectGiftView>(self());
  for (const auto& arrow : {pre_btn, next_btn}) {
    arrow->addAction(
        [weak](ui::Control& c) {
          if (auto me = weak.lock()) me->clickBtn(c);
        },
        ui::kTouchUpInside);
  }
  gift_view->scol = [weak] {
    auto me = weak.lock();
    if (!me) return;
    const double x = me->gift_view->contentOffset().x, w = me->gift_view->bounds().width();
    // Exactly one arrow shows at a time. On a grid 375 wide they swap once the offset passes
    // 187.5, so during a slide this happens midway.
    me->next_btn->setHidden(x > w / 2);
    me->pre_btn->setHidden(!(x > w / 2));
  };
  base::NotificationCenter::shared().add_observer(this, kVLGetCoins,
                                                  [weak](const base::Notification&) {
                                                    if (auto me = weak.lock()) me->getCoins();
                                                  });
  // Shows what is already known, since the observer only hears of later changes.
  getCoins();
  // Opened before any balance came: the sheet asks for it and shows it loading meanwhile.
  if (!VLCoinModel::shared()->loaded) VLCoinModel::shared()->getCoins();
}

// Only repaints the button from the shared model; the model's own getCoins() is what requests a
// balance. Runs at set-up and on each kVLGetCoins.
void VLSelectGiftView::getCoins() {
  auto coins = VLCoinModel::shared();
  // Room enough for any 64-bit balance: 20 characters, " >" and the terminator make 23. The space
  // flag puts a blank before a balance that is not negative, so 100 reads " 100 >".
  char text[32];
  if (coins->loaded)
    std::snprintf(text, sizeof text, "% ld >", static_cast<long>(coins->coin));
  else
    std::snprintf(text, sizeof text, "%s", kLoadingBalance);
  coin_btn->ui::Button::setTitle(std::string(text), ui::kStateNormal);
  coin_btn->titleLabel()->sizeToFit();
  // The right edge stays 10 from the panel's, so a longer balance grows leftwards. A label 40 wide
  // gives 81, which on a panel 375 wide starts at 284.
  const double w = coin_btn->titleLabel()->frame().width() + S(11) + S(30);
  coin_btn->setFrame(
      {takeV->bounds().width() - S(10) - w, cancel_btn->frame().midY() - S(16), w, S(32)});
}

void VLSelectGiftView::clickBtn(ui::Control& arrow) {
  // The grid is as wide as the sheet, so tag 1 lands one full page along. The scroll callback
  // swaps the arrows on the way.
  gift_view->setContentOffset({static_cast<double>(arrow.tag()) * bounds().width(), 0}, true);
}

void VLSelectGiftView::animation() {
  const double H = bounds().height();
  ui::Rect f = takeV->frame();
  // Moves the panel below the edge at once, so the slide has somewhere to start. With H = 667 and
  // a panel 285 high it then rises from 667 to 382.
  takeV->setFrame({f.x(), H, f.width(), f.height()});
  auto panel = takeV;
  ui::animate(kSlideSeconds, [panel, H, f] {
    panel->setFrame({f.x(), H - f.height(), f.width(), f.height()});
  });
}

// Only slides the panel out. The sheet stays in its superview, so taking it away is left to
// completion, which runs when the slide ends.
void VLSelectGiftView::disappear(std::function<void()> completion) {
  const double H = bounds().height();
  auto panel = takeV;
  const ui::Rect f = takeV->frame();
  ui::animate(
      kSlideSeconds,
      [panel, H, f] {
        panel->setFrame({f.x(), H, f.width(), f.height()});
      },
      [completion = std::move(completion)](bool) {
        // The flag is ignored, so completion runs whether it is true or false; an empty function
        // is skipped.
        if (completion) completion();
      });
}

bool VLSelectGiftView::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&,
                                                           const ui::Touch& t) {
  // Accepts only touches that land on the sheet itself, outside the panel. One on the panel or a
  // button in it has another view, so it is not taken for a tap outside.
  return t.view().get() == this;
}
