// The desktop shell: shows a window's tree in an SDL2 window at the screen's size, turns the
// mouse into touches (through Window::sendTouches, the touch driver's path), the wheel into a
// pan on the view under the cursor and typed keys into the first responder, and redraws only
// when the model changed. Without a display (or when asked) it runs headless; screenshots work
// either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"
#include "platform/ui/window.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace ui {

struct ShellOptions {
  bool headless = false;
  std::string title = "Velmora";
  // Window pixels per point; the picture is drawn at the screen's scale and fitted in.
  double zoom = 1;
  // Points a wheel notch scrolls.
  double wheel_step = 40;
};

class Shell {
 public:
  explicit Shell(std::shared_ptr<Window> window, ShellOptions options = {});
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // True while an SDL window shows the tree.
  bool hasWindow() const { return sdl_window_ != nullptr; }
  // The SDL window while one shows (its user may resize it).
  SDL_Window* sdlWindow() const { return sdl_window_; }
  Window& window() const { return *window_; }

  // Lays out the tree and draws it into frame() if it changed since the last frame (or `force`);
  // with a window, shows it. Answers whether it drew.
  bool redrawIfNeeded(bool force = false);
  const RenderSurface& frame() const { return frame_; }

  // Handles the SDL events waiting now, runs the main loop's due work, redraws when needed.
  // False once the window was closed or quit() was called.
  bool pumpOnce();
  // Runs base::RunLoop::main(), pumping about 60 times a second with a window (10 without),
  // until the window closes or quit(). Drives the loop on the project clock.
  void run();
  // Any thread, and safe from a signal handler: ends run() at its next frame.
  void quit() { quit_requested_.store(true); }

  // The current screen as a PNG.
  bool screenshot(const std::string& path, std::string* error = nullptr);

  // Window pixel → point of the window's tree, through the window's current size (a window
  // resized by its user shows the picture scaled, its aspect kept).
  Point toPoint(double window_x, double window_y) const;
  // Where a picture of `picture` points stands in a window of `window` pixels: as large as it
  // fits with its aspect kept, centred (bars fill the rest).
  static Rect fitPicture(Size picture, Size window);

 private:
  // One frame of run(): events, then a redraw when needed; false when the shell should stop.
  bool frameStep();
  bool openWindow();
  void closeWindow();
  void present();
  void handleEvent(const void* event);
  void sendTouch(uint64_t id, TouchPhase phase, Point p, std::optional<double> at = std::nullopt);
  void scroll(Point at, double dx, double dy);

  std::shared_ptr<Window> window_;
  ShellOptions options_;
  Renderer renderer_;
  RenderSurface frame_;
  std::optional<uint64_t> drawn_generation_;
  std::atomic<bool> quit_requested_{false};
  bool mouse_down_ = false;
  bool minimized_ = false;  // background notice posted, foreground not yet
  uint64_t next_scroll_touch_ = 1000;

  SDL_Window* sdl_window_ = nullptr;
  SDL_Renderer* sdl_renderer_ = nullptr;
  SDL_Texture* sdl_texture_ = nullptr;
  bool sdl_started_ = false;
};

}  // namespace ui
