// The browse tab's building blocks: the header with its three choices, the two-column grid
// layout whose left column starts with five taller tiles, the photo-count badge, the member
// tiles (with the favourite toggle) and the Active/Nearby and View history grids.
//   auto grid = ui::make<VLHomeView>(frame);
//   grid->data_sources = VLHomeModel::parser(result);
//   grid->selectItem = [](const std::shared_ptr<VLHomeModel>& m) { ... open the profile ... };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/discovery/member_models.h"
#include "app/ui/lable.h"
#include "app/ui/switch_view.h"
#include "platform/base/notification_center.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

class VLHomeItemProtocol {
 public:
  virtual ~VLHomeItemProtocol() = default;
  virtual void selectItem(int64_t tag) = 0;
};

// A header choice whose touch area reaches 30 points past its right edge.
class VLHomeItemButton : public VLButton {
 public:
  using VLButton::VLButton;
  static constexpr double kSlack = 30;
  bool pointInside(ui::Point p) const override {
    ui::Rect r = bounds();
    r.size.width += kSlack;
    return r.contains(p);
  }
};

// "Active" (tag 0), "Nearby" (1) and "View history" (2) with an underline under the chosen one.
class VLHomeItem : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<VLButton> active_butn, nearby_butn, history_butn;
  std::shared_ptr<ui::View> line;
  std::weak_ptr<VLHomeItemProtocol> weak_delegate;

  void clickItem(ui::Button& button);
  // The gap right of each title (30 points) belongs to that title.
  std::shared_ptr<ui::View> hitTest(ui::Point point) override;

 protected:
  void didBecomeShared() override;
};

class VLHomeLayout : public ui::CollectionViewLayout {
 public:
  double cellWidth = 0, cellHeight = 0, longHeight = 0;
  std::vector<ui::LayoutAttributes> attrs;

  void prepareLayout() override;
  std::vector<ui::LayoutAttributes> layoutAttributesForElementsInRect(const ui::Rect& rect) override;
  std::optional<ui::LayoutAttributes> layoutAttributesForItem(const ui::IndexPath& path) override;
  ui::Size collectionViewContentSize() override;
  bool shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) override;
};

// The count of a member's photos, hidden below 2.
class VLPicNumView : public ui::View {
 public:
  using ui::View::View;
  int64_t num = 0;
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<VLLable> des;
  void setNum(int64_t n);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

// What both tiles show; elements sit where the tile's current size puts them.
class VLGridCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> mainpic_vieu;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<VLPicNumView> numV;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLSexView> sexes_vieu;
  std::shared_ptr<ui::ImageView> addrs_vieu;
  std::shared_ptr<VLLable> addr_wrte;
  std::shared_ptr<ui::ImageView> ver_iv;
  void layoutSubviews() override;
  // Lays the tile out at its new size at once, so its elements are right before any tap.
  void applyLayoutAttributes(const ui::LayoutAttributes& attributes) override;

 protected:
  void didBecomeShared() override;
  // Fills the shared elements from one member's fields.
  template <class Record>
  void fill(const Record& m) {
    numV->setNum(m.photoCount);
    addr_wrte->setText(m.vl_addr());
    name_wrte->setText(m.userName);
    sexes_vieu->config(m.gendr, m.age);
    ver_iv->setHidden(m.authStatus != 3);
    name_wrte->setTextColor(ui::Color::rgb(m.isPremium ? 0xFFC236 : 0xFFFFFF));
    loadPicture(m.avatarImgThumb);
  }
  void loadPicture(const std::string& link);
  // Where the name and the gender badge must end, the name's y, and the address rows' y.
  virtual double nameLimit() const = 0;
  virtual double nameY() const = 0;
  virtual double addrY() const = 0;
};

class VLHomeCell : public VLGridCell {
 public:
  using VLGridCell::VLGridCell;
  std::shared_ptr<VLThrottleButton> favour_butn;
  std::shared_ptr<VLHomeModel> model;
  void setModel(std::shared_ptr<VLHomeModel> model);
  void clickFavour();
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
  double nameLimit() const override;
  double nameY() const override;
  double addrY() const override;
};

class VLHistoryCell : public VLGridCell {
 public:
  using VLGridCell::VLGridCell;
  std::shared_ptr<VLLable> time_wrte;
  std::shared_ptr<VLVFModel> model;
  void setModel(std::shared_ptr<VLVFModel> model);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
  double nameLimit() const override;
  double nameY() const override;
  double addrY() const override;
};

// A grid of tiles of `Cell` over records `Record`, its own data source and delegate.
template <class Cell, class Record>
class VLGrid : public ui::CollectionView,
               public ui::CollectionViewDataSource,
               public ui::CollectionViewDelegate {
 public:
  explicit VLGrid(const ui::Rect& frame) : ui::CollectionView(frame, std::make_shared<VLHomeLayout>()) {}
  using ui::CollectionView::cellForItem;
  using ui::CollectionView::numberOfItems;
  std::vector<std::shared_ptr<Record>> data_sources;
  std::function<void(const std::shared_ptr<Record>&)> selectItem;

  int64_t numberOfItems(ui::CollectionView&, int64_t) override {
    return static_cast<int64_t>(data_sources.size());
  }
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override {
    const bool tall = path.item() % 2 == 0 && path.item() <= 8;
    auto cell = std::static_pointer_cast<Cell>(c.dequeueReusableCell(tall ? "long" : "short", path));
    cell->setModel(data_sources.at(static_cast<size_t>(path.item())));
    return cell;
  }
  void didSelectItem(ui::CollectionView&, const ui::IndexPath& path) override {
    if (selectItem && static_cast<size_t>(path.item()) < data_sources.size())
      selectItem(data_sources[static_cast<size_t>(path.item())]);
  }

 protected:
  void didBecomeShared() override {
    ui::CollectionView::didBecomeShared();
    setAlwaysBounceVertical(true);
    registerClass<Cell>("long");
    registerClass<Cell>("short");
    setBackgroundColor(ui::Color::rgb(0x161936));
    auto self = std::static_pointer_cast<VLGrid>(shared_from_this());
    setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
  }
};

// The Active and Nearby grids. Each follows "favourUser": every record of the member takes the
// announced state and the visible tiles of that member show it.
class VLHomeView : public VLGrid<VLHomeCell, VLHomeModel> {
 public:
  using VLGrid::VLGrid;
  void favourUser(const std::string& user_id, bool select);

 protected:
  void didBecomeShared() override;

 private:
  base::ObserverToken favour_token_;
};

class VLHistoryView : public VLGrid<VLHistoryCell, VLVFModel> {
 public:
  using VLGrid::VLGrid;
};
