// The views of the "Me" tab's profile centre: the location line and the editor menu.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/profiles/center_model.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/lable.h"
#include "platform/base/notification_center.h"
#include "platform/device/location_manager.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

// A card of the profile centre: a background picture, an icon the derived card places and one
// centred line of text.
class VLMineView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::ImageView> bg_iv, icon_iv;
  std::shared_ptr<VLLable> show_des;
  // A tap on the card calls `action`.
  void addGes(std::function<void()> action);

 protected:
  void didBecomeShared() override;
};

// Where the coin card reads the member's balance and asks for a fresh one. The coins live with
// the gifts, which sit above this folder, so the application installs them.
struct VLCoinSource {
  std::function<int64_t()> balance;
  std::function<void()> refresh;
};
void VLSetCoinSource(VLCoinSource source);
const VLCoinSource& VLGetCoinSource();

// The coin balance card: "Diamond Balance" and the balance, again whenever the balance is
// posted ("getCoins").
class VLMineCoinView : public VLMineView {
 public:
  static constexpr char kGetCoins[] = "getCoins";
  using VLMineView::VLMineView;
  void refresh();

 protected:
  void didBecomeShared() override;

 private:
  base::ObserverToken coins_token_;
};

// Pin and place text centred as one group; follows the location service's placemarks.
class VLMineAddrView : public ui::View {
 public:
  using ui::View::View;
  static constexpr char kLocating[] = " Locating...";
  static constexpr char kDisabled[] = " Location disabled";

  std::shared_ptr<ui::ImageView> addr_iv;
  std::shared_ptr<VLLable> addr_des;

  // The first text before any placemark: both kinds of granted authorisation are "locating".
  static const char* firstText(device::LocationAuthorizationStatus status);
  void getLocation();
  void adjustFrame();

 protected:
  void didBecomeShared() override;

 private:
  base::ObserverToken location_token_;
};

class VLMineInfoCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<ui::ImageView> fail_iv;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

// The five editor rows; a tap hands the row's screen class name to `call`.
class VLMineInfoView : public ui::TableView,
                       public ui::TableViewDataSource,
                       public ui::TableViewDelegate {
 public:
  using ui::TableView::TableView;
  static const std::vector<std::string>& titles();
  static const std::vector<std::string>& icons();
  static const std::vector<std::string>& vcs();
  static constexpr int64_t kIntroductionRow = 3;

  std::function<void(const std::string& class_name)> call;
  void setModel(std::shared_ptr<VLCenterModel> model);
  const std::shared_ptr<VLCenterModel>& model() const { return model_; }

  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;

 private:
  std::shared_ptr<VLCenterModel> model_;
};

class VLMinePhotosViewProtocol {
 public:
  virtual ~VLMinePhotosViewProtocol() = default;
  // The add cell was tapped and the photo library may be read.
  virtual void photo_gotoSelectPhotos() = 0;
  virtual void photo_deletePhoto(const std::shared_ptr<VLCenterPhotoModel>& photo) = 0;
};

class VLEditPhotoCellProtocol {
 public:
  virtual ~VLEditPhotoCellProtocol() = default;
  virtual void delPhoto(const std::shared_ptr<VLCenterPhotoModel>& photo) = 0;
};

class VLMinePhotoCell : public ui::CollectionViewCell, public VLImageViewOwner {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> iv, state_imgV;
  std::shared_ptr<VLButton> del_butn;
  std::shared_ptr<VLMaskView> mask_view;
  std::weak_ptr<VLEditPhotoCellProtocol> weak_delegate;
  // Nothing makes the cell the add cell, which never shows a delete button.
  void setModel(std::shared_ptr<VLCenterPhotoModel> photo);
  const std::shared_ptr<VLCenterPhotoModel>& model() const { return model_; }
  void clickDel();
  std::shared_ptr<ui::ImageView> imageViewNamed(const std::string& key) override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  std::shared_ptr<VLCenterPhotoModel> model_;
};

// The album, three photos to a row, then the add cell while there is room for another photo.
class VLMinePhotosView : public ui::CollectionView,
                         public ui::CollectionViewDataSource,
                         public ui::CollectionViewDelegate,
                         public VLEditPhotoCellProtocol {
 public:
  static constexpr size_t kMaxPhotos = 12;
  explicit VLMinePhotosView(const ui::Rect& frame);

  std::vector<std::shared_ptr<VLCenterPhotoModel>> sources;
  bool canDel = false;
  std::weak_ptr<VLMinePhotosViewProtocol> weak_delegate;

  void delPhoto(const std::shared_ptr<VLCenterPhotoModel>& photo) override;
  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;
};
