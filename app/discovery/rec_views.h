// Highlighted members: the "Highlight" strip at the top of the browse tab (a title, a more
// button and one row of small photo tiles) and the "Highlight" list screen the more button
// opens (large cards, pull-to-refresh, pages of 20). A tap on a member opens the profile.
//   auto strip = ui::make<VLRecView>(frame);
//   strip->setData_sources(VLHomeModel::parser(result));
//   strip->selectItem = [](const std::shared_ptr<VLHomeModel>& m) { ... };
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/discovery/member_models.h"
#include "app/ui/lable.h"
#include "app/ui/paged_list.h"
#include "app/ui/switch_view.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

// The gender the highlights are asked for: the member's own `seek` when it is 1 or 2, else the
// other gender than the member's own (2 for a man, 1 otherwise).
int64_t VLRecSeek();

class VLRecCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> mainpic_vieu;
  std::shared_ptr<VLGradientMask> covr_vieu;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLHomeModel> model;
  void setModel(std::shared_ptr<VLHomeModel> model);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLRecView : public ui::View,
                  public ui::CollectionViewDataSource,
                  public ui::CollectionViewDelegate {
 public:
  using ui::View::View;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLButton> more_butn;
  std::shared_ptr<ui::CollectionView> collections_vieu;
  std::vector<std::shared_ptr<VLHomeModel>> data_sources;
  std::function<void(const std::shared_ptr<VLHomeModel>&)> selectItem;

  int64_t numberOfItems(ui::CollectionView&, int64_t) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView&, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;
};

class VLRecommendCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> bg_vieu, mainpic_vieu, addrs_vieu;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<VLLable> name_wrte, addr_wrte, value_wrte;
  std::shared_ptr<VLSexView> sexes_vieu;
  std::shared_ptr<VLHomeModel> model;
  void setModel(std::shared_ptr<VLHomeModel> model);
  void layoutSubviews() override;
  // Drops the card background the cards share; the next card draws it again.
  static void vl_clear();

 protected:
  void didBecomeShared() override;
};

class VLRecommendController : public VLViewController,
                              public ui::CollectionViewDataSource,
                              public ui::CollectionViewDelegate {
 public:
  ~VLRecommendController() override;
  int64_t seek = 0;
  std::shared_ptr<ui::CollectionView> collections_vieu;
  std::vector<std::shared_ptr<VLHomeModel>> data_sources;
  std::shared_ptr<VLPagedList> list;

  void viewDidLoad() override;
  const char* className() const override { return "VLRecommendController"; }
  // "blackUser": the member's first card leaves the list.
  void blockUser(const std::string& user_id);
  // "updateInformation": another sought gender reloads page 1 for it.
  void updateInfo(int64_t new_seek);

  int64_t numberOfItems(ui::CollectionView&, int64_t) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView&, const ui::IndexPath& path) override;

 private:
  base::ObserverToken block_token_, info_token_;
};
