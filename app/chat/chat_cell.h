// A row of the message tab: the other member's avatar, name and gender-and-age badge, the digest
// and time of the latest message (with the chat's failed mark before the digest when it is one's
// own message that could not be sent), and the unread badge.
#pragma once
#include <memory>
#include <string>

#include "app/ui/lable.h"
#include "app/ui/switch_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

class KSConversation;
class KSMessageContent;
class VLVipModel;

class VLChatCellProtocol {
 public:
  virtual ~VLChatCellProtocol() = default;
  // The row's member was deleted or blocked: its conversation leaves the list.
  virtual void cell_delOrBlackModel(const std::shared_ptr<KSConversation>& conv) = 0;
};

class VLChatCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  static constexpr char kSupportPrefix[] = "support";
  static constexpr uint32_t kSendFailed = 20;  // a message's sent status after a failed send

  std::shared_ptr<ui::ImageView> mainpic_vieu;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLSexView> sexes_vieu;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<VLLable> time_wrte;
  std::shared_ptr<VLGradientLabel> unread_wrte;
  std::shared_ptr<ui::ImageView> failed_vieu;
  std::shared_ptr<KSConversation> conv;
  std::weak_ptr<VLChatCellProtocol> weak_delegate;

  void setConv(std::shared_ptr<KSConversation> c);
  void getVipInfo(const std::string& id);
  void isCSR();
  void configVip(const VLVipModel& summary);
  void layoutSubviews() override;

  // The row's digest of a content: its text, "[voice]", "[image]" or "[unknown]" (localised).
  static std::string digest(const KSMessageContent* content);

 protected:
  void didBecomeShared() override;
};
