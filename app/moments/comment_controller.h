// The member's comment traffic on the square in two pages: comments and replies others wrote
// to the member ("Comments/Replies") and the member's own ("My comments"). A row opens its
// moment on the detail screen, which loads the moment itself.
#pragma once
#include <memory>

#include "app/moments/reply_views.h"
#include "app/ui/lable.h"
#include "app/ui/paged_list.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/ui/scroll_view.h"

class VLCommentHandleView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<VLLable> rm_wrte, mc_wrte;
  std::shared_ptr<VLButton> rm_butn, mc_butn;
  // 5 points above and below each tab belong to it.
  std::shared_ptr<ui::View> hitTest(ui::Point point) override;

 protected:
  void didBecomeShared() override;
};

class VLCommentController : public VLViewController, public VLReplyViewProtocol {
 public:
  std::shared_ptr<ui::ScrollView> scol;
  std::shared_ptr<VLCommentHandleView> handle_vieu;
  bool isMyComment = false;
  std::shared_ptr<VLReplyView> mc_vieu, rm_vieu;

  void viewDidLoad() override;
  const char* className() const override { return "VLCommentController"; }
  void clickSender(ui::Button& button);
  void rv_selectModel(const std::shared_ptr<VLReplyModel>& m) override;
  void blockUser(const std::string& user_id);
  void delMoment(const std::string& moment_id);
  const std::shared_ptr<VLPagedList>& rm_list() const { return rm_list_; }
  const std::shared_ptr<VLPagedList>& mc_list() const { return mc_list_; }

 private:
  std::shared_ptr<VLPagedList> page(const std::shared_ptr<VLReplyView>& list,
                                    const std::string& url);
  std::shared_ptr<VLPagedList> rm_list_, mc_list_;
  base::ObserverToken block_token_, del_token_;
};
