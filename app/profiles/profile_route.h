// How a screen opens a member's profile: the profile screen's folder installs the
// screen factory once; lists push what it makes with their from-code (0 visitors, 1 likes,
// 2 winks, 3 favourites, 4 matches, 5 gifts; -1 sends none).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/profiles/center_model.h"
#include "platform/ui/view_controller.h"

using VLProfileScreen = std::function<std::shared_ptr<ui::ViewController>(
    std::shared_ptr<VLCenterModel> model, int64_t from)>;

// Replaces the factory; nullptr removes it.
void VLSetProfileScreen(VLProfileScreen make);
// Pushes the profile on the screen's navigation controller, animated; false when no factory is
// installed or the screen has no navigation controller.
bool VLOpenProfile(ui::ViewController& from, std::shared_ptr<VLCenterModel> model, int64_t code);
