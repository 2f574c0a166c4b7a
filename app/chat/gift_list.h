// The received-gifts screen: the member's own picture, name and gift total above a grid with one
// tile per sender and gift (picture, count, sender, day), paged from the API server; a tile opens
// the sender's profile. Reached from the message tab's "Gifts" tile and the "gift" link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/lable.h"
#include "app/ui/paged_list.h"
#include "app/ui/view_controller.h"
#include "platform/base/json.h"
#include "platform/base/notification_center.h"
#include "platform/base/record.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"

// One received-gift item: a sender and one gift with how many of it came.
struct VLGiftListModel {
  std::string userId;  // a number in the answer is kept as its decimal text
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  int64_t gender = 0;
  int64_t age = 0;
  int64_t total = 0;
  int64_t giftIndex = 0;
  int64_t createTime = 0;  // seconds since 1970
  bool isPremium = false;  // "isVip" sets it too

  // "l_gift<giftIndex>", formed on first read and kept.
  const std::string& vl_icon();
  // createTime as "yyyy-MM-dd", formed on first read and kept.
  const std::string& vl_dateT();

  static const base::RecordTable<VLGiftListModel>& table();
  static std::vector<std::shared_ptr<VLGiftListModel>> parser(const base::Json& array);

 private:
  std::optional<std::string> icon_, date_;
};

class VLGiftListCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<VLLable> num_des;
  std::shared_ptr<ui::View> take;
  std::shared_ptr<ui::ImageView> avatar;
  std::shared_ptr<VLMaskView> mask_view;
  std::shared_ptr<VLLable> name_des, date_des;
  std::shared_ptr<VLGiftListModel> model;

  // Sets every field it shows, so a reused tile keeps nothing of its last item.
  void setModel(std::shared_ptr<VLGiftListModel> item);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLGiftListHeadView : public ui::View {
 public:
  explicit VLGiftListHeadView(const ui::Rect& frame);
  ~VLGiftListHeadView() override;

  std::shared_ptr<ui::ImageView> bg_iv, avatar;
  std::shared_ptr<VLLable> name_des, gift_des;

  // The signed-in member's name and picture (again at every "updateAvatar").
  void changeInfo();
  // "You have" n "gifts received" ("gift received" for one), the number in yellow, centred.
  void setTotal(int64_t total);

 protected:
  void didBecomeShared() override;

 private:
  base::ObserverToken avatar_token_;
};

class VLGiftListController : public VLViewController,
                             public ui::CollectionViewDataSource,
                             public ui::CollectionViewDelegate {
 public:
  static constexpr double kHeadHeight = 245;
  // Seconds between tries of a failed total request.
  static constexpr double kTotalRetrySeconds = 5;
  // From-code of a profile opened here.
  static constexpr int64_t kFromCode = 5;

  std::shared_ptr<VLGiftListHeadView> head_view;
  std::shared_ptr<ui::CollectionView> col;
  std::vector<std::shared_ptr<VLGiftListModel>> sources;
  // The pages of "api/v6/Gift/myReceived": start is the next page, offset the page size (20).
  std::shared_ptr<VLPagedList> list;

  void viewDidLoad() override;
  // The header's total, asked again every 5 s after a failure while the screen exists.
  void getTotalGiftNumbers();

  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  const char* className() const override { return "VLGiftListController"; }
};

// Makes the received-gifts screen the "gift" link's screen.
void VLInstallGiftList();
