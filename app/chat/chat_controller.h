// The root screen of the "Msg" tab: the activity tiles, the bell of the notices and the list of
// private conversations as the messaging client stores them, kept current by the messages that
// arrive. It keeps the chat part of the badge counts and opens the chat screen, here or from
// other tabs (at most one chat screen exists).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/chat/chat_cell.h"
#include "app/chat/chat_title_view.h"
#include "app/chat/chat_view.h"
#include "app/profiles/center_model.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/table_view.h"

class KSConversation;
class KSMessage;

class VLChatController : public VLViewController,
                         public VLChatCellProtocol,
                         public VLChatWithModel,
                         public ui::TableViewDataSource,
                         public ui::TableViewDelegate {
 public:
  static constexpr int64_t kNoneType = 13;
  static constexpr uint32_t kPrivate = 1;
  static constexpr uint32_t kSystem = 6;
  static constexpr double kRowHeight = 60;

  ~VLChatController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void addNotifications();
  void chatLogin();
  void getConversations();
  void getSystemConvs();
  // Sums the unread counts (below 0 counts as 0) into the badge counts and the tab's badge.
  void chatUnread();
  void computeUnread();
  void hasGetUnread();
  void getNewMessage(const std::shared_ptr<KSMessage>& m);
  void isSystemMessage(const std::shared_ptr<KSMessage>& m);
  void getNewConv(const std::shared_ptr<KSConversation>& conv);
  void blockUser(const std::string& id);
  bool chatWithModel(const std::shared_ptr<VLCenterModel>& model) override;
  void realChatWithModel(const std::shared_ptr<VLCenterModel>& model);
  void realChatWithConv(const std::shared_ptr<KSConversation>& c,
                        const std::shared_ptr<VLCenterModel>& model);
  void gotoModel(const std::shared_ptr<KSConversation>& c);
  // Resets the stack to its first screen, without animation, while the pushed notices list
  // still lives.
  void removePushVC();
  void cell_delOrBlackModel(const std::shared_ptr<KSConversation>& conv) override;

  void clickBell();
  void gotoViewVC();
  void gotoFavourVC();
  void gotoWinkVC();
  void gotoGiftVC();

  // Table.
  int64_t numberOfRows(ui::TableView& t, int64_t section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& t,
                                                const ui::IndexPath& path) override;
  std::optional<double> heightForRow(ui::TableView& t, const ui::IndexPath& path) override;
  bool canEditRow(ui::TableView& t, const ui::IndexPath& path) override;
  ui::CellEditingStyle editingStyleForRow(ui::TableView& t, const ui::IndexPath& path) override;
  void commitEditingStyle(ui::TableView& t, ui::CellEditingStyle style,
                          const ui::IndexPath& path) override;
  void didSelectRow(ui::TableView& t, const ui::IndexPath& path) override;

  std::shared_ptr<VLButton> bell_butn;
  // "Message" with the messaging connection state.
  std::shared_ptr<VLChatTitleView> title_vieu;
  std::shared_ptr<VLChatView> chat_vieu;
  std::shared_ptr<ui::TableView> table;
  // Absent until the first load; the operations that change the list leave it absent.
  std::optional<std::vector<std::shared_ptr<KSConversation>>> data_sources;
  std::shared_ptr<KSConversation> system;
  std::weak_ptr<ui::ViewController> weak_conv;
  std::weak_ptr<ui::ViewController> weak_push;
  const char* className() const override { return "VLChatController"; }

 private:
  std::shared_ptr<ui::ViewController> self();
  void showNoneOrList();
};
