// The program's demo screen: a member card (a portrait drawn in code, a name, a line about them
// and two buttons) over a glow, built from the platform's views. `velmora --demo` shows it and the
// render benchmark draws it.
#pragma once

#include "platform/ui/window.h"

namespace velmora {

// Fills `window` (sized by its screen, below its safe area) with the demo screen.
void BuildDemoScreen(ui::Window& window);

}  // namespace velmora
