// The web view stand-in: fetching, title and text extraction, progress and delegate calls.
#include "platform/ui/web_view.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/run_loop.h"
#include "platform/ui/internal/scheduler.h"

namespace ui {
namespace {

// Progress reported as soon as a load starts. Received bytes move it from here up to 0.9, and 1 is
// kept for the end of the load.
constexpr double kStartedProgress = 0.1;

// Works byte by byte, so the result has the same length and an offset found in it is valid in the
// original string. The unsigned char parameter matters because std::tolower is undefined for
// negative values other than EOF.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Zero, surrogates and values past 0x10FFFF become U+FFFD, so the output stays valid UTF-8. For
// example 0xE9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Character references and runs of white space, as a page shows them.
std::string decodeAndCollapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (std::isspace(c)) {
      // Only remembers that a space is due. Leading white space is dropped because out is still
      // empty, and a trailing run is never written because no piece follows it.
      space = !out.empty();
      continue;
    }
    std::string piece;
    if (c == '&') {
      size_t end = s.find(';', i);
      // At most nine characters may stand between the ampersand and the semicolon, which keeps a
      // stray ampersand from pairing with a distant semicolon. It also bounds numeric references
      // to eight digits, which fit in 32 bits.
      if (end != std::string::npos && end - i <= 10) {
        std::string name = s.substr(i + 1, end - i - 1);
        static const std::map<std::string, const char*> named = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
        if (auto it = named.find(name); it != named.end()) {
          piece = it->second;
        } else if (name.size() > 1 && name[0] == '#') {
          bool hex = name[1] == 'x' || name[1] == 'X';
          char* stop = nullptr;
          unsigned long cp = std::strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
          // The digits must run to the end of the name; otherwise piece stays empty and the
          // reference is kept as plain text.
          if (stop && *stop == '\0') appendUtf8(piece, static_cast<uint32_t>(cp));
        }
        // Skips to the semicolon only after a successful decode. An unknown name such as &bogus;
        // leaves i on the ampersand, so it comes out unchanged, character by character.
        if (!piece.empty()) i = end;
      }
    }
    if (piece.empty()) piece = std::string(1, static_cast<char>(c));
    if (space) out += ' ';
    space = false;
    out += piece;
  }
  return out;
}

base::Error webError(int64_t code, std::string message) {
  return {net::kErrorDomain, code, std::move(message)};
}

}  // namespace

// Searches the lowered copy but cuts from the original, which keeps the title's own case. Looking
// for the '>' separately allows attributes on the tag. A missing or unclosed title gives an empty
// string.
std::string htmlTitle(const std::string& html) {
  std::string l = lower(html);
  size_t open = l.find("<title");
  if (open == std::string::npos) return {};
  size_t start = l.find('>', open);
  if (start == std::string::npos) return {};
  size_t end = l.find("</title", start);
  if (end == std::string::npos) return {};
  return decodeAndCollapse(html.substr(start + 1, end - start - 1));
}

// Starts at the body tag if there is one, else at the beginning. A tag turns into a space, so
// adjacent paragraphs "one" and "two" do not run together, and decodeAndCollapse then reduces the
// runs.
std::string htmlText(const std::string& html) {
  std::string l = lower(html);
  std::string raw;
  size_t i = 0;
  size_t body = l.find("<body");
  if (body != std::string::npos) i = body;
  while (i < html.size()) {
    if (html[i] != '<') {
      raw += html[i++];
      continue;
    }
    // Scripts, styles and the head's title are not page text.
    for (const char* skip : {"script", "style", "title"}) {
      std::string tag = std::string("<") + skip;
      if (l.compare(i, tag.size(), tag) == 0) {
        // Moves to the closing tag, which the code below drops like any other tag. Without a
        // closing tag the rest of the page is skipped.
        size_t close = l.find(std::string("</") + skip, i);
        i = close == std::string::npos ? html.size() : close;
        break;
      }
    }
    size_t end = html.find('>', i);
    if (end == std::string::npos) break;
    raw += ' ';
    i = end + 1;
  }
  return decodeAndCollapse(raw);
}

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::white()); }

// Raises the number and cancels the transfer first, then releases the task before the session that
// created it.
WebView::~WebView() {
  ++navigation_;
  if (task_) task_->cancel();
  task_.reset();
  session_.reset();
}

// The subviews are built here and not in the constructor, where no shared_ptr owns the view yet.
// Layout, pageText and finish use both pointers unchecked, so this must have run before them.
void WebView::didBecomeShared() {
  View::didBecomeShared();
  scroll_ = make<ScrollView>(bounds());
  addSubview(scroll_);
  text_label_ = make<Label>();
  text_label_->setNumberOfLines(0);
  text_label_->setFont(Font::system(16));
  scroll_->addSubview(text_label_);
}

// Leaves a margin of 8 on each side: a width of 375 gives a label of 359. The huge height lets the
// text take as many lines as it needs, and the content height adds both vertical margins.
void WebView::layoutSubviews() {
  Rect b = bounds();
  scroll_->setFrame(b);
  double w = std::max(0.0, b.width() - 16);
  Size s = text_label_->sizeThatFits({w, 1e9});
  text_label_->setFrame({8, 8, w, s.height});
  scroll_->setContentSize({b.width(), s.height + 16});
}

WebView::ObserverId WebView::addTitleObserver(std::function<void(const std::string&)> observer) {
  ObserverId id = next_observer_++;
  title_observers_[id] = std::move(observer);
  return id;
}

WebView::ObserverId WebView::addProgressObserver(std::function<void(double)> observer) {
  ObserverId id = next_observer_++;
  progress_observers_[id] = std::move(observer);
  return id;
}

// Both kinds of observer draw ids from one counter, so an id is in at most one map and erasing
// from both is harmless.
void WebView::removeObserver(ObserverId id) {
  title_observers_.erase(id);
  progress_observers_.erase(id);
}

// Unchanged values are not reported. The loop runs over a copy because an observer may add or
// remove observers; the count check skips one removed during the loop, and one added then first
// hears the next change.
void WebView::setProgress(double p) {
  p = std::clamp(p, 0.0, 1.0);
  if (p == progress_) return;
  progress_ = p;
  auto observers = progress_observers_;
  for (auto& [id, f] : observers) {
    if (progress_observers_.count(id)) f(p);
  }
}

// Gives each load its own number, which finish and fail compare with navigation_ to drop results
// of superseded loads. The progress is zeroed without a call to the observers, so the first value
// they hear is kStartedProgress.
uint64_t WebView::begin(std::optional<net::Url> url) {
  if (task_) task_->cancel();
  task_.reset();
  uint64_t navigation = ++navigation_;
  url_ = std::move(url);
  loading_ = true;
  progress_ = 0;
  auto keep = self();
  if (auto d = navigationDelegate()) d->didStartProvisionalNavigation(*this);
  // The delegate may have started another load or stopped this one; its progress must then be left
  // alone.
  if (navigation == navigation_) setProgress(kStartedProgress);
  return navigation;
}

// The text is replaced before the title observers run, so they can already read the new page. A
// title equal to the previous one is not reported again.
void WebView::finish(uint64_t navigation, const std::string& html, int status) {
  if (navigation != navigation_) return;
  auto keep = self();
  task_.reset();
  last_status_ = status;
  text_label_->setText(htmlText(html));
  scroll_->setContentOffset({0, 0});
  setNeedsLayout();
  std::string t = htmlTitle(html);
  if (t != title_) {
    title_ = t;
    auto observers = title_observers_;
    for (auto& [id, f] : observers) {
      if (title_observers_.count(id)) f(title_);
    }
  }
  loading_ = false;
  setProgress(1);
  // Checked again because an observer called above may have started another load.
  if (auto d = navigationDelegate(); d && navigation == navigation_) d->didFinishNavigation(*this);
}

// Progress goes to 1 on failure too, so a progress bar does not stay half full. The previous
// page's title and text remain.
void WebView::fail(uint64_t navigation, const base::Error& error) {
  if (navigation != navigation_) return;
  auto keep = self();
  task_.reset();
  loading_ = false;
  setProgress(1);
  if (auto d = navigationDelegate()) d->didFailProvisionalNavigation(*this, error);
}

// Finishing on a later turn lets the caller return from its load call first. The weak pointer
// keeps a pending page from prolonging the view's life, and status 0 marks content that did not
// come over HTTP.
void WebView::showLater(uint64_t navigation, std::string html) {
  std::weak_ptr<View> weak = weakSelf();
  internal::runAfter(0, [weak, navigation, html = std::move(html)] {
    if (auto self = std::static_pointer_cast<WebView>(weak.lock())) {
      self->finish(navigation, html, 0);
    }
  });
}

void WebView::loadHTMLString(const std::string& html, const std::optional<net::Url>& baseURL) {
  uint64_t navigation = begin(baseURL);
  showLater(navigation, html);
}

// The navigation begins before the file is opened, so a missing file is also reported as started
// and then failed. The whole file is read here, on the calling thread.
void WebView::loadFile(const std::filesystem::path& path) {
  uint64_t navigation = begin(net::Url::file(std::filesystem::absolute(path)));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    base::Error error = base::io_error(ENOENT, path.string());
    std::weak_ptr<View> weak = weakSelf();
    internal::runAfter(0, [weak, navigation, error] {
      if (auto self = std::static_pointer_cast<WebView>(weak.lock())) self->fail(navigation, error);
    });
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  showLater(navigation, body.str());
}

void WebView::load(net::Request request) {
  // Handed over before begin is called, since loadFile begins the navigation itself and the
  // delegate would otherwise hear two starts.
  if (request.url.is_file()) {
    if (auto p = request.url.file_path()) {
      loadFile(*p);
      return;
    }
  }
  uint64_t navigation = begin(request.url);
  if (!request.url.is_http()) {
    base::Error error = webError(net::kErrorBadRequest, "unsupported URL " + request.url.string());
    std::weak_ptr<View> weak = weakSelf();
    internal::runAfter(0, [weak, navigation, error] {
      if (auto self = std::static_pointer_cast<WebView>(weak.lock())) self->fail(navigation, error);
    });
    return;
  }
  // Created on the first http load and then reused, so cookies carry over between pages. The
  // certificate file is read only here; setting it later does not affect an existing session.
  if (!session_) {
    net::HttpSession::Options options;
    options.cookies = true;  // kept only as long as this view
    options.extra_ca_file = ca_file_;
    session_ = std::make_unique<net::HttpSession>(options);
  }
  std::weak_ptr<View> weak = weakSelf();
  task_ = session_->data_task(
      std::move(request), base::RunLoop::main(),
      [weak, navigation](std::string body, net::Response response,
                         std::optional<base::Error> error) {
        auto self = std::static_pointer_cast<WebView>(weak.lock());
        if (!self) return;
        // Only a transport error counts as failure. A response such as 404 is shown as a page,
        // with its status in last_status_.
        if (error) {
          self->fail(navigation, *error);
        } else {
          self->finish(navigation, body, response.status);
        }
      },
      [weak, navigation](const net::Progress& p) {
        // Progress arrives on the session's thread; the view is touched on the main loop only.
        base::RunLoop::main().post([weak, navigation, p] {
          auto self = std::static_pointer_cast<WebView>(weak.lock());
          // A posted update can run after its load has ended or been replaced, and would then move
          // the progress backwards.
          if (!self || navigation != self->navigation_ || !self->loading_) return;
          // Without a known total there are no partial values. With 5000 of 20000 bytes the
          // progress is 0.1 + 0.8 * 0.25 = 0.3.
          if (p.bytes_to_receive > 0 && p.bytes_received > 0) {
            double share = static_cast<double>(p.bytes_received) / p.bytes_to_receive;
            self->setProgress(kStartedProgress + 0.8 * std::min(1.0, share));
          }
        });
      });
}

// Raising the number makes a page or error already on its way count as stale, so neither is shown
// or reported. Without a load in progress nothing happens.
void WebView::stopLoading() {
  if (!loading_) return;
  ++navigation_;
  if (task_) task_->cancel();
  task_.reset();
  loading_ = false;
}

}  // namespace ui
