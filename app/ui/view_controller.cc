// The base screen and its navigation bar.
#include "app/ui/view_controller.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "platform/base/log.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/navigation_controller.h"

namespace {

// A fully transparent image: what "no image" means for a bar background or hairline.
std::shared_ptr<ui::Image> emptyImage() {
  // One RGBA pixel is four bytes, so the four zeros make a 1 × 1 image whose alpha is 0. The
  // buffer length has to stay width × height × 4 if the size changes.
  ui::Bitmap b;
  b.width = b.height = 1;
  b.rgba.assign(4, 0);
  return ui::Image::fromBitmap(std::move(b), 1);
}

}  // namespace

VLNavigationBar::VLNavigationBar(const ui::Rect& frame) : ui::NavigationBar(frame) {}

// The qualified call turns on the platform's own translucency flag; the unqualified one reaches
// this class's method of the same name, which only swaps the background image. Merging the two
// into one call would lose one of these effects.
void VLNavigationBar::didBecomeShared() {
  ui::NavigationBar::didBecomeShared();
  ui::NavigationBar::setTranslucent(true);
  setTranslucent(true);
  setShadowImage(ui::Image::fromBitmap(ui::Bitmap{}, 1));
}

// Only the background image changes here, so the platform's flag still reads true after a call
// with false. A missing "navi" image passes null on instead of failing, and the empty insets let
// the whole picture stretch.
void VLNavigationBar::setTranslucent(bool translucent) {
  if (translucent) {
    setBackgroundImage(emptyImage());
  } else {
    auto navi = ui::Image::named("navi");
    setBackgroundImage(navi ? navi->resizable({}, ui::ImageResizingMode::Stretch) : nullptr);
  }
}

void VLNavigationBar::configTitle(const ui::Color& color) {
  setTitleTextAttributes({ui::Font::system(17, ui::FontWeight::Bold), color});
}

// The platform lays out first and the two frames are then overwritten, so the base call must stay
// on top. With the 44-point row the content ends at 20 + 44 = 64 on a classic screen and at 44 +
// 44 = 88 on a notched one.
void VLNavigationBar::layoutSubviews() {
  ui::NavigationBar::layoutSubviews();
  const double status = VLIsNotched() ? 44 : 20;
  const ui::Rect b = bounds();
  backgroundView()->setFrame(b);
  contentView()->setFrame({0, status, b.width(), ui::NavigationBar::kContentHeight});
}

VLViewController::VLViewController() = default;

// The observers are registered under this object's address, so they must be gone before the
// address becomes invalid. The flag covers a screen that is destroyed without having passed
// through viewWillDisappear.
VLViewController::~VLViewController() {
  if (observing_keyboard_) {
    base::NotificationCenter::shared().remove_all(this);
  }
  // Every screen says this as it goes; useful when chasing a leak, noise otherwise.
  base::log_debug("ui", "---" + log_name_ + "--destroied---");
}

void VLViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // A screen destroyed before its view was loaded never gets here and logs the default
  // "VLViewController".
  log_name_ = className();
  view()->setBackgroundColor(VLColorRGB(0x161936));
  // The bar overhangs the view by half a point on both sides: on a 375-point screen it runs from
  // -0.5 to 375.5.
  navi_bar =
      ui::make<VLNavigationBar>(ui::Rect{-0.5, 0, VLScreenWidth() + 1, VLNavigationHeight()});
  view()->addSubview(navi_bar);
  // A title set before the view loaded was stored by the platform only, and is picked up here.
  navi_item = std::make_shared<ui::NavigationItem>(VLLocalized(title()));
  navi_bar->setItems({navi_item});
  // The back button depends on the stack as it is while the view loads: the first screen, or one
  // without a navigation controller, gets none.
  if (auto nav = navigationController(); nav && nav->viewControllers().size() >= 2) {
    auto image = ui::Image::named("back_white");
    navi_item->setLeftBarButtonItem(ui::BarButtonItem::withImage(
        image ? image->asOriginal() : nullptr,
        [weak =
             std::weak_ptr<VLViewController>(std::static_pointer_cast<VLViewController>(self()))] {
          if (auto me = weak.lock()) me->gotoback();
        },
        ui::BarButtonItemStyle::Done));
  }
  // A tap outside the inputs ends editing; the tap never reaches the platform's handling.
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  // Touches still go through to the views below, so controls keep working while the same tap ends
  // editing.
  tap->setCancelsTouchesInView(false);
  tap->addAction([weak = weakSelf()](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureRecognizer::State::Ended) return;
    if (auto me = weak.lock()) me->view()->endEditing(true);
  });
  view()->addGestureRecognizer(tap);
}

void VLViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // This runs at the first appearance only. The bar is raised above whatever subclasses added in
  // viewDidLoad, and then a request overlay, if there is one, above the bar; the reverse order
  // would leave the bar on top of the overlay.
  if (!vl_repeat_in) {
    vl_repeat_in = true;
    if (navi_bar) view()->bringSubviewToFront(navi_bar.get());
    if (auto overlay = vl_request_vieu(*view())) view()->bringSubviewToFront(overlay.get());
  }
  // The switch is read at each appearance, so turning it on while the screen is showing takes
  // effect the next time it appears. The blocks hold the screen weakly, and the cast down is valid
  // because the pointer came from this very object.
  if (vl_keyboard_noti) {
    auto& center = base::NotificationCenter::shared();
    std::weak_ptr<ui::ViewController> weak = weakSelf();
    center.add_observer(this, ui::kKeyboardWillShowNotification,
                        [weak](const base::Notification& n) {
                          if (auto me = std::static_pointer_cast<VLViewController>(weak.lock()))
                            me->keyboardAppear(n);
                        });
    center.add_observer(this, ui::kKeyboardWillHideNotification,
                        [weak](const base::Notification& n) {
                          if (auto me = std::static_pointer_cast<VLViewController>(weak.lock()))
                            me->keyboardDisappear(n);
                        });
    observing_keyboard_ = true;
  }
}

void VLViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  if (vl_keyboard_noti) {
    auto& center = base::NotificationCenter::shared();
    center.remove(this, ui::kKeyboardWillShowNotification);
    center.remove(this, ui::kKeyboardWillHideNotification);
  }
}

// The platform keeps the raw title and only the item gets the localised one. Before viewDidLoad
// there is no item yet, and the stored title is enough.
void VLViewController::setTitle(const std::optional<std::string>& title) {
  ui::ViewController::setTitle(title);
  if (navi_item) navi_item->setTitle(VLLocalized(title));
}

void VLViewController::gotoback() {
  if (auto nav = navigationController()) nav->popViewController(true);
}

void VLViewController::keyboardAppear(const base::Notification&) {}
void VLViewController::keyboardDisappear(const base::Notification&) {}

// The check for an empty stack must come before front(), which is undefined on an empty vector.
bool VLViewController::gestureRecognizerShouldReceiveTouch(const ui::GestureRecognizer&) const {
  auto nav = navigationController();
  if (!nav || nav->viewControllers().empty()) return true;
  return nav->viewControllers().front().get() != this;
}
