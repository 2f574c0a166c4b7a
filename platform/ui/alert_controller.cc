// Alerts and action sheets: layout of the box, buttons and fields; handlers after dismissal.
#include "platform/ui/alert_controller.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

// Lays out a modal alert or a bottom sheet from a list of actions and text fields, and runs the
// chosen action's handler after dismissal. Once the view is loaded, each added action or field
// calls build(), which makes the box and its buttons anew and refills buttons_. A button's tap
// goes to tapAction(), which accepts a single answer for the life of the controller and passes the
// handler to dismiss() as its completion.
constexpr double kAlertWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kSheetButtonHeight = 57;
constexpr double kPad = 16;

Color titleColorFor(AlertAction::Style s) {
  return s == AlertAction::Style::Destructive ? Color::rgb(0xFF3B30) : Color::rgb(0x007AFF);
}

}  // namespace

std::shared_ptr<AlertAction> AlertAction::make(std::optional<std::string> title, Style style,
                                               Handler handler) {
  auto a = std::make_shared<AlertAction>();
  a->title_ = std::move(title);
  a->style_ = style;
  a->handler_ = std::move(handler);
  return a;
}

std::shared_ptr<AlertController> AlertController::make(std::optional<std::string> title,
                                                       std::optional<std::string> message,
                                                       Style style) {
  auto a = std::make_shared<AlertController>();
  a->setTitle(title);
  a->message_ = std::move(message);
  a->style_ = style;
  a->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  return a;
}

bool AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (!action) return false;
  if (action->style() == AlertAction::Style::Cancel &&
      std::any_of(actions_.begin(), actions_.end(),
                  [](const auto& a) { return a->style() == AlertAction::Style::Cancel; })) {
    base::log_warning("ui.alert", "a second cancel action was refused");
    return false;
  }
  actions_.push_back(std::move(action));
  if (isViewLoaded()) build();
  return true;
}

bool AlertController::addTextField(std::function<void(TextField&)> configure) {
  if (style_ != Style::Alert) return false;
  auto f = ui::make<TextField>(Rect{0, 0, kAlertWidth - 2 * kPad, 28});
  f->setFont(Font::system(13));
  f->setBackgroundColor(Color::white());
  f->layer().setBorderWidth(0.5);
  f->layer().setBorderColor(Color::lightGray());
  // The field is configured before it joins fields_ and the box; build() later sets its frame, so
  // a frame chosen by the block does not last.
  if (configure) configure(*f);
  fields_.push_back(f);
  if (isViewLoaded()) build();
  return true;
}

void AlertController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setBackgroundColor(Color::black().withAlpha(0.4));
  build();
}

std::shared_ptr<Button> AlertController::buttonFor(const AlertAction& action) {
  // The result is dropped: the call is there to get the view loaded, since buttons_ stays empty
  // until viewDidLoad() has run build().
  view();
  for (auto& [a, b] : buttons_) {
    if (a.get() == &action) return b;
  }
  return nullptr;
}

void AlertController::build() {
  // Boxes and buttons are thrown away on each build, but the field objects in fields_ are kept and
  // moved into the new box, so text already typed survives.
  if (box_) box_->removeFromSuperview();
  if (cancel_box_) cancel_box_->removeFromSuperview();
  buttons_.clear();
  Rect screen = view()->bounds();
  bool sheet = style_ == Style::ActionSheet;
  double width = sheet ? screen.width() - 16 : kAlertWidth;
  box_ = ui::make<View>();
  box_->setBackgroundColor(Color::white(0.97));
  box_->layer().setCornerRadius(sheet ? 13 : 14);
  box_->setClipsToBounds(true);
  view()->addSubview(box_);
  // y is the running bottom edge of the content and ends as the height of the box. For an alert
  // with two buttons and nothing else it goes 16, then 28, then 72.5 after the button row.
  double y = kPad;
  auto addLabel = [&](const std::optional<std::string>& text, Font font) {
    if (!text || text->empty()) return;
    auto l = ui::make<Label>();
    l->setText(*text);
    l->setFont(font);
    l->setNumberOfLines(0);
    l->setTextAlignment(TextAlignment::Center);
    // The huge height leaves only the width as a limit, so the label reports the height its
    // wrapped text needs.
    Size s = l->sizeThatFits({width - 2 * kPad, 1e6});
    l->setFrame({kPad, y, width - 2 * kPad, s.height});
    box_->addSubview(l);
    y += s.height + 4;
  };
  addLabel(title(),
           sheet ? Font::system(13, FontWeight::Semibold) : Font::system(17, FontWeight::Semibold));
  addLabel(message_, Font::system(13));
  for (auto& f : fields_) {
    y += 4;
    f->setFrame({kPad, y, width - 2 * kPad, 28});
    box_->addSubview(f);
    y += 28;
  }
  // A label has already added 4 below itself, so this makes the gap under the last label 16.
  y += kPad - 4;
  // Cancel goes last in a sheet (in its own box) and on the left of a two-button alert.
  std::vector<std::shared_ptr<AlertAction>> ordered;
  std::shared_ptr<AlertAction> cancel;
  for (auto& a : actions_) {
    if (a->style() == AlertAction::Style::Cancel)
      cancel = a;
    else
      ordered.push_back(a);
  }
  // Cancel counts towards the two. An alert with one action, or three or more, stacks its buttons
  // with cancel at the bottom.
  bool side_by_side = !sheet && actions_.size() == 2;
  if (cancel && (side_by_side || !sheet)) {
    if (side_by_side)
      ordered.insert(ordered.begin(), cancel);
    else
      ordered.push_back(cancel);
    // From here on a non-null cancel means a sheet that needs the separate cancel box.
    cancel = nullptr;
  }
  // The controller owns its buttons through buttons_, so a strong reference inside a button's
  // callback would form a cycle and keep both alive.
  std::weak_ptr<ViewController> weak = weakSelf();
  auto makeButton = [&](const std::shared_ptr<AlertAction>& a) {
    auto b = ui::make<Button>();
    b->setTitle(a->title(), kStateNormal);
    b->setTitleColor(titleColorFor(a->style()), kStateNormal);
    b->setTitleColor(Color::gray(), kStateDisabled);
    b->titleLabel()->setFont(a->style() == AlertAction::Style::Cancel
                                 ? Font::system(17, FontWeight::Semibold)
                                 : Font::system(17));
    // The enabled state is read when the button is built; tapAction() checks the action again at
    // the tap.
    b->setEnabled(a->isEnabled());
    std::weak_ptr<AlertAction> weak_action = a;
    b->addAction(
        [weak, weak_action](Control&) {
          auto self = std::static_pointer_cast<AlertController>(weak.lock());
          if (auto act = weak_action.lock(); self && act) self->tapAction(act);
        },
        kTouchUpInside);
    buttons_.push_back({a, b});
    return b;
  };
  double row = sheet ? kSheetButtonHeight : kButtonHeight;
  if (side_by_side) {
    for (size_t i = 0; i < ordered.size(); ++i) {
      auto b = makeButton(ordered[i]);
      // The half point above each button leaves a thin strip of the box showing as a separator. In
      // an alert the second button starts at x = 135.
      b->setFrame({width / 2 * i, y + 0.5, width / 2, row});
      box_->addSubview(b);
    }
    y += row + 0.5;
  } else {
    for (auto& a : ordered) {
      auto b = makeButton(a);
      b->setFrame({0, y + 0.5, width, row});
      box_->addSubview(b);
      y += row + 0.5;
    }
  }
  if (sheet) {
    // bottom moves upwards as boxes are placed. On a screen 800 high with no bottom inset it
    // starts at 792; a cancel box takes 735 to 792, and the main box then ends at 727, leaving a
    // gap of 8.
    double bottom = screen.height() - 8;
    if (auto w = view()->window()) bottom -= w->safeAreaInsets().bottom;
    if (cancel) {
      auto c = ui::make<View>();
      c->setBackgroundColor(Color::white());
      c->layer().setCornerRadius(13);
      c->setClipsToBounds(true);
      auto b = makeButton(cancel);
      b->setFrame({0, 0, width, row});
      c->addSubview(b);
      c->setFrame({8, bottom - row, width, row});
      view()->addSubview(c);
      cancel_box_ = c;
      bottom -= row + 8;
    }
    box_->setFrame({8, bottom - y, width, y});
  } else {
    box_->setFrame({(screen.width() - width) / 2, (screen.height() - y) / 2, width, y});
  }
}

void AlertController::tapAction(const std::shared_ptr<AlertAction>& action) {
  if (answered_ || !action->isEnabled()) return;
  // Set before the dismissal starts, so a second tap during the fade cannot run another handler.
  answered_ = true;
  // The completion holds the controller and the action until the handler has run, even if the
  // presenter and the caller have let go of them by then.
  auto keep = std::static_pointer_cast<AlertController>(self());
  auto handler = action->handler();
  auto act = action;
  for (auto& f : fields_) {
    if (f->isFirstResponder()) f->resignFirstResponder();
  }
  dismiss(true, [keep, handler, act] {
    if (handler) handler(*act);
  });
}

}  // namespace ui
