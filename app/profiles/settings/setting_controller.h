// "Settings": the black list, notice settings, the two legal pages, password change, about and
// log-out as a grouped table of pill-shaped cards, "Contact Us" under it and account removal in
// the bar. Every screen the table opens is made by its class name.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layer.h"
#include "platform/ui/table_view.h"

class VLSettingCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ShapeLayer> shape;
  std::shared_ptr<ui::ImageView> icons_vieu;
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<ui::ImageView> arrows_vieu;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
  // The card's corners for a content of height `h`.
  virtual ui::CornerRadii corners(double /*h*/) const { return {}; }
};

// First row of a section of several rows.
class VLSettingUpCell : public VLSettingCell {
 public:
  using VLSettingCell::VLSettingCell;

 protected:
  ui::CornerRadii corners(double h) const override { return {h / 2, h / 2, 0, 0}; }
};

// Last row of such a section.
class VLSettingDownCell : public VLSettingCell {
 public:
  using VLSettingCell::VLSettingCell;

 protected:
  ui::CornerRadii corners(double h) const override { return {0, 0, h / 2, h / 2}; }
};

// The only row of its section.
class VLSettingWholeCell : public VLSettingCell {
 public:
  using VLSettingCell::VLSettingCell;

 protected:
  ui::CornerRadii corners(double h) const override { return ui::CornerRadii::all(h / 2); }
};

class VLSettingFooterView : public ui::View {
 public:
  using ui::View::View;

 protected:
  void didBecomeShared() override;
};

class VLSettingController : public VLViewController,
                            public ui::TableViewDataSource,
                            public ui::TableViewDelegate {
 public:
  std::shared_ptr<ui::TableView> table;
  std::shared_ptr<VLGradientButton> contact_butn;
  static const std::vector<std::vector<std::string>>& vcs();
  static const std::vector<std::vector<std::string>>& titles();
  static const std::vector<std::vector<std::string>>& icons();

  void viewDidLoad() override;
  void clickLogoff();
  void clickContact();
  void logout();
  // Asks the server to end the session. Whatever it answers, and offline too, this phone signs
  // the member out: session, tokens, caches and per-member settings go, the entry screen comes.
  void callLogout();

  int64_t numberOfSections(ui::TableView& t) override;
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  std::optional<double> heightForFooter(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::View> viewForFooter(ui::TableView& t, int64_t section) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;
  const char* className() const override { return "VLSettingController"; }
};

// Registers the screens the settings and the Me tab open by name: the editors, the settings
// screen and its targets (black list, notice settings, password change, about).
void VLInstallSettingScreens();
