// The lists of the likes and matches screen ("Liked me", "I liked", "Matched"): VLLikeModel rows
// that open the member's profile, leave by a swipe (the server told with the list's deletion),
// and on "Liked me" carry a heart that likes the member back. A like back changes the row only
// once the server has taken it, and brings the match popup only when the server says the like is
// mutual.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/discovery/member_models.h"
#include "app/discovery/vfw_views.h"

class VLMatchResultViewProtocol : public VLVFWViewProtocol<VLLikeModel> {
 public:
  virtual void mrv_selectModel(const std::shared_ptr<VLLikeModel>& model) = 0;
  virtual void mrv_matchUser(const std::shared_ptr<VLLikeModel>& model) = 0;
  void vfw_selectModel(const std::shared_ptr<VLLikeModel>& model) override {
    mrv_selectModel(model);
  }
};

class VLMatchResultCellProtocol {
 public:
  virtual ~VLMatchResultCellProtocol() = default;
  virtual void matchUser(const std::shared_ptr<VLLikeModel>& model) = 0;
};

class VLMatchResultCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ImageView> avatar;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<ui::View> cicle;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLLable> addr_wrte;
  std::shared_ptr<VLLable> time_wrte;
  std::shared_ptr<VLSexView> sexes_vieu;
  std::shared_ptr<ui::ImageView> addrs_vieu;
  std::shared_ptr<ui::ImageView> ver_iv;
  std::shared_ptr<VLButton> like_btn;
  std::shared_ptr<VLLikeModel> model;
  std::weak_ptr<VLMatchResultCellProtocol> weakDel;

  void setModel(std::shared_ptr<VLLikeModel> model);
  void clickLike();
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLMatchResultView : public VLVFWView<VLLikeModel, VLMatchResultCell>,
                          public VLMatchResultCellProtocol {
 public:
  using VLVFWView::VLVFWView;
  using VLVFWView::cellForRow;
  bool isMatch = false;
  bool showHeart = false;

  std::string getID(const VLLikeModel& record) const override { return record.userId; }
  bool editable() const override { return true; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  void sendDelete(const VLLikeModel& record) override;
  void isMatchDelete(const VLLikeModel& record);
  void isLikeDelete(const VLLikeModel& record);

  // The like back: sent once per entry at a time; the row's heart and the popup follow the
  // server's answer.
  void matchUser(const std::shared_ptr<VLLikeModel>& model) override;
  bool isLiking(const std::string& user_id) const { return liking_.count(user_id) != 0; }

 protected:
  void didBecomeShared() override;

 private:
  void reloadEntry(const VLLikeModel* model);
  std::set<std::string> liking_;
};
