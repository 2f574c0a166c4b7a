// The navigation title of the message tab and the chat screen: the title text with the messaging
// connection state beside it (a spinner while connecting, a failed mark when not connected).
#pragma once

#include <memory>

#include "app/ui/lable.h"
#include "platform/ui/activity_indicator.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

class VLChatTitleView : public ui::View {
 public:
  using ui::View::View;
  ~VLChatTitleView() override;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<ui::ActivityIndicatorView> ind;
  std::shared_ptr<ui::ImageView> failed_vieu;
  // Shows the client's current status.
  void chatStateChange();
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};
