// The root screen of the "Browse" tab: three member grids (active, nearby, view history) side by
// side in a paging strip.
#pragma once
#include <array>
#include <memory>

#include "app/ui/view_controller.h"
#include "platform/ui/scroll_view.h"

class VLHomeController : public VLViewController {
 public:
  void viewDidLoad() override;
  // Each grid back to its top, animated.
  void scrolToTop();
  const std::array<std::shared_ptr<ui::ScrollView>, 3>& grids() const { return grids_; }
  const char* className() const override { return "VLHomeController"; }

 private:
  std::shared_ptr<ui::ScrollView> pages_;
  std::array<std::shared_ptr<ui::ScrollView>, 3> grids_;
};
