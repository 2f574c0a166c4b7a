// The activity lists ("Viewed me", "Favorited me", "My favorites", "Winked at me", "I winked"):
// a table that is its own data source and delegate, one row per record, a tapped row reported
// to the screen (its new-entry dot cleared), and, where allowed, a swipe that deletes the entry
// on the server. VLViewFavourView shows VLVFModel rows, VLWinkView VLWinksModel rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/discovery/member_models.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/lable.h"
#include "app/ui/toast.h"
#include "app/ui/switch_view.h"
#include "platform/ui/table_view.h"

template <class Record>
class VLVFWViewProtocol {
 public:
  virtual ~VLVFWViewProtocol() = default;
  virtual void vfw_selectModel(const std::shared_ptr<Record>& record) = 0;
};

// What every row shows: avatar, new-entry dot, name, gender badge, verified badge, date.
class VLVFWCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
  std::shared_ptr<ui::ImageView> avatar;
  std::shared_ptr<VLMaskView> covr_vieu;
  std::shared_ptr<ui::View> cicle;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLSexView> sexes_vieu;
  std::shared_ptr<ui::ImageView> ver_iv;
  std::shared_ptr<VLLable> date_wrte;
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
  template <class Record>
  void fill(const Record& m);
};

class VLViewFavourCell : public VLVFWCell {
 public:
  using VLVFWCell::VLVFWCell;
  std::shared_ptr<ui::ImageView> addrs_vieu;
  std::shared_ptr<VLLable> addr_wrte;
  std::shared_ptr<VLLable> count_wrte;
  std::shared_ptr<VLVFModel> model;
  void setModel(std::shared_ptr<VLVFModel> model);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

class VLWinkCell : public VLVFWCell {
 public:
  using VLVFWCell::VLVFWCell;
  std::shared_ptr<VLLable> value_wrte;
  std::shared_ptr<VLWinksModel> model;
  void setModel(std::shared_ptr<VLWinksModel> model);
  void layoutSubviews() override;

 protected:
  void didBecomeShared() override;
};

// Sends the deletion of an activity entry ("uid", "type") to the server, answers ignored.
void VLDeleteRecord(const std::string& uid, const std::string& type);
// False (after the toast "Network Unavailable" on the first window) when offline.
bool VLCheckNetworkForAction();

template <class Record, class Cell>
class VLVFWView : public ui::TableView,
                  public ui::TableViewDataSource,
                  public ui::TableViewDelegate {
 public:
  using record_type = Record;
  using ui::TableView::cellForRow;
  using ui::TableView::numberOfRows;
  explicit VLVFWView(const ui::Rect& frame) : ui::TableView(frame) {}

  std::vector<std::shared_ptr<Record>> data_sources;
  std::weak_ptr<VLVFWViewProtocol<Record>> weak_delegate;
  // Run when a swipe deletion has emptied the list.
  std::function<void()> showNone;
  // Sent as "type" with a deletion.
  std::string type;

  // The id sent as "uid" when the record is deleted.
  virtual std::string getID(const Record& record) const = 0;
  virtual bool editable() const = 0;

  int64_t numberOfRows(ui::TableView&, int64_t) override {
    return static_cast<int64_t>(data_sources.size());
  }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override {
    auto cell = std::static_pointer_cast<Cell>(t.dequeueReusableCell("cell"));
    cell->setModel(data_sources.at(static_cast<size_t>(path.row)));
    return cell;
  }
  std::optional<double> heightForRow(ui::TableView&, const ui::IndexPath&) override {
    return rowHeight();
  }
  bool canEditRow(ui::TableView&, const ui::IndexPath&) override { return editable(); }
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override {
    t.deselectRow(path, true);
    if (static_cast<size_t>(path.row) >= data_sources.size()) return;
    auto record = data_sources[static_cast<size_t>(path.row)];
    if (auto delegate = weak_delegate.lock()) delegate->vfw_selectModel(record);
    record->notVisit = false;
    t.reloadRows({path}, ui::RowAnimation::None);
  }
  void commitEditingStyle(ui::TableView& t, ui::CellEditingStyle,
                          const ui::IndexPath& path) override {
    if (!VLCheckNetworkForAction()) return;
    if (static_cast<size_t>(path.row) >= data_sources.size()) return;
    auto record = data_sources[static_cast<size_t>(path.row)];
    data_sources.erase(data_sources.begin() + path.row);
    t.deleteRows({path}, ui::RowAnimation::Automatic);
    sendDelete(*record);
    if (!hasNoneView() && data_sources.empty() && showNone) showNone();
    // Stops a scroll in progress.
    t.setContentOffset(t.contentOffset(), false);
  }
  // Tells the server that the entry was deleted; answers are ignored.
  virtual void sendDelete(const Record& record) { VLDeleteRecord(getID(record), type); }

  // Removes every record of the member; true when any was removed.
  bool removeUser(const std::string& user_id) {
    const size_t before = data_sources.size();
    std::erase_if(data_sources, [&](const auto& r) { return r->userId == user_id; });
    reloadData();
    return data_sources.size() != before;
  }

 protected:
  void didBecomeShared() override {
    ui::TableView::didBecomeShared();
    setBackgroundColor(ui::Color::rgb(0x161934));
    setSeparatorsShown(false);
    setRowHeight(rowHeightValue());
    setAlwaysBounceVertical(true);
    registerClass<Cell>("cell");
    auto self = std::static_pointer_cast<VLVFWView>(shared_from_this());
    setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
    setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  }

 private:
  static double rowHeightValue() { return VLScaled(55); }
  bool hasNoneView() { return vl_none_vieu(*this) != nullptr; }
};

class VLViewFavourView : public VLVFWView<VLVFModel, VLViewFavourCell> {
 public:
  using VLVFWView::VLVFWView;
  bool canEdit = false;
  std::string getID(const VLVFModel& record) const override { return record.userId; }
  bool editable() const override { return canEdit; }
};

class VLWinkView : public VLVFWView<VLWinksModel, VLWinkCell> {
 public:
  using VLVFWView::VLVFWView;
  // The counterpart, never the signed-in member's own id.
  std::string getID(const VLWinksModel& record) const override { return record.counterpart(); }
  bool editable() const override { return true; }
};

// The bar over a two-list screen: two titles, one selected; a tap selects it and tells the
// screen.
class VLFWView;
class VLFWViewProtocol {
 public:
  virtual ~VLFWViewProtocol() = default;
  virtual void fw_selectItem(ui::Button& button) = 0;
};

class VLFWView : public ui::View {
 public:
  VLFWView(std::string pre, std::string last, const ui::Rect& frame);
  std::shared_ptr<VLButton> pre_butn, last_butn;
  std::weak_ptr<VLFWViewProtocol> weak_delegate;
  void clickItem(ui::Button& button);

 protected:
  void didBecomeShared() override;

 private:
  std::string pre_, last_;
};
