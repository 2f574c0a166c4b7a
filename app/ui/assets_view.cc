/*
 * Shows picked photos in a collection view that is its own data source and delegate. The element
 * list holds the photos followed by one marker for the add cell, and a separate count says how
 * many of them are displayed. Replacing the list updates the count but not the screen, so the
 * caller reloads afterwards. A tap on a delete button goes from the cell through its weak delegate
 * to the grid, which animates the removal and then recounts, letting the add cell return.
 */
#include "app/ui/assets_view.h"

#include <algorithm>

#include "app/foundation/screen_metrics.h"
#include "app/ui/image_view.h"
#include "platform/ui/image.h"

// The subviews are made here and not in the constructor because registering the button's target
// needs self(), and so an object that already has a shared owner.
void VLAssetCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  show_vieu = ui::make<ui::ImageView>();
  contentView()->addSubview(show_vieu);
  delete_butn = ui::make<VLButton>();
  delete_butn->setImage(ui::Image::named("del"), ui::kStateNormal);
  delete_butn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
  // With the image drawn in the top right corner, the rest of the button is an invisible margin
  // that makes it easier to hit.
  delete_butn->setContentVerticalAlignment(ui::ContentVerticalAlignment::Top);
  delete_butn->addTarget(std::static_pointer_cast<VLAssetCell>(self()), &VLAssetCell::clickDelete,
                         ui::kTouchUpInside);
  contentView()->addSubview(delete_butn);
}

void VLAssetCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  show_vieu->setFrame(b);
  delete_butn->setFrame({b.width() - VLScaled(40), 0, VLScaled(40), VLScaled(40)});
}

void VLAssetCell::setAsset(const VLAssetsElement& element) {
  asset = element;
  // A null photo fails this test too and is drawn like the add cell.
  if (const auto* photo = std::get_if<VLAssetRef>(&element); photo && *photo) {
    // Cells are reused, so one that last served as the add cell still has its button hidden.
    delete_butn->setHidden(false);
    VLImageView::asset(show_vieu, (*photo)->asset, nullptr);
    return;
  }
  delete_butn->setHidden(true);
  // A photo still loading into a reused cell must not land on the add cell.
  VLImageView::setMD5(*show_vieu, std::nullopt);
  show_vieu->setImage(ui::Image::named("camera"));
  show_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
}

void VLAssetCell::clickDelete() {
  auto d = weak_delegate.lock();
  // The add cell holds the marker string, so get_if gives null and nothing is sent.
  const auto* photo = std::get_if<VLAssetRef>(&asset);
  if (d && photo) d->deleteAsset(*photo);
}

// The key is the name didSelectItem passes to bind.
std::shared_ptr<ui::ImageView> VLAssetCell::imageViewNamed(const std::string& key) {
  return key == "show_vieu" ? show_vieu : nullptr;
}

VLAssetsView::VLAssetsView(const ui::Rect& frame, std::shared_ptr<ui::CollectionViewLayout> layout)
    : ui::CollectionView(frame, std::move(layout)) {}

void VLAssetsView::didBecomeShared() {
  ui::CollectionView::didBecomeShared();
  setBackgroundColor(ui::Color::clear());
  registerClass<VLAssetCell>(kCellIdentifier);
  auto me = std::static_pointer_cast<VLAssetsView>(self());
  setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(me));
  setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(me));
}

std::shared_ptr<VLAssetsView> VLAssetsView::max(int64_t max, std::vector<VLAssetRef> sources,
                                                std::shared_ptr<ui::CollectionViewLayout> layout,
                                                const ui::Rect& frame) {
  auto grid = ui::make<VLAssetsView>(frame, std::move(layout));
  // Must come before setAssets, which caps the count with it; the initial limit of 0 would give an
  // empty grid.
  grid->max_count = max;
  grid->setAssets(std::move(sources));
  return grid;
}

void VLAssetsView::setAssets(std::vector<VLAssetRef> photos) {
  assets.clear();
  for (auto& p : photos) assets.emplace_back(std::move(p));
  // The marker is appended even when the grid is full, and the count then hides it. With a limit
  // of 3, one photo makes two elements and both show; three photos make four elements, and the
  // marker falls outside the count.
  assets.emplace_back(std::string(kVLAssetsUploadMarker));
  recount();
}

void VLAssetsView::recount() { count = std::min(static_cast<int64_t>(assets.size()), max_count); }

// Includes photos beyond the limit that have no cell.
std::vector<VLAssetRef> VLAssetsView::getAssets() const {
  std::vector<VLAssetRef> photos;
  for (const auto& e : assets) {
    if (const auto* p = std::get_if<VLAssetRef>(&e)) photos.push_back(*p);
  }
  return photos;
}

void VLAssetsView::deleteAsset(const VLAssetRef& asset) {
  if (!asset) return;
  // Matches by identifier, so another object for the same library photo also works. A repeated
  // delete during the animation finds nothing and returns.
  auto it = std::find_if(assets.begin(), assets.end(), [&](const VLAssetsElement& e) {
    const auto* p = std::get_if<VLAssetRef>(&e);
    return p && VLAssetEqual(*p, asset);
  });
  if (it == assets.end()) return;
  const int64_t i = it - assets.begin();
  std::weak_ptr<VLAssetsView> weak = std::static_pointer_cast<VLAssetsView>(self());
  // The update block uses the iterator and index by reference, so it has to run before this method
  // returns.
  performBatchUpdates(
      [&] {
        assets.erase(it);
        // Lowered by exactly one, to agree with the single deleted item. Recounting here would go
        // wrong on a full grid: three photos and the marker shrink to three elements, and the
        // count would stay 3 although an item was removed. The completion recounts instead and
        // brings the add cell back.
        count = std::max<int64_t>(count - 1, 0);
        deleteItems({ui::IndexPath::forItem(i, 0)});
      },
      [weak](bool) {
        // The grid may be gone by the time the animation ends.
        auto me = weak.lock();
        if (!me) return;
        me->recount();
        me->reloadData();
      });
}

int64_t VLAssetsView::numberOfItems(ui::CollectionView&, int64_t) { return count; }

std::shared_ptr<ui::CollectionViewCell> VLAssetsView::cellForItem(ui::CollectionView& c,
                                                                  const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLAssetCell>(c.dequeueReusableCell(kCellIdentifier, path));
  if (!cell || path.item() >= static_cast<int64_t>(assets.size())) return cell;
  // Gives the image view its frame before setAsset loads a photo into it.
  cell->layoutIfNeeded();
  cell->weak_delegate = std::static_pointer_cast<VLAssetsView>(self());
  cell->setAsset(assets[path.item()]);
  return cell;
}

void VLAssetsView::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  if (path.item() >= static_cast<int64_t>(assets.size())) return;
  if (std::holds_alternative<std::string>(assets[path.item()])) {
    if (auto d = weak_delegate.lock()) d->asset_gotoSelectAssets();
    return;
  }
  auto window = VLFirstWindow();
  if (!window) return;
  std::vector<VLBrowserItem> pages;
  // Photos come before the marker, so a photo's position in the grid is also its page number in
  // the browser.
  for (const auto& photo : getAssets()) pages.push_back(VLBrowserItem::ofAsset(photo));
  show(*window, std::nullopt, std::nullopt, kVLBrowserAssets, path.item(), std::move(pages));
  ::bind(*window, "show_vieu", std::static_pointer_cast<ui::CollectionView>(self()), path);
}
