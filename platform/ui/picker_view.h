// Picker views: spinning wheels of rows, one per component. Rows come from the data source and
// titles from the delegate; a drag on a wheel turns it by whole rows and a tap on a row above or
// below the selection moves to it, telling the delegate which row was chosen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace ui {

class PickerView;

class PickerViewDataSource {
 public:
  virtual ~PickerViewDataSource() = default;
  virtual int64_t numberOfComponents(PickerView& p) = 0;
  virtual int64_t numberOfRows(PickerView& p, int64_t component) = 0;
};

class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  virtual std::optional<std::string> titleForRow(PickerView& /*p*/, int64_t /*row*/,
                                                 int64_t /*component*/) {
    return std::nullopt;
  }
  virtual std::optional<double> rowHeightForComponent(PickerView& /*p*/, int64_t /*component*/) {
    return std::nullopt;
  }
  virtual std::optional<double> widthForComponent(PickerView& /*p*/, int64_t /*component*/) {
    return std::nullopt;
  }
  virtual void didSelectRow(PickerView& /*p*/, int64_t /*row*/, int64_t /*component*/) {}
};

class PickerView : public View {
 public:
  static constexpr double kDefaultRowHeight = 32;
  explicit PickerView(const Rect& frame = {});

  std::shared_ptr<PickerViewDataSource> dataSource() const { return data_source_.lock(); }
  void setDataSource(std::weak_ptr<PickerViewDataSource> d);
  std::shared_ptr<PickerViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PickerViewDelegate> d);

  int64_t numberOfComponents() const { return static_cast<int64_t>(rows_.size()); }
  int64_t numberOfRows(int64_t component) const;
  double rowHeight(int64_t component) const;
  // -1 when the component has no rows.
  int64_t selectedRow(int64_t component) const;
  // Clamped to the rows there are; the delegate is not told (as for other calls from code).
  void selectRow(int64_t row, int64_t component, bool animated = false);
  void reloadAllComponents();
  void reloadComponent(int64_t component);

  // The title shown for a row, and the labels on the wheel now.
  std::string titleFor(int64_t row, int64_t component) const;
  std::vector<std::shared_ptr<Label>> visibleLabels(int64_t component) const;
  // Where a component's wheel lies, in the picker's bounds.
  Rect rectForComponent(int64_t component) const;

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override { return {size.width, 216}; }

  // A member's pick: the wheel turns to `row` and the delegate hears of it.
  void userSelect(int64_t row, int64_t component);

 protected:
  void didBecomeShared() override;

 private:
  struct Wheel {
    std::shared_ptr<View> view;
    std::vector<std::shared_ptr<Label>> labels;
  };
  void rebuild();
  void showWheel(int64_t component);
  int64_t componentAt(Point p) const;

  std::weak_ptr<PickerViewDataSource> data_source_;
  std::weak_ptr<PickerViewDelegate> delegate_;
  std::vector<int64_t> rows_, selected_;
  std::vector<Wheel> wheels_;
  std::shared_ptr<View> indicator_;
  int64_t drag_component_ = -1;
  int64_t drag_start_row_ = 0;
};

}  // namespace ui
