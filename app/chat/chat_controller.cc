// The "Msg" tab's root screen.
#include "app/chat/chat_controller.h"

#include "app/chat/push_controller.h"

#include <algorithm>

#include "app/chat/chat.h"
#include "app/chat/chat_route.h"
#include "app/chat/gift_list.h"
#include "app/discovery/activity_screens.h"
#include "app/discovery/notifications.h"
#include "app/discovery/vfw_unread.h"
#include "app/foundation/badge.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vip_model.h"
#include "app/ui/list_outcome.h"
#include "app/ui/toast.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/conversation.h"
#include "messaging/model/message.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/gesture.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

int64_t counted(int32_t unread) { return std::max<int64_t>(0, unread); }

// The unread count of a conversation that just received a message. The client stores a message
// before announcing it, so the store's count already holds it; counting on from the row instead
// would count it twice when the list was loaded between the two.
int32_t unreadAfter(const KSConversation& c) {
  const int stored = VLChat::client().getUnreadCount(c.conversationType, c.targetId);
  return stored > 0 ? stored : static_cast<int32_t>(counted(c.unreadMessageCount) + 1);
}

}  // namespace

VLChatController::~VLChatController() { base::NotificationCenter::shared().remove_all(this); }

std::shared_ptr<ui::ViewController> VLChatController::self() {
  return std::static_pointer_cast<ui::ViewController>(shared_from_this());
}

void VLChatController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Msg");
  addNotifications();

  bell_butn = ui::make<VLButton>(ui::Rect{0, 0, 35, 35});
  bell_butn->setImage(ui::Image::named("bell"), ui::kStateNormal);
  std::weak_ptr<ui::ViewController> weak = self();
  auto me = [weak]() -> VLChatController* {
    return static_cast<VLChatController*>(weak.lock().get());
  };
  bell_butn->addAction([me](ui::Control&) {
    if (auto* screen = me()) screen->clickBell();
  }, ui::kTouchUpInside);
  navi_item->setRightBarButtonItem(ui::BarButtonItem::withCustomView(bell_butn));

  title_vieu = ui::make<VLChatTitleView>(ui::Rect{0, 0, S(200), S(20)});
  title_vieu->name_wrte->setText("Message");
  navi_item->setTitleView(title_vieu);
  title_vieu->chatStateChange();

  const double top = VLNavigationHeight();
  chat_vieu = ui::make<VLChatView>(ui::Rect{0, top, VLScreenWidth(), S(85)});
  view()->addSubview(chat_vieu);
  auto strip = ui::make<ui::View>(ui::Rect{0, chat_vieu->frame().maxY(), VLScreenWidth(), 3});
  strip->setBackgroundColor(ui::Color::black());
  view()->addSubview(strip);

  const double y = strip->frame().maxY();
  table = ui::make<ui::TableView>(
      ui::Rect{0, y, VLScreenWidth(), VLScreenHeight() - VLBottomInset() - 49 - y});
  table->setSeparatorsShown(false);
  table->setBackgroundColor(view()->backgroundColor());
  table->setTableFooterView(ui::make<ui::View>());
  table->setRowHeight(S(kRowHeight));
  table->registerClass<VLChatCell>("chat");
  auto mine = std::dynamic_pointer_cast<VLChatController>(self());
  table->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(mine));
  table->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(mine));
  view()->addSubview(table);

  const std::pair<std::shared_ptr<VLChatSub>, void (VLChatController::*)()> tiles[] = {
      {chat_vieu->view_sub, &VLChatController::gotoViewVC},
      {chat_vieu->favour_sub, &VLChatController::gotoFavourVC},
      {chat_vieu->wink_sub, &VLChatController::gotoWinkVC},
      {chat_vieu->gift_view, &VLChatController::gotoGiftVC}};
  for (const auto& [tile, action] : tiles) {
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addAction([me, action = action](ui::GestureRecognizer& g) {
      if (g.state() != ui::GestureRecognizer::State::Ended) return;
      if (auto* screen = me()) (screen->*action)();
    });
    tile->addGestureRecognizer(tap);
  }

  chatLogin();
  VLVFWUnread::shared().pullUnread();
}

void VLChatController::viewWillAppear(bool animated) {
  VLViewController::viewWillAppear(animated);
  if (table) {
    for (const auto& cell : table->visibleCells()) {
      auto row = std::static_pointer_cast<VLChatCell>(cell);
      row->setConv(row->conv);
    }
  }
  VLVFWUnread::shared().pullUnread();
}

void VLChatController::addNotifications() {
  auto& center = base::NotificationCenter::shared();
  std::weak_ptr<ui::ViewController> weak = self();
  auto with = [weak](auto block) {
    return [weak, block](const base::Notification& n) {
      if (auto screen = std::static_pointer_cast<VLChatController>(weak.lock())) block(*screen, n);
    };
  };
  center.add_observer(this, VLChat::kReceiveChatMessage,
                      with([](VLChatController& s, const base::Notification& n) {
                        auto m = VLChat::shared().receivedMessage();
                        if (m && m.get() == n.object) s.getNewMessage(m);
                      }));
  center.add_observer(this, kVLBlackUser, with([](VLChatController& s, const base::Notification& n) {
                        s.blockUser(VLBlockedFrom(n.user_info));
                      }));
  center.add_observer(this, VLChat::kChatLogin,
                      with([](VLChatController& s, const base::Notification&) { s.chatLogin(); }));
  center.add_observer(this, kVLGetUnread, with([](VLChatController& s, const base::Notification&) {
                        s.hasGetUnread();
                      }));
  center.add_observer(this, kVLReceiveNewConv,
                      with([](VLChatController& s, const base::Notification& n) {
                        auto* posted = static_cast<const KSConversation*>(n.object);
                        if (posted) s.getNewConv(std::make_shared<KSConversation>(*posted));
                      }));
}

void VLChatController::chatLogin() {
  getConversations();
  getSystemConvs();
  chatUnread();
}

void VLChatController::getConversations() {
  if (!VLChat::loggedIn()) return;
  auto list = VLChat::client().getConversationList(base::Json::array({kPrivate}));
  data_sources = list.value_or(std::vector<std::shared_ptr<KSConversation>>{});
  showNoneOrList();
}

void VLChatController::getSystemConvs() {
  if (!VLChat::loggedIn()) return;
  auto list = VLChat::client().getConversationList(base::Json::array({kSystem}));
  system = list && !list->empty() ? list->front() : nullptr;
  if (bell_butn) bell_butn->badge(system ? counted(system->unreadMessageCount) : 0);
}

void VLChatController::chatUnread() {
  int64_t chat = 0;
  if (data_sources)
    for (const auto& c : *data_sources) chat += counted(c->unreadMessageCount);
  if (system) chat += counted(system->unreadMessageCount);
  VLPush::shared().setChat(chat);
  computeUnread();
}

void VLChatController::computeUnread() {
  auto nav = navigationController();
  if (!nav) return;
  const int64_t n = std::max<int64_t>(0, VLPush::shared().vfw()) + VLPush::shared().chat();
  nav->tabBarItem()->setBadgeValue(n > 0 ? std::optional<std::string>(std::to_string(n))
                                         : std::nullopt);
}

void VLChatController::hasGetUnread() {
  auto member = VLUserModel::shared();
  if (!member || member->userId.empty()) return;
  auto& unread = VLVFWUnread::shared();
  VLPush::shared().setVfw(unread.getTotal());
  computeUnread();
  if (!chat_vieu) return;
  chat_vieu->wink_sub->configUnread(unread.winkUnreadCount());
  chat_vieu->view_sub->configUnread(unread.visitUnreadCount());
  chat_vieu->favour_sub->configUnread(unread.collectionUnreadCount());
  chat_vieu->gift_view->configUnread(unread.giftUnreadCount());
}

void VLChatController::getNewMessage(const std::shared_ptr<KSMessage>& m) {
  if (!m || m->targetId.empty()) return;
  if (m->conversationType == kSystem) {
    isSystemMessage(m);
    return;
  }
  // The message keeps its own direction: one the member sent from another device is theirs, and
  // it adds nothing to the unread count.
  const bool own = m->messageDirection == KSMessage::kDirectionSend;
  const bool open = VLIsOpenChat(kPrivate, m->targetId);
  if (open) {
    if (auto chat = VLCurrentOpenChat()) chat->receiveNewMessage(m);
  }
  if (!data_sources) return;  // the first load brings it from the store
  auto& list = *data_sources;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const auto& c) { return c->targetId == m->targetId; });
  if (it != list.end()) {
    auto c = *it;
    // A message delivered again (its acknowledgement was late) is counted once.
    if (auto seen = vl_message(*c); seen && !m->messageUId.empty() && seen->messageUId == m->messageUId)
      return;
    setVl_message(*c, m);
    if (!open && !own) {
      c->unreadMessageCount = unreadAfter(*c);
      chatUnread();
    }
    const auto i = it - list.begin();
    if (i > 0) {
      list.erase(it);
      list.insert(list.begin(), c);
      table->reloadData();
    } else {
      table->reloadRows({ui::IndexPath{0, 0}}, ui::RowAnimation::None);
    }
    return;
  }
  auto& vips = VLVipModel::ID_vips();
  if (!vips.count(m->targetId) && m->content && m->content->senderUserInfo) {
    const auto& info = *m->content->senderUserInfo;
    const std::string name = info.name();
    // Only the conversation's member speaks for themselves: a message of the member's own from
    // another device carries the member's own summary, not the peer's.
    if (info.userId && *info.userId == m->targetId && !name.empty() && info.portraitUri &&
        !info.portraitUri->empty())
      VLVipModel::save(*info.userId, name, *info.portraitUri, *info.portraitUri, false);
  }
  auto c = std::make_shared<KSConversation>();
  c->conversationType = kPrivate;
  c->targetId = m->targetId;
  c->sentTime = m->sentTime;
  // The open chat already shows it; its own messages are read.
  c->unreadMessageCount = open || own ? 0 : unreadAfter(*c);
  setVl_message(*c, m);
  list.insert(list.begin(), c);
  showNoneOrList();
  chatUnread();
}

void VLChatController::isSystemMessage(const std::shared_ptr<KSMessage>& m) {
  if (auto list = std::dynamic_pointer_cast<VLPushController>(weak_push.lock())) list->receiveNewMessage(m);
  getSystemConvs();
  chatUnread();
}

void VLChatController::getNewConv(const std::shared_ptr<KSConversation>& conv) {
  if (!conv || !data_sources) return;
  auto& list = *data_sources;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const auto& c) { return c->targetId == conv->targetId; });
  if (it == list.begin() && it != list.end()) return;
  if (it != list.end()) {
    list.erase(it);
    list.insert(list.begin(), conv);
    table->reloadData();
    return;
  }
  list.insert(list.begin(), conv);
  showNoneOrList();
}

void VLChatController::blockUser(const std::string& id) {
  if (id.empty()) return;
  if (data_sources) {
    auto& list = *data_sources;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->targetId == id; });
    if (it != list.end()) list.erase(it);
    showNoneOrList();
  }
  VLChat::client().removeConversation(kPrivate, id);
  chatUnread();
}

bool VLChatController::chatWithModel(const std::shared_ptr<VLCenterModel>& model) {
  if (model && !model->userId.empty()) realChatWithModel(model);
  return true;
}

void VLChatController::realChatWithModel(const std::shared_ptr<VLCenterModel>& model) {
  auto c = std::make_shared<KSConversation>();
  c->conversationType = kPrivate;
  c->targetId = model->userId;
  realChatWithConv(c, model);
}

void VLChatController::realChatWithConv(const std::shared_ptr<KSConversation>& c,
                                        const std::shared_ptr<VLCenterModel>& model) {
  if (!VLVipModel::ID_vips().count(model->userId))
    VLVipModel::save(model->userId, model->userName, model->avatarImg, model->avatarImgThumb,
                     model->isPremium);
  auto tabs = tabBarController();
  auto selected = tabs ? std::dynamic_pointer_cast<ui::NavigationController>(
                             tabs->selectedViewController())
                       : nullptr;
  if (!selected) selected = navigationController();
  if (!selected) return;
  auto screen = weak_conv.lock();
  auto old = screen ? screen->navigationController() : nullptr;
  if (screen && old) {
    std::vector<std::shared_ptr<ui::ViewController>> below;
    for (const auto& vc : old->viewControllers()) {
      if (vc == screen) break;
      below.push_back(vc);
    }
    auto open = VLCurrentOpenChat();
    const bool same = open && open->openScreen() == screen && open->openTargetId() == c->targetId;
    if (!same) {
      auto made = VLMakeChatScreen(c);
      if (!made) {
        base::log_info("chat", "no chat screen is installed");
        return;
      }
      screen = made;
      weak_conv = screen;
    }
    if (old == selected) {
      below.push_back(screen);
      selected->setViewControllers(std::move(below), false);
    } else {
      old->setViewControllers(std::move(below), false);
      selected->pushViewController(screen, true);
    }
    return;
  }
  auto made = VLMakeChatScreen(c);
  if (!made) {
    base::log_info("chat", "no chat screen is installed");
    return;
  }
  weak_conv = made;
  selected->pushViewController(made, true);
}

void VLChatController::gotoModel(const std::shared_ptr<KSConversation>& c) {
  auto nav = navigationController();
  if (!nav) return;
  auto made = VLMakeChatScreen(c);
  if (!made) {
    base::log_info("chat", "no chat screen is installed");
    return;
  }
  VLChat::client().clearMessagesUnreadStatus(kPrivate, c->targetId);
  c->unreadMessageCount = 0;
  chatUnread();
  if (auto screen = weak_conv.lock()) {
    if (auto old = screen->navigationController()) {
      std::vector<std::shared_ptr<ui::ViewController>> below;
      for (const auto& vc : old->viewControllers()) {
        if (vc == screen) break;
        below.push_back(vc);
      }
      old->setViewControllers(std::move(below), false);
    }
  }
  weak_conv = made;
  nav->pushViewController(made, true);
}

void VLChatController::removePushVC() {
  if (!weak_push.lock()) return;
  auto nav = navigationController();
  if (!nav || nav->viewControllers().empty()) return;
  nav->setViewControllers({nav->viewControllers().front()}, false);
}

void VLChatController::cell_delOrBlackModel(const std::shared_ptr<KSConversation>& conv) {
  if (!conv) return;
  VLChat::client().removeConversation(kPrivate, conv->targetId);
  if (data_sources) std::erase(*data_sources, conv);
  showNoneOrList();
  chatUnread();
}

void VLChatController::clickBell() {
  if (!system) {
    vl_showText(*view(), "No Notifications");
    return;
  }
  bell_butn->badge(0);
  system->unreadMessageCount = 0;
  VLChat::client().clearMessagesUnreadStatus(kSystem, system->targetId);
  chatUnread();
  auto list = std::make_shared<VLPushController>();
  list->targetId = system->targetId;
  weak_push = list;
  if (auto nav = navigationController()) nav->pushViewController(list, true);
}

void VLChatController::gotoViewVC() {
  if (auto nav = navigationController()) nav->pushViewController(std::make_shared<VLViewMeController>(), true);
}

void VLChatController::gotoFavourVC() {
  if (auto nav = navigationController()) nav->pushViewController(std::make_shared<VLFavourController>(), true);
}

void VLChatController::gotoWinkVC() {
  if (auto nav = navigationController()) nav->pushViewController(std::make_shared<VLWinksController>(), true);
}

void VLChatController::gotoGiftVC() {
  if (auto nav = navigationController()) nav->pushViewController(std::make_shared<VLGiftListController>(), true);
}

void VLChatController::showNoneOrList() {
  if (table) suc(*table, kNoneType, nullptr);
}

int64_t VLChatController::numberOfRows(ui::TableView&, int64_t) {
  return data_sources ? static_cast<int64_t>(data_sources->size()) : 0;
}

std::shared_ptr<ui::TableViewCell> VLChatController::cellForRow(ui::TableView& t,
                                                                const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLChatCell>(t.dequeueReusableCell("chat"));
  cell->weak_delegate = std::dynamic_pointer_cast<VLChatCellProtocol>(self());
  cell->setConv(data_sources->at(static_cast<size_t>(path.row)));
  return cell;
}

std::optional<double> VLChatController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return S(kRowHeight);
}

bool VLChatController::canEditRow(ui::TableView&, const ui::IndexPath&) { return true; }

ui::CellEditingStyle VLChatController::editingStyleForRow(ui::TableView&, const ui::IndexPath&) {
  return ui::CellEditingStyle::Delete;
}

void VLChatController::commitEditingStyle(ui::TableView& t, ui::CellEditingStyle,
                                          const ui::IndexPath& path) {
  if (!data_sources || static_cast<size_t>(path.row) >= data_sources->size()) return;
  auto c = (*data_sources)[static_cast<size_t>(path.row)];
  VLChat::client().removeConversation(kPrivate, c->targetId);
  setVl_message(*c, nullptr);
  data_sources->erase(data_sources->begin() + path.row);
  t.deleteRows({path}, ui::RowAnimation::Automatic);
  if (data_sources->empty()) vl_showNone(t, kNoneType, nullptr);
  // The deleted row's unread messages leave the badges at once.
  chatUnread();
}

void VLChatController::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  if (!data_sources || static_cast<size_t>(path.row) >= data_sources->size()) return;
  auto c = (*data_sources)[static_cast<size_t>(path.row)];
  if (c->targetId.empty()) return;
  if (VLVipModel::ID_vips().count(c->targetId) || c->targetId.rfind(VLChatCell::kSupportPrefix, 0) == 0) {
    gotoModel(c);
    return;
  }
  vl_showRequestView(*view());
  std::weak_ptr<ui::ViewController> weak = self();
  auto opened = std::make_shared<bool>(false);
  VLVipModel::pullVip(c->targetId, [weak, c, opened](const std::optional<base::Error>& error,
                                                     std::shared_ptr<VLVipModel> summary) {
    auto screen = std::static_pointer_cast<VLChatController>(weak.lock());
    // The summary may answer twice (memory, then server): the chat opens once.
    if (!screen || *opened) return;
    vl_removeRequestView(*screen->view());
    if (error || !summary) return;
    *opened = true;
    screen->gotoModel(c);
  });
}
