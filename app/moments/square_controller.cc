// The "Moment" tab's root screen.
#include "app/moments/square_controller.h"

#include "app/foundation/screen_metrics.h"

void VLSquareController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Moment");
  const ui::Rect b = view()->bounds();
  const double top = VLNavigationHeight();
  feed_ = ui::make<ui::ScrollView>(ui::Rect{0, top, b.width(), b.height() - top});
  feed_->setAlwaysBounceVertical(true);
  view()->addSubview(feed_);
}

void VLSquareController::scrolToTop() {
  if (feed_) feed_->setContentOffset({0, -feed_->contentInset().top}, true);
}
