// The library picker whose Done adds the ticked photos to the member's album: they go to cloud
// storage (each photo once, however often Done is tapped), their keys to the API server in one
// request, the new photos into the image caches, and the records to `call`.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "app/foundation/upload.h"
#include "app/profiles/center_model.h"
#include "app/ui/album.h"

class VLUploadPhotoController : public VLAlbumController {
 public:
  using Call = std::function<void(std::vector<std::shared_ptr<VLCenterPhotoModel>>)>;
  Call call;
  // Created on first read, kept for the screen's life.
  const std::shared_ptr<VLUpload>& upload();

  void clickDone() override;
  void sendRequest(const std::vector<media::Asset>& chosen);
  const char* className() const override { return "VLUploadPhotoController"; }

 private:
  std::shared_ptr<VLUpload> upload_;
};
