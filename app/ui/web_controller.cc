/*
 * Shows web content below the navigation bar and keeps the screen's title and a thin progress bar
 * in step with it. The base viewDidLoad builds the web view, the progress layer and the two
 * observers; a subclass calls it first and only then starts its own load, since the load needs all
 * of them. Progress values pass from the observer to the layer, which moves from the place it last
 * showed. A finished load and one that failed to start both end in complete(), and subclasses that
 * refuse to load call the failure method themselves so that the bar still goes away.
 */
#include "app/ui/web_controller.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/string_additions.h"
#include "app/foundation/vl_color.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/ui/animation.h"

namespace {

constexpr uint32_t kBlue = 0x3389E2;
constexpr uint32_t kGreen = 0x85DB47;

// Works in one pass over the input, so the ampersands it writes are not escaped again: "2 < 3 & 4"
// becomes "2 &lt; 3 &amp; 4". Quotes stay as they are, which suits text placed between tags but
// not inside an attribute.
std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<VLProgresslayer> VLProgresslayer::make() {
  auto bar = std::make_shared<VLProgresslayer>();
  const std::vector<ui::Color> colours = {VLColorRGB(kBlue), VLColorRGB(kGreen)};
  bar->setColors(colours);
  bar->setStartPoint({0, 0.5});
  bar->setEndPoint({1, 0.5});
  auto swap = ui::BasicAnimation::withKeyPath("colors");
  swap->fromValue = colours;
  // The same two colours in reverse order. With autoreverse a full cycle takes 10 s: five towards
  // the swapped order and five back.
  swap->toValue = std::vector<ui::Color>{VLColorRGB(kGreen), VLColorRGB(kBlue)};
  swap->duration = 5;
  swap->autoreverses = true;
  swap->repeatCount = ui::kRepeatForever;
  swap->removedOnCompletion = false;
  swap->fillMode = ui::FillMode::Forwards;
  bar->addAnimation(*swap, "colors");
  return bar;
}

// A layer's frame follows from its bounds and position, so both are animated together. Going from
// {-1, 64, 189.5, 4} to {0, 64, 375, 4} moves the centre from x = 93.75 to 187.5 while the width
// grows. The first call starts from an empty rectangle at the origin.
void VLProgresslayer::animation(bool removed, const ui::Rect& frame) {
  auto bounds = ui::BasicAnimation::withKeyPath("bounds");
  bounds->fromValue = ui::Rect{0, 0, shown_.width(), shown_.height()};
  bounds->toValue = ui::Rect{0, 0, frame.width(), frame.height()};
  auto position = ui::BasicAnimation::withKeyPath("position");
  position->fromValue = shown_.center();
  position->toValue = frame.center();
  auto group = ui::AnimationGroup::make({bounds, position});
  group->duration = kStepSeconds;
  group->removedOnCompletion = removed;
  group->fillMode = ui::FillMode::Forwards;
  addAnimation(*group, "group");
  // Must come last: the start values above are read from the previous frame.
  shown_ = frame;
}

// The "group" key is gone once a removed animation has ended, so its absence means that nothing
// shows, whatever frame was remembered.
ui::Rect VLProgresslayer::visibleFrame() const {
  return animationForKey("group") ? shown_ : ui::Rect{};
}

// The web view is null if the screen's view was never loaded, and then there are no observers to
// remove.
VLWebController::~VLWebController() {
  if (web_vieu) {
    web_vieu->removeObserver(title_observer_);
    web_vieu->removeObserver(progress_observer_);
  }
}

void VLWebController::viewDidLoad() {
  // The base creates the navigation item, so it has to run before a title is set.
  VLViewController::viewDidLoad();
  if (naviT) setTitle(naviT);
  const double N = VLNavigationHeight();
  web_vieu = ui::make<ui::WebView>(ui::Rect{0, N, VLScreenWidth(), VLScreenHeight() - N});
  auto me = std::static_pointer_cast<VLWebController>(self());
  web_vieu->setNavigationDelegate(std::weak_ptr<ui::WebNavigationDelegate>(me));
  web_vieu->scrollView()->setShowsHorizontalScrollIndicator(false);
  web_vieu->scrollView()->setShowsVerticalScrollIndicator(false);
  view()->addSubview(web_vieu);
  progress = VLProgresslayer::make();
  progress->setCornerRadius(2);
  progress->setMasksToBounds(true);
  // Added after the web view, so the bar is drawn over the top edge of the page.
  view()->layer().addSublayer(progress);
  // The observer blocks belong to the web view, which this screen owns; holding the screen
  // strongly in them would keep both alive.
  std::weak_ptr<VLWebController> weak = me;
  title_observer_ = web_vieu->addTitleObserver([weak](const std::string& title) {
    if (auto s = weak.lock()) s->dealWithTitle(title);
  });
  progress_observer_ = web_vieu->addProgressObserver([weak](double value) {
    if (auto s = weak.lock()) s->dealWithProgress(value);
  });
  // The observations start with the current values.
  dealWithProgress(web_vieu->estimatedProgress());
  dealWithTitle(web_vieu->title());
}

void VLWebController::dealWithTitle(const std::string& title) {
  if (!naviT) setTitle(title);
}

// On a 375-point screen 0.5 gives a width of 0.5 × 375 + 2 = 189.5 starting at x = -1. The extra
// two points push the rounded ends past the screen edges at full progress, and at zero one point
// of the bar stays visible.
void VLWebController::dealWithProgress(double value) {
  progress->animation(false, {-1, VLNavigationHeight(), value * VLScreenWidth() + 2, 4});
}

// Fills the full width and lets the animation be removed when it ends, which hides the bar.
void VLWebController::complete() {
  progress->animation(true, {0, VLNavigationHeight(), VLScreenWidth(), 4});
}

void VLWebController::didFinishNavigation(ui::WebView&) { complete(); }

void VLWebController::didFailProvisionalNavigation(ui::WebView&, const base::Error&) { complete(); }

VLWebDataController::VLWebDataController(std::string d, std::string m, std::string e,
                                         std::optional<net::Url> b)
    : data(std::move(d)), mime(std::move(m)), encode(std::move(e)), baseURL(std::move(b)) {}

void VLWebDataController::viewDidLoad() {
  VLWebController::viewDidLoad();
  if (mime == "text/html") {
    web_vieu->loadHTMLString(data, baseURL);
  } else if (mime.rfind("text/", 0) == 0) {
    web_vieu->loadHTMLString("<pre>" + escapeHtml(data) + "</pre>", baseURL);
  } else {
    // This web view draws pages and text only; other bytes end as a page that failed to start.
    base::log_warning("web", "can not show data of type " + mime);
    didFailProvisionalNavigation(*web_vieu, base::Error{"web", 0, "unsupported type " + mime});
  }
}

VLWebHtmlController::VLWebHtmlController(std::string h, std::optional<net::Url> b)
    : html(std::move(h)), baseURL(std::move(b)) {}

void VLWebHtmlController::viewDidLoad() {
  VLWebController::viewDidLoad();
  web_vieu->loadHTMLString(html, baseURL);
}

void VLWebUrlController::viewDidLoad() {
  VLWebController::viewDidLoad();
  net::Request request;
  request.url = nowURLWithString(url);
  request.timeout_seconds = kTimeoutSeconds;
  web_vieu->load(std::move(request));
}

// Dots, slashes and percent signs all fail the test, so "policy.html" is refused as well as
// "../Info". The ranges are plain ASCII and do not depend on the locale.
bool VLBundleHtmlController::isPageName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void VLBundleHtmlController::viewDidLoad() {
  VLWebController::viewDidLoad();
  std::optional<std::filesystem::path> path;
  // The name is checked before it reaches the bundle lookup. A refused name and a well-formed one
  // without a file both leave the path empty and share the failure branch below.
  if (isPageName(bd_name)) path = base::Bundle::main().path(bd_name, "html");
  if (!path) {
    base::log_warning("web", "no bundle page named \"" + bd_name + "\"");
    didFailProvisionalNavigation(*web_vieu, base::Error{"web", 0, "no such page"});
    return;
  }
  web_vieu->loadFile(*path);
}
