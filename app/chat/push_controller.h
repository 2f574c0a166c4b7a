// "Notification": the notices of the system conversation, newest first, each a card under its
// own date head; older pages load at the end of the list, new notices arrive at the top while it
// is open, and a tap on a card follows its link.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/push_message.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"

class KSMessage;

class VLPushCell : public ui::CollectionViewCell, public ui::GestureRecognizerDelegate {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> icons_vieu;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<ui::ImageView> show_vieu;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<VLPushMessage> model;

  void setModel(std::shared_ptr<VLPushMessage> notice);
  void layoutSubviews() override;
  // The picture in the photo browser (only reachable for a notice without a link).
  void tapForShow(ui::TapGestureRecognizer& tap);
  bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& t) override;

 protected:
  void didBecomeShared() override;
};

class VLPushHeaderView : public ui::CollectionReusableView {
 public:
  using ui::CollectionReusableView::CollectionReusableView;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLPushMessage> model;

  void setModel(std::shared_ptr<VLPushMessage> notice);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLPushController : public VLViewController,
                         public ui::CollectionViewDataSource,
                         public ui::CollectionViewDelegate {
 public:
  static constexpr int kPage = 50;
  static constexpr int64_t kNoneType = 11;
  ~VLPushController() override;

  std::string targetId;
  std::vector<std::shared_ptr<VLPushMessage>> messages;
  std::shared_ptr<ui::CollectionView> collections_vieu;
  std::shared_ptr<KSMessage> last_message;

  void viewDidLoad() override;
  void getLocalChats();
  void receiveNewMessage(const std::shared_ptr<KSMessage>& message);

  int64_t numberOfSections(ui::CollectionView& c) override;
  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  std::shared_ptr<ui::CollectionReusableView> viewForSupplementaryElement(
      ui::CollectionView& c, const std::string& kind, const ui::IndexPath& path) override;
  std::optional<ui::Size> sizeForItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  const char* className() const override { return "VLPushController"; }
};
