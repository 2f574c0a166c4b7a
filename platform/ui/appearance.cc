// The process's appearance defaults.
#include "platform/ui/appearance.h"

namespace ui {

AppearanceDefaults& appearance() {
  static AppearanceDefaults defaults;
  return defaults;
}

}  // namespace ui
