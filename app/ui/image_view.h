// Pictures into image views from a link, a local file or a photo-library asset: a placeholder,
// then the fastest source that has the picture (memory, local file, disk cache, network), faded
// in. A view carries the cache key of what it last asked for, so a late answer for an earlier
// link (a reused cell) is dropped; answers hold the view weakly and arrive on the main queue.
//   VLImageView::link(cell->avatar, member.avatarImgThumb, "male_av", nullptr);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/cache.h"
#include "platform/base/error.h"
#include "platform/media/photo_library.h"
#include "platform/ui/image_view.h"

namespace VLImageView {

inline constexpr char kFadeKey[] = "tran";
inline constexpr double kFadeSeconds = 0.1;

// The picture (or none), the cache key of what it answers (none for a missing link), an error.
using Callback = std::function<void(VLImageRef image, std::optional<std::string> key,
                                    std::optional<base::Error> error)>;
// The rendered asset and the view's tag.
using AssetCallback = std::function<void(VLImageRef image, std::optional<std::string> tag)>;
using ViewRef = std::shared_ptr<ui::ImageView>;

// Memory, disk cache, network. The completion of a memory hit runs before this returns.
void link(const ViewRef& view, const std::string& url, const std::string& place, Callback callback);
// The full-size picture (a link or a file of the app's container) through memory, local file,
// disk cache and network; a thumbnail already in memory stands in while it downloads.
void thumb(const ViewRef& view, const std::string& thumb_url, const std::string& origin,
           const std::string& place, Callback callback);
// The asset rendered at its upload size, or at `exp`.
void asset(const ViewRef& view, const media::Asset& asset, AssetCallback callback);
void asset(const ViewRef& view, const media::Asset& asset, ui::Size exp, AssetCallback callback);

// Shows the bundle image `name` with aspect fit; an empty name keeps what the view shows.
void setDefault(ui::ImageView& view, const std::string& name);
// The 0.1 s fade under "tran", unless the view turned it off.
void animation(ui::ImageView& view);
// A round snapshot of the view: its contents inside the inscribed oval, transparent outside.
VLImageRef cicleAvatar(const ui::ImageView& view);

// The steps the chains are made of. The first three answer whether they took the request;
// `otherwise` runs when a file they took turns out to be no picture, so the chain goes on.
bool memory(const ViewRef& view, const std::string& url, const Callback& callback);
bool local(const ViewRef& view, const std::string& path, const Callback& callback,
           std::function<void()> otherwise = nullptr);
bool disk(const ViewRef& view, const std::string& url, const Callback& callback,
          std::function<void()> otherwise = nullptr);
void network(const ViewRef& view, const std::string& url, const Callback& callback);
void assetCallback(ui::ImageView& view, VLImageRef image, const AssetCallback& callback);

// The tag: the cache key last asked for. A screen that puts a fixed picture into a view that
// may still be loading sets it to none first, so the pending answer is dropped.
std::optional<std::string> MD5(ui::ImageView& view);
void setMD5(ui::ImageView& view, std::optional<std::string> tag);
bool need_not_animation(ui::ImageView& view);
void setNeed_not_animation(ui::ImageView& view, bool off);
// Assigns the picture and clips the view to its bounds, as every app image view does.
void nowSetImage(ui::ImageView& view, VLImageRef image);

}  // namespace VLImageView
