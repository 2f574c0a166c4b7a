// Sheets that slide up from the bottom of the screen for choosing form values: the host with its
// keyboard-style bar, a one-column list, a two-column range whose maximum follows the minimum,
// a birthday wheel that reads an age, and a checklist kept as a 32-bit set. The sheets only
// present and report; the owner decides what a choice means.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/ui/date_picker.h"
#include "platform/ui/gesture.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view.h"

class VLAccessoryView;

class VLUseView : public ui::View, public ui::GestureRecognizerDelegate {
 public:
  static constexpr double kSlideSeconds = 0.25;
  // The frame is ignored: the host covers the main screen, transparent but catching touches.
  explicit VLUseView(const ui::Rect& frame = {});

  // The sheet (W × 250 design points, resting at the bottom) and the bar at its top.
  std::shared_ptr<ui::View> takepics_vieu;
  std::shared_ptr<VLAccessoryView> accessory;

  // A tap on the host outside the sheet runs the owner's action (its close, as a rule).
  template <class T>
  void addTap(const std::shared_ptr<T>& target, void (T::*action)()) {
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addTarget(target, action);
    addTapRecognizer(tap);
  }
  void addTapRecognizer(const std::shared_ptr<ui::TapGestureRecognizer>& tap);
  bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& g, const ui::Touch& t) override;
  // Slides the sheet up from below the host's bottom edge.
  void animation();
  // Slides it down below the edge, then calls `block`.
  void disappear(std::function<void()> block);

 protected:
  void didBecomeShared() override;
};

class VLPickerView : public VLUseView,
                     public ui::PickerViewDataSource,
                     public ui::PickerViewDelegate {
 public:
  using VLUseView::VLUseView;
  std::shared_ptr<ui::PickerView> picker;
  std::vector<std::string> data_sources;
  // Sets the texts and shows them.
  void setData_sources(std::vector<std::string> texts);

  int64_t numberOfComponents(ui::PickerView& p) override;
  int64_t numberOfRows(ui::PickerView& p, int64_t component) override;
  std::optional<std::string> titleForRow(ui::PickerView& p, int64_t row,
                                         int64_t component) override;
  std::optional<double> rowHeightForComponent(ui::PickerView& p, int64_t component) override;

 protected:
  void didBecomeShared() override;
};

// Minimum on the left, maximum on the right: the right column offers only the texts after the
// chosen minimum. The owner reads the minimum as text s and the maximum as text s + t + 1.
class VLPickerRangeView : public VLPickerView {
 public:
  using VLPickerView::VLPickerView;
  int64_t numberOfComponents(ui::PickerView& p) override;
  int64_t numberOfRows(ui::PickerView& p, int64_t component) override;
  std::optional<std::string> titleForRow(ui::PickerView& p, int64_t row,
                                         int64_t component) override;
  void didSelectRow(ui::PickerView& p, int64_t row, int64_t component) override;
};

// A date wheel from 99 to 18 years before today (today read once, at creation).
class VLBirthView : public VLUseView {
 public:
  using VLUseView::VLUseView;
  std::shared_ptr<ui::DatePicker> picker;
  int64_t year = 0, month = 0, day = 0;

  // Writes the age into the bar.
  void valueChange();
  // The wheel at the birthday `age` years ago; the age into the bar.
  void current(int64_t age);
  // Whole years from the picked date to today: a birthday still ahead this year does not count
  // yet (born 20 December 2007 is 18 on 13 December 2026).
  int64_t getAge() const;

 protected:
  void didBecomeShared() override;
};

// A checklist whose checked rows live in a 32-bit set, bit k for row k.
class VLMultipartView : public VLUseView,
                        public ui::TableViewDataSource,
                        public ui::TableViewDelegate {
 public:
  static constexpr size_t kMaxRows = 32;
  using VLUseView::VLUseView;
  std::shared_ptr<ui::TableView> table_vieu;
  std::vector<std::string> data_sources;
  // The set as the server stores it: a signed 32-bit value, sign-extended.
  int64_t select_index = 0;

  // A 32-bit set has room for 32 rows: a longer list is refused with an error and the sheet
  // keeps the rows it had.
  base::Status setData_sources(std::vector<std::string> texts);
  void setSelect_index(int64_t set);

  int64_t numberOfSections(ui::TableView& t) override;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;
};
