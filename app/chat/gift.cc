/*
 * Provides the gift catalogue, the coin balance and the gift sheet shown over a screen. Sheet
 * state sits in a table keyed by screen; button and tap handlers hold a weak pointer to the screen
 * and look the state up again on each event. Send takes the selected catalogue index and the
 * quantity from the sheet and posts them, and a success makes the shared coin model read the
 * balance again and calls the opener's callback. Neither the table nor the coin model is locked,
 * so both must be used from one thread.
 */
#include "app/chat/gift.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "app/chat/gift_sheet.h"
#include "app/discovery/interest_controller.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/profiles/other/other_controller.h"
#include "app/ui/alert.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/property_list.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

// ---- catalogue ----

void VLGiftModel::setName(const std::string& key) {
  name = key.empty() ? std::string() : base::Bundle::main().localized(key);
}

// The default is built on first use and then kept, so ID has to be set before the first call. An
// ID of "7" without an icon of its own gives "gift7".
const std::string& VLGiftModel::vl_icon() {
  if (icon_.empty()) icon_ = "gift" + ID;
  return icon_;
}

namespace {

// A text field of a catalogue entry; a number is kept as its decimal text.
std::string entryText(const base::Json& entry, const char* key) {
  // A missing key, a fraction, a boolean or null reads as an empty text.
  if (!entry.contains(key)) return "";
  const base::Json& v = entry[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return "";
}

}  // namespace

std::vector<std::shared_ptr<VLGiftModel>> VLGiftModel::parse(const base::Json& list) {
  std::vector<std::shared_ptr<VLGiftModel>> out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) {
    // Skipped entries leave no gap: in a list of object, number, object, the second object gets
    // index 1.
    if (!entry.is_object()) continue;
    auto m = std::make_shared<VLGiftModel>();
    m->ID = entryText(entry, "ID");
    m->setName(entryText(entry, "name"));
    m->coin = entryText(entry, "coin");
    // An empty icon is not stored, so vl_icon() can still fall back to the name made from ID.
    if (const std::string icon = entryText(entry, "vl_icon"); !icon.empty()) m->setVl_icon(icon);
    out.push_back(std::move(m));
  }
  return out;
}

// Read on the first call and kept for the life of the process. A missing or unreadable list is
// logged and gives an empty catalogue, with which clickSend can find no gift to send.
const std::vector<std::shared_ptr<VLGiftModel>>& VLGiftModel::models() {
  static const std::vector<std::shared_ptr<VLGiftModel>> catalogue = [] {
    const auto path = base::Bundle::main().path("gift", "plist");
    if (!path) {
      base::log_error("gift", "no gift list among the resources");
      return std::vector<std::shared_ptr<VLGiftModel>>{};
    }
    auto list = base::PropertyList::read_file(*path);
    if (!list.ok()) {
      base::log_error("gift", "gift list unreadable: " + list.error().message);
      return std::vector<std::shared_ptr<VLGiftModel>>{};
    }
    return parse(*list);
  }();
  return catalogue;
}

// ---- coins ----

namespace {

std::shared_ptr<VLCoinModel>& coinSlot() {
  static std::shared_ptr<VLCoinModel> slot;
  return slot;
}

}  // namespace

// Creates the model on demand, so the first call after clear() starts with a new one that has
// loaded nothing.
std::shared_ptr<VLCoinModel> VLCoinModel::shared() {
  if (!coinSlot()) coinSlot() = std::make_shared<VLCoinModel>();
  return coinSlot();
}

void VLCoinModel::clear() { coinSlot().reset(); }

void VLCoinModel::installSessionHooks() {
  VLUserModel::setHook(VLSessionHook::kClearCoins, [] { VLCoinModel::clear(); });
}

// One request runs at a time. Calls made meanwhile only set read_again_, and the last step then
// starts one more request, so three calls during a request cause one further read, not three. That
// read starts after those calls and so can see a change they were made for.
void VLCoinModel::getCoins() {
  if (vl_isRequest) {
    read_again_ = true;
    return;
  }
  vl_isRequest = true;
  read_again_ = false;
  // clear() may drop the model while the request runs; the weak pointer lets a late answer be
  // ignored instead of keeping the old model alive.
  std::weak_ptr<VLCoinModel> weak = shared_from_this();
  VLRequest::shared().get(
      VLURL::getCoins(), std::nullopt, false,
      [weak](const base::Json& result) {
        auto me = weak.lock();
        if (!me) return;
        // An integer is taken as it is and null counts as a loaded balance of 0. Anything else
        // leaves coin and loaded as they were, though the notification is still posted.
        if (result.is_object() && result.contains("coin") && result["coin"].is_number_integer()) {
          me->coin = result["coin"].get<int64_t>();
          me->loaded = true;
        } else if (result.is_object() && result.contains("coin") && result["coin"].is_null()) {
          me->coin = 0;
          me->loaded = true;
        }
        base::NotificationCenter::shared().post(kVLGetCoins);
      },
      nullptr,
      [weak] {
        auto me = weak.lock();
        if (!me) return;
        // Must be lowered before the repeat, or getCoins() would only set read_again_ and return.
        me->vl_isRequest = false;
        if (me->read_again_) me->getCoins();
      });
}

// ---- the sheet over a screen ----

namespace {

// The entry outlives its sheet: closing resets gift_view alone, and the other fields stay until
// the next sheet or the end of the screen.
struct GiftState {
  std::weak_ptr<ui::ViewController> screen;
  std::string gift_userID;
  std::shared_ptr<VLSelectGiftView> gift_view;
  std::shared_ptr<ui::TapGestureRecognizer> tap;
  // A send is on its way: Send taps are ignored until it answers (one charge per tap).
  bool sending = false;
  // When the last Send tap of a sequence that sent came (monotonic ms): taps that follow it
  // closely belong to the same sequence and send nothing, even once its answer is in.
  std::optional<int64_t> sequence_tap;
  VLGiftSent sent;
};

// Per screen, as long as the screen lives (entries of screens gone are dropped on the next use).
std::map<const ui::ViewController*, GiftState>& states() {
  static std::map<const ui::ViewController*, GiftState> table;
  return table;
}

// Entries of dead screens are erased before the search because the key is a bare address: a new
// screen at a reused address would otherwise find the old one's state. The returned pointer stays
// valid while other entries come and go, as std::map does not move its elements.
GiftState* stateOf(const ui::ViewController& screen) {
  auto& table = states();
  for (auto it = table.begin(); it != table.end();) {
    it = it->second.screen.expired() ? table.erase(it) : std::next(it);
  }
  auto it = table.find(&screen);
  return it == table.end() ? nullptr : &it->second;
}

void clickCancel(const std::weak_ptr<ui::ViewController>& weak) {
  auto screen = weak.lock();
  if (!screen) return;
  GiftState* state = stateOf(*screen);
  if (!state || !state->gift_view) return;
  auto sheet = state->gift_view;
  // gift_view stays set until the closing animation ends, so no second sheet opens over the one
  // going away. The comparison with sheet keeps a late completion from clearing a sheet opened
  // since.
  sheet->disappear([weak, sheet] {
    auto screen = weak.lock();
    if (!screen) return;
    sheet->removeFromSuperview();
    if (GiftState* s = stateOf(*screen); s && s->gift_view == sheet) s->gift_view.reset();
  });
}

// 1..5 from what was typed; no digits reads as 0 and so as 1.
int64_t quantityOf(const std::string& text) {
  // "3" gives 3, "12" gives 5, and "0" or an empty text gives 1.
  const long long n = std::atoll(text.c_str());
  return n < 1 ? 1 : n > 5 ? 5 : n;
}

void clickNum(const std::weak_ptr<ui::ViewController>& weak) {
  auto screen = weak.lock();
  if (!screen) return;
  // Shared by two callbacks: the one that configures the text field fills it, the OK action reads
  // it. The inner weak pointer does not keep the field alive.
  auto field = std::make_shared<std::weak_ptr<ui::TextField>>();
  vl_alert(*screen, "Quantity", std::nullopt, {"Cancel", "OK"},
           {nullptr,
            [weak, field](ui::AlertAction&) {
              auto screen = weak.lock();
              auto text = field->lock();
              if (!screen || !text) return;
              // The sheet may have closed while the alert was open, so the state is looked up
              // again.
              GiftState* state = stateOf(*screen);
              if (!state || !state->gift_view) return;
              const int64_t n = quantityOf(text->text());
              state->gift_view->num_btn->setTitle("Qty: " + std::to_string(n), ui::kStateNormal);
              // The tag is the quantity clickSend reads; the title only shows it.
              state->gift_view->num_btn->setTag(n);
            }},
           [field](ui::TextField& text, std::weak_ptr<ui::AlertController>) {
             text.setTextAlignment(ui::TextAlignment::Center);
             text.traits().keyboardType = ui::KeyboardType::NumberPad;
             text.setPlaceholder(base::localized("5 maximum"));
             *field = std::static_pointer_cast<ui::TextField>(text.self());
           });
}

void clickSend(const std::weak_ptr<ui::ViewController>& weak) {
  auto screen = weak.lock();
  if (!screen) return;
  GiftState* state = stateOf(*screen);
  if (!state || !state->gift_view) return;
  const int64_t now = base::clock().monotonic_ms();
  // An ignored tap moves the mark on, so the wait starts over. If the window were 500 ms, taps at
  // 0, 400 and 800 ms would send once, since the third is measured from the second.
  if (state->sequence_tap && now - *state->sequence_tap < kVLGiftTapSequenceMs) {
    state->sequence_tap = now;
    return;
  }
  // Catches a tap that comes after the window while the answer is still out.
  if (state->sending) return;
  if (!VLManager::shared().network()) {
    vl_showText(*screen, kVLNetworkUnavailable);
    return;
  }
  if (state->gift_userID.empty()) {
    vl_showText(*screen, "No one to send the gift to");
    return;
  }
  const auto& models = VLGiftModel::models();
  const int64_t select = state->gift_view->gift_view->select;
  // Covers both a negative selection and an index past the end, as with an empty catalogue.
  if (select < 0 || static_cast<size_t>(select) >= models.size()) {
    vl_showText(*screen, "Please choose a gift");
    return;
  }
  const VLGiftModel gift = *models[static_cast<size_t>(select)];
  const int64_t number = state->gift_view->num_btn->tag();
  base::ParamMap body;
  body.set("number", number);
  body.set("userId", state->gift_userID);
  body.set("giftIndex", models[static_cast<size_t>(select)]->ID);
  state->sending = true;
  // Set only once the checks have passed, so a tap refused for lack of network or of a chosen gift
  // can be repeated at once.
  state->sequence_tap = now;
  vl_showRequestView(*screen);
  VLRequest::shared().postB(
      VLURL::sendGift(), body,
      // The success step keeps the screen until it has run.
      [screen, gift, number](const base::Json&) {
        vl_showText(*screen, "Send successfully!");
        VLCoinModel::shared()->getCoins();
        // Looked up at the time of the answer, so the callback called is the one stored then; it
        // may be empty.
        if (GiftState* s = stateOf(*screen); s && s->sent) s->sent(gift, number);
      },
      [weak](const base::Error& error) {
        if (auto screen = weak.lock()) vl_showText(*screen, error.domain);
      },
      [weak] {
        // The waiting view and the sending flag are undone in this closing step, not in the
        // success and error steps.
        auto screen = weak.lock();
        if (!screen) return;
        vl_removeRequestView(*screen);
        if (GiftState* s = stateOf(*screen)) s->sending = false;
      });
}

}  // namespace

void VLShowGiftSheet(ui::ViewController& screen, const std::string& user_id,
                     const ui::Rect& frame) {
  VLShowGiftSheetThen(screen, user_id, frame, nullptr);
}

void VLShowGiftSheetThen(ui::ViewController& screen, const std::string& user_id,
                         const ui::Rect& frame, VLGiftSent sent) {
  GiftState* existing = stateOf(screen);
  // A sheet already open keeps its receiver and callback; the new ones are dropped.
  if (existing && existing->gift_view) return;
  if (user_id.empty()) {
    base::log_info("gift", "gift sheet without a receiver not shown");
    return;
  }
  // Creates the entry or reuses the screen's earlier one. sequence_tap is deliberately not among
  // the fields set here, so closing and reopening the sheet does not cut a tap sequence short.
  GiftState& state = states()[&screen];
  state.screen = screen.weakSelf();
  state.gift_userID = user_id;
  state.sending = false;
  state.sent = std::move(sent);
  auto sheet = ui::make<VLSelectGiftView>(frame);
  state.gift_view = sheet;
  screen.view()->addSubview(sheet);
  sheet->animation();
  std::weak_ptr<ui::ViewController> weak = screen.weakSelf();
  // The handlers live in the sheet, which the screen's view holds, so a strong pointer to the
  // screen would form a cycle and keep both alive.
  sheet->cancel_btn->addAction([weak](ui::Control&) { clickCancel(weak); }, ui::kTouchUpInside);
  sheet->num_btn->addAction([weak](ui::Control&) { clickNum(weak); }, ui::kTouchUpInside);
  sheet->send_btn->addAction([weak](ui::Control&) { clickSend(weak); }, ui::kTouchUpInside);
  state.tap = std::make_shared<ui::TapGestureRecognizer>(
      [weak](ui::GestureRecognizer&) { clickCancel(weak); });
  state.tap->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(sheet));
  sheet->addGestureRecognizer(state.tap);
}

// Null before the first sheet and after closing; during the closing animation it is still the old
// sheet.
std::shared_ptr<VLSelectGiftView> VLGiftSheetOf(const ui::ViewController& screen) {
  GiftState* state = stateOf(screen);
  return state ? state->gift_view : nullptr;
}

// The receiver stays readable after the sheet has closed, as long as the screen lives.
std::string VLGiftUserIdOf(const ui::ViewController& screen) {
  GiftState* state = stateOf(screen);
  return state ? state->gift_userID : std::string();
}

// Both setters get the variant without a callback, so a sheet opened through them does not report
// the sent gift to its opener.
void VLInstallGiftSheet() {
  VLSetGiftSheet(VLShowGiftSheet);
  VLSetMatchGiftSheet(VLShowGiftSheet);
}
