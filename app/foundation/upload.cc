/*
 * Sends the assets that lack a key, remembers the keys that come back, and later uses them to
 * match server links to local photos. The list of asset and key pairs is the state that links the
 * steps: uploading fills it, while listing and storing read it, so both belong after the upload's
 * answer. Callbacks hold the batch weakly, so a pending answer does not keep it alive.
 */
#include "app/foundation/upload.h"

#include "app/foundation/photo.h"
#include "app/foundation/qiniu.h"

// The constructor is private, which rules out make_shared. Ownership by a shared_ptr is required,
// because the callbacks get their weak reference from it.
std::shared_ptr<VLUpload> VLUpload::shared() { return std::shared_ptr<VLUpload>(new VLUpload()); }

// The pointer leads into key_values and may dangle once a key is appended, so use it at once.
const std::string* VLUpload::keyOf(const media::Asset& asset) const {
  for (const auto& [known, key] : key_values) {
    if (known == asset) return &key;
  }
  return nullptr;
}

void VLUpload::upload(const std::vector<media::Asset>& assets, Done done) {
  // Shared by this call's answers only.
  struct Progress {
    size_t finished = 0;
    std::optional<base::Error> last_error;
  };
  auto progress = std::make_shared<Progress>();
  const size_t total = assets.size();
  std::weak_ptr<VLUpload> weak = weak_from_this();
  std::vector<media::Asset> to_send;
  // Assets with a key are counted before anything is sent, so even an immediate answer compares
  // against the right total. With five assets and two keys the count starts at 2 and three answers
  // complete it. An empty list completes at once.
  for (const media::Asset& asset : assets) {
    if (keyOf(asset)) {
      ++progress->finished;
    } else {
      to_send.push_back(asset);
    }
  }
  if (progress->finished == total) {
    if (done) done(std::nullopt);
    return;
  }
  for (const media::Asset& asset : to_send) {
    VLQiNiu::shared().asset(asset,
                            [weak, asset, progress, total, done](std::optional<std::string> key,
                                                                 std::optional<base::Error> error) {
                              if (error) {
                                progress->last_error = error;
                              } else if (key) {
                                // An asset listed twice is sent twice, but only its first key is
                                // kept. If the batch is gone the key is dropped, yet the answer
                                // still counts.
                                if (auto self = weak.lock(); self && !self->keyOf(asset)) {
                                  self->key_values.emplace_back(asset, *key);
                                }
                              }
                              // Failures count too, so one error does not hold back the end; a
                              // later success does not clear it.
                              if (++progress->finished == total && done) done(progress->last_error);
                            });
  }
}

std::optional<std::vector<std::string>> VLUpload::getAllKeys(
    const std::vector<media::Asset>& assets) const {
  std::vector<std::string> keys;
  for (const media::Asset& asset : assets) {
    if (const std::string* key = keyOf(asset)) keys.push_back(*key);
  }
  // Assets without a key are skipped, so the result can be shorter than the list and positions
  // need not match.
  if (keys.empty()) return std::nullopt;
  return keys;
}

void VLUpload::store(std::vector<base::Json> records, size_t index, std::string origin,
                     std::string thumb, std::function<void()> done) {
  for (; index < records.size(); ++index) {
    const base::Json& record = records[index];
    auto text = [&record](const std::string& field) -> std::string {
      if (!record.is_object()) return "";
      auto it = record.find(field);
      return it != record.end() && it->is_string() ? it->get<std::string>() : "";
    };
    // Copies, because the records move into the callback below. An empty thumb link does not stop
    // the store.
    const std::string origin_link = text(origin), thumb_link = text(thumb);
    if (origin_link.empty()) continue;
    // The first key in arrival order that occurs in the link wins.
    for (const auto& [asset, key] : key_values) {
      if (origin_link.find(key) == std::string::npos) continue;
      VLPhoto::shared().storeAsset(
          asset, origin_link, thumb_link,
          [weak = weak_from_this(), records = std::move(records), index, origin = std::move(origin),
           thumb = std::move(thumb), done = std::move(done)]() mutable {
            // The walk goes on only while the batch is still held.
            if (auto self = weak.lock()) {
              self->store(std::move(records), index + 1, std::move(origin), std::move(thumb),
                          std::move(done));
            }
          });
      // The walk pauses here, and the callback resumes it at the next index, so one photo is
      // stored at a time.
      return;
    }
  }
  if (done) done();
}
