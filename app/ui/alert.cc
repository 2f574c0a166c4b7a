// Alerts, action sheets, the status-bar style slot and the controller forwards of the overlays.
#include "app/ui/alert.h"

#include <algorithm>
#include <map>

#include "app/foundation/vl_common.h"
#include "app/ui/toast.h"
#include "app/ui/view_controller.h"

namespace {

// Makes the alert but does not present it, so that a caller can still add a text field or a
// further button before show(). Three titles with two blocks give two buttons, and the third title
// is dropped.
std::shared_ptr<ui::AlertController> build(ui::AlertController::Style style,
                                           const std::optional<std::string>& title,
                                           const std::optional<std::string>& message,
                                           const std::vector<std::string>& clicks,
                                           const std::vector<VLAlertBlock>& callbacks) {
  auto alert = ui::AlertController::make(VLLocalized(title), VLLocalized(message), style);
  const size_t n = std::min(clicks.size(), callbacks.size());
  for (size_t i = 0; i < n; ++i) {
    alert->addAction(ui::AlertAction::make(VLLocalized(clicks[i]), ui::AlertAction::Style::Default,
                                           callbacks[i]));
  }
  return alert;
}

// The last step of each vl_ function. The buttons are counted here and not in build(), because a
// sheet gets its "Cancel" in between: a sheet asked for with no clicks already has one action and
// gets no "OK" as well.
std::shared_ptr<ui::AlertController> show(ui::ViewController& from,
                                          std::shared_ptr<ui::AlertController> alert) {
  if (alert->actions().empty()) {
    alert->addAction(ui::AlertAction::make(VLLocalized("OK"), ui::AlertAction::Style::Default));
  }
  alert->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
  from.present(alert, true);
  return alert;
}

}  // namespace

std::shared_ptr<ui::AlertController> vl_alert(ui::ViewController& from,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& message,
                                              const std::vector<std::string>& clicks,
                                              const std::vector<VLAlertBlock>& callbacks) {
  return show(from, build(ui::AlertController::Style::Alert, title, message, clicks, callbacks));
}

std::shared_ptr<ui::AlertController> vl_alert(ui::ViewController& from,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& message,
                                              const std::vector<std::string>& clicks,
                                              const std::vector<VLAlertBlock>& callbacks,
                                              VLAlertConfig config) {
  auto alert = build(ui::AlertController::Style::Alert, title, message, clicks, callbacks);
  // The handler is given to the alert itself, so it holds the alert weakly. A strong reference
  // kept there would be a cycle, and the alert would never be freed.
  std::weak_ptr<ui::AlertController> weak = alert;
  alert->addTextField([config = std::move(config), weak](ui::TextField& field) {
    // An empty config leaves the field as it is; calling an empty std::function would throw.
    if (config) config(field, weak);
  });
  return show(from, alert);
}

std::shared_ptr<ui::AlertController> vl_sheet(ui::ViewController& from,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& message,
                                              const std::vector<std::string>& clicks,
                                              const std::vector<VLAlertBlock>& callbacks) {
  auto sheet = build(ui::AlertController::Style::ActionSheet, title, message, clicks, callbacks);
  // Added after build() so that it comes below the buttons of the caller.
  sheet->addAction(ui::AlertAction::make(VLLocalized("Cancel"), ui::AlertAction::Style::Cancel));
  return show(from, sheet);
}

namespace {

// Styles of controllers that are not base screens, dropped with their controller.
std::map<std::weak_ptr<const ui::Responder>, int64_t, std::owner_less<>>& styles() {
  // Created on first use and shared by the getter and the setter. owner_less orders keys by their
  // ownership record, which stays fixed after the controller dies. A raw address as key could
  // match a new controller placed at the same spot.
  static std::map<std::weak_ptr<const ui::Responder>, int64_t, std::owner_less<>> held;
  return held;
}

}  // namespace

// Base screens carry the style in their own field; other controllers are looked up in the table.
int64_t vl_sbStyle(const ui::ViewController& controller) {
  if (auto* base = dynamic_cast<const VLViewController*>(&controller)) return base->sb_style;
  auto& held = styles();
  // Entries of dead controllers are swept out here, on reading; the setter does not sweep.
  std::erase_if(held, [](const auto& e) { return e.first.expired(); });
  // A controller without a shared owner gives an empty key. The setter refuses such keys, so the
  // search finds nothing and the answer is 0.
  auto it = held.find(controller.weak_from_this());
  return it == held.end() ? 0 : it->second;
}

void setVl_sbStyle(ui::ViewController& controller, int64_t style) {
  if (auto* base = dynamic_cast<VLViewController*>(&controller)) {
    base->sb_style = style;
    return;
  }
  std::weak_ptr<const ui::Responder> key = controller.weak_from_this();
  if (key.expired()) return;  // not owned yet: nothing could ever read it back
  // Setting a style again replaces the earlier one.
  styles()[key] = style;
}

// The argument is a view and not a controller, so the call resolves to the view overload and does
// not come back here. The four forwards below work the same way.
void vl_showText(ui::ViewController& c, const std::optional<std::string>& text) {
  vl_showText(*c.view(), text);
}
void vl_showRequestView(ui::ViewController& c) { vl_showRequestView(*c.view()); }
void vl_removeRequestView(ui::ViewController& c) { vl_removeRequestView(*c.view()); }
void vl_showLoadingView(ui::ViewController& c) { vl_showLoadingView(*c.view()); }
void vl_removeLoadingView(ui::ViewController& c) { vl_removeLoadingView(*c.view()); }
