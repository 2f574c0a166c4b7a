// The verification-code row of the phone sign-up: a code field and "Get a code", which asks the
// API server to text a sign-up code to the number typed above and then counts down 60 seconds
// before it can be used again. The row does not check the code; the account step reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/vl_timer.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/toast.h"
#include "platform/ui/view.h"

class VLCodeView : public ui::View {
 public:
  static constexpr int64_t kCountdownSeconds = 60;
  static constexpr int64_t kSignUpSmsType = 1;

  explicit VLCodeView(const ui::Rect& frame);
  std::shared_ptr<VLTextField> code_txtfd;
  std::shared_ptr<VLThrottleButton> code_butn;
  std::shared_ptr<VLImageIndicator> ind;
  // Answers the phone number currently typed; set by the owner.
  std::function<std::string()> getPhone;
  int64_t count = 0;
  std::shared_ptr<VLTimer> timer;

  void clickCode();
  void startTimer();
  void timeCount();

 protected:
  void didBecomeShared() override;
};
