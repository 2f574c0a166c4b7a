/*
 * Builds the parts of the member's own profile screen: the coin card, the location line, the menu
 * table and the album grid. Each view creates its subviews in didBecomeShared, where it can
 * already hand out weak references to itself for observers and button actions. Data comes in
 * through model setters, the album's sources, a coin source shared by the whole process, and
 * notifications that make a view read its value again. Taps go out through callbacks and weak
 * delegates, so the views open no editor and delete no photo themselves.
 */
#include "app/profiles/mine_views.h"

#include "app/foundation/location.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/image_view.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"
#include "app/foundation/authorize.h"
#include "app/ui/toast.h"
#include "platform/ui/gesture.h"

namespace {
constexpr uint32_t kBackground = 0x1D2142;

// The static inside the function is created on first use, so a source can be set at any time, even
// before a coin card exists.
VLCoinSource& coinSource() {
  static VLCoinSource source;
  return source;
}
}  // namespace

// ---- cards ----

void VLMineView::didBecomeShared() {
  ui::View::didBecomeShared();
  layer().setCornerRadius(VLScaled(13));
  vl_shadowing(*this, VLColorRGBA(0xFFFAF0, 0.8));
  // The background goes in first so that the icon and the text lie above it. Its frame is taken
  // from the card's bounds now and isn't updated here later, so the card needs its final size when
  // it is created.
  bg_iv = ui::make<ui::ImageView>(bounds());
  bg_iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  bg_iv->layer().setCornerRadius(VLScaled(13));
  // The card itself isn't clipped, so the image view has to cut its picture to the same rounded
  // corners.
  bg_iv->setClipsToBounds(true);
  addSubview(bg_iv);
  icon_iv = ui::make<ui::ImageView>();
  icon_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(icon_iv);
  show_des = VLLable::font(13, ui::FontWeight::Medium, ui::Color::white(), "");
  show_des->setFrame({0, VLScaled(50), frame().width(), VLScaled(18)});
  show_des->setTextAlignment(ui::TextAlignment::Center);
  show_des->setAdjustsFontSizeToFitWidth(true);
  addSubview(show_des);
}

// Each call adds one more recognizer, so calling it twice makes one tap run both actions. The view
// keeps the action alive through the recognizer, so an action should hold the view or its owner
// weakly.
void VLMineView::addGes(std::function<void()> action) {
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addAction([action = std::move(action)](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureRecognizer::State::Ended && action) action();
  });
  addGestureRecognizer(tap);
}

// Replacing the source doesn't redraw a card that is already shown; it picks up the new balance at
// its next refresh.
void VLSetCoinSource(VLCoinSource source) { coinSource() = std::move(source); }
const VLCoinSource& VLGetCoinSource() { return coinSource(); }

void VLMineCoinView::didBecomeShared() {
  // The base call must come first, because it creates bg_iv, icon_iv and show_des, which the next
  // lines use.
  VLMineView::didBecomeShared();
  bg_iv->setImage(ui::Image::named("coin_bg"));
  icon_iv->setFrame({frame().width() / 2 - VLScaled(15), VLScaled(14), VLScaled(30), VLScaled(30)});
  icon_iv->setImage(ui::Image::named("c_diamond"));
  // The observer holds the card weakly, so being registered doesn't keep it alive, and a
  // notification after its end does nothing.
  std::weak_ptr<VLMineCoinView> weak =
      std::static_pointer_cast<VLMineCoinView>(shared_from_this());
  coins_token_ = base::NotificationCenter::shared().add_observer(
      kGetCoins, [weak](const base::Notification&) {
        if (auto me = weak.lock()) me->refresh();
      });
  // Fills the text at once; otherwise it would stay empty until the first kGetCoins.
  refresh();
}

void VLMineCoinView::refresh() {
  const auto& source = VLGetCoinSource();
  // Without a balance function the card shows 0 rather than failing.
  const int64_t coins = source.balance ? source.balance() : 0;
  show_des->setText(VLLocalized("Diamond Balance") + " " + std::to_string(coins));
}

// ---- location line ----

const char* VLMineAddrView::firstText(device::LocationAuthorizationStatus status) {
  // This text stands until a placemark is known, so it tells a member who granted access that the
  // search is running and everyone else that location is off.
  return VLLocation::granted(status) ? kLocating : kDisabled;
}

void VLMineAddrView::didBecomeShared() {
  ui::View::didBecomeShared();
  addr_iv = ui::make<ui::ImageView>();
  addr_iv->setImage(ui::Image::named("c_addr"));
  addr_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  addr_des = VLLable::font(12, ui::FontWeight::Regular, VLColorRGB(0xA0A0A0),
                           firstText(device::LocationManager::authorization_status()));
  addSubview(addr_iv);
  addSubview(addr_des);
  std::weak_ptr<ui::View> weak = weakSelf();
  location_token_ = base::NotificationCenter::shared().add_observer(
      kVLUpdateLocation, [weak](const base::Notification&) {
        if (auto me = std::static_pointer_cast<VLMineAddrView>(weak.lock())) me->getLocation();
      });
  getLocation();
  // getLocation returns early while there is no placemark, so the first text still needs its own
  // layout here.
  adjustFrame();
}

void VLMineAddrView::getLocation() {
  const auto& place = VLLocation::shared().getPlacemark();
  // No placemark leaves the current text and frames untouched.
  if (!place) return;
  addr_des->setText(VLLocation::placemarkLine(*place));
  adjustFrame();
}

void VLMineAddrView::adjustFrame() {
  addr_des->sizeToFit();
  // The square icon and the text are centred as one group, with one point of slack for the text.
  // With bounds 300 by 20 and a text 99 wide, w is 100 and x is 150 - 10 - 50 = 90: the icon spans
  // 90 to 110 and the text 110 to 210.
  const double w = addr_des->frame().width() + 1, h = bounds().height();
  const double x = bounds().width() / 2 - h / 2 - w / 2;
  addr_iv->setFrame({x, 0, h, h});
  addr_des->setFrame({x + h, 0, w, h});
}

// ---- menu ----

void VLMineInfoCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kBackground));
  contentView()->setBackgroundColor(VLColorRGB(kBackground));
  textLabel()->setFont(ui::Font::system(VLScaled(14), ui::FontWeight::Medium));
  textLabel()->setTextColor(ui::Color::white());
  iv = ui::make<ui::ImageView>();
  iv->setImage(ui::Image::named("c_arrow"));
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  fail_iv = ui::make<ui::ImageView>();
  fail_iv->setImage(ui::Image::named("state_fail"));
  fail_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  contentView()->addSubview(iv);
  contentView()->addSubview(fail_iv);
}

void VLMineInfoCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  // Half the icons' height is subtracted to centre them in the row. The x positions are fixed in
  // scaled units and leave a gap of 5 between the failure mark and the arrow.
  const double y = contentView()->bounds().height() / 2 - VLScaled(10);
  iv->setFrame({VLScaled(335), y, VLScaled(20), VLScaled(20)});
  fail_iv->setFrame({VLScaled(310), y, VLScaled(20), VLScaled(20)});
}

// titles, icons and vcs are parallel lists indexed by row, and the row count comes from vcs. An
// entry added to or moved in one must be matched in the others, and kIntroductionRow must still
// point at the introduction, or rows would read past an end or show the wrong mark.
const std::vector<std::string>& VLMineInfoView::titles() {
  static const std::vector<std::string> t{"Basic Information", "My Interests", "Looking for",
                                          "My Introduction", "My Moments"};
  return t;
}
const std::vector<std::string>& VLMineInfoView::icons() {
  static const std::vector<std::string> t{"bi", "myi", "lf", "mi", "mm"};
  return t;
}
const std::vector<std::string>& VLMineInfoView::vcs() {
  static const std::vector<std::string> t{"VLBasicInfoController", "VLMyInterestController",
                                          "VLLookForController", "VLIntroduceController",
                                          "VLDynamicController"};
  return t;
}

void VLMineInfoView::didBecomeShared() {
  ui::TableView::didBecomeShared();
  setScrollEnabled(false);
  setBackgroundColor(VLColorRGB(kBackground));
  setSeparatorsShown(false);
  registerClass<VLMineInfoCell>("cell");
  auto me = std::static_pointer_cast<VLMineInfoView>(self());
  setDataSource(me);
  setDelegate(me);
}

void VLMineInfoView::setModel(std::shared_ptr<VLCenterModel> model) {
  model_ = std::move(model);
  // Rows read the model while they are built, so a change made inside the same model shows up only
  // after another reload.
  reloadData();
}

int64_t VLMineInfoView::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(vcs().size());
}

std::shared_ptr<ui::TableViewCell> VLMineInfoView::cellForRow(ui::TableView& t,
                                                              const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLMineInfoCell>(t.dequeueReusableCell("cell"));
  const auto r = static_cast<size_t>(path.row);
  cell->imageView()->setImage(ui::Image::named(icons()[r]));
  cell->textLabel()->setText(VLLocalized(titles()[r]));
  // Worked out for every row, because a reused cell may still show the mark from the row it served
  // before. Status 2 means rejected; a missing model or missing info counts as not rejected.
  bool rejected = false;
  if (path.row == kIntroductionRow && model_) {
    const auto& info = model_->info();
    rejected = info && info->status == 2;
  }
  cell->fail_iv->setHidden(!rejected);
  return cell;
}

std::optional<double> VLMineInfoView::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return VLScaled(45);
}

void VLMineInfoView::didSelectRow(ui::TableView&, const ui::IndexPath& path) {
  // The row's class name is handed to the callback, which decides what to open. Without a callback
  // the tap does nothing.
  if (call && path.row >= 0 && path.row < static_cast<int64_t>(vcs().size()))
    call(vcs()[static_cast<size_t>(path.row)]);
}

// ---- album grid ----

void VLMinePhotoCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  const auto b = contentView()->bounds();
  iv = ui::make<ui::ImageView>(b);
  iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  iv->setClipsToBounds(true);
  // The rejection band is 4/9 as high as the cell is wide and sits at mid-height: a cell of 90 by
  // 130 gets a band 40 high starting at y = 65 - 20 = 45.
  const double band = b.width() * 4 / 9;
  state_imgV = ui::make<ui::ImageView>(ui::Rect{0, b.height() / 2 - band / 2, b.width(), band});
  state_imgV->setImage(ui::Image::named(VLLocalized("reject_s")));
  state_imgV->setContentMode(ui::ContentMode::ScaleAspectFit);
  del_butn = ui::make<VLButton>(ui::Rect{b.width() - 32, 0, 32, 32});
  del_butn->setImage(ui::Image::named("c_del"), ui::kStateNormal);
  del_butn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
  del_butn->setContentVerticalAlignment(ui::ContentVerticalAlignment::Top);
  // The cell owns the button and the button owns this action, so a strong reference here would
  // keep the cell alive forever.
  std::weak_ptr<ui::View> weak = weakSelf();
  del_butn->addAction(
      [weak](ui::Control&) {
        if (auto me = std::static_pointer_cast<VLMinePhotoCell>(weak.lock())) me->clickDel();
      },
      ui::kTouchUpInside);
  mask_view = ui::make<VLMaskView>(b, 5, VLColorRGB(kBackground));
  // Later views cover earlier ones, so the mask must stay last to lie over the picture, the band
  // and the button.
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{iv, state_imgV, del_butn, mask_view})
    contentView()->addSubview(v);
}

// Cells get their size after creation: the parts follow the content's bounds.
void VLMinePhotoCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const auto b = contentView()->bounds();
  iv->setFrame(b);
  const double band = b.width() * 4 / 9;
  state_imgV->setFrame({0, b.height() / 2 - band / 2, b.width(), band});
  del_butn->setFrame({b.width() - 32, 0, 32, 32});
  mask_view->setFrame(b);
}

// A photo fills the cell as a picture; null turns it into the add tile. Both branches set the
// content mode and the band's visibility again, since a reused cell may come from the other kind.
void VLMinePhotoCell::setModel(std::shared_ptr<VLCenterPhotoModel> photo) {
  model_ = std::move(photo);
  if (model_) {
    state_imgV->setHidden(model_->status != 2);
    iv->setContentMode(ui::ContentMode::ScaleAspectFill);
    VLImageView::link(iv, model_->photoThumb, "place", nullptr);
    return;
  }
  VLImageView::setMD5(*iv, std::nullopt);
  // The add tile has nothing to delete, so this overrides whatever the grid set from canDel.
  del_butn->setHidden(true);
  state_imgV->setHidden(true);
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  iv->setImage(ui::Image::named("addPhoto"));
}

void VLMinePhotoCell::clickDel() {
  // Does nothing on the add tile, which has no model, or once the grid is gone.
  if (auto d = weak_delegate.lock(); d && model_) d->delPhoto(model_);
}

std::shared_ptr<ui::ImageView> VLMinePhotoCell::imageViewNamed(const std::string& key) {
  return key == "iv" ? iv : nullptr;
}

namespace {
std::shared_ptr<ui::CollectionViewFlowLayout> albumLayout() {
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  // Three columns take 3 * 103 + 2 * 12 + 2 * 20 = 373 scaled units across, so a narrower grid
  // would wrap to two.
  layout->itemSize = {VLScaled(103), VLScaled(150)};
  layout->minimumInteritemSpacing = VLScaled(12);
  layout->minimumLineSpacing = VLScaled(12);
  layout->sectionInset = {0, VLScaled(20), 0, VLScaled(20)};
  return layout;
}
}  // namespace

VLMinePhotosView::VLMinePhotosView(const ui::Rect& frame)
    : ui::CollectionView(frame, albumLayout()) {}

void VLMinePhotosView::didBecomeShared() {
  ui::CollectionView::didBecomeShared();
  setScrollEnabled(false);
  setBackgroundColor(VLColorRGB(kBackground));
  registerClass<VLMinePhotoCell>("cell");
  auto me = std::static_pointer_cast<VLMinePhotosView>(self());
  setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(me));
  setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(me));
}

void VLMinePhotosView::delPhoto(const std::shared_ptr<VLCenterPhotoModel>& photo) {
  // Passes the request on and leaves sources as it is; the photo stays in the grid until its owner
  // changes the list and reloads.
  if (auto d = weak_delegate.lock()) d->photo_deletePhoto(photo);
}

int64_t VLMinePhotosView::numberOfItems(ui::CollectionView&, int64_t) {
  // One item more than the photos: with 3 photos, items 0 to 2 are photos and item 3 is the add
  // tile.
  return static_cast<int64_t>(sources.size()) + 1;
}

std::shared_ptr<ui::CollectionViewCell> VLMinePhotosView::cellForItem(ui::CollectionView& c,
                                                                      const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLMinePhotoCell>(c.dequeueReusableCell("cell", path));
  const auto i = static_cast<size_t>(path.item());
  // Must run before setModel, which hides the button again on the add tile.
  cell->del_butn->setHidden(!canDel);
  cell->weak_delegate = std::static_pointer_cast<VLMinePhotosView>(self());
  cell->setModel(i < sources.size() ? sources[i] : nullptr);
  // A full album keeps its extra item but hides it. The flag is set for each item, so a reused
  // hidden cell becomes visible again.
  cell->setHidden(i >= sources.size() && sources.size() >= kMaxPhotos);
  return cell;
}

void VLMinePhotosView::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  const auto i = static_cast<size_t>(path.item());
  if (i >= sources.size()) {
    // Checked here too, so that a full album never starts another upload even if the hidden tile
    // is selected.
    if (sources.size() >= kMaxPhotos) return;
    // The album permission may be answered after the screen has closed, so the delegate is held
    // weakly until then.
    std::weak_ptr<VLMinePhotosViewProtocol> weak = weak_delegate;
    VLAuthorize::shared().album([weak] {
      if (auto d = weak.lock()) d->photo_gotoSelectPhotos();
    });
    return;
  }
  auto window = VLFirstWindow();
  if (!window) return;
  std::vector<VLBrowserItem> pages;
  // Every photo becomes a page in the order of sources, so the tapped item's index is also its
  // page index. The key "iv" bound afterwards is the one name imageViewNamed answers with a view.
  for (const auto& p : sources)
    pages.push_back(VLBrowserItem::ofRecord({{"photo", p->photo}, {"photoThumb", p->photoThumb}}));
  show(*window, "photo", "photoThumb", kVLBrowserRecords, path.item(), std::move(pages));
  ::bind(*window, "iv", std::static_pointer_cast<ui::CollectionView>(self()), path);
}
