#include "app/ui/image_view.h"

#include <cmath>

#include "app/foundation/cache.h"
#include "app/foundation/image.h"
#include "app/foundation/photo.h"
#include "app/foundation/vl_common.h"
#include "platform/base/container.h"
#include "platform/ui/animation.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"
#include "platform/ui/screen.h"

namespace VLImageView {
namespace {

constexpr char kTagSlot[] = "MD5";
constexpr char kNoFadeSlot[] = "need_not_animation";

// Fade where asked, assign, aspect fill, then the completion.
void apply(ui::ImageView& view, VLImageRef image, const std::string& key, bool fade,
           const Callback& callback) {
  if (fade) animation(view);
  nowSetImage(view, image);
  view.setContentMode(ui::ContentMode::ScaleAspectFill);
  if (callback) callback(image, key, std::nullopt);
}

// The view when it still exists and still asks for `key`; an answer for anything else is late.
ViewRef current(const std::weak_ptr<ui::ImageView>& weak, const std::string& key) {
  ViewRef view = weak.lock();
  if (!view || MD5(*view) != key) return nullptr;
  return view;
}

// The answer of a file read: a picture fades in; a file that is no picture hands over to the
// rest of the chain (or, with nothing after it, shows nothing and says so without an error).
VLReadBlock file_answer(const ViewRef& view, const Callback& callback,
                        std::function<void()> otherwise) {
  return [weak = std::weak_ptr<ui::ImageView>(view), callback, otherwise = std::move(otherwise)](
             VLImageRef image, const std::string& key) {
    ViewRef v = current(weak, key);
    if (!v) return;
    if (!image && otherwise) {
      otherwise();
      return;
    }
    apply(*v, image, key, /*fade=*/true, callback);
  };
}

void missing_link(const ViewRef& view, const std::string& place, const Callback& callback) {
  setDefault(*view, place);
  if (callback) callback(nullptr, std::nullopt, VLError(0, ""));
}

}  // namespace

std::optional<std::string> MD5(ui::ImageView& view) {
  auto* tag = view.findSlot<std::optional<std::string>>(kTagSlot);
  return tag ? *tag : std::nullopt;
}

void setMD5(ui::ImageView& view, std::optional<std::string> tag) {
  view.slot<std::optional<std::string>>(kTagSlot) = std::move(tag);
}

bool need_not_animation(ui::ImageView& view) {
  auto* off = view.findSlot<bool>(kNoFadeSlot);
  return off && *off;
}

void setNeed_not_animation(ui::ImageView& view, bool off) { view.slot<bool>(kNoFadeSlot) = off; }

void nowSetImage(ui::ImageView& view, VLImageRef image) {
  view.setImage(std::move(image));
  view.setClipsToBounds(true);
}

void setDefault(ui::ImageView& view, const std::string& name) {
  if (name.empty()) return;
  nowSetImage(view, ui::Image::named(name));
  view.setContentMode(ui::ContentMode::ScaleAspectFit);
}

void animation(ui::ImageView& view) {
  if (need_not_animation(view)) return;
  auto fade = ui::Transition::make("fade");
  fade->duration = kFadeSeconds;
  fade->fillMode = ui::FillMode::Forwards;
  view.layer().addAnimation(*fade, kFadeKey);
}

bool memory(const ViewRef& view, const std::string& url, const Callback& callback) {
  VLImageRef image = VLCache::shared().objectForKey(url);
  if (!image) return false;
  apply(*view, image, VLCacheKey(url), /*fade=*/false, callback);
  return true;
}

bool local(const ViewRef& view, const std::string& path, const Callback& callback,
           std::function<void()> otherwise) {
  // Only the app's own files: a path named by a server record never reaches the disk.
  if (!VLCache::insideContainer(path) || !base::Container::exists(path)) return false;
  VLCache::shared().imageFromLocal(path, file_answer(view, callback, std::move(otherwise)));
  return true;
}

bool disk(const ViewRef& view, const std::string& url, const Callback& callback,
          std::function<void()> otherwise) {
  if (url.empty() || !base::Container::exists(VLCache::shared().fileName(url))) return false;
  VLCache::shared().imageFromDisk(url, file_answer(view, callback, std::move(otherwise)));
  return true;
}

void network(const ViewRef& view, const std::string& url, const Callback& callback) {
  VLImage::shared().imageFromUrl(
      url, [weak = std::weak_ptr<ui::ImageView>(view), callback](
               VLImageRef image, const std::string& key, std::optional<base::Error> error) {
        ViewRef v = current(weak, key);
        if (!v) return;
        if (!image) {  // the placeholder (or the thumbnail) stays
          if (callback) callback(nullptr, key, error);
          return;
        }
        apply(*v, image, key, /*fade=*/true, callback);
      });
}

void link(const ViewRef& view, const std::string& url, const std::string& place,
          Callback callback) {
  if (!view) return;
  setMD5(*view, url.empty() ? std::nullopt : std::optional(VLCacheKey(url)));
  if (url.empty()) return missing_link(view, place, callback);
  if (memory(view, url, callback)) return;
  // Until the disk answers the view keeps what it shows; a disk file that is no picture was
  // removed by the read, so the picture is downloaded instead of leaving the view empty.
  auto download = [weak = std::weak_ptr<ui::ImageView>(view), url, place, callback] {
    if (ViewRef v = weak.lock()) {
      setDefault(*v, place);
      network(v, url, callback);
    }
  };
  if (disk(view, url, callback, download)) return;
  download();
}

void thumb(const ViewRef& view, const std::string& thumb_url, const std::string& origin,
           const std::string& place, Callback callback) {
  if (!view) return;
  setMD5(*view, origin.empty() ? std::nullopt : std::optional(VLCacheKey(origin)));
  if (origin.empty()) return missing_link(view, place, callback);
  if (memory(view, origin, callback)) return;

  auto download = [weak = std::weak_ptr<ui::ImageView>(view), thumb_url, origin, place, callback] {
    ViewRef v = weak.lock();
    if (!v) return;
    // The thumbnail answers under its own key but leaves the tag on the full-size picture, so
    // only the full-size answer replaces it.
    if (thumb_url.empty() || !memory(v, thumb_url, callback)) setDefault(*v, place);
    network(v, origin, callback);
  };
  auto from_disk = [weak = std::weak_ptr<ui::ImageView>(view), origin, callback, download] {
    ViewRef v = weak.lock();
    if (!v) return;
    if (!disk(v, origin, callback, download)) download();
  };
  if (local(view, origin, callback, from_disk)) return;
  from_disk();
}

void asset(const ViewRef& view, const media::Asset& a, AssetCallback callback) {
  asset(view, a, VLPhoto::shared().originSize(a), std::move(callback));
}

void asset(const ViewRef& view, const media::Asset& a, ui::Size exp, AssetCallback callback) {
  if (!view) return;
  setMD5(*view, VLCacheKey(a.local_identifier));
  VLPhoto::shared().imageFromAsset(a, exp,
                                   [weak = std::weak_ptr<ui::ImageView>(view), callback](
                                       const media::Asset& answered, VLImageRef image) {
                                     ViewRef v =
                                         current(weak, VLCacheKey(answered.local_identifier));
                                     if (v) assetCallback(*v, std::move(image), callback);
                                   });
}

void assetCallback(ui::ImageView& view, VLImageRef image, const AssetCallback& callback) {
  nowSetImage(view, image);
  view.setContentMode(ui::ContentMode::ScaleAspectFill);
  if (callback) callback(image, MD5(view));
}

VLImageRef cicleAvatar(const ui::ImageView& view) {
  const double scale = ui::Screen::main().scale;
  ui::Renderer renderer(scale);
  const ui::RenderSurface surface = renderer.renderView(view);
  const int w = surface.width(), h = surface.height();
  ui::Bitmap bitmap{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
  const double rx = w / 2.0, ry = h / 2.0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
      if (dx * dx + dy * dy > 1) continue;  // outside the oval stays transparent
      // The view's layer drawn over the white that fills the oval.
      const ui::RenderPixel p = surface.pixel(x, y);
      const double a = p.a / 255.0;
      uint8_t* out = bitmap.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
      out[0] = static_cast<uint8_t>(std::lround(p.r * a + 255 * (1 - a)));
      out[1] = static_cast<uint8_t>(std::lround(p.g * a + 255 * (1 - a)));
      out[2] = static_cast<uint8_t>(std::lround(p.b * a + 255 * (1 - a)));
      out[3] = 255;
    }
  }
  return ui::Image::fromBitmap(std::move(bitmap), scale);
}

}  // namespace VLImageView
