// The match finder's cards: VLInterUserView is one card (the member's photo, rounded, with the
// verified badge), VLInterView the information panel over the top card's lower edge (name,
// gender and age badge, place, interests as coloured tags in VLInterCell). The stack itself is
// run by VLInterestController.
#pragma once

#include <memory>

#include "app/discovery/member_models.h"
#include "app/ui/lable.h"
#include "app/ui/switch_view.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

class VLInterUserView : public ui::ImageView {
 public:
  explicit VLInterUserView(const ui::Rect& frame = {});
  std::shared_ptr<VLMatchModel> model;
  std::shared_ptr<ui::ImageView> ver_iv;
  void setModel(std::shared_ptr<VLMatchModel> model);

 protected:
  void didBecomeShared() override;
};

class VLInterCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<VLLable> show_wrte;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLInterView : public ui::View,
                    public ui::CollectionViewDataSource,
                    public ui::CollectionViewDelegate {
 public:
  // The tag colours, in turn.
  static constexpr uint32_t kTagColours[3] = {0xBFD9FF, 0xFFB2D3, 0xA7ABFF};

  explicit VLInterView(const ui::Rect& frame = {});
  ~VLInterView() override;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLLable> addr_wrte;
  std::shared_ptr<VLSexView> sexes_vieu;
  std::shared_ptr<ui::ImageView> addrs_vieu;
  std::shared_ptr<ui::CollectionView> collections_vieu;
  std::shared_ptr<VLMatchModel> model;

  void setModel(std::shared_ptr<VLMatchModel> model);
  void layoutSubviews() override;

  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  std::optional<ui::Size> sizeForItem(ui::CollectionView& c, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;
};
