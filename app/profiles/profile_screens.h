// Screens the Me tab opens by class name for the member's own profile (the moments list), which
// the program registers, and which of the class names are editors.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/profiles/center_model.h"
#include "platform/ui/view_controller.h"

// Whether the name is one of the four profile editors.
bool VLIsEditor(const std::string& name);
using VLProfileScreenFactory =
    std::function<std::shared_ptr<ui::ViewController>(std::shared_ptr<VLCenterModel>)>;
void VLRegisterProfileScreen(const std::string& name, VLProfileScreenFactory make);
// The registered screen for the profile, or nothing for an unknown name.
std::shared_ptr<ui::ViewController> VLMakeProfileScreen(const std::string& name,
                                                        std::shared_ptr<VLCenterModel> model);
