// The "Me" tab's root screen.
#include "app/profiles/mine_controller.h"

#include <cstdlib>

#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"

namespace {

std::string text(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return v.dump();
  return {};
}

int64_t integer(const base::Json& v) {
  if (v.is_number()) return v.get<int64_t>();
  if (v.is_string()) return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

}  // namespace

void VLCenterModel::setValuesForKeys(const base::Json& d) {
  if (!d.is_object()) return;
  if (d.contains("userId")) userId = text(d["userId"]);
  if (d.contains("userName") && d["userName"].is_string()) userName = d["userName"];
  if (d.contains("avatarImg") && d["avatarImg"].is_string()) avatarImg = d["avatarImg"];
  if (d.contains("avatarImgThumb") && d["avatarImgThumb"].is_string())
    avatarImgThumb = d["avatarImgThumb"];
  if (d.contains("age")) age = integer(d["age"]);
  if (d.contains("gender")) gendr = integer(d["gender"]);
}

std::shared_ptr<VLCenterModel> VLCenterModel::vl_copyModel(const VLUserModel& session) {
  auto model = std::make_shared<VLCenterModel>();
  model->userId = session.userId;
  model->userName = session.userName;
  model->avatarImg = session.avatarImg;
  model->avatarImgThumb = session.avatarImgThumb;
  model->age = session.age;
  model->gendr = session.gendr;
  return model;
}

void VLMineController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Me");
  name_wrte = VLLable::font(20, ui::FontWeight::Bold, VLColorRGB(0xFFFFFF), "");
  name_wrte->setFrame({VLScaled(20), VLNavigationHeight() + VLScaled(16),
                       VLScreenWidth() - VLScaled(40), VLScaled(28)});
  view()->addSubview(name_wrte);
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
