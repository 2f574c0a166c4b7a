// Window slots and the location banner.
#include "app/ui/window_overlays.h"

#include <cmath>

#include "app/foundation/manager.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "platform/base/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"

// Scale and spin sit in one group so that they share a single 1 s clock, while the dim runs
// separately over its own `dim_seconds`. A null `dim` leaves only the panel's animation to be
// seen.
void VLPopUpEntrance(ui::View& panel, const std::shared_ptr<ui::View>& dim, double alpha,
                     double dim_seconds, bool keep_end) {
  auto scale = ui::BasicAnimation::withKeyPath("transform.scale");
  scale->fromValue = 0.0;
  scale->toValue = 1.0;
  auto spin = ui::BasicAnimation::withKeyPath("transform.rotation.y");
  spin->fromValue = 0.0;
  spin->toValue = 2 * M_PI;
  auto group = ui::AnimationGroup::make({scale, spin});
  group->duration = 1.0;
  group->fillMode = ui::FillMode::Forwards;
  // The forward fill shows the last frame only while the animation is still attached to the layer,
  // so keeping that frame also needs removal on completion switched off.
  if (keep_end) group->removedOnCompletion = false;
  panel.layer().addAnimation(*group, "group");
  std::weak_ptr<ui::View> weak = dim;
  ui::animate(dim_seconds, [weak, alpha] {
    if (auto view = weak.lock()) view->setBackgroundColor(ui::Color::black().withAlpha(alpha));
  });
}

namespace {

// Returns a copy of what the slot holds. A slot never written reads as a default T, so getters
// give a null pointer, an empty optional or an empty function, and callers can test the result
// directly.
template <class T>
T read(ui::Window& window, const char* key) {
  auto* held = window.findSlot<T>(key);
  return held ? *held : T{};
}

// The getter and setter of a key use the same T and the same key string; change both sides of a
// pair together.
template <class T>
void write(ui::Window& window, const char* key, T value) {
  window.slot<T>(key) = std::move(value);
}

std::weak_ptr<ui::Window> weakWindow(ui::Window& window) {
  return std::static_pointer_cast<ui::Window>(window.shared_from_this());
}

// Slides the banner from wherever it stands to `y`, leaving its x and size as they are. The banner
// is found through its slot, so without one this does nothing.
void moveBanner(ui::Window& window, double y) {
  auto banner = authV(window);
  if (!banner) return;
  std::weak_ptr<ui::View> weak = banner;
  ui::animate(kVLBannerSeconds, [weak, y] {
    if (auto b = weak.lock()) {
      ui::Rect f = b->frame();
      f.origin.y = y;
      b->setFrame(f);
    }
  });
}

}  // namespace

VLAddrAuthView::VLAddrAuthView(const ui::Rect& frame) : ui::View(frame) {}

// The content is built here and not in the constructor because shared_from_this needs a shared
// owner to exist. The image is centred: at scale 1, in a 358 x 68 banner, a 358 x 58 image lands
// at x 0, y 34 - 29 = 5.
void VLAddrAuthView::didBecomeShared() {
  ui::View::didBecomeShared();
  const ui::Rect b = bounds();
  const double w = VLScaled(358), h = VLScaled(58);
  image_vieu =
      ui::make<ui::ImageView>(ui::Rect{b.width() / 2 - w / 2, b.height() / 2 - h / 2, w, h});
  image_vieu->setImage(ui::Image::named(VLLocalized("addrAuth")));
  addSubview(image_vieu);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  // The view holds its recogniser, so a strong pointer in the action would make a cycle and keep
  // the view alive for good.
  std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(shared_from_this());
  tap->addAction([weak](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureRecognizer::State::Ended) return;
    if (auto me = std::static_pointer_cast<VLAddrAuthView>(weak.lock())) me->gotoSet();
  });
  addGestureRecognizer(tap);
}

void VLAddrAuthView::gotoSet() { VLManager::shared().gotoSetting(); }

// The delayed closure holds the timer weakly, so the returned pointer must be kept for the call to
// happen. `call` is looked up when the time is up, which lets the caller assign it after this
// returns; if left empty, nothing runs.
std::shared_ptr<AddrAuthTMP> AddrAuthTMP::make() {
  std::shared_ptr<AddrAuthTMP> timer(new AddrAuthTMP());
  std::weak_ptr<AddrAuthTMP> weak = timer;
  VLThread::shared().delay_main(kSeconds, [weak] {
    auto me = weak.lock();
    if (me && me->call) me->call();
  });
  return timer;
}

std::shared_ptr<VLAddrAuthView> authV(ui::Window& w) {
  return read<std::shared_ptr<VLAddrAuthView>>(w, "addrAuthV");
}
void setAuthV(ui::Window& w, std::shared_ptr<VLAddrAuthView> v) {
  write(w, "addrAuthV", std::move(v));
}
std::shared_ptr<AddrAuthTMP> tmp(ui::Window& w) {
  return read<std::shared_ptr<AddrAuthTMP>>(w, "addrAuthTmp");
}
void setTmp(ui::Window& w, std::shared_ptr<AddrAuthTMP> t) {
  write(w, "addrAuthTmp", std::move(t));
}
std::shared_ptr<ui::View> IPV(ui::Window& w) { return read<std::shared_ptr<ui::View>>(w, "IPV"); }
void setIPV(ui::Window& w, std::shared_ptr<ui::View> v) { write(w, "IPV", std::move(v)); }
// Locking gives the caller a strong pointer for as long as it uses the view, or null once the view
// is gone.
std::shared_ptr<ui::View> collections_vieu(ui::Window& w) {
  return read<std::weak_ptr<ui::View>>(w, "collections_vieu").lock();
}
void setCollections_vieu(ui::Window& w, const std::shared_ptr<ui::View>& v) {
  write(w, "collections_vieu", std::weak_ptr<ui::View>(v));
}
std::optional<std::string> keys_name(ui::Window& w) {
  return read<std::optional<std::string>>(w, "keys_name");
}
void setKeys_name(ui::Window& w, std::optional<std::string> n) {
  write(w, "keys_name", std::move(n));
}
VLGoneBlock gone(ui::Window& w) { return read<VLGoneBlock>(w, "gone"); }
void setGone(ui::Window& w, VLGoneBlock b) { write(w, "gone", std::move(b)); }
std::shared_ptr<ui::View> signout_vieu(ui::Window& w) {
  return read<std::shared_ptr<ui::View>>(w, "signout_vieu");
}
void setSignout_vieu(ui::Window& w, std::shared_ptr<ui::View> v) {
  write(w, "signout_vieu", std::move(v));
}
std::shared_ptr<ui::View> versn_vieu(ui::Window& w) {
  return read<std::shared_ptr<ui::View>>(w, "versn_vieu");
}
void setVersn_vieu(ui::Window& w, std::shared_ptr<ui::View> v) {
  write(w, "versn_vieu", std::move(v));
}
std::shared_ptr<ui::View> reword_vieu(ui::Window& w) {
  return read<std::shared_ptr<ui::View>>(w, "reword_vieu");
}
void setReword_vieu(ui::Window& w, std::shared_ptr<ui::View> v) {
  write(w, "reword_vieu", std::move(v));
}

// Because the work is posted, authV is still null right after a first call. A window that dies
// before the loop gets there is skipped.
void showAddrAuthV(ui::Window& window) {
  base::RunLoop::main().post([weak = weakWindow(window)] {
    if (auto w = weak.lock()) realShowAddrAuthV(*w);
  });
}

void realShowAddrAuthV(ui::Window& window) {
  // Dropping the pending timer first means an explicit show also cancels the re-show left by an
  // earlier swipe.
  setTmp(window, nullptr);
  // An existing banner is slid back in, so repeated requests never stack banners or swipe
  // recognisers. The member check below applies only to building a new one.
  if (authV(window)) {
    addrAuthAnimation(window);
    return;
  }
  auto member = VLUserModel::shared();
  if (!member || member->userId.empty()) return;
  const double w = VLScreenWidth();
  // Starts just above the top edge, centred: on a 375-wide screen at scale 1, x is 187.5 - 179 =
  // 8.5 and y is -68.
  auto banner = ui::make<VLAddrAuthView>(
      ui::Rect{w / 2 - VLScaled(179), -VLScaled(68), VLScaled(358), VLScaled(68)});
  // The slot must be filled before addrAuthAnimation, which finds the banner through it.
  setAuthV(window, banner);
  window.addSubview(banner);
  addrAuthAnimation(window);
  auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
  swipe->direction = ui::kSwipeUp;
  swipe->addAction([weak = weakWindow(window)](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureRecognizer::State::Ended) return;
    if (auto win = weak.lock()) clearAddrAuthV(*win);
  });
  banner->addGestureRecognizer(swipe);
}

void addrAuthAnimation(ui::Window& window) {
  // The status-area part is not scaled, only the gap is: at scale 1 this gives 54 on a notched
  // screen and 34 otherwise.
  moveBanner(window, (VLIsNotched() ? 44 : 24) + VLScaled(10));
}

void clearAddrAuthV(ui::Window& window) {
  // Moving up by its own height hides the banner just above the edge; it stays in the window and
  // in its slot for the next show.
  if (auto banner = authV(window)) moveBanner(window, -banner->frame().height());
  auto pending = AddrAuthTMP::make();
  pending->call = [weak = weakWindow(window)] {
    if (auto w = weak.lock()) showAddrAuthV(*w);
  };
  // The slot owns the timer. Storing the new one releases that of an earlier swipe, so the 10 s
  // count from the latest swipe.
  setTmp(window, pending);
}

void removeAddrAuthV(ui::Window& window) {
  // Without this, a timer left by an earlier swipe would bring the banner back.
  setTmp(window, nullptr);
  if (auto banner = authV(window)) moveBanner(window, -banner->frame().height());
}
