// The "Browse" tab's root screen.
#include "app/discovery/home_controller.h"

#include "app/foundation/screen_metrics.h"

void VLHomeController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Browse");
  const ui::Rect b = view()->bounds();
  const double top = VLNavigationHeight();
  const ui::Rect strip{0, top, b.width(), b.height() - top};
  pages_ = ui::make<ui::ScrollView>(strip);
  pages_->setPagingEnabled(true);
  pages_->setContentSize({strip.width() * grids_.size(), strip.height()});
  for (size_t i = 0; i < grids_.size(); ++i) {
    grids_[i] =
        ui::make<ui::ScrollView>(ui::Rect{strip.width() * i, 0, strip.width(), strip.height()});
    grids_[i]->setAlwaysBounceVertical(true);
    pages_->addSubview(grids_[i]);
  }
  view()->addSubview(pages_);
}

void VLHomeController::scrolToTop() {
  for (auto& grid : grids_) {
    if (grid) grid->setContentOffset({0, -grid->contentInset().top}, true);
  }
}
