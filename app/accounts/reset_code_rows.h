// The step rows at the top of the password reset forms: a title, the phone number (with its
// calling code) or the e-mail address, and "Send", which asks the API server for a reset code
// and then counts down 60 seconds before it can be used again. The rows check neither the code
// nor whether the account exists; the server decides when the reset is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/accounts/phone_view.h"
#include "app/foundation/vl_timer.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/toast.h"
#include "platform/base/param_map.h"
#include "platform/ui/view.h"

// What both rows share: the title, "Send" with its indicator, the request and the countdown.
class VLResetStepSub : public ui::View {
 public:
  static constexpr int64_t kCountdownSeconds = 60;

  VLResetStepSub(const ui::Rect& frame, std::string title);
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLThrottleButton> send_butn;
  std::shared_ptr<VLImageIndicator> ind;
  int64_t count = 0;
  std::shared_ptr<VLTimer> timer;

  void clickSend();
  void startTimer();
  void timeCount();

 protected:
  void didBecomeShared() override;
  // The row's own field, added under the title.
  virtual void addInput() = 0;
  // The refusal of the typed text shown on the row, or nothing when it may be sent.
  virtual const char* refusal() const = 0;
  virtual std::string endpoint() const = 0;
  virtual base::ParamMap parameters() const = 0;

 private:
  std::string title_;
};

class VLResetPhoneSub : public VLResetStepSub {
 public:
  static constexpr int64_t kResetSmsType = 2;

  explicit VLResetPhoneSub(const ui::Rect& frame) : VLResetStepSub(frame, "Phone") {}
  std::shared_ptr<VLPhoneView> mobi_vieu;
  // Index of the chosen entry of VLSources::flags(); 0 at start.
  int64_t area = 0;
  // Stores the index and shows its entry on the calling-code button.
  void setArea(int64_t index);

 protected:
  void addInput() override;
  const char* refusal() const override;
  std::string endpoint() const override;
  base::ParamMap parameters() const override;
};

class VLResetEmailSub : public VLResetStepSub {
 public:
  explicit VLResetEmailSub(const ui::Rect& frame) : VLResetStepSub(frame, "Email") {}
  std::shared_ptr<VLTextField> input_txtfd;

 protected:
  void addInput() override;
  const char* refusal() const override;
  std::string endpoint() const override;
  base::ParamMap parameters() const override;
};
