// A web view stand-in without scripting: it loads an HTML string, an HTML file (a bundle page)
// or an http(s) request through net::HttpSession, shows the page's text in a scroll view, and
// reports the page title from <title> and the loading progress (0, then partial values, then 1)
// to observers, and the start, finish or failure of each navigation to its delegate. Nothing of
// a page outlives the view: its session (and cookies) go with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/net/http_session.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

namespace ui {

class WebView;

class WebNavigationDelegate {
 public:
  virtual ~WebNavigationDelegate() = default;
  virtual void didStartProvisionalNavigation(WebView& /*w*/) {}
  virtual void didFinishNavigation(WebView& /*w*/) {}
  // The page could not be fetched at all (no connection, missing file, cancelled).
  virtual void didFailProvisionalNavigation(WebView& /*w*/, const base::Error& /*error*/) {}
};

// The page's title and visible text, from HTML.
std::string htmlTitle(const std::string& html);
std::string htmlText(const std::string& html);

class WebView : public View {
 public:
  explicit WebView(const Rect& frame = {});
  ~WebView() override;

  void loadHTMLString(const std::string& html, const std::optional<net::Url>& baseURL = {});
  void loadFile(const std::filesystem::path& path);
  // http(s) and file URLs.
  void load(net::Request request);
  void stopLoading();

  bool isLoading() const { return loading_; }
  double estimatedProgress() const { return progress_; }
  const std::string& title() const { return title_; }
  const std::optional<net::Url>& url() const { return url_; }
  // The text of the page as shown.
  std::string pageText() const { return text_label_->text(); }
  // The HTTP status of the last page fetched over the network (0 for strings and files).
  int lastStatus() const { return last_status_; }

  std::shared_ptr<WebNavigationDelegate> navigationDelegate() const { return delegate_.lock(); }
  void setNavigationDelegate(std::weak_ptr<WebNavigationDelegate> d) { delegate_ = std::move(d); }
  const std::shared_ptr<ScrollView>& scrollView() const { return scroll_; }

  using ObserverId = uint64_t;
  ObserverId addTitleObserver(std::function<void(const std::string&)> observer);
  ObserverId addProgressObserver(std::function<void(double)> observer);
  void removeObserver(ObserverId id);

  // For tests: extra certificate authorities the session trusts.
  void setExtraCertificateFile(std::optional<std::filesystem::path> file) { ca_file_ = file; }

  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  uint64_t begin(std::optional<net::Url> url);
  void setProgress(double p);
  void finish(uint64_t navigation, const std::string& html, int status);
  void fail(uint64_t navigation, const base::Error& error);
  void showLater(uint64_t navigation, std::string html);

  std::shared_ptr<ScrollView> scroll_;
  std::shared_ptr<Label> text_label_;
  std::weak_ptr<WebNavigationDelegate> delegate_;
  std::unique_ptr<net::HttpSession> session_;
  std::shared_ptr<net::DataTask> task_;
  std::optional<std::filesystem::path> ca_file_;
  std::optional<net::Url> url_;
  std::string title_;
  double progress_ = 0;
  bool loading_ = false;
  int last_status_ = 0;
  uint64_t navigation_ = 0;
  std::map<ObserverId, std::function<void(const std::string&)>> title_observers_;
  std::map<ObserverId, std::function<void(double)>> progress_observers_;
  ObserverId next_observer_ = 1;
};

}  // namespace ui
