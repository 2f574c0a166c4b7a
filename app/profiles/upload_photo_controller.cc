/*
 * Turns the ticked library photos into album entries in a chain of asynchronous steps: upload,
 * post of the storage keys, caching of the returned records, and the hand-over to `call`.
 * clickDone starts the chain and sendRequest finishes it, both through the one uploader that
 * upload() keeps. The screen is held weakly throughout, so leaving it early drops the steps that
 * need it.
 */
#include "app/profiles/upload_photo_controller.h"

#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"

const std::shared_ptr<VLUpload>& VLUploadPhotoController::upload() {
  if (!upload_) upload_ = VLUpload::shared();
  return upload_;
}

void VLUploadPhotoController::clickDone() {
  std::vector<media::Asset> chosen;
  for (const auto& a : data_sources)
    if (a && a->vl_select) chosen.push_back(a->asset);
  if (chosen.empty()) {
    // With nothing ticked, Done just leaves the screen and sends no request.
    gotoback();
    return;
  }
  vl_showRequestView(*this);
  std::weak_ptr<VLUploadPhotoController> weak =
      std::static_pointer_cast<VLUploadPhotoController>(shared_from_this());
  // `chosen` is copied because the local vector is gone by the time the upload answers.
  upload()->upload(chosen, [weak, chosen](std::optional<base::Error> error) {
    auto s = weak.lock();
    if (!s) return;
    if (error) {
      // Photos that reached cloud storage keep their keys; the next Done sends only the rest.
      vl_removeRequestView(*s);
      vl_showText(*s, error->domain);
      return;
    }
    s->sendRequest(chosen);
  });
}

void VLUploadPhotoController::sendRequest(const std::vector<media::Asset>& chosen) {
  base::Json keys = base::Json::array();
  if (auto all = upload()->getAllKeys(chosen))
    for (const auto& k : *all) keys.push_back(k);
  base::ParamMap body;
  body.set("photo", std::move(keys));
  std::weak_ptr<VLUploadPhotoController> weak =
      std::static_pointer_cast<VLUploadPhotoController>(shared_from_this());
  // A strong copy, so the records still reach the caches when the screen has gone before the
  // server answers.
  auto uploader = upload();
  VLRequest::shared().postB(
      VLURL::uploadAlbum(), body,
      [weak, uploader](const base::Json& result) {
        auto models = VLCenterPhotoModel::parser(result);
        std::vector<base::Json> records;
        // Elements that are not objects are skipped; an answer that is no array still calls store,
        // with an empty list.
        if (result.is_array())
          for (const auto& r : result)
            if (r.is_object()) records.push_back(r);
        uploader->store(std::move(records), 0, "photo", "photoThumb", [weak, models] {
          auto s = weak.lock();
          if (!s) return;
          if (s->call) s->call(models);
          s->gotoback();
        });
      },
      [weak](const base::Error& error) {
        if (auto s = weak.lock()) vl_showText(*s, error.domain);
      },
      [weak] {
        if (auto s = weak.lock()) vl_removeRequestView(*s);
      });
}
