// The details panel under a profile's photos: a header with name, age, gender, verified badge
// and place over a gradient, the table of details in two sections, and the introduction with
// the entry to the member's moments as the table's footer. The panel can be pulled down by at
// most 18 % of the header's height.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/profiles/center_model.h"
#include "app/ui/lable.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"

class VLScanInfoHeader : public ui::View {
 public:
  explicit VLScanInfoHeader(const ui::Rect& frame);
  std::shared_ptr<VLLable> name_wrte, age_wrte, addr_wrte;
  std::shared_ptr<ui::ImageView> sexes_vieu, addrs_vieu, ver_iv;
  std::shared_ptr<VLCenterModel> model;
  void setModel(const std::shared_ptr<VLCenterModel>& m);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLScanInfoCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ImageView> icons_vieu;
  std::shared_ptr<VLLable> show_wrte;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

// The last row of a section: its text takes as many lines as it needs.
class VLScanMulCell : public VLScanInfoCell {
 public:
  using VLScanInfoCell::VLScanInfoCell;
  void layoutSubviews() override;
};

class VLScanInfoHead : public ui::View {
 public:
  VLScanInfoHead();
  std::shared_ptr<VLLable> title_wrte, show_wrte;

 protected:
  void didBecomeShared() override;
};

class VLScanInfoView : public ui::TableView,
                       public ui::TableViewDataSource,
                       public ui::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 25;
  static constexpr double kTextWidth = 316;
  explicit VLScanInfoView(const ui::Rect& frame);
  std::shared_ptr<VLCenterModel> model;
  const std::vector<std::vector<std::string>>& icons() const;
  std::shared_ptr<VLScanInfoHead> head_vieu;

  void setModel(const std::shared_ptr<VLCenterModel>& m);
  // The text of a row, "" for an unset option.
  std::string rowText(const ui::IndexPath& path) const;
  // Drops the measuring label shared by all tables.
  static void clear();

  using ui::TableView::numberOfRows;
  using ui::TableView::numberOfSections;
  int64_t numberOfSections(ui::TableView& t) override;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t, const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  std::optional<double> heightForHeader(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::View> viewForHeader(ui::TableView& t, int64_t section) override;

 protected:
  void didBecomeShared() override;
};

class VLCenterFooterView : public ui::View {
 public:
  explicit VLCenterFooterView(const ui::Rect& frame);
  std::shared_ptr<VLLable> intro_wrte, moment_wrte;
  std::shared_ptr<ui::View> takepics_vieu;
  std::shared_ptr<ui::ImageView> moment_imgV, arrows_imgV;

 protected:
  void didBecomeShared() override;
};

class VLCenterInfoView : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  static constexpr double kHeaderHeight = 125;
  explicit VLCenterInfoView(const ui::Rect& frame);
  ~VLCenterInfoView() override;
  std::shared_ptr<VLScanInfoHeader> headr_vieu;
  std::shared_ptr<VLScanInfoView> infos_vieu;
  std::shared_ptr<VLCenterFooterView> footr_vieu;
  std::shared_ptr<VLCenterModel> model;
  double distance = 0;
  std::function<void()> call;

  void setModel(const std::shared_ptr<VLCenterModel>& m);
  void setCall(std::function<void()> c) { call = std::move(c); }
  void tapForMoment();
  void addFooterView();
  // The introduction as the footer shows it (quotes, font, colour, strike-through).
  ui::AttributedString introduction() const;
  void scrollViewDidScroll(ui::ScrollView& s) override;
  std::shared_ptr<ui::View> hitTest(ui::Point p) override;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};
