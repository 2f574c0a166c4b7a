// The root screen of the "Moment" tab: the moments feed.
#pragma once
#include <memory>

#include "app/ui/view_controller.h"
#include "platform/ui/scroll_view.h"

class VLSquareController : public VLViewController {
 public:
  void viewDidLoad() override;
  // The feed back to its top, animated.
  void scrolToTop();
  const std::shared_ptr<ui::ScrollView>& feed() const { return feed_; }
  const char* className() const override { return "VLSquareController"; }

 private:
  std::shared_ptr<ui::ScrollView> feed_;
};
