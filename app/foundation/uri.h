// The router of the app's own links: the link's host names a route, the route selects a tab of
// the root tab bar and puts a new screen on that tab's stack (dropping what was pushed there) or
// has the tab's root screen reload. Hosts compare exactly; scheme, path and query are not read.
// The screens live above the foundation, so the program hands their makers and the root's
// reloads to the router.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/view_controller.h"

class VLURI {
 public:
  // The tabs of the root tab bar by index.
  enum Tab : size_t { kBrowse = 0, kMsg = 1, kIMatch = 2, kMoment = 3, kMe = 4 };

  // What a route does on its tab.
  enum class Action {
    kReplaceStack,    // the root followed by a new screen
    kReload,          // the stack stays; the root reloads
    kReloadThenRoot,  // the root reloads, then the stack becomes the root alone
  };
  struct Route {
    size_t tab;
    Action action;
  };
  using Maker = std::function<std::shared_ptr<ui::ViewController>(ui::ViewController& root)>;
  using Reload = std::function<void(ui::ViewController& root)>;
  using Block = std::function<void(std::string_view host)>;

  static VLURI& shared();

  // Routes the link; empty text, no signed-in member, no host or an unknown host do nothing.
  void parser(std::string_view text);

  // The route table, host -> route (twelve entries).
  static const std::map<std::string, Route, std::less<>>& key_callbacks();
  // The host of a link ("velmora://like/x" -> "like"), nothing when it has none.
  static std::optional<std::string> host(std::string_view text);

  // The program's part: the new screen of a replacing route, the root's reload of the others.
  void setMaker(const std::string& host, Maker maker) { makers_[host] = std::move(maker); }
  void setReload(const std::string& host, Reload reload) { reloads_[host] = std::move(reload); }
  // The root screen of the application's window (the tab bar while a member is signed in).
  std::shared_ptr<ui::ViewControllerBase> tabVC() const;

  void resetForTesting() {
    makers_.clear();
    reloads_.clear();
  }

 private:
  VLURI() = default;
  std::map<std::string, Maker, std::less<>> makers_;
  std::map<std::string, Reload, std::less<>> reloads_;
};
