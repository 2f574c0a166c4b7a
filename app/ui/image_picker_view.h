// The full-screen photo browser over the whole window: the tapped picture flies from its cell to
// the middle, the pictures of the same list page sideways under a "3/5" label, a page zooms
// (a second tap within kVLBrowserDoubleTapSeconds toggles the zoom), a single tap or a vertical
// drag past 0.3 of the page height closes it, and the picture flies back into its cell (or grows
// and fades when the cell is gone). The save button writes the current page's picture to the
// photo library.
//   auto window = VLFirstWindow();
//   show(*window, std::nullopt, std::nullopt, kVLBrowserAssets, path.item(), pages);
//   ::bind(*window, "image_vieu", grid, path);  // qualified: std::bind would win by lookup
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/cache.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/lable.h"
#include "app/ui/toast.h"
#include "app/ui/window_overlays.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/window.h"

// Kinds of browser items.
inline constexpr int64_t kVLBrowserLinks = 0;
inline constexpr int64_t kVLBrowserRecords = 1;
inline constexpr int64_t kVLBrowserAssets = 2;
inline constexpr int64_t kVLBrowserMessages = 3;
// A second tap within this time zooms instead of closing.
inline constexpr double kVLBrowserDoubleTapSeconds = 0.3;
inline constexpr double kVLBrowserFlightSeconds = 0.25;
inline constexpr double kVLBrowserFadeSeconds = 0.5;
inline constexpr char kVLBrowserSaved[] = "Saved to your photos";
inline constexpr char kVLBrowserSaveFailed[] = "The photo could not be saved, please try again";

// A chat image as the browser shows it: its remote link, the thumbnail it carries and the full
// picture once somebody has it in memory. The message model adapts its image contents to this.
class VLBrowserImageMessage {
 public:
  virtual ~VLBrowserImageMessage() = default;
  virtual std::string imageUrl() = 0;
  virtual VLImageRef thumbnailImage() = 0;
  virtual VLImageRef originalImage() const = 0;
  virtual void setOriginalImage(VLImageRef image) = 0;
};

// One page: a link (links), fields read by name (records), a library photo, or a chat image.
struct VLBrowserItem {
  std::string link;
  std::map<std::string, std::string> record;
  VLAssetRef asset;
  std::shared_ptr<VLBrowserImageMessage> message;

  static VLBrowserItem ofLink(std::string link) { return {std::move(link), {}, nullptr, nullptr}; }
  static VLBrowserItem ofRecord(std::map<std::string, std::string> fields) {
    return {{}, std::move(fields), nullptr, nullptr};
  }
  static VLBrowserItem ofAsset(VLAssetRef asset) { return {{}, {}, std::move(asset), nullptr}; }
  static VLBrowserItem ofMessage(std::shared_ptr<VLBrowserImageMessage> message) {
    return {{}, {}, nullptr, std::move(message)};
  }
  // A record's field, or nothing when the record has no such field.
  std::optional<std::string> value(const std::string& name) const;
};

// Grid cells that expose an image view under a name, so the browser finds where to fly.
class VLImageViewOwner {
 public:
  virtual ~VLImageViewOwner() = default;
  virtual std::shared_ptr<ui::ImageView> imageViewNamed(const std::string& key) = 0;
};

class VLImagePickerCell : public ui::CollectionViewCell,
                          public ui::ScrollViewDelegate,
                          public ui::GestureRecognizerDelegate {
 public:
  using ui::CollectionViewCell::CollectionViewCell;
  std::shared_ptr<ui::ScrollView> scorol_vieu;
  std::shared_ptr<ui::ImageView> image_vieu;
  std::shared_ptr<VLImageIndicator> ind;
  std::shared_ptr<ui::PanGestureRecognizer> pan;
  ui::Point begin;
  std::string thumb;
  std::string link;
  VLAssetRef asset;
  std::shared_ptr<VLBrowserImageMessage> message;
  std::function<void()> gone;
  std::function<void(double scale)> change;

  void setLink(const std::string& l);
  void setAsset(const VLAssetRef& a);
  void setMessage(const std::shared_ptr<VLBrowserImageMessage>& m);
  // Lays the picture out for its size in points.
  void scale(ui::Size size);
  void tapForSelf();
  void vl_pan(ui::PanGestureRecognizer& recognizer);
  void layoutSubviews() override;
  void prepareForReuse() override;

  std::shared_ptr<ui::View> viewForZooming(ui::ScrollView& s) override;
  void scrollViewDidZoom(ui::ScrollView& s) override;
  // The view's own question stays beside the delegate's answer below.
  using ui::CollectionViewCell::gestureRecognizerShouldBegin;
  bool gestureRecognizerShouldBegin(ui::GestureRecognizer& g) override;
  bool gestureRecognizerShouldRecognizeSimultaneously(ui::GestureRecognizer& g,
                                                      ui::GestureRecognizer& other) override;

 protected:
  void didBecomeShared() override;

 private:
  void toggleZoom(ui::Point at);
  bool zoomed() const;
  // Bumped by every tap; a pending close runs only if no tap came after it.
  uint64_t tap_generation_ = 0;
  bool close_pending_ = false;
};

class VLImagePickerView : public ui::View,
                          public ui::CollectionViewDataSource,
                          public ui::CollectionViewDelegate {
 public:
  static constexpr char kCellIdentifier[] = "image";
  // The frame is ignored: the browser always covers the main screen.
  explicit VLImagePickerView(const ui::Rect& frame = {});
  ~VLImagePickerView() override;

  const std::vector<VLBrowserItem>& data_sources() const { return data_sources_; }
  int64_t type() const { return type_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& thumb() const { return thumb_; }
  std::shared_ptr<ui::CollectionView> collections_vieu;
  std::shared_ptr<VLLable> index_wrte;
  std::shared_ptr<VLButton> save_butn;
  std::function<void(const ui::IndexPath&, const std::shared_ptr<ui::ImageView>&)> selectItem;

  void setDatas(std::vector<VLBrowserItem> items, std::optional<std::string> name,
                std::optional<std::string> thumb, int64_t type, int64_t index);
  // The page shown at rest now (0-based).
  int64_t currentPage() const;
  // Saves the current page's picture to the library, after the photo-access check.
  void savePhoto();
  // Where savePhoto writes (tests); nullptr is the device's library.
  static void setSaveLibrary(media::PhotoLibrary* library);

  int64_t numberOfItems(ui::CollectionView& c, int64_t section) override;
  std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& c,
                                                      const ui::IndexPath& path) override;
  void scrollViewDidScroll(ui::ScrollView& s) override;

 protected:
  void didBecomeShared() override;

 private:
  void updateLabel();
  std::vector<VLBrowserItem> data_sources_;
  int64_t type_ = 0;
  std::optional<std::string> name_;
  std::optional<std::string> thumb_;
};

// The window's browser operations; all on the main thread, usually on VLFirstWindow().
// Opens the browser over everything; does nothing while one is open.
void show(ui::Window& window, std::optional<std::string> name, std::optional<std::string> thumb,
          int64_t type, int64_t index, std::vector<VLBrowserItem> source);
// Remembers the opener's grid for closing and flies the tapped cell's picture in (types 0–2).
void bind(ui::Window& window, const std::string& key,
          const std::shared_ptr<ui::CollectionView>& col, const ui::IndexPath& indexPath);
// The opening flight from any view, for a picture of `size` points.
void animation(ui::Window& window, const std::shared_ptr<ui::View>& source, ui::Size size);
// Openers that are no grid say where each page flies back to.
void disappear(ui::Window& window, VLGoneBlock block);
// The closing flight from the page's picture to `to` (or a grow-and-fade without one).
void disappearFrom(ui::Window& window, const std::shared_ptr<ui::ImageView>& from,
                   const std::shared_ptr<ui::View>& to);
// The size a picture of `size` points takes in the middle of the window.
ui::Size computeFrame(ui::Window& window, ui::Size size);
void removeImagePickerView(ui::Window& window);
// The open browser, if any.
std::shared_ptr<VLImagePickerView> VLOpenBrowser(ui::Window& window);
