// Photo verification: the member imitates one of four gesture samples in a front-camera photo,
// confirms it beside the avatar and sends it with the sample's number; the server reports the
// review in the profile's authStatus. Also the popups of the flow and the shared state that
// decides whether the Me tab opens verification by itself.
//   nav->pushViewController(std::make_shared<VLVerifyController>(), true);
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/asset_protocol.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

// Main thread only.
class VLVerifyModel {
 public:
  static VLVerifyModel& share();
  // A fresh state (sign-out): scan YES, goVer NO.
  static void reset();
  // Set by sign-up after a registration; nothing reads it.
  bool goVer = false;
  // YES keeps the Me tab from opening verification by itself.
  bool scan = true;
};

// A popup over a whole screen: a dimmed backdrop and a card that grows in and shrinks out.
class VLVerifyPopup : public ui::View {
 public:
  explicit VLVerifyPopup(const ui::Rect& frame, double gone_scale = 0.25);
  void animation();
  // Hides the popup, then runs `block` (which removes it).
  void disappear(std::function<void()> block);
  // The card: `take`, or the picture of the "Go & Verify" prompt.
  virtual std::shared_ptr<ui::View> card() const { return take; }
  std::shared_ptr<ui::View> take;

 private:
  double gone_scale_;
};

// "Confirm Your Photos": the avatar beside the new photo.
class VLVerConfirmView : public VLVerifyPopup {
 public:
  explicit VLVerConfirmView(const ui::Rect& frame);
  std::shared_ptr<ui::ImageView> av, verIv;
  std::shared_ptr<VLGradientButton> conBtn;
  std::shared_ptr<VLButton> cancelBtn;

 protected:
  void didBecomeShared() override;
};

// "Success!" after the submission.
class VLVerifySucView : public VLVerifyPopup {
 public:
  explicit VLVerifySucView(const ui::Rect& frame);
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<VLGradientButton> okBtn;

 protected:
  void didBecomeShared() override;
};

// Asks for an approved avatar first; its close button lies below the card.
class VLUploadAvView : public VLVerifyPopup {
 public:
  static constexpr char kMessage[] =
      "To get your photo verified, you should have an approved avatar photo first";
  explicit VLUploadAvView(const ui::Rect& frame);
  std::shared_ptr<VLGradientButton> okBtn;
  std::shared_ptr<VLButton> cancelBtn;
  std::shared_ptr<ui::View> hitTest(ui::Point p) override;

 protected:
  void didBecomeShared() override;
};

// The "Go & Verify" prompt.
class VLVerifyView : public VLVerifyPopup {
 public:
  explicit VLVerifyView(const ui::Rect& frame);
  std::shared_ptr<ui::View> card() const override { return iv; }
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<VLGradientButton> goBtn;

 protected:
  void didBecomeShared() override;
};

// The prompt kept over `screen`, shown once however often asked; "Go & Verify" pushes the
// verification screen and removes the prompt.
std::shared_ptr<VLVerifyView> _verV(ui::ViewController& screen);
void set_verV(ui::ViewController& screen, std::shared_ptr<VLVerifyView> prompt);
void _showVerifyView(ui::ViewController& screen);
void _gotoVerify(ui::ViewController& screen);

class VLVerifyController : public VLViewController, public VLAssetProtocol {
 public:
  static constexpr int64_t kSamples = 4;

  void viewDidLoad() override;
  void clickVer();
  void clickLeft();
  void clickRight();
  // Brings sample `now` to the front with a page curl from `subtype`.
  void animation(const std::string& subtype);
  bool vl_needEdit() override { return false; }
  void vl_getAsset(VLImageRef image) override;
  void clickSend();
  void sendVer(const std::string& key);
  void clickCancel();
  void showSuc();
  const char* className() const override { return "VLVerifyController"; }

  int64_t now = 0;
  std::shared_ptr<ui::ScrollView> scol;
  std::shared_ptr<ui::View> take;
  std::array<std::shared_ptr<ui::ImageView>, kSamples> ivs;
  std::shared_ptr<VLButton> lBtn, rBtn;
  std::shared_ptr<VLGradientButton> verBtn;
  std::shared_ptr<VLVerConfirmView> conV;
  std::shared_ptr<VLVerifySucView> sucV;
};
