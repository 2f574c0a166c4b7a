// The two forms that send a text with up to three library photos: reporting a member and the
// "Contact Us" form. Photos go to cloud storage first (each one once, a retry sends only those
// still without a key), then one request carries the text and the keys. The form confirms and
// closes only once the server has accepted it; a refusal or failure shows its reason and keeps
// the text and the photos for another try.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/upload.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/assets_view.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/base/param_map.h"

inline constexpr char kVLNoDescription[] = "Please add your Description or Photos";

class VLPhotoFormController : public VLViewController,
                              public VLAlbumProtocol,
                              public VLAssetsViewProtocol {
 public:
  static constexpr int64_t kMaxPhotos = 3;
  std::shared_ptr<VLAssetsView> asseting_vieu;
  std::shared_ptr<VLGradientButton> send_butn;

  // Built on first use; remembers every key it uploaded.
  const std::shared_ptr<VLUpload>& upload();
  void clickSend();
  void uploadAssets(const std::vector<VLAssetRef>& assets);
  void sendRequest(const std::optional<std::vector<std::string>>& keys);
  // True while photos go up or the request waits for its answer.
  bool isSending() const { return sending_; }

  void asset_gotoSelectAssets() override;
  void hasSelectAssets(const std::vector<VLAssetRef>& assets) override;

 protected:
  // The text as typed.
  virtual std::string text() const = 0;
  virtual std::string endpoint() const = 0;
  // The body's fields besides "reportPhoto".
  virtual base::ParamMap body() const = 0;
  // Confirms the accepted request; the form then pops itself.
  virtual void confirm() = 0;
  // The photo grid at the design position (x 26, y `y`, 323 × 80) and the "Send" button.
  void buildGrid(double y);
  void buildSend(double x, double width);

 private:
  std::shared_ptr<VLUpload> upload_;
  bool sending_ = false;
};

class VLReportController : public VLPhotoFormController {
 public:
  VLReportController(std::string name, std::string ID);
  std::string name;
  std::string ID;
  std::shared_ptr<VLLable> name_wrte, reason_wrte;
  std::shared_ptr<VLTextField> name_txtfd;
  std::shared_ptr<VLTextView> reason_txtvieu;

  void viewDidLoad() override;
  const char* className() const override { return "VLReportController"; }

 protected:
  std::string text() const override;
  std::string endpoint() const override;
  base::ParamMap body() const override;
  void confirm() override;
};

class VLContactController : public VLPhotoFormController {
 public:
  std::shared_ptr<VLTextView> value_txtvieu;

  void viewDidLoad() override;
  const char* className() const override { return "VLContactController"; }

 protected:
  std::string text() const override;
  std::string endpoint() const override;
  base::ParamMap body() const override;
  void confirm() override;
};
