// "Looking for": the member's own gender, the gender sought, the distance preference and what
// the member looks for, edited on a copy; a save also updates the signed-in member's record.
#pragma once
#include <cstdint>
#include <memory>

#include "app/profiles/profile_editor.h"
#include "app/ui/lable.h"
#include "app/ui/switch_view.h"
#include "app/ui/use_view.h"
#include "platform/ui/image_view.h"

// A row with a title, a value of any number of lines and an arrow. It never resizes itself:
// whoever sets a longer value must also set a taller frame.
class VLCenterLookForView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::View> line;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<ui::ImageView> iv;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLLookForController : public VLProfileEditor {
 public:
  // The two sheets are set from the opening tap until the closing animation ends, and the tap
  // handlers use that as their "already open" test.
  std::shared_ptr<VLPickerView> d_pikView;
  std::shared_ptr<VLMultipartView> lf_mulView;
  std::shared_ptr<VLSelectSexView> my_sexsView;
  std::shared_ptr<VLSelectSexView> seek_sexsView;
  std::shared_ptr<VLCenterLookForView> distance_vieu;
  std::shared_ptr<VLCenterLookForView> lookingFor_vieu;
  std::shared_ptr<VLGradientButton> save_butn;
  // Holds every choice made on the screen; model keeps the values to compare with.
  std::shared_ptr<VLCenterModel> modelCopy;

  void setModel(std::shared_ptr<VLCenterModel> model) override;
  void viewDidLoad() override;
  void selectMySex();
  void selectSeekSex();
  void decideMySex(int64_t gender);
  void decideSeekSex(int64_t gender);
  void tapForDistance();
  void sureDistanceView();
  void clearDistanceView();
  void configDistance();
  void tapForLookFor();
  void sureLookFor();
  void clearLookFor();
  void configLookFor();
  bool judgeEqual() const;
  void clickSave();
  const char* className() const override { return "VLLookForController"; }

 private:
  // Shared by both gender buttons: true changes the member's own gender, false the one sought.
  void chooseGender(bool mine);
};
