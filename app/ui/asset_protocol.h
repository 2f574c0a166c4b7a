// What the photo-picking parts of the kit pass around and the small interfaces through which they
// talk to the screens that use them: a library photo that carries its own tick, and the
// delegates that receive a picked image, a list of picked photos, or a request to open a picker.
//   class SignUp : public VLViewController, public VLAssetProtocol { ... };  // gets vl_getAsset
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/cache.h"
#include "platform/media/photo_library.h"

// A photo of the library as the picking screens share it. The tick lives on the object, so a
// photo handed from a form to the picker shows ticked there; two objects for one library photo
// are the same photo (equal identifiers), one without an identifier is no photo at all.
struct VLAsset {
  media::Asset asset;
  bool vl_select = false;
};
using VLAssetRef = std::shared_ptr<VLAsset>;

inline VLAssetRef VLMakeAsset(media::Asset asset) {
  return std::make_shared<VLAsset>(VLAsset{std::move(asset), false});
}
// Same library photo: equal non-empty local identifiers.
inline bool VLAssetEqual(const VLAssetRef& a, const VLAssetRef& b) {
  return a && b && a->asset == b->asset;
}
inline size_t VLAssetHash(const VLAssetRef& a) {
  return std::hash<std::string>()(a ? a->asset.local_identifier : std::string());
}
// The index of `asset` in `list` by identifier, or -1.
inline int64_t VLAssetIndex(const std::vector<VLAssetRef>& list, const VLAssetRef& asset) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (VLAssetEqual(list[i], asset)) return static_cast<int64_t>(i);
  }
  return -1;
}

// Receives the one image a camera or album entry produced.
class VLAssetProtocol {
 public:
  virtual ~VLAssetProtocol() = default;
  // The picked image, or the cropped one when vl_needEdit said yes.
  virtual void vl_getAsset(VLImageRef image) = 0;
  // Yes sends the picture through the avatar cropper first.
  virtual bool vl_needEdit() = 0;
};

// Receives the photos ticked in the library picker, in its display order.
class VLAlbumProtocol {
 public:
  virtual ~VLAlbumProtocol() = default;
  virtual void hasSelectAssets(const std::vector<VLAssetRef>& assets) = 0;
};

// Asked by the picked-photo grid to open the library picker.
class VLAssetsViewProtocol {
 public:
  virtual ~VLAssetsViewProtocol() = default;
  virtual void asset_gotoSelectAssets() = 0;
};

// Told by a grid cell that its delete button was tapped.
class VLAssetCellProtocol {
 public:
  virtual ~VLAssetCellProtocol() = default;
  virtual void deleteAsset(const VLAssetRef& asset) = 0;
};
