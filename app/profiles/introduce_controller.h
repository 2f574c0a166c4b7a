// "My Introduction": the free text of the member's own profile, 10 to 1000 characters, saved on
// the profile handed in once the server has accepted it (then in review again).
#pragma once
#include <memory>
#include <string>

#include "app/profiles/profile_editor.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

class VLIntroduceController : public VLProfileEditor {
 public:
  static constexpr int64_t kMaxCharacters = 1000;
  static constexpr size_t kMinCharacters = 10;
  static constexpr char kTooShort[] = "Please add your brief introduction, 10 characters minimum";

  std::shared_ptr<VLTextView> texts_vieu;
  std::shared_ptr<VLGradientButton> save_butn;

  void viewDidLoad() override;
  void clickSave();
  const char* className() const override { return "VLIntroduceController"; }
};

// A row for an editable profile entry with its failed-review mark and arrow.
class VLCenterEditCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ImageView> fail_imgV;
  std::shared_ptr<ui::ImageView> arrows_imgV;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};
