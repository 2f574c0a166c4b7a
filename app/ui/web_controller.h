// Web pages inside the application: a web view below the screen's bar, a thin animated gradient
// bar for the loading progress, and the page's title as the screen's title. The subclasses load
// bytes with a MIME type, an HTML text, a web address, or a page of the bundle by name.
//   auto page = std::make_shared<VLBundleHtmlController>();
//   page->bd_name = "policy";  // resources/policy.html
//   navigationController()->pushViewController(page, true);
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/view_controller.h"
#include "platform/net/url.h"
#include "platform/ui/layer.h"
#include "platform/ui/web_view.h"

// The progress bar: a horizontal two-colour gradient whose colours swap back and forth every 5 s.
// Its own frame stays empty: it shows only while the "group" animation holds it somewhere.
class VLProgresslayer : public ui::GradientLayer {
 public:
  static constexpr double kStepSeconds = 0.1;
  static std::shared_ptr<VLProgresslayer> make();
  // Animates the bar to `frame`; `removed` lets it disappear once the animation ends.
  void animation(bool removed, const ui::Rect& frame);
  // Where the bar shows now; empty once a removed animation has ended.
  ui::Rect visibleFrame() const;

 private:
  ui::Rect shown_;
};

class VLWebController : public VLViewController, public ui::WebNavigationDelegate {
 public:
  ~VLWebController() override;
  std::shared_ptr<ui::WebView> web_vieu;
  std::shared_ptr<VLProgresslayer> progress;
  // A fixed screen title; when set, the page's title is not used.
  std::optional<std::string> naviT;

  void viewDidLoad() override;
  void dealWithTitle(const std::string& title);
  void dealWithProgress(double value);
  void didFinishNavigation(ui::WebView& w) override;
  void didFailProvisionalNavigation(ui::WebView& w, const base::Error& error) override;
  const char* className() const override { return "VLWebController"; }

 private:
  void complete();
  ui::WebView::ObserverId title_observer_ = 0, progress_observer_ = 0;
};

class VLWebDataController : public VLWebController {
 public:
  VLWebDataController(std::string data, std::string mime, std::string encode,
                      std::optional<net::Url> baseURL);
  std::string data, mime, encode;
  std::optional<net::Url> baseURL;
  void viewDidLoad() override;
  const char* className() const override { return "VLWebDataController"; }
};

class VLWebHtmlController : public VLWebController {
 public:
  VLWebHtmlController(std::string html, std::optional<net::Url> baseURL);
  std::string html;
  std::optional<net::Url> baseURL;
  void viewDidLoad() override;
  const char* className() const override { return "VLWebHtmlController"; }
};

class VLWebUrlController : public VLWebController {
 public:
  static constexpr double kTimeoutSeconds = 30;
  std::string url;
  void viewDidLoad() override;
  const char* className() const override { return "VLWebUrlController"; }
};

class VLBundleHtmlController : public VLWebController {
 public:
  // The bundle page's name without ".html"; a name that is no plain page name loads nothing.
  std::string bd_name;
  void viewDidLoad() override;
  // Letters, digits, "_" and "-" only: never a path, so a name from a link can not leave the
  // bundle's pages.
  static bool isPageName(std::string_view name);
  const char* className() const override { return "VLBundleHtmlController"; }
};
