// Opening profiles from lists.
#include "app/profiles/profile_route.h"

#include "platform/ui/navigation_controller.h"

namespace {

VLProfileScreen& factory() {
  static VLProfileScreen make;
  return make;
}

}  // namespace

void VLSetProfileScreen(VLProfileScreen make) { factory() = std::move(make); }

bool VLOpenProfile(ui::ViewController& from, std::shared_ptr<VLCenterModel> model, int64_t code) {
  auto nav = from.navigationController();
  // The factory is tested first because calling an empty std::function throws. A null model also
  // gives false, and so does a factory that makes no screen.
  if (!nav || !factory() || !model) return false;
  auto screen = factory()(std::move(model), code);
  return screen && nav->pushViewController(std::move(screen), true);
}
