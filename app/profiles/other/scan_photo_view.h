// The photo strip at the top of a member's profile: one photo a page, an automatic step every
// 3 s that pauses while the member drags and for 3 s after the last drag, a "2/5" counter in a
// label the profile screen owns, a badge on rejected photos, and the full-screen browser on a tap.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/foundation/vl_timer.h"
#include "app/profiles/center_model.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/lable.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

class VLScanPhotoCell : public ui::CollectionViewCell, public VLImageViewOwner {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<ui::ImageView> state_imgV;
  std::shared_ptr<VLCenterPhotoModel> model;

  // Loads the photo; the badge shows only for a rejected one (status 2).
  void setModel(const std::shared_ptr<VLCenterPhotoModel>& photo);
  void layoutSubviews() override;
  std::shared_ptr<ui::ImageView> imageViewNamed(const std::string& key) override;

 protected:
  void didBecomeShared() override;
};

class VLScanPhotoView : public ui::CollectionView,
                        public ui::CollectionViewDataSource,
                        public ui::CollectionViewDelegate {
 public:
  static constexpr char kCellIdentifier[] = "cell";
  static constexpr double kStepSeconds = 3.0;
  static constexpr double kGraceSeconds = 3.0;

  explicit VLScanPhotoView(const ui::Rect& frame);

  const std::vector<std::shared_ptr<VLCenterPhotoModel>>& data_sources() const { return data_; }
  // Shows or hides the counter's container (fewer than 2 photos) and writes the counter. The
  // page index stays, but never past the last photo of a shorter list.
  void setData_sources(std::vector<std::shared_ptr<VLCenterPhotoModel>> photos);
  void setDes(const std::shared_ptr<VLLable>& label) { des_ = label; }
  std::shared_ptr<VLLable> des() const { return des_.lock(); }

  std::shared_ptr<VLTimer> timer;
  int64_t current = 0;
  int64_t drag_count = 0;

  void timeCount();
  void showDesText();

  using ui::CollectionView::cellForItem;
  using ui::CollectionView::numberOfItems;
  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  void scrollViewDidScroll(ui::ScrollView& s) override;
  void scrollViewWillBeginDragging(ui::ScrollView& s) override;
  void scrollViewDidEndDragging(ui::ScrollView& s, bool decelerate) override;

 protected:
  void didBecomeShared() override;

 private:
  std::vector<std::shared_ptr<VLCenterPhotoModel>> data_;
  std::weak_ptr<VLLable> des_;
};
