// Alerts and action sheets in the application's one form (localised title, message and buttons,
// one block per button, full screen over the asking screen), the status-bar style a controller
// asks for, and the screen-level forwards of the view overlays.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alert_controller.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

using VLAlertBlock = std::function<void(ui::AlertAction&)>;
using VLAlertConfig = std::function<void(ui::TextField&, std::weak_ptr<ui::AlertController>)>;

// Buttons are paired with blocks up to the shorter list. With no button at all a single "OK"
// is added, since an alert without buttons could never be closed.
std::shared_ptr<ui::AlertController> vl_alert(ui::ViewController& from,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& message,
                                              const std::vector<std::string>& clicks,
                                              const std::vector<VLAlertBlock>& callbacks);
// The same with one text field, configured by `config` when given.
std::shared_ptr<ui::AlertController> vl_alert(ui::ViewController& from,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& message,
                                              const std::vector<std::string>& clicks,
                                              const std::vector<VLAlertBlock>& callbacks,
                                              VLAlertConfig config);
// An action sheet whose last button is "Cancel" with no handler.
std::shared_ptr<ui::AlertController> vl_sheet(ui::ViewController& from,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& message,
                                              const std::vector<std::string>& clicks,
                                              const std::vector<VLAlertBlock>& callbacks);

// 0 the platform default, 1 light content; 0 until set.
int64_t vl_sbStyle(const ui::ViewController& controller);
void setVl_sbStyle(ui::ViewController& controller, int64_t style);

// The view operations on the controller's view.
void vl_showText(ui::ViewController& controller, const std::optional<std::string>& text);
void vl_showRequestView(ui::ViewController& controller);
void vl_removeRequestView(ui::ViewController& controller);
void vl_showLoadingView(ui::ViewController& controller);
void vl_removeLoadingView(ui::ViewController& controller);
