// What the Me tab's editors share: the member's own profile handed in by key, a by-name registry
// of the screens the Me tab and the settings open, and one save flow: compare, send one PUT
// under the request overlay of the first window, apply on acceptance, post the change, go back.
//   VLProfileEdit edit{.url = VLURL::updateBaseInfo(), .params = ..., .fields = ...};
//   saveEdit(judgeEqual(), std::move(edit));
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/profiles/center_model.h"
#include "app/ui/view_controller.h"
#include "platform/base/json.h"
#include "platform/base/param_map.h"

struct VLProfileEdit {
  std::string url;
  base::ParamMap params;
  // The edited fields under the profile's API keys: all that "updateInformation" carries.
  base::Json fields = base::Json::object();
  // The profile the notification names (its address is the notification's object).
  std::shared_ptr<VLCenterModel> posted;
  // Runs on acceptance before the notification.
  std::function<void()> apply;
  // In-place editors change the profile only while their screen still exists.
  bool needsScreen = false;
  // A toast on the first window once the screen has gone back ("" for none).
  std::string doneText;
};

class VLProfileEditor : public VLViewController {
 public:
  // The member's own profile (the Me tab's object); copy editors take their copy here.
  virtual void setModel(std::shared_ptr<VLCenterModel> model) { this->model = std::move(model); }
  std::shared_ptr<VLCenterModel> model;

 protected:
  // `unchanged` goes back and sends nothing. Otherwise the PUT; a refusal toasts the server's
  // message on this screen and keeps the edits; the overlay goes in every case.
  void saveEdit(bool unchanged, VLProfileEdit edit);
};

// Posts "updateInformation": user_info holds the edited fields and always the sought gender
// ("seek"), which the member lists compare; an observer takes nothing else from it.
void VLPostProfileChange(const std::shared_ptr<VLCenterModel>& model, base::Json fields);

// Screens made by class name ("VLBasicInfoController" ...). Unknown names make nothing.
using VLScreenFactory = std::function<std::shared_ptr<VLViewController>()>;
void VLRegisterScreen(const std::string& name, VLScreenFactory make);
std::shared_ptr<VLViewController> VLMakeScreen(const std::string& name);
// A new editor by class name with the profile set, or nothing for a name that is no editor.
std::shared_ptr<VLViewController> VLMakeEditor(const std::string& name,
                                               const std::shared_ptr<VLCenterModel>& model);
// Registers the four editors.
void VLInstallProfileEditors();
