/*
 * Fills a grid with photos, keeps track of the ticks and hands the chosen photos to a delegate.
 * viewDidLoad builds the grid and starts the fetch; its result is merged with the handed-in photos
 * on the main run loop and becomes data_sources, which the cells show by index. A click on a
 * cell's button travels through its callback to tick, which keeps three things in step: the
 * vl_select flag on the shared photo object, current_assets and tick_order_. Set max_assets and
 * doneText before the view loads, because the hint and the button title are built there.
 */
#include "app/ui/album.h"

#include <algorithm>

#include "app/foundation/photo.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/alert.h"
#include "app/ui/image_view.h"
#include "platform/base/run_loop.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"

void VLAlbumCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  image_vieu = ui::make<ui::ImageView>(contentView()->bounds());
  contentView()->addSubview(image_vieu);
  select_butn = ui::make<VLButton>();
  select_butn->normal("choose_normal", "choose_select");
  select_butn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
  select_butn->setContentVerticalAlignment(ui::ContentVerticalAlignment::Top);
  // Registering the target needs a shared pointer to the cell, so the subviews are built here and
  // not in a constructor.
  select_butn->addTarget(std::static_pointer_cast<VLAlbumCell>(self()),
                         &VLAlbumCell::clickSelectBtn, ui::kTouchUpInside);
  contentView()->addSubview(select_butn);
}

void VLAlbumCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  image_vieu->setFrame(b);
  // A square touch area in the top right corner: if VLScaled(40) gives 40, a cell 100 wide puts it
  // at x = 60.
  select_butn->setFrame({b.width() - VLScaled(40), 0, VLScaled(40), VLScaled(40)});
}

void VLAlbumCell::setAsset(const VLAssetRef& a) {
  asset = a;
  if (!a) return;
  // The thumbnail size comes from the current bounds, so the cell must be laid out before this
  // call; cellForItem sees to that.
  const ui::Size size = VLPhoto::shared().thumbSize(a->asset, contentView()->bounds().size);
  select_butn->setSelected(a->vl_select);
  VLImageView::asset(image_vieu, a->asset, size, nullptr);
}

void VLAlbumCell::clickSelectBtn() {
  if (callback) callback(asset);
}

void VLAlbumCell::animation() {
  auto pop = ui::KeyframeAnimation::withKeyPath("transform.scale");
  // Fractions of the duration: the button is largest at 0.0625 s and smallest at 0.1875 s.
  pop->keyTimes = {0, 0.25, 0.75, 1};
  pop->values = {1.0, 1.2, 0.8, 1.0};
  pop->duration = 0.25;
  select_butn->layer().addAnimation(*pop, "anim");
}

std::shared_ptr<ui::ImageView> VLAlbumCell::imageViewNamed(const std::string& key) {
  // The key must stay equal to the one didSelectItem passes to bind.
  return key == "image_vieu" ? image_vieu : nullptr;
}

void VLAlbumController::setSelected_assets(std::vector<VLAssetRef> assets) {
  selected_assets_ = std::move(assets);
  // Counted from the member, since the parameter has been moved from. The count is replaced, not
  // added to, and tick_order_ is rebuilt to match.
  current_assets = static_cast<int64_t>(selected_assets_.size());
  tick_order_.clear();
  for (const auto& a : selected_assets_) {
    if (!a) continue;
    a->vl_select = true;
    tick_order_.push_back(a);
  }
}

void VLAlbumController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("select photos");
  navi_bar->setTranslucent(false);
  hint_text = VLLocalized("You can only choose") + " " + std::to_string(max_assets) + " " +
              VLLocalized("photos each time");
  std::weak_ptr<VLAlbumController> weak = std::static_pointer_cast<VLAlbumController>(self());
  navi_item->setRightBarButtonItem(ui::BarButtonItem::withTitle(
      VLLocalized(doneText.value_or("Done")),
      [weak] {
        if (auto me = weak.lock()) me->clickDone();
      },
      ui::BarButtonItemStyle::Done));

  const double sw = VLScreenWidth(), sh = VLScreenHeight(), nav = VLNavigationHeight();
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->minimumLineSpacing = 10;
  layout->minimumInteritemSpacing = 10;
  // Four cells share the width with three gaps and two side insets of 10, 50 in all, so each gives
  // up 12.5. At a width of 320 a cell is 67.5: 4 × 67.5 + 50 = 320.
  layout->itemSize = {sw / 4 - 12.5, sw / 4 - 12.5};
  collections_vieu = ui::make<ui::CollectionView>(ui::Rect{0, nav, sw, sh - nav}, layout);
  collections_vieu->setContentInset({10, 10, 10, 10});
  // The first row starts inside the inset, not under it.
  collections_vieu->setContentOffset({-10, -10});
  collections_vieu->setBackgroundColor(view()->backgroundColor());
  collections_vieu->setAlwaysBounceVertical(true);
  collections_vieu->registerClass<VLAlbumCell>(kCellIdentifier);
  collections_vieu->setDataSource(weak);
  collections_vieu->setDelegate(weak);
  view()->addSubview(collections_vieu);
  getFetchResult();
}

void VLAlbumController::getFetchResult() {
  std::weak_ptr<VLAlbumController> weak = std::static_pointer_cast<VLAlbumController>(self());
  VLPhoto::shared().assets([weak](std::vector<media::Asset> fetched) {
    // The controller is touched only inside this posted task, on the main run loop. If the screen
    // has gone by then, the result is dropped.
    base::RunLoop::main().post([weak, fetched = std::move(fetched)] {
      auto me = weak.lock();
      if (!me) return;
      // Handed-in photos first, so the objects carrying their ticks are the ones kept.
      std::vector<VLAssetRef> set = me->selected_assets_;
      for (const auto& asset : fetched) {
        // Both sides must reach the minimum: 320 × 480 stays, 320 × 479 goes. Handed-in photos
        // skip this test and are listed whatever their size.
        if (asset.pixel_width < kMinimumWidth || asset.pixel_height < kMinimumHeight) continue;
        auto ref = VLMakeAsset(asset);
        if (VLAssetIndex(set, ref) < 0) set.push_back(std::move(ref));
      }
      // Stable, so photos with the same date keep their order, handed-in ones before fetched ones.
      std::stable_sort(set.begin(), set.end(), [](const VLAssetRef& a, const VLAssetRef& b) {
        return a->asset.creation_date > b->asset.creation_date;
      });
      me->data_sources = std::move(set);
      me->collections_vieu->reloadData();
    });
  });
}

void VLAlbumController::clickDone() {
  std::vector<VLAssetRef> chosen;
  // With A, B, C in the grid and C ticked before A, tick order gives C, A and grid order gives A,
  // C.
  if (hand_in_tick_order) {
    chosen = tick_order_;
  } else {
    for (const auto& a : data_sources) {
      if (a && a->vl_select) chosen.push_back(a);
    }
  }
  if (chosen.empty() && nothing_chosen_text) {
    vl_showText(*this, *nothing_chosen_text);
    return;
  }
  if (auto d = weak_delegate.lock()) d->hasSelectAssets(chosen);
  if (auto nav = navigationController()) nav->popViewController(true);
}

int64_t VLAlbumController::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::shared_ptr<ui::CollectionViewCell> VLAlbumController::cellForItem(ui::CollectionView& c,
                                                                       const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLAlbumCell>(c.dequeueReusableCell(kCellIdentifier, path));
  if (!cell) return cell;
  cell->layoutIfNeeded();
  // The default max_assets of 0 hides the button as well as 1 does.
  cell->select_butn->setHidden(max_assets < 2);
  cell->setAsset(data_sources[path.item()]);
  std::weak_ptr<VLAlbumController> weak = std::static_pointer_cast<VLAlbumController>(self());
  std::weak_ptr<VLAlbumCell> weak_cell = cell;
  // Set again on each reuse. The cell owns this block, so a strong pointer to the cell in it would
  // keep the cell alive forever.
  cell->callback = [weak, weak_cell](const VLAssetRef& asset) {
    auto me = weak.lock();
    auto cell = weak_cell.lock();
    if (me && cell && asset) me->tick(asset, cell);
  };
  return cell;
}

void VLAlbumController::tick(const VLAssetRef& asset, const std::shared_ptr<VLAlbumCell>& cell) {
  // The count moves first and decides whether the flag may follow. With max_assets 3 and three
  // ticked, another tick makes 4, so the flag stays as it is, the count returns to 3 and the hint
  // shows; an untick makes 2 and goes through.
  current_assets += asset->vl_select ? -1 : 1;
  if (current_assets <= max_assets) {
    asset->vl_select = !asset->vl_select;
    if (asset->vl_select) {
      // A photo unticked and ticked again goes to the end: A, B, C becomes B, C, A.
      tick_order_.push_back(asset);
    } else if (const int64_t at = VLAssetIndex(tick_order_, asset); at >= 0) {
      tick_order_.erase(tick_order_.begin() + at);
    }
    cell->select_butn->setSelected(asset->vl_select);
    if (asset->vl_select) cell->animation();
    return;
  }
  current_assets = max_assets;
  vl_showText(*this, hint_text);
}

void VLAlbumController::didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) {
  auto window = VLFirstWindow();
  if (!window) return;
  std::vector<VLBrowserItem> pages;
  pages.reserve(data_sources.size());
  // One page per grid item in the same order, so the tapped item's index is also the browser's
  // starting page.
  for (const auto& a : data_sources) pages.push_back(VLBrowserItem::ofAsset(a));
  show(*window, std::nullopt, std::nullopt, kVLBrowserAssets, path.item(), std::move(pages));
  ::bind(*window, "image_vieu", std::static_pointer_cast<ui::CollectionView>(c.self()), path);
}
