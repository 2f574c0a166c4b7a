// The strip of four activity tiles above the conversation list ("Viewed me", "Favorites",
// "Winks", "Gifts"), each an icon, a title and a red unread badge.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/ui/lable.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

class VLChatSub : public ui::View {
 public:
  VLChatSub(std::string title, std::string icon, const ui::Rect& frame);
  std::shared_ptr<ui::ImageView> icons_vieu;
  std::shared_ptr<VLLable> show_wrte;
  std::shared_ptr<VLLable> unread_wrte;
  // The count as decimal text; 0 (or less) hides the badge.
  void configUnread(int64_t count);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;

 private:
  std::string title_, icon_;
};

class VLChatView : public ui::View {
 public:
  explicit VLChatView(const ui::Rect& frame);
  std::shared_ptr<VLChatSub> view_sub, favour_sub, wink_sub, gift_view;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};
