// The pieces that show one moment: the author line (avatar, name, verified badge, time), the
// photo grid that opens the full-screen browser at the tapped photo, the action bar (praise,
// comment count, delete or report) and the feed row that stacks them. Praise requests for one
// moment go out one after the other (VLPraiseQueue), so the server sees the member's order.
//   auto row = std::static_pointer_cast<VLSquareCell>(table.dequeueReusableCell("square"));
//   row->weak_delegate = feed;
//   row->setModel(models[i]);
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/moments/square_model.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/lable.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

// The author of a moment: circular avatar, name (gold for premium members), badge, time.
class VLSquareInfoView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::ImageView> avatar;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLLable> time_wrte;
  std::shared_ptr<ui::ImageView> ver_iv;
  std::shared_ptr<VLSquareModel> model;

  void setModel(std::shared_ptr<VLSquareModel> m);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLVersesCell : public ui::CollectionViewCell, public VLImageViewOwner {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<VLVersesPhoto> photo;
  std::shared_ptr<ui::ImageView> show_vieu;

  void setPhoto(std::shared_ptr<VLVersesPhoto> p);
  void layoutSubviews() override;
  std::shared_ptr<ui::ImageView> imageViewNamed(const std::string& key) override;

 protected:
  void didBecomeShared() override;
};

// A moment's photos: one fills the photo box, more stand three to a row as squares. A tap on a
// photo opens the browser there; a tap between photos runs `block`.
class VLVersesView : public ui::CollectionView,
                     public ui::CollectionViewDataSource,
                     public ui::CollectionViewDelegate,
                     public ui::GestureRecognizerDelegate {
 public:
  static constexpr char kCellIdentifier[] = "photo";
  explicit VLVersesView(const ui::Rect& frame = {});

  std::shared_ptr<VLSquareModel> model;
  // The moment field that gives a single photo's width ("s_imageW").
  std::string keyName;
  std::function<void(const std::shared_ptr<VLSquareModel>&)> block;

  void config(std::shared_ptr<VLSquareModel> m, const std::string& key);
  void tapForSelf();

  using ui::CollectionView::cellForItem;
  using ui::CollectionView::numberOfItems;
  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  std::optional<ui::Size> sizeForItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& t) override;

 protected:
  void didBecomeShared() override;

 private:
  double singleWidth() const;
};

// Praise requests, one moment at a time: a toggle waits for the answer to the one before it.
class VLPraiseQueue {
 public:
  static VLPraiseQueue& shared();
  // Sends a praise (PUT) or its withdrawal (DELETE) for the moment after any still out.
  void send(const std::string& versesId, bool praise);
  // Requests of the moment not answered yet (the one out included).
  size_t pending(const std::string& versesId) const;
  void reset() { queues_.clear(); }

 private:
  void next(const std::string& versesId);
  std::map<std::string, std::deque<bool>> queues_;
};

class VLSquareHandleView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<VLSquareModel> model;
  std::shared_ptr<VLButton> praise_butn, eva_butn, del_butn, report_butn;

  void setModel(std::shared_ptr<VLSquareModel> m);
  void layoutSubviews() override;
  void clickPraise();
  void sendRequest();

 protected:
  void didBecomeShared() override;
};

class VLSquareCellProtocol {
 public:
  virtual ~VLSquareCellProtocol() = default;
  virtual void s_gotoCenter(const std::shared_ptr<VLSquareModel>& m) = 0;
  virtual void s_gotoDetail(const std::shared_ptr<VLSquareModel>& m) = 0;
  virtual void s_reportModel(const std::shared_ptr<VLSquareModel>& m) = 0;
  virtual void s_delModel(const std::shared_ptr<VLSquareModel>& m) = 0;
};

class VLSquareCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<VLSquareModel> model;
  std::weak_ptr<VLSquareCellProtocol> weak_delegate;
  std::shared_ptr<VLSquareInfoView> infos_vieu;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<VLVersesView> posts_vieu;
  std::shared_ptr<VLSquareHandleView> handle_vieu;
  std::shared_ptr<ui::View> line;

  void setModel(std::shared_ptr<VLSquareModel> m);
  void layoutSubviews() override;
  void tapForAvatar();
  void clickDel();
  void clickReport();

 protected:
  void didBecomeShared() override;
};
