// The bar at the bottom of the chat screen: the voice button, a rounded text field that grows
// from one to three lines with its lower edge fixed, and the more button. The send key hands
// the text to the screen.
#pragma once

#include <memory>

#include "app/ui/lable.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view.h"

class VLConvInputViewProtocol {
 public:
  virtual ~VLConvInputViewProtocol() = default;
  // The bar changed its height.
  virtual void input_contentSizeChange() = 0;
  // The send key was pressed.
  virtual void input_endEdit() = 0;
};

class VLConvInputView : public ui::View, public ui::TextViewDelegate {
 public:
  static constexpr double kHeight = 55;
  static constexpr double kGrowSeconds = 0.25;

  using ui::View::View;
  ~VLConvInputView() override;

  std::shared_ptr<ui::View> takepics_vieu;
  std::shared_ptr<ui::TextView> input_txtvieu;
  std::shared_ptr<VLLable> place_wrte;
  std::shared_ptr<VLThrottleButton> voice_butn;
  std::shared_ptr<VLThrottleButton> more_butn;
  std::weak_ptr<VLConvInputViewProtocol> weak_delegate;

  void layoutSubviews() override;
  std::shared_ptr<ui::View> hitTest(ui::Point p) override;

  bool shouldBeginEditing(ui::TextView& t) override;
  bool shouldEndEditing(ui::TextView& t) override;
  bool shouldChangeTextInRange(ui::TextView& t, ui::TextRange range,
                               const std::string& replacement) override;
  // The field's height for its text: its content height, at most three lines.
  double fieldHeight() const;

 protected:
  void didBecomeShared() override;

 private:
  void contentSizeChanged();
  std::shared_ptr<ui::View> line_;
  uint64_t size_observer_ = 0;
  double last_height_ = -1;
};
