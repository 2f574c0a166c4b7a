// The phone number row of the account screens (calling-code button, number field) and the
// bottom sheet that lists the calling codes of VLSources::flags(). The screen hosting them keeps
// the chosen index; the sheet reports nothing until "OK".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/use_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view.h"

// The calling-code button: a touch anywhere in the strip of the row's height under it counts as
// inside, so that lifting the finger above or below the drawn button still opens the picker.
class VLAreaButton : public VLTextImageButton {
 public:
  using VLTextImageButton::VLTextImageButton;
  bool pointInside(ui::Point point) const override;
  // A title too long for the pill shrinks into the room left of the image instead of running
  // under it.
  ui::Rect titleRectForContentRect(const ui::Rect& content) const override;
  ui::Rect imageRectForContentRect(const ui::Rect& content) const override;
};

class VLPhoneView : public ui::View {
 public:
  explicit VLPhoneView(const ui::Rect& frame);
  std::shared_ptr<VLAreaButton> area_butn;
  std::shared_ptr<VLTextField> phone_txtfd;
  // Shows `show` of the entry at `index` (nothing when the list has no such entry).
  void setArea(int64_t index);
  // The whole height of the calling-code strip belongs to the button.
  std::shared_ptr<ui::View> hitTest(ui::Point point) override;

 protected:
  void didBecomeShared() override;
};

class VLCountryView : public VLUseView,
                      public ui::TableViewDataSource,
                      public ui::TableViewDelegate {
 public:
  using VLUseView::VLUseView;
  int64_t selectIndex = 0;
  std::shared_ptr<ui::TableView> table_vieu;

  int64_t numberOfSections(ui::TableView& t) override;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;
};

// The hosts' open and close of the sheet, kept in the host's `slot`: open adds a picker with
// `index` checked over `host_view`, a tap beside the sheet runs the host's close and "OK" its
// confirm; close slides the sheet out, then removes it and empties the slot (if the host is
// still there).
template <class T>
std::shared_ptr<VLCountryView> VLOpenCountryView(const std::shared_ptr<T>& host,
                                                 ui::View& host_view, int64_t index,
                                                 void (T::*sure)(), void (T::*clear)()) {
  auto picker = ui::make<VLCountryView>(host_view.bounds());
  picker->selectIndex = index;
  picker->table_vieu->reloadData();
  host_view.addSubview(picker);
  picker->animation();
  picker->addTap(host, clear);
  picker->accessory->sure_butn->addTarget(host, sure, ui::kTouchUpInside);
  return picker;
}
void VLCloseCountryView(const std::shared_ptr<VLCountryView>& picker, std::function<void()> gone);
