// Alerts and action sheets: a title, a message, buttons for actions of three styles and, for
// alerts, text fields set up by a configuration block. A tapped action first closes the alert
// (a 0.3 s fade on the clock) and runs its handler only once the alert is gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

namespace ui {

class AlertAction {
 public:
  enum class Style { Default, Cancel, Destructive };
  using Handler = std::function<void(AlertAction&)>;
  static std::shared_ptr<AlertAction> make(std::optional<std::string> title, Style style,
                                           Handler handler = {});

  const std::optional<std::string>& title() const { return title_; }
  Style style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  const Handler& handler() const { return handler_; }

 private:
  std::optional<std::string> title_;
  Style style_ = Style::Default;
  bool enabled_ = true;
  Handler handler_;
};

class AlertController : public ViewController {
 public:
  enum class Style { ActionSheet, Alert };
  static std::shared_ptr<AlertController> make(std::optional<std::string> title,
                                               std::optional<std::string> message, Style style);

  const std::optional<std::string>& message() const { return message_; }
  Style preferredStyle() const { return style_; }
  // At most one cancel action: a second one is refused.
  bool addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  // Alerts only; `configure` runs at once with the new field.
  bool addTextField(std::function<void(TextField&)> configure = {});
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return fields_; }

  // The button showing an action (after the view loaded).
  std::shared_ptr<Button> buttonFor(const AlertAction& action);
  // What a tap on the action's button does.
  void tapAction(const std::shared_ptr<AlertAction>& action);

  void viewDidLoad() override;

 protected:
  bool keepsPresenterVisible() const override { return true; }

 private:
  void build();
  Style style_ = Style::Alert;
  std::optional<std::string> message_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::vector<std::shared_ptr<TextField>> fields_;
  std::vector<std::pair<std::shared_ptr<AlertAction>, std::shared_ptr<Button>>> buttons_;
  std::shared_ptr<View> box_, cancel_box_;
  bool answered_ = false;
};

}  // namespace ui
