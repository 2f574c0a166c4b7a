// The comments screen's two lists (comments written to the member, and the member's own): a
// record per comment message, its row (unread dot, avatar, name, badge, text, time) and the list
// that marks a tapped row read and hands its record to the screen, which opens the moment.
//   auto list = ui::make<VLReplyView>(frame);
//   list->data_sources = VLReplyModel::parser(result);
//   list->reloadData();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/lable.h"
#include "platform/base/json.h"
#include "platform/base/record.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layer.h"
#include "platform/ui/table_view.h"

struct VLReplyModel {
  std::string userId;
  // Ids arrive as numbers or texts and are kept as text.
  std::string versesId;
  std::string momentId;
  std::string versesUserId;
  std::string userName;
  std::string content;
  std::string avatarImg;
  std::string avatarImgThumb;
  bool notVisit = false;
  int64_t time = 0;
  int64_t authStatus = 0;

  static const base::RecordTable<VLReplyModel>& table();
  static std::vector<std::shared_ptr<VLReplyModel>> parser(const base::Json& array);
};

class VLReplyViewProtocol {
 public:
  virtual ~VLReplyViewProtocol() = default;
  virtual void rv_selectModel(const std::shared_ptr<VLReplyModel>& m) = 0;
};

class VLReplyCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::Layer> cicle;
  std::shared_ptr<ui::ImageView> avatar;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<ui::ImageView> ver_iv;
  std::shared_ptr<VLLable> time_wrte, name_wrte, value_wrte;
  std::shared_ptr<VLReplyModel> model;

  void setModel(std::shared_ptr<VLReplyModel> m);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLReplyView : public ui::TableView,
                    public ui::TableViewDataSource,
                    public ui::TableViewDelegate {
 public:
  static constexpr char kCellIdentifier[] = "reply";
  explicit VLReplyView(const ui::Rect& frame = {});

  std::vector<std::shared_ptr<VLReplyModel>> data_sources;
  std::weak_ptr<VLReplyViewProtocol> weak_delegate;

  using ui::TableView::cellForRow;
  using ui::TableView::numberOfRows;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t, const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;

 protected:
  void didBecomeShared() override;
};
