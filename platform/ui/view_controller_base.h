// What a window needs of a view controller: its root view. Controllers (navigation, tab bar,
// screens) implement it; the window shows the root controller's view full-size.
#pragma once

#include <memory>

#include "platform/ui/responder.h"

namespace ui {

class View;

class ViewControllerBase : public Responder {
 public:
  // The controller's root view, loaded on first use.
  virtual std::shared_ptr<View> view() = 0;
  // Called by the window after the view was put on screen or taken off it.
  virtual void didBecomeWindowRoot() {}
  virtual void didStopBeingWindowRoot() {}
};

}  // namespace ui
