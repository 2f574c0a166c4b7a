/*
 * Turns an in-app link into a move to a tab followed by a change to that tab's screens. The link's
 * host picks a row of a fixed table, which names the tab and the action, while the screens and
 * reloads come from callbacks looked up under the same host. Links are ignored until a member with
 * an id is present.
 */
#include "app/foundation/uri.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "platform/base/log.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

// Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
VLURI& VLURI::shared() {
  static VLURI* instance = new VLURI();
  return *instance;
}

const std::map<std::string, VLURI::Route, std::less<>>& VLURI::key_callbacks() {
  static const auto* table = new std::map<std::string, Route, std::less<>>{
      {"like", {kIMatch, Action::kReplaceStack}}, {"wink", {kMsg, Action::kReplaceStack}},
      {"visit", {kMsg, Action::kReplaceStack}},   {"favorite", {kMsg, Action::kReplaceStack}},
      {"gift", {kMsg, Action::kReplaceStack}},    {"reply", {kMoment, Action::kReplaceStack}},
      {"moment", {kMe, Action::kReplaceStack}},   {"exam", {kMe, Action::kReload}},
      {"photo", {kMe, Action::kReload}},          {"avatar", {kMe, Action::kReload}},
      {"introduce", {kMe, Action::kReload}},      {"verify", {kMe, Action::kReloadThenRoot}},
  };
  return *table;
}

std::optional<std::string> VLURI::host(std::string_view text) {
  // scheme ":" "//" authority: a scheme is a letter followed by letters, digits, "+", "-", ".".
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(letter || (i > 0 && other))) return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User info goes before the port is cut, since it may hold a colon itself: cutting "u:p@like:80"
  // first would leave "u".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  // A bracketed IPv6 address contains colons, so the port cut below would break it.
  if (!authority.empty() && authority.front() == '[') return std::nullopt;
  authority = authority.substr(0, authority.find(':'));
  if (authority.empty()) return std::nullopt;
  return std::string(authority);
}

std::shared_ptr<ui::ViewControllerBase> VLURI::tabVC() const {
  auto window = VLApplicationWindow();
  return window ? window->rootViewController() : nullptr;
}

void VLURI::parser(std::string_view text) {
  if (text.empty()) return;
  auto member = VLUserModel::shared();
  if (!member || member->userId.empty()) return;
  const auto name = host(text);
  if (!name) return;
  const auto& table = key_callbacks();
  const auto route = table.find(*name);
  if (route == table.end()) return;

  auto tabs = std::dynamic_pointer_cast<ui::TabBarController>(tabVC());
  // The index is checked before it is selected, as the tab bar may hold fewer tabs than the table
  // expects.
  if (!tabs || route->second.tab >= tabs->viewControllers().size()) return;
  // Selection comes first because the navigation controller is then read from the selected tab. If
  // a later step gives up, the tab stays switched.
  tabs->setSelectedIndex(route->second.tab);
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(tabs->selectedViewController());
  if (!nav || nav->viewControllers().empty()) return;
  std::shared_ptr<ui::ViewController> root = nav->viewControllers().front();

  switch (route->second.action) {
    case Action::kReplaceStack: {
      auto maker = makers_.find(*name);
      if (maker == makers_.end() || !maker->second) {
        base::log_warning("VLURI", "no screen for the link host " + *name);
        return;
      }
      auto screen = maker->second(*root);
      // Screens above the root are replaced, so going back from the new one leads to the root. A
      // null screen leaves the stack as it was.
      if (screen) nav->setViewControllers({root, screen}, false);
      break;
    }
    case Action::kReload:
    case Action::kReloadThenRoot: {
      // A missing reload is skipped silently, and the return to the root below still happens.
      if (auto reload = reloads_.find(*name); reload != reloads_.end() && reload->second)
        reload->second(*root);
      if (route->second.action == Action::kReloadThenRoot) nav->setViewControllers({root}, false);
      break;
    }
  }
}
