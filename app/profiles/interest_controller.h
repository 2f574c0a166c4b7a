// "My Interests": one to eight options of the interest catalogue, chosen on a grid and saved on
// the profile handed in once the server has accepted them.
#pragma once
#include <cstdint>
#include <memory>

#include "app/foundation/sources.h"
#include "app/profiles/profile_editor.h"
#include "app/ui/lable.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

class VLMyInterestCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> icons_vieu;
  std::shared_ptr<VLLable> show_wrte;
  std::shared_ptr<ui::ImageView> select_vieu;
  // The option shown (its place in the catalogue tells which bit it is).
  const VLInterestModel* model = nullptr;
  void setModel(const VLInterestModel* option);
  // The chosen mark pops.
  void addAnimation();
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLMyInterestController : public VLProfileEditor,
                               public ui::CollectionViewDataSource,
                               public ui::CollectionViewDelegate {
 public:
  static constexpr int kMaxChosen = 8;
  int64_t interest = 0;
  std::shared_ptr<ui::CollectionView> collections_vieu;
  std::shared_ptr<VLGradientButton> save_butn;

  void setModel(std::shared_ptr<VLCenterModel> model) override;
  void viewDidLoad() override;
  void clickSave();

  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  const char* className() const override { return "VLMyInterestController"; }
};
