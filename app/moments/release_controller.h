// Posting a moment: a text of at most 500 characters, at most one photo, or both. The photo
// goes to cloud storage first and the post carries its key; until the member has agreed to the
// posting terms on this device, the warning popup covers the screen each time it opens.
#pragma once

#include <cstdint>
#include <memory>

#include "app/moments/square_model.h"
#include "app/ui/asset_protocol.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/text_view.h"

// The posting terms: a card with the warning text, its "Terms of Service" link, and the
// "Disagree" and "Agree" buttons.
inline constexpr uint32_t kVLProtocolCardColor = 0x3C3C3C;
inline constexpr uint32_t kVLProtocolTitleColor = 0xFFFFFF;
inline constexpr uint32_t kVLProtocolTextColor = 0xE1E1EA;
class VLProtocolView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<ui::View> takepics_vieu;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLButton> cancel_butn, sure_butn;
  std::shared_ptr<ui::ImageView> logos_vieu;
  std::shared_ptr<VLContentView> value_tw;

  void animation();
  void disappear(std::function<void()> done);

 protected:
  void didBecomeShared() override;
};

class VLReleaseController : public VLViewController,
                            public VLAssetProtocol,
                            public ui::TextViewDelegate {
 public:
  static constexpr char kAgreeKey[] = "agreeSquare";
  static constexpr int64_t kMaxWords = 500;
  std::shared_ptr<VLButton> del_butn, post_butn;
  std::shared_ptr<VLTextView> value_txtvieu;
  std::shared_ptr<ui::ImageView> photos_vieu;
  std::shared_ptr<VLProtocolView> protocollections_vieu;
  VLImageRef asset;

  void viewDidLoad() override;
  const char* className() const override { return "VLReleaseController"; }
  void tapForPhoto();
  void clickDel();
  void clickPost();
  void uploadAsset();
  void sendRequest(const std::optional<std::string>& key);
  void dealWithModel(const std::shared_ptr<VLSquareModel>& m, const base::Json& result);
  ui::AttributedString getAttr() const;
  void addProtocolView();
  void clickAgree();
  void clickDisagree();

  void vl_getAsset(VLImageRef image) override;
  bool vl_needEdit() override { return false; }
  bool shouldInteractWithURL(ui::TextView& t, const std::string& url, ui::TextRange r) override;
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;
};
