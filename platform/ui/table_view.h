// Table views: a vertical list of sections of rows in a scroll view. Heights, headers and footers
// come from the delegate at each reload; only the rows in view have cells, and a cell leaving
// the view waits in a pool under its reuse identifier for the next row that asks for one. Rows
// can be selected, reloaded, inserted and deleted with an animation kind, and swiped to reveal
// trailing actions (delete, or custom ones) that a full swipe performs at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

namespace ui {

class TableView;

enum class CellStyle { Default, Value1, Value2, Subtitle };
enum class CellAccessoryType { None, DisclosureIndicator, Checkmark };
enum class CellSelectionStyle { None, Blue, Gray, Default };
enum class CellEditingStyle { None, Delete, Insert };
enum class RowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
enum class ScrollPosition { None, Top, Middle, Bottom };
enum class TableStyle { Plain, Grouped };

class TableViewCell : public View {
 public:
  explicit TableViewCell(CellStyle style = CellStyle::Default, std::string reuseIdentifier = {});

  CellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuse_identifier_; }
  const std::shared_ptr<View>& contentView() const { return content_view_; }
  // Made on first use, inside the content view.
  std::shared_ptr<Label> textLabel();
  std::shared_ptr<Label> detailTextLabel();
  std::shared_ptr<ImageView> imageView();

  CellAccessoryType accessoryType() const { return accessory_type_; }
  void setAccessoryType(CellAccessoryType t);
  const std::shared_ptr<View>& accessoryView() const { return accessory_view_; }
  // A view of the owner's in place of the standard accessory.
  void setAccessoryView(std::shared_ptr<View> v);
  CellSelectionStyle selectionStyle() const { return selection_style_; }
  void setSelectionStyle(CellSelectionStyle s);
  // Shown behind the content while selected or highlighted (gray unless replaced).
  const std::shared_ptr<View>& selectedBackgroundView() const { return selected_background_; }
  void setSelectedBackgroundView(std::shared_ptr<View> v);

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated = false);

  // Called before the table hands the cell out again.
  virtual void prepareForReuse();

  // How far the content is slid left to reveal trailing actions.
  double swipeOffset() const { return swipe_offset_; }
  // The action buttons behind the content while a swipe is open or in progress.
  const std::vector<std::shared_ptr<Button>>& actionButtons() const { return action_buttons_; }

  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  friend class TableView;
  void showSelection();
  void setSwipe(double offset, std::vector<std::shared_ptr<Button>> buttons);

  CellStyle style_;
  std::string reuse_identifier_;
  std::shared_ptr<View> content_view_;
  std::shared_ptr<Label> text_label_, detail_label_;
  std::shared_ptr<ImageView> image_view_;
  CellAccessoryType accessory_type_ = CellAccessoryType::None;
  std::shared_ptr<View> accessory_view_;
  bool custom_accessory_ = false;
  CellSelectionStyle selection_style_ = CellSelectionStyle::Default;
  std::shared_ptr<View> selected_background_;
  std::shared_ptr<View> actions_view_;
  std::vector<std::shared_ptr<Button>> action_buttons_;
  std::vector<double> action_widths_;
  double swipe_offset_ = 0;
  bool selected_ = false, highlighted_ = false;
};

// A swipe action: its handler is told through `completion` whether it did its work, and the row
// closes then.
class ContextualAction {
 public:
  enum class Style { Normal, Destructive };
  using Handler = std::function<void(ContextualAction& action, View& sourceView,
                                     std::function<void(bool actionPerformed)> completion)>;
  static std::shared_ptr<ContextualAction> make(Style style, std::string title, Handler handler);

  Style style() const { return style_; }
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  // Red for destructive actions, gray otherwise, unless set.
  Color backgroundColor() const;
  void setBackgroundColor(std::optional<Color> c) { background_ = c; }
  const Handler& handler() const { return handler_; }

 private:
  Style style_ = Style::Normal;
  std::string title_;
  std::optional<Color> background_;
  Handler handler_;
};

struct SwipeActionsConfiguration {
  std::vector<std::shared_ptr<ContextualAction>> actions;  // the first sits at the far right
  bool performsFirstActionWithFullSwipe = true;
};

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int64_t numberOfSections(TableView& /*t*/) { return 1; }
  virtual int64_t numberOfRows(TableView& t, int64_t section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView& t, const IndexPath& path) = 0;
  // Rows that may be swiped; none unless the data source says so.
  virtual bool canEditRow(TableView& /*t*/, const IndexPath& /*path*/) { return false; }
  // The member confirmed a delete (or insert): update the data, then delete the row.
  virtual void commitEditingStyle(TableView& /*t*/, CellEditingStyle /*style*/,
                                  const IndexPath& /*path*/) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // Unset answers fall back to the table's own row, header and footer heights.
  virtual std::optional<double> heightForRow(TableView& /*t*/, const IndexPath& /*path*/) {
    return std::nullopt;
  }
  virtual std::optional<double> heightForHeader(TableView& /*t*/, int64_t /*section*/) {
    return std::nullopt;
  }
  virtual std::optional<double> heightForFooter(TableView& /*t*/, int64_t /*section*/) {
    return std::nullopt;
  }
  virtual std::shared_ptr<View> viewForHeader(TableView& /*t*/, int64_t /*section*/) {
    return nullptr;
  }
  virtual std::shared_ptr<View> viewForFooter(TableView& /*t*/, int64_t /*section*/) {
    return nullptr;
  }
  virtual void willDisplayCell(TableView& /*t*/, TableViewCell& /*cell*/,
                               const IndexPath& /*path*/) {}
  virtual void didSelectRow(TableView& /*t*/, const IndexPath& /*path*/) {}
  virtual void didDeselectRow(TableView& /*t*/, const IndexPath& /*path*/) {}
  virtual CellEditingStyle editingStyleForRow(TableView& /*t*/, const IndexPath& /*path*/) {
    return CellEditingStyle::Delete;
  }
  virtual std::string titleForDeleteConfirmationButton(TableView& /*t*/,
                                                       const IndexPath& /*path*/) {
    return "Delete";
  }
  // Custom trailing actions; nullopt offers the delete action of the editing style.
  virtual std::optional<SwipeActionsConfiguration> trailingSwipeActions(TableView& /*t*/,
                                                                        const IndexPath& /*path*/) {
    return std::nullopt;
  }
};

class TableView : public ScrollView {
 public:
  explicit TableView(const Rect& frame = {}, TableStyle style = TableStyle::Plain);
  ~TableView() override;

  TableStyle style() const { return style_; }
  std::shared_ptr<TableViewDataSource> dataSource() const { return data_source_.lock(); }
  void setDataSource(std::weak_ptr<TableViewDataSource> d) { data_source_ = std::move(d); }
  std::shared_ptr<TableViewDelegate> tableDelegate() const { return table_delegate_.lock(); }
  // Also the scroll view's delegate.
  void setDelegate(std::weak_ptr<TableViewDelegate> d);

  double rowHeight() const { return row_height_; }
  void setRowHeight(double h) { row_height_ = h; }
  double sectionHeaderHeight() const { return header_height_; }
  void setSectionHeaderHeight(double h) { header_height_ = h; }
  double sectionFooterHeight() const { return footer_height_; }
  void setSectionFooterHeight(double h) { footer_height_ = h; }
  double estimatedRowHeight() const { return estimated_row_height_; }
  void setEstimatedRowHeight(double h) { estimated_row_height_ = h; }

  const std::shared_ptr<View>& tableHeaderView() const { return table_header_; }
  void setTableHeaderView(std::shared_ptr<View> v);
  const std::shared_ptr<View>& tableFooterView() const { return table_footer_; }
  void setTableFooterView(std::shared_ptr<View> v);
  bool separatorsShown() const { return separators_; }
  void setSeparatorsShown(bool s) { separators_ = s; }

  // Reuse.
  void registerCell(const std::string& identifier,
                    std::function<std::shared_ptr<TableViewCell>()> factory);
  template <class T>
  void registerClass(const std::string& identifier) {
    registerCell(identifier, [identifier] { return ui::make<T>(CellStyle::Default, identifier); });
  }
  // A pooled cell, else a new one of the registered class; nullptr when neither exists (the data
  // source then makes a cell itself).
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  // Cells made since the table was created (pooled ones are handed out again, not counted).
  size_t cellsCreated() const { return cells_created_; }

  // Data.
  int64_t numberOfSections() const { return static_cast<int64_t>(sections_.size()); }
  int64_t numberOfRows(int64_t section) const;
  // Asks the data source and delegate again and lays the table out before returning.
  void reloadData();
  void reloadRows(const std::vector<IndexPath>& paths, RowAnimation animation);
  // After the data source changed: moves rows below and animates the rows in or out. A count
  // that does not match the data source reloads the whole table instead.
  void insertRows(const std::vector<IndexPath>& paths, RowAnimation animation);
  void deleteRows(const std::vector<IndexPath>& paths, RowAnimation animation);

  // Geometry.
  Rect rectForRow(const IndexPath& path) const;
  Rect rectForHeader(int64_t section) const;
  Rect rectForFooter(int64_t section) const;
  std::optional<IndexPath> indexPathForRow(Point p) const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
  void scrollToRow(const IndexPath& path, ScrollPosition position, bool animated);

  // Cells and section views in view, in row order.
  std::shared_ptr<TableViewCell> cellForRow(const IndexPath& path) const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::shared_ptr<View> headerView(int64_t section) const;
  std::shared_ptr<View> footerView(int64_t section) const;

  // Selection.
  bool allowsSelection() const { return allows_selection_; }
  void setAllowsSelection(bool a) { allows_selection_ = a; }
  bool allowsMultipleSelection() const { return allows_multiple_; }
  void setAllowsMultipleSelection(bool a) { allows_multiple_ = a; }
  // Without telling the delegate, as the platform does for calls from code.
  void selectRow(const IndexPath& path, bool animated, ScrollPosition position);
  void deselectRow(const IndexPath& path, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;

  // Swiping: the row whose actions are open, and closing it.
  std::optional<IndexPath> swipedRow() const { return open_row_; }
  void closeSwipe();

  void layoutSubviews() override;
  void touchesBegan(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 protected:
  void didBecomeShared() override;
  void contentOffsetDidChange() override {}

 private:
  struct Section {
    double header_y = 0, header_h = 0;
    std::vector<double> row_y, row_h;
    double footer_y = 0, footer_h = 0;
  };
  void computeGeometry();
  void layoutVisible();
  void enqueue(const std::shared_ptr<TableViewCell>& cell);
  void placeTableViews();
  std::shared_ptr<TableViewCell> makeCell(const IndexPath& path);
  void userSelect(const IndexPath& path);
  void animateIn(const std::shared_ptr<TableViewCell>& cell, RowAnimation animation);
  void animateOut(const std::shared_ptr<TableViewCell>& cell, RowAnimation animation);
  void updateRows(const std::vector<IndexPath>& paths, RowAnimation animation, bool insert);
  // Swipes.
  void handleSwipe(PanGestureRecognizer& pan);
  std::optional<SwipeActionsConfiguration> swipeActionsFor(const IndexPath& path);
  std::vector<std::shared_ptr<Button>> buttonsFor(const IndexPath& path,
                                                  const SwipeActionsConfiguration& config);
  double actionsWidth() const;
  void perform(const IndexPath& path, const std::shared_ptr<ContextualAction>& action);

  TableStyle style_;
  std::weak_ptr<TableViewDataSource> data_source_;
  std::weak_ptr<TableViewDelegate> table_delegate_;
  double row_height_ = 44;
  double header_height_, footer_height_;
  double estimated_row_height_;
  bool separators_ = true;
  std::shared_ptr<View> table_header_, table_footer_;
  std::vector<Section> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<int64_t, std::shared_ptr<View>> headers_, footers_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::map<std::string, std::function<std::shared_ptr<TableViewCell>()>> factories_;
  size_t cells_created_ = 0;
  std::set<IndexPath> selected_;
  bool allows_selection_ = true, allows_multiple_ = false;
  std::optional<IndexPath> touch_row_;
  // Swiping.
  std::shared_ptr<ScrollPanGestureRecognizer> swipe_pan_;
  std::optional<IndexPath> swipe_row_, open_row_;
  std::optional<SwipeActionsConfiguration> swipe_config_;
  double swipe_start_offset_ = 0;
};

}  // namespace ui
