// The bar under the feed's navigation bar that chooses whose moments it shows: " All", " Male"
// or " Female". A new choice hands the feed the gender codes of its next request.
//   auto bar = ui::make<VLMomentFilterView>(ui::Rect{0, top, VLScreenWidth(), VLScaled(60)});
//   bar->select = [](const std::vector<int64_t>& genders) { ... reload from page one ... };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/ui/lable.h"
#include "platform/ui/view.h"

class VLMomentFilterView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<VLGradientButton> all_butn, male_butn, female_butn;
  std::shared_ptr<VLLable> title_wrte;
  // Tag of the chosen button: 0 everyone, 1 men, 2 women.
  int64_t cur = 0;
  std::function<void(const std::vector<int64_t>&)> select;

  // The codes a tag stands for: [1, 2], [1] or [2].
  static std::vector<int64_t> genders(int64_t tag);
  void clickBtn(VLGradientButton& button);
  // The bar's full height above and below a button belongs to that button.
  std::shared_ptr<ui::View> hitTest(ui::Point point) override;

 protected:
  void didBecomeShared() override;
};
