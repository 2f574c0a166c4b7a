// The chat screen's message rows: the base cell with the author's avatar, the bubble and the
// send state beside it (spinner, failed mark or time), and the text, image, voice and none
// cells that place their content in the bubble, and the gift cell.
#pragma once

#include <memory>
#include <string>

#include "app/ui/lable.h"
#include "messaging/model/message.h"
#include "platform/base/timer.h"
#include "platform/ui/activity_indicator.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

class VLBaseCell;

class VLBaseCellProtocol {
 public:
  virtual ~VLBaseCellProtocol() = default;
  // A bubble was tapped.
  virtual void cell_selectMessage(const std::shared_ptr<KSMessage>& message) = 0;
  // The failed mark of a sent message was tapped: the member asks to send it again.
  virtual void cell_resendMessage(const std::shared_ptr<KSMessage>& /*message*/) {}
};

class VLBaseCell : public ui::TableViewCell {
 public:
  static constexpr char kTxt[] = "txt";
  static constexpr char kVoice[] = "voice";
  static constexpr char kImage[] = "image";
  static constexpr char kNone[] = "none";
  static constexpr char kGift[] = "gift";
  static constexpr double kAvatar = 46;

  using ui::TableViewCell::TableViewCell;

  std::shared_ptr<KSMessage> message;
  bool isSend = false;
  std::weak_ptr<VLBaseCellProtocol> weak_delegate;

  std::shared_ptr<ui::ImageView> avatar;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<ui::ImageView> bg_vieu;
  std::shared_ptr<ui::ImageView> failed_vieu;
  std::shared_ptr<ui::ActivityIndicatorView> ind;
  std::shared_ptr<VLLable> date_wrte;

  virtual void setMessage(const std::shared_ptr<KSMessage>& message);
  // Writes the message's time again: a relative time moves on while the row shows.
  void showTime();
  void layoutSubviews() override;
  // Spinner, failed mark and time beside the bubble's current frame.
  void layoutForState();
  void isSendUser();
  void isReceiveUser();
  void isCSR();
  void tapForBgView();

 protected:
  void didBecomeShared() override;
  // The content's frame rules, in the cell's own coordinates.
  double avatarCenterY() const;
  double bubbleX(double bubble_width) const;
};

class VLTextCell : public VLBaseCell {
 public:
  using VLBaseCell::VLBaseCell;
  std::shared_ptr<VLLable> value_wrte;
  void setMessage(const std::shared_ptr<KSMessage>& message) override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLImageCell : public VLBaseCell {
 public:
  using VLBaseCell::VLBaseCell;
  std::shared_ptr<ui::ImageView> iv;
  void setMessage(const std::shared_ptr<KSMessage>& message) override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLVoiceCell : public VLBaseCell {
 public:
  static constexpr double kFrameSeconds = 1.0 / 3;
  using VLBaseCell::VLBaseCell;
  ~VLVoiceCell() override;
  std::shared_ptr<ui::ImageView> voicee_vieu;
  std::shared_ptr<VLLable> time_wrte;
  void setMessage(const std::shared_ptr<KSMessage>& message) override;
  void layoutSubviews() override;
  // The three-frame animation of a playing voice, one cycle a second, until notPlay.
  void isPlaying();
  void notPlay();
  bool animating() const { return frame_timer_ != nullptr; }

 protected:
  void didBecomeShared() override;

 private:
  void showFrame();
  std::shared_ptr<base::RepeatingTimer> frame_timer_;
  int frame_ = 0;
};

// A gift in the chat: its picture from the catalogue's artwork, its name and "x<quantity>".
class VLGiftMessageCell : public VLBaseCell {
 public:
  using VLBaseCell::VLBaseCell;
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLLable> number_wrte;
  void setMessage(const std::shared_ptr<KSMessage>& message) override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLNoneCell : public VLBaseCell {
 public:
  using VLBaseCell::VLBaseCell;
  void setMessage(const std::shared_ptr<KSMessage>& message) override;

 protected:
  void didBecomeShared() override;
};

// The support conversation: a target id beginning with "support".
bool VLIsSupport(const std::string& targetId);
