// The application's photo-library screen "select photos": a four-column grid of the library's
// photos (at least 320 × 480 pixels), newest first, in which the member ticks up to max_assets
// photos and confirms with "Done" (or doneText); the ticked photos go to weak_delegate and the
// screen pops itself. A tap on a photo opens it in the full-screen browser.
//   auto album = std::make_shared<VLAlbumController>();
//   album->max_assets = 3;
//   album->setSelected_assets(grid->getAssets());  // shown ticked, counted against the limit
//   album->weak_delegate = self;                   // a VLAlbumProtocol
//   navigationController()->pushViewController(album, true);
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/asset_protocol.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

class VLAlbumCell : public ui::CollectionViewCell, public VLImageViewOwner {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> image_vieu;
  std::shared_ptr<VLButton> select_butn;
  VLAssetRef asset;
  std::function<void(const VLAssetRef&)> callback;

  void setAsset(const VLAssetRef& a);
  void clickSelectBtn();
  // The tick's pop: 1 → 1.2 → 0.8 → 1 over 0.25 s under "anim".
  void animation();
  std::shared_ptr<ui::ImageView> imageViewNamed(const std::string& key) override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLAlbumController : public VLViewController,
                          public ui::CollectionViewDataSource,
                          public ui::CollectionViewDelegate {
 public:
  static constexpr char kCellIdentifier[] = "album";
  static constexpr int kMinimumWidth = 320;
  static constexpr int kMinimumHeight = 480;

  std::shared_ptr<ui::CollectionView> collections_vieu;
  std::optional<std::string> doneText;
  std::string hint_text;
  int64_t max_assets = 0;
  int64_t current_assets = 0;
  std::vector<VLAssetRef> data_sources;
  std::weak_ptr<VLAlbumProtocol> weak_delegate;
  // Yes hands the ticked photos to the delegate in the order they were ticked (handed-in ones
  // first) instead of the grid's.
  bool hand_in_tick_order = false;
  // Set: "Done" with nothing ticked shows this and keeps the screen (an opener that would do
  // nothing with no photos, such as a send); unset: the delegate gets the empty choice.
  std::optional<std::string> nothing_chosen_text;

  // Ticks every handed-in photo and counts them against the limit.
  void setSelected_assets(std::vector<VLAssetRef> assets);
  const std::vector<VLAssetRef>& selected_assets() const { return selected_assets_; }
  // The photos ticked now, in the order they were ticked (handed-in ones first).
  const std::vector<VLAssetRef>& ticked_in_order() const { return tick_order_; }

  void viewDidLoad() override;
  void getFetchResult();
  // Hands the ticked photos (display order, or tick order when asked) to the delegate and pops.
  virtual void clickDone();

  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  // Opens the photo in the browser, flying out of its cell.
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;

  const char* className() const override { return "VLAlbumController"; }

 private:
  void tick(const VLAssetRef& asset, const std::shared_ptr<VLAlbumCell>& cell);
  std::vector<VLAssetRef> selected_assets_;
  std::vector<VLAssetRef> tick_order_;
};
