// "Notice Settings": the "New Messages" switch kept on the phone and the visitors and likes
// switches kept on the API server, each row with its explanation underneath.
#pragma once
#include <memory>
#include <string>

#include "app/profiles/setting_model.h"
#include "app/ui/lable.h"
#include "app/ui/switch_view.h"
#include "app/ui/toast.h"
#include "app/ui/view_controller.h"

class VLSettingView : public ui::View {
 public:
  VLSettingView(const std::string& title, const std::string& value, const ui::Rect& frame);
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<VLSwitch> Switch;
  std::shared_ptr<VLImageIndicator> ind;

 protected:
  void didBecomeShared() override;

 private:
  std::string title_, value_;
};

class VLNoticeSetController : public VLViewController {
 public:
  static constexpr double kRetrySeconds = 5;
  std::shared_ptr<VLSettingView> pushes_vieu;
  std::shared_ptr<VLSettingView> visitr_vieu;
  std::shared_ptr<VLSettingView> likee_vieu;

  void viewDidLoad() override;
  void clickPush();
  void clickVisitor();
  void clickLike();
  void getSets();
  const char* className() const override { return "VLNoticeSetController"; }

 private:
  // The settings record of the member this screen was opened for: an answer that arrives after
  // a sign-out fills that record, never the next member's.
  std::shared_ptr<VLSettingModel> settings_;
  void askToClose(std::function<void(VLNoticeSetController&)> close);
};
