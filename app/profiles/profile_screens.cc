/*
 * Maps class names to factories that take the profile, and recognises editor names from a fixed
 * list that is independent of that map.
 */
#include "app/profiles/profile_screens.h"

#include <map>

namespace {

// Allocated once and never freed, so the map stays usable while static objects are being destroyed
// at exit.
std::map<std::string, VLProfileScreenFactory>& screens() {
  static auto* made = new std::map<std::string, VLProfileScreenFactory>();
  return *made;
}

}  // namespace

bool VLIsEditor(const std::string& name) {
  for (const char* editor : {"VLBasicInfoController", "VLMyInterestController",
                             "VLLookForController", "VLIntroduceController"})
    if (name == editor) return true;
  return false;
}

void VLRegisterProfileScreen(const std::string& name, VLProfileScreenFactory make) {
  if (make) {
    screens()[name] = std::move(make);
  } else {
    screens().erase(name);
  }
}

std::shared_ptr<ui::ViewController> VLMakeProfileScreen(const std::string& name,
                                                        std::shared_ptr<VLCenterModel> model) {
  auto it = screens().find(name);
  return it == screens().end() ? nullptr : it->second(std::move(model));
}
