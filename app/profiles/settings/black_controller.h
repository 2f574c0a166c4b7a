// "Your Black List": the members the signed-in member blocked, page by page from the API server,
// each unblocked by swiping its row.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/base/json.h"
#include "platform/ui/image_view.h"
#include "platform/ui/table_view.h"

struct VLBlackModel {
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  int64_t age = 0;
  int64_t sex = 0;
  // When the block was made, seconds since 1970.
  int64_t time = 0;

  // Keys without a field are ignored; a missing key leaves its field empty or 0.
  void setValuesForKeys(const base::Json& dictionary);
  // One row per dictionary of the array; other entries are skipped.
  static std::vector<std::shared_ptr<VLBlackModel>> parser(const base::Json& array);
};

class VLBlockCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ImageView> mainpic_vieu;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLLable> date_wrte;
  std::shared_ptr<VLBlackModel> model;
  void setModel(std::shared_ptr<VLBlackModel> row);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLBlackController : public VLViewController,
                          public ui::TableViewDataSource,
                          public ui::TableViewDelegate {
 public:
  static constexpr int64_t kEmptyType = 10;
  int64_t start = 1;
  int64_t offset = 20;
  std::shared_ptr<ui::TableView> table;
  std::vector<std::shared_ptr<VLBlackModel>> data_sources;

  void viewDidLoad() override;
  // The page `start`, appended.
  void getDatas();
  void firstRequest();
  // Unblocks the member of the row; once the server has answered, the list is read again from
  // its first page, since every later page has moved up by one.
  void callWithIndexPath(const ui::IndexPath& path);

  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  bool canEditRow(ui::TableView& t, const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;
  std::optional<ui::SwipeActionsConfiguration> trailingSwipeActions(
      ui::TableView& t, const ui::IndexPath& path) override;
  const char* className() const override { return "VLBlackController"; }

 private:
  void load(bool replace);
  // Answers of a load started before the latest reload are dropped.
  int64_t generation_ = 0;
};
