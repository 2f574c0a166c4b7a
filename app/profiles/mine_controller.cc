// The "Me" tab's root screen.
#include "app/profiles/mine_controller.h"

#include "app/discovery/notifications.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"

void VLMineController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Me");
  name_wrte = VLLable::font(20, ui::FontWeight::Bold, VLColorRGB(0xFFFFFF), "");
  name_wrte->setFrame({VLScaled(20), VLNavigationHeight() + VLScaled(16),
                       VLScreenWidth() - VLScaled(40), VLScaled(28)});
  view()->addSubview(name_wrte);
  std::weak_ptr<ui::ViewController> weak = weakSelf();
  info_token_ = base::NotificationCenter::shared().add_observer(
      kVLUpdateInformation, [weak](const base::Notification& n) {
        if (auto me = std::static_pointer_cast<VLMineController>(weak.lock()))
          me->getNewModel(n.user_info);
      });
  showModel();
}

void VLMineController::getNewModel(const base::Json& fields) {
  if (!fields.is_object()) return;
  if (!model_) model_ = std::make_shared<VLCenterModel>();
  model_->setValuesForKeys(fields);
  showModel();
}

void VLMineController::showModel() {
  if (!name_wrte) return;
  if (!model_ || model_->userName.empty()) {
    name_wrte->setText("");
    return;
  }
  std::string line = model_->userName;
  if (model_->age > 0) line += ", " + std::to_string(model_->age);
  name_wrte->setText(line);
}

void VLMineController::getInfo() {
  auto member = VLUserModel::shared();
  const std::string id = member ? member->userId : std::string();
  std::weak_ptr<ui::ViewController> weak = weakSelf();
  VLRequest::shared().get(
      VLURL::infoDetail(), base::ParamMap{{"userId", id}}, false,
      [weak](const base::Json& result) {
        auto me = std::static_pointer_cast<VLMineController>(weak.lock());
        if (!me) return;
        auto loaded = std::make_shared<VLCenterModel>();
        loaded->setValuesForKeys(result);
        me->model_ = loaded;
        me->showModel();
      },
      [weak](const base::Error& error) {
        if (auto me = weak.lock()) vl_showText(*me, error.domain);
      },
      nullptr);
}
