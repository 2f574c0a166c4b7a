// The action bar of another member's profile (favourite, wink, chat, gift) and the wink phrase
// popup, a speech bubble over the wink button with three ready phrases.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/profiles/center_model.h"
#include "app/ui/lable.h"
#include "platform/ui/gesture.h"
#include "platform/ui/layer.h"
#include "platform/ui/table_view.h"

class VLCenterHandleView : public ui::View {
 public:
  explicit VLCenterHandleView(const ui::Rect& frame);
  std::shared_ptr<VLThrottleButton> favour_butn, chat_butn, wink_butn, gift_butn;
  std::shared_ptr<VLCenterModel> model;
  // Chat becomes usable; wink dims once winked; favourite shows the model's state.
  void setModel(const std::shared_ptr<VLCenterModel>& m);

 protected:
  void didBecomeShared() override;
};

class VLWinkPopCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;

 protected:
  void didBecomeShared() override;
};

class VLWinkPopView : public ui::View,
                      public ui::TableViewDataSource,
                      public ui::TableViewDelegate,
                      public ui::GestureRecognizerDelegate {
 public:
  static constexpr double kRowHeight = 45;
  // The phrases, each through the localisation table.
  static std::vector<std::string> phrases();

  // Covers the screen; the bubble points at `anchor`.
  explicit VLWinkPopView(const std::shared_ptr<ui::View>& anchor);
  std::shared_ptr<ui::View> take;
  std::shared_ptr<ui::ShapeLayer> shape;
  std::shared_ptr<ui::TableView> table;
  const std::vector<std::string>& values();
  std::function<void(const std::string&)> call;
  // Where the pointer's tip sits along the bubble's lower edge, in the bubble's coordinates:
  // under the anchor's centre, kept clear of the rounded corners.
  double pointerX() const { return pointer_x_; }

  // A tap outside the bubble runs `action`.
  void addTap(std::function<void()> action);
  void setCall(std::function<void(const std::string&)> c) { call = std::move(c); }

  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;
  bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& t) override;

 protected:
  void didBecomeShared() override;

 private:
  double pointer_x_ = 0;
  std::weak_ptr<ui::View> anchor_;
  std::vector<std::string> values_;
};
