// Printing of fonts for test messages.
#include "platform/ui/font.h"

namespace ui {

std::ostream& operator<<(std::ostream& os, const Font& f) {
  static const char* const kWeights[] = {"regular", "medium", "semibold", "bold"};
  os << "system " << f.size() << " " << kWeights[static_cast<int>(f.weight())];
  if (f.isItalic()) os << " italic";
  return os;
}

}  // namespace ui
