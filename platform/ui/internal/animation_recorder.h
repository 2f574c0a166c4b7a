// Records property changes made inside block animations as animations on the changed layers.
#pragma once

#include <string>

#include "platform/ui/animation.h"

namespace ui {
class Layer;
}

namespace ui::internal {

// Called by a view's backing layer before an animatable property changes.
void recordChange(Layer& layer, const std::string& key, const AnimationValue& from,
                  const AnimationValue& to);

}  // namespace ui::internal
