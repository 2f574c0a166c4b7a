/*
 * Sends a profile edit to the server, tells the rest of the app about it, and makes screens from
 * their names. An accepted edit runs its apply step, posts the change and then leaves the screen,
 * while a refusal only shows the error. The names live in one process-wide map, so
 * VLInstallProfileEditors has to run before VLMakeEditor can find an editor.
 */
#include "app/profiles/profile_editor.h"

#include <map>

#include "app/discovery/notifications.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/profiles/basic_info_controller.h"
#include "app/profiles/interest_controller.h"
#include "app/profiles/introduce_controller.h"
#include "app/profiles/look_for_controller.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "platform/base/notification_center.h"

namespace {

std::map<std::string, VLScreenFactory>& registry() {
  static std::map<std::string, VLScreenFactory> screens;
  return screens;
}

}  // namespace

void VLProfileEditor::saveEdit(bool unchanged, VLProfileEdit edit) {
  if (unchanged) {
    gotoback();
    return;
  }
  // Looked up once, so the overlay comes off the same window it was put on, even if another window
  // is first when the answer arrives.
  std::weak_ptr<ui::Window> window = VLFirstWindow();
  if (auto w = window.lock()) vl_showRequestView(*w);
  std::weak_ptr<VLProfileEditor> weak =
      std::static_pointer_cast<VLProfileEditor>(self());
  // Kept on the heap because the success callback reads the edit after this call has returned.
  auto shared = std::make_shared<VLProfileEdit>(std::move(edit));
  VLRequest::shared().putB(
      shared->url, shared->params,
      [weak, shared, window](const base::Json&) {
        auto screen = weak.lock();
        // With needsScreen set and the screen gone, an accepted edit ends here: no apply, no
        // notification, no toast.
        if (shared->needsScreen && !screen) return;
        if (shared->apply) shared->apply();
        // Posted after apply, so an observer that reads the model finds the new values.
        VLPostProfileChange(shared->posted, shared->fields);
        if (screen) screen->gotoback();
        if (!shared->doneText.empty()) {
          if (auto w = window.lock()) vl_showText(*w, shared->doneText);
        }
      },
      [weak](const base::Error& error) {
        if (auto screen = weak.lock()) vl_showText(*screen, error.domain);
      },
      [window] {
        if (auto w = window.lock()) vl_removeRequestView(*w);
      });
}

void VLPostProfileChange(const std::shared_ptr<VLCenterModel>& model, base::Json fields) {
  if (!fields.is_object()) fields = base::Json::object();
  // A "seek" among the edited fields wins over the model's. With model->seek 2, {"a": 1} goes out
  // as {"a": 1, "seek": 2}; a null model adds nothing.
  if (model && !fields.contains("seek")) fields["seek"] = model->seek;
  base::NotificationCenter::shared().post(kVLUpdateInformation, model.get(), std::move(fields));
}

void VLRegisterScreen(const std::string& name, VLScreenFactory make) {
  if (make) {
    registry()[name] = std::move(make);
  } else {
    registry().erase(name);
  }
}

std::shared_ptr<VLViewController> VLMakeScreen(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second();
}

std::shared_ptr<VLViewController> VLMakeEditor(const std::string& name,
                                               const std::shared_ptr<VLCenterModel>& model) {
  // The cast gives null both for an unknown name and for a registered screen that is no editor.
  auto editor = std::dynamic_pointer_cast<VLProfileEditor>(VLMakeScreen(name));
  if (editor) editor->setModel(model);
  return editor;
}

void VLInstallProfileEditors() {
  VLRegisterScreen("VLBasicInfoController", [] { return std::make_shared<VLBasicInfoController>(); });
  VLRegisterScreen("VLMyInterestController",
                   [] { return std::make_shared<VLMyInterestController>(); });
  VLRegisterScreen("VLLookForController", [] { return std::make_shared<VLLookForController>(); });
  VLRegisterScreen("VLIntroduceController",
                   [] { return std::make_shared<VLIntroduceController>(); });
}
