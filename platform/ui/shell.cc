// SDL2 front end of the renderer.
#include "platform/ui/shell.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/base/application_notifications.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

namespace ui {
namespace {

// Connects an SDL window to the renderer: SDL events become touches, text input and application
// notices, and the layer tree is drawn into one frame buffer that is copied to a texture. Both
// run() and pumpOnce() pass through frameStep(), which drains events, checks for a quit and then
// redraws if the draw generation changed. If no window can be opened the SDL pointers stay null,
// and drawing still fills the frame for screenshots. Output and pointer input share fitPicture(),
// so a click lands where the picture shows it.
constexpr uint64_t kMouseTouch = 1;
constexpr double kFrameSeconds = 1.0 / 60;
// Without a window a frame has only the quit flag to look at, so it may be slow; a quit can be
// noticed about this much later.
constexpr double kHeadlessFrameSeconds = 0.1;

bool display_available() {
  // SDL picks its video driver itself when told to (a test's dummy or offscreen driver).
  if (std::getenv("SDL_VIDEODRIVER")) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

// The window must not be null: the renderer and the frame are built from its screen. The frame is
// sized in pixels, not points, so 375 by 667 points at scale 2 give 750 by 1334.
Shell::Shell(std::shared_ptr<Window> window, ShellOptions options)
    : window_(std::move(window)),
      options_(std::move(options)),
      renderer_(window_->screen().scale),
      frame_(static_cast<int>(std::lround(window_->screen().pixelSize().width)),
             static_cast<int>(std::lround(window_->screen().pixelSize().height))) {
  // A zoom of zero would give an empty picture, and toPoint() divides by the picture's fitted
  // size.
  if (options_.zoom <= 0) options_.zoom = 1;
  if (!options_.headless) openWindow();
}

Shell::~Shell() { closeWindow(); }

bool Shell::openWindow() {
  if (!display_available()) {
    std::fprintf(stderr, "velmora: no display found (DISPLAY is not set); running headless\n");
    return false;
  }
  // An earlier shell leaves the video subsystem running, so it is started only when it is not up
  // yet.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "velmora: cannot open a window (%s); running headless\n", SDL_GetError());
    return false;
  }
  // Set before the window is created, so that closeWindow() also ends the SDL session when a later
  // step fails.
  sdl_started_ = true;
  const Size points = window_->screen().size;
  const int w = static_cast<int>(std::lround(points.width * options_.zoom));
  const int h = static_cast<int>(std::lround(points.height * options_.zoom));
  sdl_window_ =
      SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                       SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (sdl_window_) {
    sdl_renderer_ = SDL_CreateRenderer(sdl_window_, -1, SDL_RENDERER_ACCELERATED);
    // Virtual displays often have no GL; the software renderer always works.
    if (!sdl_renderer_) sdl_renderer_ = SDL_CreateRenderer(sdl_window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (sdl_renderer_) {
    // SDL reads this hint when a texture is created, so it has to come before the next call.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    sdl_texture_ = SDL_CreateTexture(sdl_renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, frame_.width(), frame_.height());
  }
  // A failed window or renderer also leaves the texture null, so this one test covers all three
  // steps. The message is printed before the cleanup, whose SDL calls could replace the error
  // text.
  if (!sdl_texture_) {
    std::fprintf(stderr, "velmora: cannot open a window (%s); running headless\n", SDL_GetError());
    closeWindow();
    return false;
  }
  SDL_StartTextInput();
  return true;
}

// Releases in reverse order of creation, since the texture belongs to the renderer and the
// renderer to the window. The pointers are cleared, so the destructor finds nothing left to do
// after a failed open.
void Shell::closeWindow() {
  if (sdl_texture_) SDL_DestroyTexture(sdl_texture_);
  if (sdl_renderer_) SDL_DestroyRenderer(sdl_renderer_);
  if (sdl_window_) SDL_DestroyWindow(sdl_window_);
  sdl_texture_ = nullptr;
  sdl_renderer_ = nullptr;
  sdl_window_ = nullptr;
  if (sdl_started_) {
    SDL_StopTextInput();
    // The video subsystem stays up for the process: quitting it unloads the X11 and GL
    // libraries it opened, and a later shell opens its window on the same initialisation.
    sdl_started_ = false;
  }
}

bool Shell::redrawIfNeeded(bool force) {
  window_->layoutIfNeeded();
  // Read after the layout, which may itself change what is drawn; read earlier, such a change
  // would cause a second redraw at the next call.
  const uint64_t generation = drawGeneration();
  if (!force && drawn_generation_ == generation) return false;
  renderer_.renderInto(frame_, window_->layer(), Color::black());
  drawn_generation_ = generation;
  present();
  return true;
}

// Shows the last drawn frame again without rendering, so it also serves when only the SDL window
// changed.
void Shell::present() {
  if (!sdl_texture_) return;
  SDL_UpdateTexture(sdl_texture_, nullptr, frame_.data(), frame_.stride());
  SDL_SetRenderDrawColor(sdl_renderer_, 0, 0, 0, 255);
  // Clearing to black paints the bars that the fitted picture leaves uncovered.
  SDL_RenderClear(sdl_renderer_);
  int out_w = 0, out_h = 0;
  // This is the size the renderer draws at; toPoint() asks for the window size instead, the units
  // mouse events use.
  SDL_GetRendererOutputSize(sdl_renderer_, &out_w, &out_h);
  const Rect fit = fitPicture(window_->screen().size, {double(out_w), double(out_h)});
  const SDL_Rect dst{static_cast<int>(std::lround(fit.x())), static_cast<int>(std::lround(fit.y())),
                     static_cast<int>(std::lround(fit.width())),
                     static_cast<int>(std::lround(fit.height()))};
  SDL_RenderCopy(sdl_renderer_, sdl_texture_, nullptr, &dst);
  SDL_RenderPresent(sdl_renderer_);
}

Rect Shell::fitPicture(Size picture, Size window) {
  // An empty picture or window has no usable ratio, so the whole window is returned rather than
  // dividing by zero.
  if (picture.width <= 0 || picture.height <= 0 || window.width <= 0 || window.height <= 0)
    return {0, 0, window.width, window.height};
  // The smaller ratio keeps both sides inside. A 375 by 667 picture in a 1000 by 667 window has
  // ratios 2.67 and 1, so it keeps its size and starts at x = 312.5.
  const double scale = std::min(window.width / picture.width, window.height / picture.height);
  const double w = picture.width * scale, h = picture.height * scale;
  return {(window.width - w) / 2, (window.height - h) / 2, w, h};
}

Point Shell::toPoint(double window_x, double window_y) const {
  const Size points = window_->screen().size;
  Size pixels{points.width * options_.zoom, points.height * options_.zoom};
  if (sdl_window_) {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window_, &w, &h);
    // Without a window, or while it reports no size, the size follows from the zoom.
    if (w > 0 && h > 0) pixels = {double(w), double(h)};
  }
  const Rect fit = fitPicture(points, pixels);
  // Undoes the fit: subtract the bar, then scale back to points. A position on a bar gives a point
  // outside the screen, which is not clamped.
  return {(window_x - fit.x()) * points.width / fit.width(),
          (window_y - fit.y()) * points.height / fit.height()};
}

void Shell::sendTouch(uint64_t id, TouchPhase phase, Point p, std::optional<double> at) {
  TouchInput input;
  input.id = id;
  input.phase = phase;
  input.location = p;
  input.timestamp = at;
  window_->sendTouches({input});
}

void Shell::scroll(Point at, double dx, double dy) {
  // A short drag from the cursor: the content follows the wheel as it follows a finger.
  const uint64_t id = next_scroll_touch_++;
  const int steps = 4;
  // Dated back by four frames so that the last touch falls on the present. The whole drag is sent
  // at once, but its times spread it over 4/60 s: 40 points then read as 600 points per second.
  const double start = Window::now() - steps * kFrameSeconds;
  sendTouch(id, TouchPhase::Began, at, start);
  for (int i = 1; i <= steps; ++i) {
    Point p{at.x + dx * i / steps, at.y + dy * i / steps};
    sendTouch(id, TouchPhase::Moved, p, start + i * kFrameSeconds);
  }
  // Same place and time as the last move, so the finger does not appear to rest before it lifts.
  sendTouch(id, TouchPhase::Ended, {at.x + dx, at.y + dy}, start + steps * kFrameSeconds);
}

void Shell::handleEvent(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  switch (e.type) {
    case SDL_QUIT:
      quit();
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit();
      // The model has not changed here, so redrawIfNeeded() would skip; the existing frame is
      // fitted to the new size instead.
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        present();
      if (e.window.event == SDL_WINDOWEVENT_MINIMIZED && !minimized_) {
        minimized_ = true;
        base::NotificationCenter::shared().post(base::kApplicationDidEnterBackgroundNotification);
      }
      // A window is also restored from being maximised; the flag lets only a restore after a
      // minimise post the foreground notice.
      if (e.window.event == SDL_WINDOWEVENT_RESTORED && minimized_) {
        minimized_ = false;
        base::NotificationCenter::shared().post(base::kApplicationWillEnterForegroundNotification);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      // The flag keeps touches paired: a second press is ignored, and moves and releases count
      // only after a press.
      if (e.button.button == SDL_BUTTON_LEFT && !mouse_down_) {
        mouse_down_ = true;
        sendTouch(kMouseTouch, TouchPhase::Began, toPoint(e.button.x, e.button.y));
      }
      break;
    case SDL_MOUSEMOTION:
      if (mouse_down_) sendTouch(kMouseTouch, TouchPhase::Moved, toPoint(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && mouse_down_) {
        mouse_down_ = false;
        sendTouch(kMouseTouch, TouchPhase::Ended, toPoint(e.button.x, e.button.y));
      }
      break;
    case SDL_MOUSEWHEEL: {
      // The event carries the cursor position it happened at.
      const int mx = e.wheel.mouseX, my = e.wheel.mouseY;
      // A flipped wheel reports reversed values, which the sign turns back. One notch towards the
      // user is y = -1, which at a step of 40 drags the content 40 points up.
      double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      // Wheel up shows what is above: the content moves down.
      scroll(toPoint(mx, my), sign * e.wheel.x * options_.wheel_step,
             sign * e.wheel.y * options_.wheel_step);
      break;
    }
    case SDL_TEXTINPUT:
      if (auto r = Responder::firstResponder(); r && r->acceptsTextInput()) {
        r->insertText(e.text.text);
      }
      break;
    // Backspace and Return do not arrive as text input, so they are handled here; letters do, and
    // handling them here too would insert them twice.
    case SDL_KEYDOWN:
      if (auto r = Responder::firstResponder(); r && r->acceptsTextInput()) {
        if (e.key.keysym.sym == SDLK_BACKSPACE) r->deleteBackward();
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) {
          r->insertText("\n");
        }
      }
      break;
    default:
      break;
  }
}

bool Shell::frameStep() {
  if (sdl_started_) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handleEvent(&e);
  }
  // Checked after the events, so a close request ends the loop in the same frame and nothing more
  // is drawn.
  if (quit_requested_.load()) return false;
  // Headless frames are not drawn here; screenshot() brings the frame up to date itself.
  if (sdl_window_) redrawIfNeeded();
  return true;
}

bool Shell::pumpOnce() {
  if (sdl_started_) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handleEvent(&e);
  }
  // Runs after the first round of events, so work they posted can run in this call and its changes
  // are drawn by the frameStep() below.
  base::RunLoop::main().run_pending();
  return frameStep();
}

void Shell::run() {
  base::RunLoop& loop = base::RunLoop::main();
  const double period = sdl_window_ ? kFrameSeconds : kHeadlessFrameSeconds;
  std::function<void()> frame;
  frame = [this, &loop, &frame, period] {
    if (!frameStep()) {
      loop.quit();
      return;
    }
    // Scheduled once the frame is done, so the period is the pause between frames and the true
    // rate is a little lower.
    loop.post_after(base::seconds(period), frame, this);
  };
  loop.post(frame);
  loop.run();
  // A frame may still be waiting if something else stopped the loop; it refers to local variables
  // of this function and must not run after the return.
  loop.cancel(this);
  base::NotificationCenter::shared().post(base::kApplicationWillTerminateNotification);
}

bool Shell::screenshot(const std::string& path, std::string* error) {
  // The PNG writer's own complaint ("error while writing to output stream") does not say that
  // the folder is what is missing.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // A bare file name has an empty parent and means the current folder, so it passes. The error
  // code overloads report failure as false instead of throwing.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    if (error) {
      *error = path + ": the folder " + folder.string() +
               (std::filesystem::exists(folder, ec) ? " is not a folder" : " does not exist");
    }
    return false;
  }
  redrawIfNeeded();
  return frame_.write_png(path, error);
}

}  // namespace ui
