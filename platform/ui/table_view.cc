// Table views: geometry per reload, cells only for the rows in view, reuse pools, selection,
// animated row updates and trailing swipe actions.
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/appearance.h"
#include "platform/ui/layer.h"
#include "platform/ui/text_measure.h"

namespace ui {
namespace {

// Turns a data source's answers into stacked cells. computeGeometry measures the sections and rows
// and fills sections_, which the rect lookups, hit tests and layout then read. layoutVisible
// compares that geometry with the bounds, returns departed cells to pool_ and asks the data source
// for new ones, recording them in visible_. Selection lives in selected_ by index path, so it
// outlasts the cell that shows it. A swipe passes through handleSwipe, perform and closeSwipe,
// which share open_row_, swipe_row_ and swipe_config_. The data source must already hold the
// changed rows when an insert, delete or reload is called.
constexpr char kTag[] = "ui.table";
constexpr double kAccessoryWidth = 38;
// buttonsFor and actionsWidth both apply this floor after adding 30 to the title's width: a title
// 30 wide gives 60 and is raised to 74, one 60 wide gives 90.
constexpr double kActionMinWidth = 74;
// A swipe past this share of the row's width performs the first action.
constexpr double kFullSwipeShare = 0.6;
constexpr double kRowAnimationSeconds = 0.3;

Color selectionGray() { return Color::rgb(0xD1D1D6); }

// Draws the glyph as a stroked path in a 14 by 14 box. A type other than None and Checkmark gets
// the chevron. The tint is read once, when the glyph is built.
std::shared_ptr<View> makeAccessory(CellAccessoryType type, const Color& tint) {
  if (type == CellAccessoryType::None) return nullptr;
  auto v = make<View>(Rect{0, 0, 14, 14});
  auto shape = std::make_shared<ShapeLayer>();
  shape->setFrame({0, 0, 14, 14});
  Path p;
  if (type == CellAccessoryType::Checkmark) {
    p.moveTo({1, 7}).lineTo({5, 11}).lineTo({13, 2});
    shape->setStrokeColor(tint);
  } else {
    p.moveTo({4, 1}).lineTo({10, 7}).lineTo({4, 13});
    shape->setStrokeColor(Color::rgb(0xC7C7CC));
  }
  shape->setPath(p);
  shape->setFillColor(Color::clear());
  shape->setLineWidth(2);
  shape->setName(type == CellAccessoryType::Checkmark ? "checkmark" : "disclosure");
  v->layer().addSublayer(shape);
  v->setUserInteractionEnabled(false);
  return v;
}

}  // namespace

// --- Cell ---

TableViewCell::TableViewCell(CellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuse_identifier_(std::move(reuseIdentifier)) {
  setBackgroundColor(Color::white());
  setClipsToBounds(true);
}

// The content view is created here and not in the constructor, and the label getters and
// layoutSubviews use it without a check, so this has to run before them. The selection background
// is added first so that it lies behind the content.
void TableViewCell::didBecomeShared() {
  View::didBecomeShared();
  selected_background_ = make<View>(bounds());
  selected_background_->setBackgroundColor(selectionGray());
  selected_background_->setHidden(true);
  addSubview(selected_background_);
  content_view_ = make<View>(bounds());
  addSubview(content_view_);
}

// Created on first use, so a cell without text carries no label. It sits in the content view and
// therefore slides along with a swipe.
std::shared_ptr<Label> TableViewCell::textLabel() {
  if (!text_label_) {
    text_label_ = make<Label>();
    text_label_->setFont(Font::system(17));
    content_view_->addSubview(text_label_);
    setNeedsLayout();
  }
  return text_label_;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel() {
  // The Default style has no detail label, so callers must be ready for null.
  if (style_ == CellStyle::Default) return nullptr;
  if (!detail_label_) {
    detail_label_ = make<Label>();
    detail_label_->setFont(Font::system(style_ == CellStyle::Subtitle ? 12 : 17));
    detail_label_->setTextColor(Color::gray());
    content_view_->addSubview(detail_label_);
    setNeedsLayout();
  }
  return detail_label_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() {
  if (!image_view_) {
    image_view_ = make<ImageView>();
    image_view_->setContentMode(ContentMode::ScaleAspectFit);
    content_view_->addSubview(image_view_);
    setNeedsLayout();
  }
  return image_view_;
}

void TableViewCell::setAccessoryType(CellAccessoryType t) {
  // With an unchanged type there is nothing to rebuild, unless a glyph is due and none is there
  // yet.
  if (t == accessory_type_ && (accessory_view_ || t == CellAccessoryType::None)) return;
  accessory_type_ = t;
  // A custom view wins over the type. The type is still remembered, and setAccessoryView builds
  // its glyph once the custom view is taken away with null.
  if (custom_accessory_) return;
  if (accessory_view_) accessory_view_->removeFromSuperview();
  accessory_view_ = makeAccessory(t, tintColor());
  if (accessory_view_) addSubview(accessory_view_);
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
  if (accessory_view_) accessory_view_->removeFromSuperview();
  // Must be read before v is moved from on the next line.
  custom_accessory_ = v != nullptr;
  accessory_view_ = v ? std::move(v) : makeAccessory(accessory_type_, tintColor());
  if (accessory_view_) addSubview(accessory_view_);
  setNeedsLayout();
}

void TableViewCell::setSelectionStyle(CellSelectionStyle s) {
  selection_style_ = s;
  showSelection();
}

// Null is allowed and leaves the cell without a selection background. A new view goes in at index
// 0, behind the content, and showSelection then gives it the right hidden state.
void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> v) {
  if (selected_background_) selected_background_->removeFromSuperview();
  selected_background_ = std::move(v);
  if (selected_background_) insertSubview(selected_background_, 0);
  showSelection();
  setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool /*animated*/) {
  selected_ = selected;
  showSelection();
}

void TableViewCell::setHighlighted(bool highlighted, bool /*animated*/) {
  highlighted_ = highlighted;
  showSelection();
}

// The one place that turns the selected, highlighted and style flags into what is seen, so each
// setter of those flags ends here. Style None hides the background but leaves the flags as they
// are.
void TableViewCell::showSelection() {
  bool show = (selected_ || highlighted_) && selection_style_ != CellSelectionStyle::None;
  if (selected_background_) selected_background_->setHidden(!show);
  for (auto* l : {text_label_.get(), detail_label_.get()}) {
    if (l) l->setNeedsDisplay();
  }
}

// dequeueReusableCell calls this before handing out a pooled cell. Alpha matters because
// animateOut leaves a deleted row's cell at 0; without the reset it would come back invisible.
// Text, image and accessory are not cleared, so the data source has to set them again.
void TableViewCell::prepareForReuse() {
  setSelected(false);
  setHighlighted(false);
  setSwipe(0, {});
  setAlpha(1);
  setTransform(AffineTransform::identity());
}

// The arguments select one of three cases. Buttons given: they replace the old ones. No buttons
// and a positive offset: the present buttons stay and only the offset moves. No buttons and an
// offset of 0: the buttons are removed and the row is closed.
void TableViewCell::setSwipe(double offset, std::vector<std::shared_ptr<Button>> buttons) {
  swipe_offset_ = offset;
  if (buttons.empty() && offset <= 0) {
    if (actions_view_) actions_view_->removeFromSuperview();
    actions_view_.reset();
    action_buttons_.clear();
    action_widths_.clear();
  } else if (!buttons.empty()) {
    if (actions_view_) actions_view_->removeFromSuperview();
    actions_view_ = make<View>();
    action_widths_.clear();
    for (const auto& b : buttons) {
      // The natural width is noted now because layoutSubviews overwrites the button's frame with
      // its share of the revealed strip.
      action_widths_.push_back(b->frame().width());
      actions_view_->addSubview(b);
    }
    action_buttons_ = std::move(buttons);
    insertSubview(actions_view_, 0);
  }
  setNeedsLayout();
  layoutIfNeeded();
}

void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  if (selected_background_) selected_background_->setFrame(b);
  double accessory = accessory_view_ ? kAccessoryWidth : 0;
  // The content view keeps its width and slides left by the offset, uncovering the buttons at the
  // right edge. The accessory's strip is left out of its width.
  content_view_->setFrame({-swipe_offset_, 0, b.width() - accessory, b.height()});
  if (accessory_view_) {
    Rect a = accessory_view_->frame();
    // Centres the accessory in its strip: in a 320 wide closed cell a 14 wide glyph starts at 320
    // - 38 + 12 = 294.
    accessory_view_->setFrame({b.width() - swipe_offset_ - accessory + (accessory - a.width()) / 2,
                               (b.height() - a.height()) / 2, a.width(), a.height()});
  }
  if (actions_view_) {
    // The buttons share the revealed width in proportion to their natural widths.
    actions_view_->setFrame({b.width() - swipe_offset_, 0, swipe_offset_, b.height()});
    double natural = 0;
    for (double w : action_widths_) natural += w;
    double x = 0;
    // The first action sits at the far right.
    for (size_t i = action_buttons_.size(); i-- > 0;) {
      // With natural widths 74 and 100 and an offset of 87, the second action gets 87 * 100 / 174
      // = 50 at x 0 and the first gets 37 at x 50.
      double w = natural > 0 ? swipe_offset_ * action_widths_[i] / natural : 0;
      action_buttons_[i]->setFrame({x, 0, std::max(w, 0.0), b.height()});
      x += w;
    }
  }
  Rect c = content_view_->bounds();
  double x = 16;
  if (image_view_ && image_view_->image()) {
    Size s = image_view_->image()->size();
    // The image keeps its proportions and is shrunk, never enlarged, to leave 4 points above and
    // below. A 60 by 60 image in a 44 high cell becomes 36 by 36, and the text then starts at 16 +
    // 36 + 15 = 67.
    double side = std::min(s.height, c.height() - 8);
    double w = s.height > 0 ? s.width * side / s.height : side;
    image_view_->setFrame({16, (c.height() - side) / 2, w, side});
    x = 16 + w + 15;
  }
  double w = std::max(0.0, c.width() - x - 16);
  if (style_ == CellStyle::Subtitle && detail_label_) {
    double h1 = text_label_ ? text_label_->sizeThatFits({w, 0}).height : 0;
    double h2 = detail_label_->sizeThatFits({w, 0}).height;
    // Both lines are centred as one block: heights of 20 and 14 in a 44 high cell put the title at
    // 5 and the detail at 25.
    double top = (c.height() - h1 - h2) / 2;
    if (text_label_) text_label_->setFrame({x, top, w, h1});
    detail_label_->setFrame({x, top + h1, w, h2});
  } else if (detail_label_ && style_ == CellStyle::Value1) {
    if (text_label_) text_label_->setFrame({x, 0, w / 2, c.height()});
    detail_label_->setTextAlignment(TextAlignment::Right);
    detail_label_->setFrame({x + w / 2, 0, w / 2, c.height()});
  } else {
    if (text_label_) text_label_->setFrame({x, 0, w, c.height()});
    if (detail_label_) detail_label_->setFrame({x + w / 2, 0, w / 2, c.height()});
  }
}

// --- Actions ---

std::shared_ptr<ContextualAction> ContextualAction::make(Style style, std::string title,
                                                         Handler handler) {
  auto a = std::make_shared<ContextualAction>();
  a->style_ = style;
  a->title_ = std::move(title);
  a->handler_ = std::move(handler);
  return a;
}

// A colour set on the action wins; the style only supplies the default.
Color ContextualAction::backgroundColor() const {
  if (background_) return *background_;
  return style_ == Style::Destructive ? Color::rgb(0xFF3B30) : Color::rgb(0xC7C7CC);
}

// --- Table ---

TableView::TableView(const Rect& frame, TableStyle style)
    : ScrollView(frame),
      style_(style),
      header_height_(style == TableStyle::Grouped ? 18 : 0),
      footer_height_(style == TableStyle::Grouped ? 18 : 0),
      estimated_row_height_(appearance().tableEstimatedRowHeight) {
  setAlwaysBounceVertical(true);
  setBackgroundColor(style == TableStyle::Grouped ? Color::rgb(0xF2F2F7) : Color::white());
}

TableView::~TableView() = default;

void TableView::didBecomeShared() {
  ScrollView::didBecomeShared();
  swipe_pan_ = std::make_shared<ScrollPanGestureRecognizer>();
  // The table owns the recognizer and the recognizer owns these closures, so they hold the table
  // weakly; a strong pointer would form a cycle and keep both alive.
  std::weak_ptr<View> weak = weakSelf();
  // Movement that is at least as vertical as horizontal is refused and left to scrolling, so (10,
  // 10) does not start a swipe. A leftward move passes here for any row; handleSwipe looks up the
  // row's actions when the gesture begins.
  swipe_pan_->acceptsMovement = [weak](Point d) {
    auto self = std::static_pointer_cast<TableView>(weak.lock());
    if (!self || std::fabs(d.x) <= std::fabs(d.y)) return false;
    // Right: only closes an open row. Left: only on a row that offers actions.
    if (d.x > 0) return self->open_row_.has_value();
    return true;
  };
  swipe_pan_->addAction([weak](GestureRecognizer& g) {
    if (auto self = std::static_pointer_cast<TableView>(weak.lock())) {
      self->handleSwipe(static_cast<PanGestureRecognizer&>(g));
    }
  });
  addGestureRecognizer(swipe_pan_);
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> d) {
  // The delegate is held twice, with its full type for the table's own questions and as a scroll
  // delegate for the base class. Both are weak, so the caller must keep it alive.
  table_delegate_ = d;
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

// The view's height is read from its frame when the geometry is computed and pushes all sections
// down, so it must be sized before it is passed in.
void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  if (table_header_) table_header_->removeFromSuperview();
  table_header_ = std::move(v);
  if (table_header_) addSubview(table_header_);
  computeGeometry();
  setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
  if (table_footer_) table_footer_->removeFromSuperview();
  table_footer_ = std::move(v);
  if (table_footer_) addSubview(table_footer_);
  computeGeometry();
  setNeedsLayout();
}

// Registering an identifier again replaces the factory but leaves cells already in the pool.
void TableView::registerCell(const std::string& identifier,
                             std::function<std::shared_ptr<TableViewCell>()> factory) {
  factories_[identifier] = std::move(factory);
}

// Takes the most recently pooled cell first, then falls back to the factory, and answers null for
// an identifier that has neither. A cell returns to the pool named by its own reuseIdentifier, so
// a factory must build its cells with the identifier it is registered under, or they will not be
// found here again.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto& pool = pool_[identifier];
  if (!pool.empty()) {
    auto cell = pool.back();
    pool.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  auto it = factories_.find(identifier);
  if (it == factories_.end()) return nullptr;
  auto cell = it->second();
  if (cell) ++cells_created_;
  return cell;
}

// Answers from the last computed geometry and not from the data source. updateRows relies on that
// to compare the count before a change with the count after it.
int64_t TableView::numberOfRows(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return static_cast<int64_t>(sections_[section].row_h.size());
}

// Walks down the table with a running y and asks for each row's height, so its cost grows with the
// total row count. With 18 point header and footer and two 44 point rows, the rows start at 18 and
// 62, the footer at 106 and the next section at 124. It does not move or create cells; callers
// request layout themselves.
void TableView::computeGeometry() {
  auto ds = dataSource();
  auto d = tableDelegate();
  sections_.clear();
  double y = table_header_ ? table_header_->frame().height() : 0;
  int64_t n = ds ? std::max<int64_t>(0, ds->numberOfSections(*this)) : 0;
  for (int64_t s = 0; s < n; ++s) {
    Section sec;
    sec.header_y = y;
    auto hh = d ? d->heightForHeader(*this, s) : std::nullopt;
    sec.header_h = std::max(0.0, hh.value_or(header_height_));
    y += sec.header_h;
    int64_t rows = std::max<int64_t>(0, ds->numberOfRows(*this, s));
    sec.row_y.reserve(rows);
    sec.row_h.reserve(rows);
    for (int64_t r = 0; r < rows; ++r) {
      auto h = d ? d->heightForRow(*this, {s, r}) : std::nullopt;
      // No answer means the table's default height, and negative heights become 0. That keeps
      // row_y from ever decreasing, which the binary searches in layoutVisible and indexPathForRow
      // depend on.
      double height = std::max(0.0, h.value_or(row_height_));
      sec.row_y.push_back(y);
      sec.row_h.push_back(height);
      y += height;
    }
    sec.footer_y = y;
    auto fh = d ? d->heightForFooter(*this, s) : std::nullopt;
    sec.footer_h = std::max(0.0, fh.value_or(footer_height_));
    y += sec.footer_h;
    sections_.push_back(std::move(sec));
  }
  if (table_footer_) y += table_footer_->frame().height();
  setContentSize({bounds().width(), y});
}

// A cell without a reuse identifier is not pooled; it is only taken out of the table.
void TableView::enqueue(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

std::shared_ptr<TableViewCell> TableView::makeCell(const IndexPath& path) {
  auto ds = dataSource();
  std::shared_ptr<TableViewCell> cell = ds ? ds->cellForRow(*this, path) : nullptr;
  if (!cell) {
    // A data source that answers no cell gets an empty row rather than a crash.
    base::log_error(kTag, "data source gave no cell for a row; showing an empty one");
    cell = make<TableViewCell>();
  }
  return cell;
}

// Only the width follows the table; the heights stay as given. The footer is placed back from the
// end of the content, whose size already includes it.
void TableView::placeTableViews() {
  double w = bounds().width();
  if (table_header_) {
    Rect f = table_header_->frame();
    table_header_->setFrame({0, 0, w, f.height()});
  }
  if (table_footer_) {
    Rect f = table_footer_->frame();
    table_footer_->setFrame({0, contentSize().height - f.height(), w, f.height()});
  }
}

void TableView::layoutSubviews() {
  // A change of width adjusts the content width only. Row heights remain those of the last
  // computeGeometry.
  if (contentSize().width != bounds().width())
    setContentSize({bounds().width(), contentSize().height});
  placeTableViews();
  layoutVisible();
}

// Works in three steps: collect the rows and sections that cross the bounds, recycle cells that no
// longer do, then place the kept cells and create the missing ones. Headers and footers get the
// same treatment at the end, though without a pool.
void TableView::layoutVisible() {
  Rect view = bounds();
  double top = view.minY(), bottom = view.maxY(), w = view.width();
  std::map<IndexPath, std::shared_ptr<TableViewCell>> keep;
  std::vector<std::pair<IndexPath, Rect>> wanted;
  std::set<int64_t> header_sections, footer_sections;
  for (int64_t s = 0; s < numberOfSections(); ++s) {
    const Section& sec = sections_[s];
    double end = sec.footer_y + sec.footer_h;
    if (end <= top || sec.header_y >= bottom) continue;
    if (sec.header_h > 0 && sec.header_y < bottom && sec.header_y + sec.header_h > top) {
      header_sections.insert(s);
    }
    if (sec.footer_h > 0 && sec.footer_y < bottom && end > top) footer_sections.insert(s);
    auto first = std::upper_bound(sec.row_y.begin(), sec.row_y.end(), top);
    // Steps back to the last row that starts at or above the top edge, since it may still be
    // partly in view. With rows at 0, 44 and 88 and a top of 50, upper_bound finds 88 and the loop
    // starts at the row at 44.
    size_t r = first == sec.row_y.begin() ? 0 : (first - sec.row_y.begin()) - 1;
    for (; r < sec.row_y.size() && sec.row_y[r] < bottom; ++r) {
      // Rows without height never get a cell.
      if (sec.row_y[r] + sec.row_h[r] <= top || sec.row_h[r] <= 0) continue;
      wanted.push_back({{s, static_cast<int64_t>(r)}, {0, sec.row_y[r], w, sec.row_h[r]}});
    }
  }
  // Cells that left the view go back to their pools before new rows ask for cells.
  for (auto& entry : visible_) {
    // Named members rather than a structured binding: clang 14 cannot capture bindings.
    const auto& path = entry.first;
    auto& cell = entry.second;
    bool still =
        std::any_of(wanted.begin(), wanted.end(), [&](const auto& p) { return p.first == path; });
    if (still) {
      keep[path] = cell;
    } else if (open_row_ == path) {
      keep[path] = cell;  // an open swipe keeps its cell until closed
    } else {
      enqueue(cell);
    }
  }
  // Done before cells are requested, so lookups made by the data source during makeCell see only
  // the cells that are kept.
  visible_.swap(keep);
  auto d = tableDelegate();
  for (const auto& [path, frame] : wanted) {
    auto it = visible_.find(path);
    if (it != visible_.end()) {
      it->second->setFrame(frame);
      continue;
    }
    auto cell = makeCell(path);
    cell->setFrame(frame);
    // A pooled cell was reset to unselected, so the selection is restored from selected_ each time
    // a row comes into view.
    cell->setSelected(selected_.count(path) != 0);
    // Index 0 puts cells behind the section headers and footers, which are added on top.
    insertSubview(cell, 0);
    cell->layoutIfNeeded();
    visible_[path] = cell;
    // Called last, when the cell has its frame and is in visible_, so the delegate can already
    // find it by path.
    if (d) d->willDisplayCell(*this, *cell, path);
  }
  auto sync = [&](std::map<int64_t, std::shared_ptr<View>>& shown, const std::set<int64_t>& want,
                  bool header) {
    for (auto it = shown.begin(); it != shown.end();) {
      if (!want.count(it->first)) {
        if (it->second) it->second->removeFromSuperview();
        it = shown.erase(it);
      } else {
        ++it;
      }
    }
    for (int64_t s : want) {
      auto& v = shown[s];
      // If the delegate gives no view, the entry stays null and the delegate is asked again on the
      // next layout pass.
      if (!v && d) {
        v = header ? d->viewForHeader(*this, s) : d->viewForFooter(*this, s);
        if (v) addSubview(v);
      }
      if (v) v->setFrame(header ? rectForHeader(s) : rectForFooter(s));
    }
  };
  sync(headers_, header_sections, true);
  sync(footers_, footer_sections, false);
}

// Starts over from the data source and drops the selection, pooling the cells in view for reuse.
// The swipe is closed first, while its cell can still be found in visible_.
void TableView::reloadData() {
  closeSwipe();
  for (auto& [path, cell] : visible_) enqueue(cell);
  visible_.clear();
  for (auto& [s, v] : headers_) {
    if (v) v->removeFromSuperview();
  }
  for (auto& [s, v] : footers_) {
    if (v) v->removeFromSuperview();
  }
  headers_.clear();
  footers_.clear();
  selected_.clear();
  computeGeometry();
  Point max = maximumContentOffset();
  // Shorter content may leave the offset past the end: with a new maximum of 100, an offset of 600
  // becomes 100. During a drag the offset is left alone.
  if (contentOffset().y > max.y && !isDragging()) setContentOffset({contentOffset().x, max.y});
  setNeedsLayout();
  layoutIfNeeded();
}

// Discards the cells of the given rows so that the layout pass asks for fresh ones. Rows out of
// view are skipped, as they get a new cell when they scroll in. The selection is kept, and the
// heights are measured again.
void TableView::reloadRows(const std::vector<IndexPath>& paths, RowAnimation animation) {
  computeGeometry();
  for (const auto& p : paths) {
    auto it = visible_.find(p);
    if (it == visible_.end()) continue;
    if (open_row_ == p) open_row_.reset();
    enqueue(it->second);
    visible_.erase(it);
  }
  setNeedsLayout();
  layoutIfNeeded();
  for (const auto& p : paths) {
    if (auto cell = cellForRow(p)) animateIn(cell, animation);
  }
}

void TableView::animateIn(const std::shared_ptr<TableViewCell>& cell, RowAnimation animation) {
  if (animation == RowAnimation::None) return;
  Rect to = cell->frame();
  // The starting state must be applied at once; inside a surrounding animation block it would
  // otherwise be animated too. For Right, a 320 wide row starts at x 320 and slides to 0, while
  // other kinds only fade.
  performWithoutAnimation([&] {
    cell->setAlpha(0);
    if (animation == RowAnimation::Left) cell->setFrame(to.offsetBy(-to.width(), 0));
    if (animation == RowAnimation::Right) cell->setFrame(to.offsetBy(to.width(), 0));
  });
  std::weak_ptr<TableViewCell> weak = cell;
  animate(kRowAnimationSeconds, [weak, to] {
    if (auto c = weak.lock()) {
      c->setAlpha(1);
      c->setFrame(to);
    }
  });
}

// The caller has already taken the cell out of visible_, so layout no longer touches it while it
// leaves.
void TableView::animateOut(const std::shared_ptr<TableViewCell>& cell, RowAnimation animation) {
  if (animation == RowAnimation::None) {
    enqueue(cell);
    return;
  }
  Rect from = cell->frame();
  std::weak_ptr<TableViewCell> weak = cell;
  std::weak_ptr<View> table = weakSelf();
  animate(
      kRowAnimationSeconds,
      [weak, from, animation] {
        auto c = weak.lock();
        if (!c) return;
        c->setAlpha(0);
        if (animation == RowAnimation::Left) c->setFrame(from.offsetBy(-from.width(), 0));
        if (animation == RowAnimation::Right) c->setFrame(from.offsetBy(from.width(), 0));
      },
      [weak, table](bool) {
        auto c = weak.lock();
        auto t = std::static_pointer_cast<TableView>(table.lock());
        if (c && t) {
          // Pooled only when the animation has ended; earlier, a new row could be handed this cell
          // while it is still fading out.
          t->enqueue(c);
        } else if (c) {
          c->removeFromSuperview();
        }
      });
}

void TableView::insertRows(const std::vector<IndexPath>& paths, RowAnimation animation) {
  updateRows(paths, animation, true);
}

void TableView::deleteRows(const std::vector<IndexPath>& paths, RowAnimation animation) {
  updateRows(paths, animation, false);
}

// Checks that the data source changed exactly as the paths say, and falls back to a full reload if
// it did not. Otherwise it renumbers the cells in view, so that unaffected rows keep theirs.
void TableView::updateRows(const std::vector<IndexPath>& paths, RowAnimation animation,
                           bool insert) {
  auto ds = dataSource();
  std::map<int64_t, int64_t> change;
  // Each listed path counts, so naming a row twice expects a change of two and ends in a reload
  // when only one row changed.
  for (const auto& p : paths) change[p.section] += insert ? 1 : -1;
  bool consistent = ds && ds->numberOfSections(*this) == numberOfSections();
  for (const auto& p : paths) {
    if (p.section < 0 || p.section >= numberOfSections()) consistent = false;
  }
  for (int64_t s = 0; consistent && s < numberOfSections(); ++s) {
    int64_t before = numberOfRows(s);
    consistent = ds->numberOfRows(*this, s) == before + change[s];
    // Inserted paths use the numbering after the change, deleted ones the numbering before it.
    // Inserting 2 into 5 rows allows rows 0 to 6 and needs a new count of 7; deleting 2 allows
    // rows 0 to 4 and needs 3.
    int64_t limit = insert ? before + change[s] : before;
    for (const auto& p : paths) {
      if (p.section == s && (p.row < 0 || p.row >= limit)) consistent = false;
    }
  }
  if (!consistent) {
    base::log_error(kTag, "row update does not match the data source; reloading the table");
    reloadData();
    return;
  }
  // open_row_ holds a path in the old numbering, so the swipe must be closed before the rows are
  // renumbered.
  closeSwipe();
  // Renumber the cells in view: rows after each change move by one.
  std::vector<IndexPath> sorted = paths;
  // Inserts have to be applied in ascending order. With inserts at 1 and 2, the cell at row 1
  // moves to 2 and then to 3; taken in the order 2, 1 it would stop at 2.
  std::sort(sorted.begin(), sorted.end());
  std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
  std::vector<std::shared_ptr<TableViewCell>> leaving;
  for (auto& [path, cell] : visible_) {
    IndexPath p = path;
    bool gone = false;
    if (insert) {
      for (const auto& q : sorted) {
        if (q.section == p.section && q.row <= p.row) ++p.row;
      }
    } else {
      int64_t shift = 0;
      // Deletes are compared with the old row number and subtracted together: with rows 1 and 3
      // deleted, the cell at row 4 moves to 2.
      for (const auto& q : sorted) {
        if (q.section != p.section) continue;
        if (q.row == path.row) gone = true;
        if (q.row < path.row) ++shift;
      }
      p.row -= shift;
    }
    if (gone) {
      leaving.push_back(cell);
    } else {
      moved[p] = cell;
    }
    selected_.erase(path);
  }
  // The cells must be filed under their new paths before layout, which would otherwise pair them
  // with the wrong rows.
  visible_.swap(moved);
  computeGeometry();
  for (const auto& c : leaving) animateOut(c, animation);
  setNeedsLayout();
  layoutIfNeeded();
  if (insert) {
    for (const auto& p : paths) {
      if (auto cell = cellForRow(p)) animateIn(cell, animation);
    }
  }
}

// Works for rows out of view too. A null rect means that the path does not exist, and scrollToRow
// and selectRow use it as their validity check.
Rect TableView::rectForRow(const IndexPath& path) const {
  if (path.section < 0 || path.section >= numberOfSections()) return Rect::null();
  const Section& s = sections_[path.section];
  if (path.row < 0 || path.row >= static_cast<int64_t>(s.row_y.size())) return Rect::null();
  return {0, s.row_y[path.row], bounds().width(), s.row_h[path.row]};
}

Rect TableView::rectForHeader(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return Rect::null();
  return {0, sections_[section].header_y, bounds().width(), sections_[section].header_h};
}

Rect TableView::rectForFooter(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return Rect::null();
  return {0, sections_[section].footer_y, bounds().width(), sections_[section].footer_h};
}

// Only y counts. Points on headers, footers or past the end give no row. For rows of height 44, 0
// and 44 the starts are 0, 44 and 44, and y 44 finds the third, because the search takes the last
// row that starts there.
std::optional<IndexPath> TableView::indexPathForRow(Point p) const {
  for (int64_t s = 0; s < numberOfSections(); ++s) {
    const Section& sec = sections_[s];
    auto it = std::upper_bound(sec.row_y.begin(), sec.row_y.end(), p.y);
    if (it == sec.row_y.begin()) continue;
    size_t r = (it - sec.row_y.begin()) - 1;
    if (p.y < sec.row_y[r] + sec.row_h[r]) return IndexPath{s, static_cast<int64_t>(r)};
  }
  return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
  for (const auto& [path, c] : visible_) {
    if (c.get() == &cell) return path;
  }
  return std::nullopt;
}

// For a row from 440 to 484 in a 400 high view at offset 0, Top aims at 440, Middle at 262, and
// Bottom and None at 84. None leaves the offset alone when the row is already fully in view. The
// target is then limited to the scrollable range.
void TableView::scrollToRow(const IndexPath& path, ScrollPosition position, bool animated) {
  Rect r = rectForRow(path);
  if (r.isNull()) return;
  double h = bounds().height();
  double y = contentOffset().y;
  switch (position) {
    case ScrollPosition::Top:
      y = r.minY();
      break;
    case ScrollPosition::Middle:
      y = r.midY() - h / 2;
      break;
    case ScrollPosition::Bottom:
      y = r.maxY() - h;
      break;
    case ScrollPosition::None:
      if (r.minY() < y)
        y = r.minY();
      else if (r.maxY() > y + h)
        y = r.maxY() - h;
      break;
  }
  Point lo = minimumContentOffset(), hi = maximumContentOffset();
  setContentOffset({contentOffset().x, std::clamp(y, lo.y, hi.y)}, animated);
  layoutIfNeeded();
}

std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& path) const {
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

// Comes in index path order, as visible_ is a sorted map. It can include a row with an open swipe
// that has scrolled out of view.
std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (const auto& [path, cell] : visible_) out.push_back(cell);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (const auto& [path, cell] : visible_) out.push_back(path);
  return out;
}

std::shared_ptr<View> TableView::headerView(int64_t section) const {
  auto it = headers_.find(section);
  return it == headers_.end() ? nullptr : it->second;
}

std::shared_ptr<View> TableView::footerView(int64_t section) const {
  auto it = footers_.find(section);
  return it == footers_.end() ? nullptr : it->second;
}

// Selection from code: the select and deselect callbacks of the delegate are not called, unlike in
// userSelect. A path that does not exist is ignored.
void TableView::selectRow(const IndexPath& path, bool animated, ScrollPosition position) {
  if (rectForRow(path).isNull()) return;
  if (!allows_multiple_) {
    for (const auto& p : selected_) {
      if (auto c = cellForRow(p)) c->setSelected(false, animated);
    }
    selected_.clear();
  }
  selected_.insert(path);
  if (auto c = cellForRow(path)) c->setSelected(true, animated);
  if (position != ScrollPosition::None) scrollToRow(path, position, animated);
}

void TableView::deselectRow(const IndexPath& path, bool animated) {
  selected_.erase(path);
  if (auto c = cellForRow(path)) c->setSelected(false, animated);
}

// With several rows selected this is the first in index path order, not the latest one.
std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const {
  return {selected_.begin(), selected_.end()};
}

// In multiple mode a tap on a selected row turns it off. In single mode the other rows are
// deselected and reported first; tapping the selected row again keeps it and reports the selection
// once more.
void TableView::userSelect(const IndexPath& path) {
  auto d = tableDelegate();
  if (allows_multiple_ && selected_.count(path)) {
    deselectRow(path, false);
    if (d) d->didDeselectRow(*this, path);
    return;
  }
  if (!allows_multiple_) {
    // A copy, because deselectRow erases from selected_ while the loop runs.
    auto previous = selected_;
    for (const auto& p : previous) {
      if (p == path) continue;
      deselectRow(p, false);
      if (d) d->didDeselectRow(*this, p);
    }
  }
  selected_.insert(path);
  if (auto c = cellForRow(path)) c->setSelected(true);
  if (d) d->didSelectRow(*this, path);
}

void TableView::touchesBegan(const Touches& touches) {
  touch_row_.reset();
  if (touches.empty()) return;
  if (open_row_) return;  // the tap only closes the open row
  auto path = indexPathForRow(touches.front()->locationInView(this));
  if (!path || !allows_selection_) return;
  touch_row_ = path;
  if (auto c = cellForRow(*path)) c->setHighlighted(true);
}

void TableView::touchesEnded(const Touches& touches) {
  if (open_row_) {
    closeSwipe();
    return;
  }
  auto path = touch_row_;
  touch_row_.reset();
  if (!path || touches.empty()) return;
  if (auto c = cellForRow(*path)) c->setHighlighted(false);
  // The selection happens only if the finger lifts over the row it came down on.
  if (indexPathForRow(touches.front()->locationInView(this)) == path) userSelect(*path);
}

// Only the highlight is taken back; the selection stays as it was.
void TableView::touchesCancelled(const Touches& /*touches*/) {
  if (touch_row_) {
    if (auto c = cellForRow(*touch_row_)) c->setHighlighted(false);
  }
  touch_row_.reset();
}

// --- Swipes ---

std::optional<SwipeActionsConfiguration> TableView::swipeActionsFor(const IndexPath& path) {
  auto ds = dataSource();
  if (!ds || !ds->canEditRow(*this, path)) return std::nullopt;
  auto d = tableDelegate();
  if (d) {
    // An empty list from the delegate means no swipe for this row, while no answer at all falls
    // through to the standard delete action. So a configuration returned from here has at least
    // one action, which handleSwipe needs when it takes the front one.
    if (auto custom = d->trailingSwipeActions(*this, path)) {
      if (custom->actions.empty()) return std::nullopt;
      return custom;
    }
  }
  CellEditingStyle style = d ? d->editingStyleForRow(*this, path) : CellEditingStyle::Delete;
  if (style != CellEditingStyle::Delete) return std::nullopt;
  std::string title = d ? d->titleForDeleteConfirmationButton(*this, path) : "Delete";
  std::weak_ptr<View> weak = weakSelf();
  auto del = ContextualAction::make(
      ContextualAction::Style::Destructive, title,
      [weak, path](ContextualAction&, View&, std::function<void(bool)> done) {
        auto self = std::static_pointer_cast<TableView>(weak.lock());
        auto source = self ? self->dataSource() : nullptr;
        // The table removes nothing itself: the data source gets the row's path as it was when the
        // swipe began and carries out the deletion.
        if (source) source->commitEditingStyle(*self, CellEditingStyle::Delete, path);
        done(true);
      });
  return SwipeActionsConfiguration{{del}, true};
}

std::vector<std::shared_ptr<Button>> TableView::buttonsFor(
    const IndexPath& path, const SwipeActionsConfiguration& config) {
  std::vector<std::shared_ptr<Button>> out;
  std::weak_ptr<View> weak = weakSelf();
  for (const auto& action : config.actions) {
    auto b = make<Button>();
    b->setTitle(action->title(), kStateNormal);
    b->setTitleColor(Color::white(), kStateNormal);
    b->setBackgroundColor(action->backgroundColor());
    double w = std::max(kActionMinWidth,
                        textMeasurer().measureLine(action->title(), Font::system(15)).width + 30);
    b->titleLabel()->setFont(Font::system(15));
    b->setFrame({0, 0, w, 44});
    // The button does not keep its action alive. For the standard delete action swipe_config_ is
    // the owner, so a tap after the configuration is reset does nothing.
    std::weak_ptr<ContextualAction> weak_action = action;
    b->addAction(
        [weak, path, weak_action](Control&) {
          auto self = std::static_pointer_cast<TableView>(weak.lock());
          if (auto a = weak_action.lock(); self && a) self->perform(path, a);
        },
        kTouchUpInside);
    out.push_back(b);
  }
  return out;
}

// Must use the same width formula as buttonsFor, so that a row resting open shows its buttons at
// their natural widths.
double TableView::actionsWidth() const {
  double w = 0;
  if (!swipe_config_) return 0;
  for (const auto& a : swipe_config_->actions) {
    w += std::max(kActionMinWidth,
                  textMeasurer().measureLine(a->title(), Font::system(15)).width + 30);
  }
  return w;
}

// The start of the pan picks the row and its buttons, changes move the cell, and the end decides
// between running the first action, resting open and closing. swipe_row_ is set only while a valid
// swipe is under way; the later events of a rejected one return early.
void TableView::handleSwipe(PanGestureRecognizer& pan) {
  using State = GestureRecognizer::State;
  double width = bounds().width();
  if (pan.state() == State::Began) {
    swipe_row_.reset();
    // Subtracting the translation gives the point where the finger came down: at x 200 after
    // moving -30 it started at 230. The row is chosen by that point.
    auto at = indexPathForRow(pan.locationInView(this) + pan.translationInView(this) * -1);
    // A swipe that starts away from the open row only closes that row; the rest of the gesture is
    // ignored.
    if (open_row_ && at != open_row_) {
      closeSwipe();
      return;
    }
    if (!at) return;
    if (!open_row_) {
      swipe_config_ = swipeActionsFor(*at);
      if (!swipe_config_) return;
      auto cell = cellForRow(*at);
      if (!cell) return;
      // The touch that began the swipe may have highlighted the row.
      cell->setHighlighted(false);
      cell->setSwipe(0, buttonsFor(*at, *swipe_config_));
    }
    swipe_row_ = at;
    // An open row continues from its resting place: with two 74 wide buttons it starts at 148, and
    // dragging 48 to the right gives 100. This must be read before open_row_ is reset.
    swipe_start_offset_ = open_row_ ? actionsWidth() : 0;
    open_row_.reset();
  }
  if (!swipe_row_) return;
  auto cell = cellForRow(*swipe_row_);
  if (!cell) return;
  double offset = std::clamp(swipe_start_offset_ - pan.translationInView(this).x, 0.0, width);
  if (pan.state() == State::Began || pan.state() == State::Changed) {
    cell->setSwipe(offset, {});
    return;
  }
  IndexPath path = *swipe_row_;
  swipe_row_.reset();
  // In a 320 wide table the full swipe needs an offset of at least 192.
  if (pan.state() == State::Ended && swipe_config_ &&
      swipe_config_->performsFirstActionWithFullSwipe && offset >= width * kFullSwipeShare) {
    cell->setSwipe(width, {});
    // Set before the action runs, so that closeSwipe can find the row when the handler reports
    // that it is done.
    open_row_ = path;
    perform(path, swipe_config_->actions.front());
    return;
  }
  // Rests open from half the buttons' width, 74 of 148 for example. A shorter or cancelled swipe
  // closes the row below.
  if (pan.state() == State::Ended && offset >= actionsWidth() / 2) {
    open_row_ = path;
    cell->setSwipe(actionsWidth(), {});
    return;
  }
  cell->setSwipe(0, {});
  swipe_config_.reset();
}

void TableView::perform(const IndexPath& path, const std::shared_ptr<ContextualAction>& action) {
  auto cell = cellForRow(path);
  if (!cell || !action->handler()) {
    closeSwipe();
    return;
  }
  // The reference may point into swipe_config_, which closeSwipe resets if the handler reports
  // completion straight away. This copy keeps the action alive until the handler returns.
  auto keep = action;
  std::weak_ptr<View> weak = weakSelf();
  // The row stays open until the handler calls back, which may be later, so the table is held
  // weakly. The reported result does not matter here.
  action->handler()(*keep, *cell, [weak](bool) {
    if (auto self = std::static_pointer_cast<TableView>(weak.lock())) self->closeSwipe();
  });
}

void TableView::closeSwipe() {
  if (open_row_) {
    if (auto cell = cellForRow(*open_row_)) cell->setSwipe(0, {});
  }
  open_row_.reset();
  swipe_config_.reset();
  // Also catches a row in mid-drag, which has an offset but is not recorded in open_row_.
  for (auto& [path, cell] : visible_) {
    if (cell->swipeOffset() > 0) cell->setSwipe(0, {});
  }
  // A cell kept only because its swipe was open can now be recycled by the next layout pass.
  setNeedsLayout();
}

}  // namespace ui
