// The picked-photo grid of a form: one cell per picked library photo with a delete button, then
// an add cell (the "camera" image) while there is room. The add cell asks weak_delegate to open
// the library picker; a photo opens the full-screen browser. The cell layout is the caller's.
//   grid = VLAssetsView::max(3, {}, layout, frame);
//   grid->weak_delegate = self;                       // opens the picker on the add cell
//   void hasSelectAssets(const std::vector<VLAssetRef>& picked) override {
//     grid->setAssets(picked);  // a copy: the caller's list is never changed
//     grid->reloadData();
//   }
#pragma once
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/ui/asset_protocol.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/lable.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

// An element of the grid: a picked photo, or the add cell's marker "upload".
using VLAssetsElement = std::variant<VLAssetRef, std::string>;
inline constexpr char kVLAssetsUploadMarker[] = "upload";

class VLAssetCell : public ui::CollectionViewCell, public VLImageViewOwner {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> show_vieu;
  std::shared_ptr<VLButton> delete_butn;
  VLAssetsElement asset;
  std::weak_ptr<VLAssetCellProtocol> weak_delegate;

  void setAsset(const VLAssetsElement& element);
  void clickDelete();
  void layoutSubviews() override;
  std::shared_ptr<ui::ImageView> imageViewNamed(const std::string& key) override;

 protected:
  void didBecomeShared() override;
};

class VLAssetsView : public ui::CollectionView,
                     public ui::CollectionViewDataSource,
                     public ui::CollectionViewDelegate,
                     public VLAssetCellProtocol {
 public:
  static constexpr char kCellIdentifier[] = "asset";
  VLAssetsView(const ui::Rect& frame, std::shared_ptr<ui::CollectionViewLayout> layout);

  // The grid with at most `max` cells, showing `sources` (taken by value).
  static std::shared_ptr<VLAssetsView> max(int64_t max, std::vector<VLAssetRef> sources,
                                           std::shared_ptr<ui::CollectionViewLayout> layout,
                                           const ui::Rect& frame);
  int64_t max_count = 0;
  int64_t count = 0;
  std::vector<VLAssetsElement> assets;
  std::weak_ptr<VLAssetsViewProtocol> weak_delegate;

  // Takes its own copy of the photos and appends the add marker; does not reload.
  void setAssets(std::vector<VLAssetRef> photos);
  // The photos, without the marker.
  std::vector<VLAssetRef> getAssets() const;
  void deleteAsset(const VLAssetRef& asset) override;

  // The collection view's own queries stay reachable beside the data-source answers.
  using ui::CollectionView::cellForItem;
  using ui::CollectionView::numberOfItems;
  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;

 private:
  void recount();
};
