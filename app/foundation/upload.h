// A batch of photo-library assets uploaded to cloud storage: the ones without a key yet go up
// side by side, each asset's key is kept so a retry sends only what is missing, the keys are
// listed in the batch's order for the feature's request, and afterwards the photos are stored
// in the image caches under the links the API server answered, so they are never downloaded.
//   auto batch = VLUpload::shared();
//   batch->upload(assets, [batch, assets](auto error) { send(batch->getAllKeys(assets)); });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/media/photo_library.h"

class VLUpload : public std::enable_shared_from_this<VLUpload> {
 public:
  using Done = std::function<void(std::optional<base::Error> error)>;

  // A fresh uploader: one per batch, held by the screen that makes it.
  static std::shared_ptr<VLUpload> shared();

  // Uploads the assets that have no key yet; `done` runs once, after the last answer, with the
  // last error that arrived (none when all went up). Answers at once when nothing is to send.
  void upload(const std::vector<media::Asset>& assets, Done done);
  // The keys of the assets that have one, in the list's order; none when no asset has one.
  std::optional<std::vector<std::string>> getAllKeys(const std::vector<media::Asset>& assets) const;
  // From `index` on, one record after the other: the asset whose key occurs in the record's
  // `origin` link is stored in the caches under that link and the record's `thumb` link.
  void store(std::vector<base::Json> records, size_t index, std::string origin, std::string thumb,
             std::function<void()> done);

  // Asset -> uploaded key, in the order the keys arrived.
  std::vector<std::pair<media::Asset, std::string>> key_values;

 private:
  VLUpload() = default;
  const std::string* keyOf(const media::Asset& asset) const;
};
