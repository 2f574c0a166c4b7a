// One moment's screen: the moment as the table's header (author, text, photos, action bar), its
// comments page by page as rows, and the comment bar at the bottom that comments on the moment
// or answers a comment. Unsent text is kept per moment and per comment (their vl_draft).
//   auto detail = std::make_shared<VLSquareDetailController>();
//   detail->model = feed_moment;   // or need_detail = YES with userId and versesId only
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/foundation/sources.h"
#include "app/moments/comment_views.h"
#include "app/moments/square_model.h"
#include "app/moments/square_views.h"
#include "app/ui/view_controller.h"
#include "platform/base/notification_center.h"
#include "platform/base/param_map.h"
#include "platform/ui/table_view.h"

class VLSquareDetailController : public VLViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public VLSquareDetailCellProtocol,
                                 public VLSquareInputViewProtocol {
 public:
  static constexpr char kCellIdentifier[] = "comment";
  std::shared_ptr<VLSquareModel> model = std::make_shared<VLSquareModel>();
  bool need_detail = false;
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<VLSquareInfoView> infos_vieu;
  std::shared_ptr<VLSquareHandleView> handle_vieu;
  std::shared_ptr<VLVersesView> posts_vieu;
  std::shared_ptr<VLLable> value_wrte;
  std::vector<std::shared_ptr<VLCommentModel>> data_sources;
  std::shared_ptr<VLSquareInputView> i_inputView;
  std::shared_ptr<VLCommentModel> comment;
  int64_t start = 1;
  int64_t offset = 20;

  void viewDidLoad() override;
  const char* className() const override { return "VLSquareDetailController"; }

  void getSquareDetail();
  void addHeaderView();
  void getReplyDatas();
  void clickEva();
  void clickReport();
  void clickDel();
  void tapForAvatar();
  void input_endEdit() override;
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;
  void praiseState(const VLValueModel& value);
  void deleteSquare(const std::string& versesId);

  void s_evaModel(const std::shared_ptr<VLCommentModel>& c) override;
  void s_delModel(const std::shared_ptr<VLCommentModel>& c) override;
  void s_clickAvatar(const std::shared_ptr<VLCommentModel>& c) override;

  using ui::TableViewDataSource::numberOfSections;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t, const ui::IndexPath& p) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& p) override;
  void scrollViewWillBeginDragging(ui::ScrollView& s) override;

  // The bar's resting frame.
  static ui::Rect inputFrame();

 private:
  void i_addInputView();
  void replySquare(const std::string& text);
  void replyComment(const std::string& text);
  // A comment of the member's own: the moment's counter goes up.
  void countOwnComment();
  // The header was built from the opener's record: its counters come from the server, as other
  // members' praise and comments have moved them since that record was loaded.
  void getSquareCounts();
  std::shared_ptr<VLCommentModel> ownComment(const std::string& text, int64_t level) const;
  void send(const std::shared_ptr<VLCommentModel>& local, base::ParamMap param);
  bool shown(const std::string& momentId) const;
  std::string draftOwnerName() const;
  // Own comments and praise notices since the screen loaded: a counter answer sent before them
  // does not count them.
  int64_t own_comments_ = 0;
  int64_t praise_notices_ = 0;
  base::ObserverToken praise_token_, del_token_;
  std::shared_ptr<ui::View> header_;
};
