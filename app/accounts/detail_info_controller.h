// The last sign-up step: what the member looks for, 1 to 8 interests and an introduction of at
// least 10 characters other than spaces. "Sign Up" sends the whole registration data in one
// request; its answer becomes the signed-in session and the tab bar the root.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/foundation/sources.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/base/param_map.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

class VLLookForView : public ui::View {
 public:
  explicit VLLookForView(const ui::Rect& frame) : ui::View(frame) {}
  std::vector<std::shared_ptr<VLButton>> senders;
  void clickSender(ui::Control& sender);
  void configSender(VLButton& sender);

 protected:
  void didBecomeShared() override;
};

class VLInterestView : public ui::View {
 public:
  explicit VLInterestView(const ui::Rect& frame) : ui::View(frame) {}
  std::shared_ptr<ui::ImageView> icons_vieu;
  std::shared_ptr<ui::ImageView> states_vieu;
  std::shared_ptr<VLLable> title_wrte;
  VLInterestModel model;
  void setModel(const VLInterestModel& m);
  // Pulses the check mark.
  void addAnimation();

 protected:
  void didBecomeShared() override;
};

class VLDetailInfoController : public VLViewController {
 public:
  static constexpr int kMaxInterests = 8;
  static constexpr size_t kMinIntroduction = 10;
  static constexpr int64_t kMaxIntroduction = 1000;

  std::shared_ptr<ui::ScrollView> scorol_vieu;
  std::shared_ptr<VLLookForView> lf_vieu;
  std::shared_ptr<VLTextView> value_txtvieu;
  std::shared_ptr<VLButton> sign_butn;

  void viewDidLoad() override;
  void tapForIV(ui::GestureRecognizer& tap);
  void clickSign();
  void sendRequest(const std::vector<int32_t>& interests);
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;
  bool prefersStatusBarHidden() const override { return true; }
  const char* className() const override { return "VLDetailInfoController"; }
};

// The registration request's body from the registration data. Only the fields of the mode the
// last existence check passed in go out: a phone sign-up sends no e-mail left from an earlier
// e-mail attempt, an e-mail sign-up no number or code.
base::ParamMap VLRegistrationBody(const std::vector<int32_t>& interests, const std::string& info);
