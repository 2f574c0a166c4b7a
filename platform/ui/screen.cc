// The main screen.
#include "platform/ui/screen.h"

namespace ui {
namespace {
Screen& mainScreen() {
  static Screen s = Screen::classic375();
  return s;
}
}  // namespace

const Screen& Screen::main() { return mainScreen(); }
void Screen::setMain(const Screen& screen) { mainScreen() = screen; }

}  // namespace ui
