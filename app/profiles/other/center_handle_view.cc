// The profile's action bar and wink popup.
#include "app/profiles/other/center_handle_view.h"

#include <algorithm>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/touch.h"

// ---- action bar ----

VLCenterHandleView::VLCenterHandleView(const ui::Rect& frame) : ui::View(frame) {}

// Splits the bar into four equal columns, so a 360 point wide bar gives 90 point buttons at x 0,
// 90, 180 and 270. The width is read once here, and nothing in this class lays the buttons out
// again.
void VLCenterHandleView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double W = bounds().width() / 4;
  auto button = [this, W](int index, const char* normal, const char* selected) {
    auto b = ui::make<VLThrottleButton>();
    b->setFrame({W * index, 0, W, 49});
    b->normal(normal, selected);
    addSubview(b);
    return b;
  };
  favour_butn = button(0, "favour_n", "favour_s");
  wink_butn = button(1, "wink", "wink");
  chat_butn = button(2, "c_chat", "c_chat");
  gift_butn = button(3, "c_gift", "c_gift");
  // Chat stays dimmed and disabled until setModel receives a model.
  chat_butn->setEnabled(false);
  chat_butn->setAlpha(0.5);
}

// Needs the buttons made in didBecomeShared. A null model is stored, but the buttons keep the
// state they had. The flags are copied at the moment of the call, so a later change to the model
// shows up after another setModel.
void VLCenterHandleView::setModel(const std::shared_ptr<VLCenterModel>& m) {
  model = m;
  if (!m) return;
  chat_butn->setAlpha(1);
  chat_butn->setEnabled(true);
  wink_butn->setAlpha(m->isWinked ? 0.5 : 1);
  wink_butn->setEnabled(!m->isWinked);
  favour_butn->setSelected(m->isCollection);
}

// ---- wink popup ----

void VLWinkPopCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  textLabel()->setNumberOfLines(2);
  textLabel()->setFont(ui::Font::system(VLScaled(11), ui::FontWeight::Medium));
  textLabel()->setTextColor(VLColors::colorWithRGB(0x000000));
  setBackgroundColor(VLColors::colorWithRGB(0xFFFFFF));
  setAccessoryType(ui::CellAccessoryType::DisclosureIndicator);
}

std::vector<std::string> VLWinkPopView::phrases() {
  return {VLLocalized("Nice profile, let\u2019s chat"),
          VLLocalized("I am interested. Feel free to message me"),
          VLLocalized("I like your profile. Message me if you are interested")};
}

// Covering the whole screen lets taps beside the bubble land on this view. The anchor is held
// weakly, so the popup does not keep the button alive.
VLWinkPopView::VLWinkPopView(const std::shared_ptr<ui::View>& anchor)
    : ui::View(ui::Rect{0, 0, VLScreenWidth(), VLScreenHeight()}), anchor_(anchor) {}

// Filled on first use and then kept, so the bubble's height, the row texts and the phrase handed
// to `call` come from one list.
const std::vector<std::string>& VLWinkPopView::values() {
  if (values_.empty()) values_ = phrases();
  return values_;
}

void VLWinkPopView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(ui::Color::clear());
  const double w = VLScaled(1);
  const auto n = static_cast<double>(values().size());
  auto anchor = anchor_.lock();
  // Fallback when the anchor is gone: the bubble stands on the bottom edge of the screen with its
  // pointer in the middle.
  ui::Point a{VLScreenWidth() / 2, VLScreenHeight()};
  double anchorHalf = 0;
  if (anchor) {
    const ui::Rect r = anchor->convertRectTo(anchor->bounds(), nullptr);
    a = r.center();
    anchorHalf = r.height() / 2;
  }
  // At scale 1 three phrases give 3 * 45 + 20 = 155: 5 above the table, 135 of rows, 5 below and
  // 10 for the pointer.
  const double Hb = n * kRowHeight * w + 20 * w;
  // The pointer's tip touches the anchor's top edge: with that edge at y 700 and a height of 155,
  // the bubble starts at 545.
  take = ui::make<ui::View>(ui::Rect{15 * w, a.y - anchorHalf - Hb, 345 * w, Hb});
  addSubview(take);
  const double bw = take->bounds().width();
  // The pointer points at the anchor (the wink button sits left of the screen's middle); its
  // base stays on the straight part of the edge.
  const double edge = 15 * w;
  // At scale 1 the tip stays between 15 and 330 of 345. The base reaches 10 to either side, so at
  // the left limit it starts at 5, just where the corner's radius ends.
  pointer_x_ = anchor ? std::clamp(a.x - take->frame().minX(), edge, bw - edge) : bw / 2;
  ui::Path outline = ui::Path::roundedRect({0, 0, bw, Hb - 10 * w}, 5 * w);
  outline.moveTo({pointer_x_ - 10 * w, Hb - 10 * w})
      .lineTo({pointer_x_, Hb})
      .lineTo({pointer_x_ + 10 * w, Hb - 10 * w})
      .close();
  shape = std::make_shared<ui::ShapeLayer>();
  shape->setPath(outline);
  shape->setFillColor(VLColors::colorWithRGB(0xFFFFFF));
  take->layer().addSublayer(shape);
  // The shadow takes the same path as the fill, so it follows the pointer as well as the rounded
  // body.
  take->layer().setShadowPath(outline);
  take->layer().setShadowColor(ui::Color::black());
  take->layer().setShadowOffset({0, 0});
  take->layer().setShadowOpacity(0.3);

  table = ui::make<ui::TableView>(ui::Rect{5 * w, 5 * w, 335 * w, n * kRowHeight * w});
  table->setBackgroundColor(VLColors::colorWithRGB(0xFFFFFF));
  table->registerClass<VLWinkPopCell>("wink");
  auto me = std::static_pointer_cast<VLWinkPopView>(self());
  // Passed as weak pointers, because this view already owns the table through `take`.
  table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(me));
  table->setDelegate(std::weak_ptr<ui::TableViewDelegate>(me));
  take->addSubview(table);
  table->reloadData();

  // The bubble grows out of its pointer.
  const ui::Rect kept = take->frame();
  // Moving the anchor point shifts the view on screen, so the saved frame is put back. This has to
  // happen before the scale to zero, while the frame still describes the full-size bubble.
  take->setAnchorPoint({pointer_x_ / bw, 1});
  take->setFrame(kept);
  take->setTransform(ui::AffineTransform::scale(0, 0));
  std::weak_ptr<ui::View> bubble = take;
  ui::animateSpring(0.8, 0, 0.75, 0.5, ui::AnimationOptions::None, [bubble] {
    if (auto b = bubble.lock()) b->setTransform(ui::AffineTransform::identity());
  });
}

void VLWinkPopView::addTap(std::function<void()> action) {
  auto tap =
      ui::make<ui::TapGestureRecognizer>([action = std::move(action)](ui::GestureRecognizer& g) {
        if (g.state() == ui::GestureRecognizer::Recognized && action) action();
      });
  tap->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(
      std::static_pointer_cast<VLWinkPopView>(self())));
  addGestureRecognizer(tap);
}

// Accepts touches that land directly on the backdrop. A touch on the bubble or a row reports
// another view and is refused, so choosing a phrase does not also run the outside-tap action.
bool VLWinkPopView::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&,
                                                        const ui::Touch& t) {
  return t.view().get() == this;
}

int64_t VLWinkPopView::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(values().size());
}

std::shared_ptr<ui::TableViewCell> VLWinkPopView::cellForRow(ui::TableView& t,
                                                             const ui::IndexPath& path) {
  auto cell = t.dequeueReusableCell("wink");
  cell->textLabel()->setText(values()[static_cast<size_t>(path.row)]);
  return cell;
}

// Must match the row height used for the bubble and the table in didBecomeShared, or the rows
// would no longer fill the bubble exactly.
std::optional<double> VLWinkPopView::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return kRowHeight * VLScaled(1);
}

void VLWinkPopView::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  // The phrase is copied first, so the text stays valid even if `call` takes the popup down. What
  // is handed over is the localised text, not an index.
  const std::string phrase = values()[static_cast<size_t>(path.row)];
  if (call) call(phrase);
}
