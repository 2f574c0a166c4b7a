// A moment's comments: the comment model (a comment on the moment, level 1, or a reply to a
// comment, level 2) with its cached row height, the detail screen's comment row, and the input
// bar that floats at the bottom of that screen, grows with its text up to three lines and hands
// the return key to its owner as a send request.
//   auto comments = VLCommentModel::parser(result["list"]);
//   bar->weak_delegate = screen;   // input_endEdit() on the return key
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/lable.h"
#include "platform/base/json.h"
#include "platform/base/record.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_view.h"

class VLCommentModel {
 public:
  std::string content;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  std::string toUserId;
  std::string toUserName;
  std::string toAvatarImg;
  std::string toAvatarImgThumb;
  int64_t time = 0;
  int64_t level = 0;
  int64_t authStatus = 0;
  bool isPremium = false;
  // The member's unsent reply to this comment.
  std::string vl_draft;

  const std::string& userId() const { return userId_; }
  // Also decides isSelf against the signed-in member.
  void setUserId(std::string id);
  bool isSelf() const { return isSelf_; }
  // The comment's own id; a number arrives as its decimal text.
  const std::string& momentId() const { return momentId_; }
  void setMomentId(std::string id) { momentId_ = std::move(id); }

  // 0 until measured; stays 0 for an empty text.
  double c_textH() const { return c_textH_; }
  // Computed once, then kept whatever later happens to the text.
  double c_cellH();
  void computeTextHeight();

  void fill(const base::Json& object) { table().fill(*this, object); }
  static const base::RecordTable<VLCommentModel>& table();
  static std::vector<std::shared_ptr<VLCommentModel>> parser(const base::Json& array);

 private:
  std::string userId_;
  std::string momentId_;
  bool isSelf_ = false;
  double c_textH_ = 0;
  double c_cellH_ = 0;
};

class VLSquareDetailCellProtocol {
 public:
  virtual ~VLSquareDetailCellProtocol() = default;
  virtual void s_evaModel(const std::shared_ptr<VLCommentModel>& m) = 0;
  virtual void s_delModel(const std::shared_ptr<VLCommentModel>& m) = 0;
  virtual void s_clickAvatar(const std::shared_ptr<VLCommentModel>& m) = 0;
};

class VLSquareDetailCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ImageView> avatar;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<VLLable> name_wrte, time_wrte, value_wrte;
  std::shared_ptr<ui::ImageView> ver_iv;
  std::shared_ptr<VLButton> reply_butn, alt_butn;
  std::shared_ptr<VLCommentModel> model;
  std::weak_ptr<VLSquareDetailCellProtocol> weak_delegate;

  void setModel(std::shared_ptr<VLCommentModel> m);
  void layoutSubviews() override;
  void clickReply();
  void clickAvatar();

 protected:
  void didBecomeShared() override;
};

class VLSquareInputViewProtocol {
 public:
  virtual ~VLSquareInputViewProtocol() = default;
  virtual void input_endEdit() = 0;
};

class VLSquareInputView : public ui::View, public ui::TextViewDelegate {
 public:
  explicit VLSquareInputView(const ui::Rect& frame = {});
  ~VLSquareInputView() override;
  std::shared_ptr<ui::TextView> input_txtvieu;
  std::shared_ptr<VLLable> place_wrte;
  std::shared_ptr<VLButton> send_butn;
  std::weak_ptr<VLSquareInputViewProtocol> weak_delegate;

  // An absent text counts as empty; the placeholder shows exactly while the text is empty.
  void configInputText(const std::optional<std::string>& text);
  void layoutSubviews() override;
  // The band across the text view's width, from 5 below the top to 5 above the bottom, types.
  std::shared_ptr<ui::View> hitTest(ui::Point point) override;

  void didChange(ui::TextView& t) override;
  bool shouldChangeTextInRange(ui::TextView& t, ui::TextRange range,
                               const std::string& replacement) override;
  // The text view's line height, and the height its text wants (between one and three lines).
  double lineHeight() const;
  double textHeight() const;

 protected:
  void didBecomeShared() override;

 private:
  void contentSizeChanged();
  ui::ScrollView::ObserverId size_observer_ = 0;
};
