// The application-wide look of navigation bars beyond their titles: the background image and
// translucency a bar takes when made. Start-up writes it; NavigationBar reads it.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/image.h"

namespace ui {

struct NavigationBarAppearance {
  // None: the bar's own colour.
  std::shared_ptr<Image> backgroundImage;
  std::optional<bool> translucent;
};

inline NavigationBarAppearance& navigationBarAppearance() {
  static NavigationBarAppearance* look = new NavigationBarAppearance();
  return *look;
}

}  // namespace ui
