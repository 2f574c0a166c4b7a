// The send-gift sheet: a panel sliding up from the bottom of its frame with the paged gift grid
// (two rows of four a page), the balance, the quantity and the Send button. Its owner wires the
// buttons (app/chat/gift.cc).
#pragma once

#include <functional>
#include <memory>

#include "app/chat/gift.h"
#include "app/ui/lable.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"

class VLGiftCell : public ui::CollectionViewCell {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ImageView> iv, d_iv;
  std::shared_ptr<VLLable> name_des, coin_des;
  std::shared_ptr<VLGiftModel> model;
  void setModel(std::shared_ptr<VLGiftModel> m);
  void setSelect(bool chosen);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLGiftView : public ui::CollectionView,
                   public ui::CollectionViewDataSource,
                   public ui::CollectionViewDelegate {
 public:
  explicit VLGiftView(const ui::Rect& frame);
  int64_t select = 0;
  std::function<void()> scol;

  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) override;
  void scrollViewDidScroll(ui::ScrollView& s) override;

 protected:
  void didBecomeShared() override;
};

// The quantity button: its text first, the arrow right of it.
class VLGiftButton : public VLButton {
 public:
  using VLButton::VLButton;
  ui::Rect titleRectForContentRect(const ui::Rect& content) const override;
  ui::Rect imageRectForContentRect(const ui::Rect& content) const override;
};

class VLSelectGiftView : public ui::View, public ui::GestureRecognizerDelegate {
 public:
  static constexpr double kPanelHeight = 285;
  static constexpr double kSlideSeconds = 0.3;
  // The balance's title until the first balance has come.
  static constexpr char kLoadingBalance[] = " \u2026 >";

  explicit VLSelectGiftView(const ui::Rect& frame);
  ~VLSelectGiftView() override;

  std::shared_ptr<ui::View> takeV;
  std::shared_ptr<VLGiftView> gift_view;
  std::shared_ptr<VLButton> cancel_btn, coin_btn, pre_btn, next_btn, send_btn;
  std::shared_ptr<VLGiftButton> num_btn;

  void getCoins();
  void clickBtn(ui::Control& arrow);
  void animation();
  void disappear(std::function<void()> completion);
  bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& t) override;

 protected:
  void didBecomeShared() override;

 private:
  std::shared_ptr<VLLable> title_;
};
