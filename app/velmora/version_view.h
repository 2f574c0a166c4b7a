// The update prompt over the whole window: a card with the message and an Update button, plus a
// Cancel button unless the update is forced. The window keeps the one prompt it shows in its
// slot; Cancel remembers the dismissed version, Update opens the store link (https only).
#pragma once

#include <functional>
#include <memory>

#include "app/foundation/config.h"
#include "app/ui/lable.h"
#include "platform/ui/image_view.h"
#include "platform/ui/window.h"

class VLVersionView : public ui::View {
 public:
  static constexpr char kMessage[] =
      "The new version is available on store now. Please update to the latest version to have "
      "better experience.";

  explicit VLVersionView(const VLVersionModel& model);
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<ui::ImageView> bg_vieu;
  std::shared_ptr<VLGradientButton> sure_butn;
  std::shared_ptr<VLButton> cancel_butn;  // none when forced
  VLVersionModel model;

  void animation();
  void disappear(std::function<void()> block);

 protected:
  // The card and its buttons are added once the prompt is owned.
  void didBecomeShared() override;
};

// The window's operations on the prompt.
void showVersionView(ui::Window& window, const VLVersionModel& model);
void clickCancel(ui::Window& window);
void clickSure(ui::Window& window);
