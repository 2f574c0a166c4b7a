/*
 * Plays the engine for client tests with a call log, queues of scripted answers and an in-memory
 * store, which share one mutex. An asynchronous entry logs itself, checks its arguments, takes its
 * scripted answer and hands a closure to the serial processing queue, where the listener is
 * called; store reads answer directly on the caller's thread. The mutex is not recursive, so
 * helpers that lock must be called with it free, and listeners are called after it is released so
 * that they can call back in.
 */
#include "testkit/fake_engine/fake_engine.h"

#include <algorithm>
#include <future>

#include "messaging/engine/transport/engine_codes.h"

namespace testkit {

using KeshCloud::CMessageInfo;
using KeshCloud::kCodeClientUninitialized;
using KeshCloud::kCodeInvalidArgument;

namespace {

// The limit counts bytes, not characters, so 64 passes and 65 fails; a non-ASCII id in UTF-8
// reaches it with fewer characters.
bool ValidId(const std::string& id) { return !id.empty() && id.size() <= 64; }

}  // namespace

FakeEngine::FakeEngine() = default;

// Drains the queue while the members its tasks use are still alive. Answers still held back were
// never queued, so they are dropped without reaching their listeners.
FakeEngine::~FakeEngine() { waitIdle(); }

// Takes the mutex itself, so an entry must call it before locking. Entries that log do so ahead of
// their checks, which means a refused call is counted too.
void FakeEngine::record(std::string name, std::vector<std::string> args) {
  std::lock_guard<std::mutex> hold(mu_);
  calls_.push_back({std::move(name), std::move(args)});
}

// Returns a copy, so a test can walk the log while the processing thread or the client goes on
// adding to it.
std::vector<FakeEngine::Call> FakeEngine::calls() const {
  std::lock_guard<std::mutex> hold(mu_);
  return calls_;
}

std::vector<std::string> FakeEngine::callNames() const {
  std::lock_guard<std::mutex> hold(mu_);
  std::vector<std::string> names;
  for (const Call& call : calls_) names.push_back(call.name);
  return names;
}

size_t FakeEngine::count(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mu_);
  return std::count_if(calls_.begin(), calls_.end(),
                       [&](const Call& call) { return call.name == name; });
}

std::vector<std::pair<std::string, int32_t>> FakeEngine::registeredTypes() const {
  std::lock_guard<std::mutex> hold(mu_);
  return types_;
}
std::vector<std::string> FakeEngine::signalNames() const {
  std::lock_guard<std::mutex> hold(mu_);
  return signals_;
}
std::vector<std::string> FakeEngine::mergeNames() const {
  std::lock_guard<std::mutex> hold(mu_);
  return merges_;
}
bool FakeEngine::started() const {
  std::lock_guard<std::mutex> hold(mu_);
  return started_;
}
std::string FakeEngine::deviceId() const {
  std::lock_guard<std::mutex> hold(mu_);
  return device_id_;
}

// Answers queue up per entry and are used first in, first out. Scripting codes 5 and then 6 for
// "get_status" gives 5 to the first accepted call, 6 to the second and success to the third.
void FakeEngine::script(const std::string& entry, Answer answer) {
  std::lock_guard<std::mutex> hold(mu_);
  scripts_[entry].push_back(std::move(answer));
}

// Callers take the answer when the call is made, not when it is delivered, so scripts match call
// order even while answers are held. A call refused by its checks returns before this and leaves
// the script for the next one.
FakeEngine::Answer FakeEngine::takeAnswer(const std::string& entry) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = scripts_.find(entry);
  if (it == scripts_.end() || it->second.empty()) return Answer{};
  Answer answer = it->second.front();
  it->second.pop_front();
  return answer;
}

// Passing false lets later answers through but does not deliver those already held; release() does
// that.
void FakeEngine::holdAnswers(bool hold) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = hold;
}

void FakeEngine::release() {
  std::vector<std::function<void()>> held;
  {
    // Emptying the list and clearing the flag under one lock means a concurrent answer() either
    // gets into the list before the swap or sees the flag cleared and posts directly. With two
    // separate locks, an answer could be added after the swap and stay behind.
    std::lock_guard<std::mutex> lock(mu_);
    held.swap(held_);
    hold_ = false;
  }
  for (auto& task : held) processing_.post(std::move(task));
}

// The held list is the one detour on the way to the queue. Injected events and
// onProcessingThread() post directly, so they still run while server answers are held.
void FakeEngine::answer(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (hold_) {
      held_.push_back(std::move(task));
      return;
    }
  }
  processing_.post(std::move(task));
}

void FakeEngine::setDeltaTime(int64_t ms) {
  std::lock_guard<std::mutex> hold(mu_);
  delta_time_ = ms;
}

void FakeEngine::onProcessingThread(std::function<void()> task) {
  processing_.post(std::move(task));
}

void FakeEngine::waitIdle() {
  // An empty task run synchronously on the serial queue finishes after what was queued before it.
  // Held answers are not in the queue, so a test has to call release() first if it wants to wait
  // for them.
  processing_.sync([] {});
}

void FakeEngine::injectMessage(const CMessageInfo& record, int left, bool offline) {
  // The record is captured by value, so the caller's copy may go away before the task runs. The
  // listener is looked up inside the task, so one installed or removed after the injection but
  // before delivery still counts.
  processing_.post([this, record, left, offline] {
    KeshCloud::MessageListener* listener;
    {
      std::lock_guard<std::mutex> hold(mu_);
      listener = message_listener_;
    }
    // Called with the mutex free, since a listener that reads the store or makes another engine
    // call would otherwise deadlock on it.
    if (listener != nullptr) listener->OnReceived(record, left, offline, 0, 0);
  });
}

void FakeEngine::injectException(int32_t code, int32_t detail) {
  processing_.post([this, code, detail] {
    KeshCloud::ExceptionListener* listener;
    {
      std::lock_guard<std::mutex> hold(mu_);
      listener = exception_listener_;
    }
    if (listener != nullptr) listener->OnException(code, detail, "");
  });
}

void FakeEngine::injectChatroomNotice(const std::string& room_id) {
  processing_.post([this, room_id] {
    KeshCloud::StatusNotificationListener* listener;
    {
      std::lock_guard<std::mutex> hold(mu_);
      listener = status_listener_;
    }
    if (listener != nullptr) listener->OnNotify(room_id);
  });
}

// --- Store. ---

int64_t FakeEngine::storeMessage(CMessageInfo record) {
  std::lock_guard<std::mutex> hold(mu_);
  // Any id the caller set is overwritten. Ids only grow and the map is ordered by id, so walking
  // the map follows storing order, whatever the sent times are.
  record.message_id = next_id_++;
  messages_[record.message_id] = record;
  return record.message_id;
}

void FakeEngine::storeConversation(KeshCloud::CConversationInfo info) {
  std::lock_guard<std::mutex> hold(mu_);
  conversations_.push_back(std::move(info));
}

void FakeEngine::clearStore() {
  std::lock_guard<std::mutex> hold(mu_);
  // The id counter is left alone, so an id kept from before the clear can never match a message
  // stored later.
  messages_.clear();
  conversations_.clear();
}

void FakeEngine::setStoreOpen(bool open) {
  std::lock_guard<std::mutex> hold(mu_);
  store_open_ = open;
}

// An empty optional removes the setting, so a later read fails; an empty string is a value and
// reads back successfully.
void FakeEngine::setPushSettingLocal(int key, std::optional<std::string> value) {
  std::lock_guard<std::mutex> hold(mu_);
  if (value) {
    push_settings_[key] = *value;
  } else {
    push_settings_.erase(key);
  }
}

void FakeEngine::setOfflineDuration(std::optional<std::string> value) {
  std::lock_guard<std::mutex> hold(mu_);
  offline_duration_ = std::move(value);
}

// Pages by row id. With rows 1 to 5 in one conversation and a count of 2, base 4 gives 3, 2 when
// older and base 2 gives 3, 4 when newer. A base of -1 starts from the newest row when older, and
// from the oldest when newer because ids are above it. The store-open flag is not consulted here,
// so a test can inspect a closed store.
std::vector<CMessageInfo> FakeEngine::history(const std::string& target_id, int32_t category,
                                              int64_t base_id, int count, bool older) const {
  std::lock_guard<std::mutex> hold(mu_);
  std::vector<CMessageInfo> out;
  if (count <= 0) return out;
  const auto same = [&](const CMessageInfo& m) {
    return m.target_id == target_id && m.category == category;
  };
  if (older) {
    for (auto it = messages_.rbegin(); it != messages_.rend() && out.size() < size_t(count); ++it) {
      if (same(it->second) && (base_id < 0 || it->first < base_id)) out.push_back(it->second);
    }
  } else {
    for (auto it = messages_.begin(); it != messages_.end() && out.size() < size_t(count); ++it) {
      if (same(it->second) && it->first > base_id) out.push_back(it->second);
    }
  }
  return out;
}

std::vector<KeshCloud::CConversationInfo> FakeEngine::conversations(
    const std::vector<int32_t>& categories) const {
  std::lock_guard<std::mutex> hold(mu_);
  std::vector<KeshCloud::CConversationInfo> out;
  for (const auto& info : conversations_) {
    if (categories.empty() ||
        std::find(categories.begin(), categories.end(), info.category) != categories.end()) {
      out.push_back(info);
    }
  }
  // Activity: the later of the draft time (last time) and the latest message's sent time.
  const auto activity = [](const KeshCloud::CConversationInfo& c) {
    // A latest message counts only when it has a row id. With a last time of 500 and a stored
    // message sent at 300 the activity is 500; without a stored message it is the last time, or 0
    // if that is negative.
    return std::max(c.last_time, c.latest.message_id > 0 ? c.latest.sent_time : 0);
  };
  // The stable sort keeps conversations with equal rank and equal activity in the order they were
  // stored, so test results are repeatable.
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    if ((a.top != 0) != (b.top != 0)) return a.top != 0;
    return activity(a) > activity(b);
  });
  // Changes the returned copies, not the stored conversations: the caller sees the activity time
  // as the latest message's sent time, even where a draft is newer.
  for (auto& info : out) info.latest.sent_time = activity(info);
  return out;
}

// --- KSEngine. ---

bool FakeEngine::init(const std::string& app_key, const std::string& app_name,
                      const std::string& device_id, const std::string& storage_root) {
  record("init", {app_key, app_name, device_id, storage_root});
  // A refused init leaves the started flag and device id as they were, so entries that need a
  // started engine go on answering as before.
  if (app_key.empty() || storage_root.empty()) return false;
  std::lock_guard<std::mutex> hold(mu_);
  started_ = true;
  device_id_ = device_id;
  return true;
}

void FakeEngine::app_terminate(int reason) {
  record("app_terminate", {std::to_string(reason)});
  // Comes before the lock because queued tasks may need the mutex, and before the flag is cleared
  // so that answers already queued are delivered while the engine still counts as started.
  waitIdle();
  std::lock_guard<std::mutex> hold(mu_);
  started_ = false;
}

void FakeEngine::set_deviceid(const std::string& device_id) {
  record("set_deviceid", {device_id});
  std::lock_guard<std::mutex> hold(mu_);
  device_id_ = device_id;
}

void FakeEngine::env_notify(int code) { record("env_notify", {std::to_string(code)}); }

int64_t FakeEngine::deltatime() {
  record("deltatime", {});
  std::lock_guard<std::mutex> hold(mu_);
  // A delta set by a test stays hidden until init succeeds and is hidden again after
  // app_terminate.
  return started_ ? delta_time_ : 0;
}

void FakeEngine::connect(const std::string& token,
                         const std::vector<KeshCloud::collectionEntry>& servers,
                         const std::string& user_id, KeshCloud::ConnectAckListener* listener,
                         const std::string& version, const KeshCloud::CConnectOptions&) {
  std::string hosts;
  // Joins the servers into one log argument: hosts a and b on ports 80 and 81 become "a:80,b:81".
  for (const auto& s : servers)
    hosts += (hosts.empty() ? "" : ",") + s.host + ":" + std::to_string(s.port);
  record("connect", {token, hosts, user_id, version});
  if (listener == nullptr) return;
  // An empty user id is accepted here, unlike in get_status. The argument check comes before the
  // started check, so a bad call before init reports the invalid argument.
  if (token.empty() || user_id.size() > 64 || version.empty() || servers.empty()) {
    listener->OnConnectAck(kCodeInvalidArgument, "", 0, 0, "parameter invalid");
    return;
  }
  if (!started()) {
    listener->OnConnectAck(kCodeClientUninitialized, "", 0, 0, "client uninitialized");
    return;
  }
  Answer scripted = takeAnswer("connect");
  answer([this, listener, scripted, user_id] {
    // A scripted text stands in for the user id the server confirms; without one, the id the
    // caller passed is confirmed.
    const std::string user = scripted.text.empty() ? user_id : scripted.text;
    if (scripted.code == 0) {
      std::lock_guard<std::mutex> hold(mu_);
      user_id_ = user;
    }
    // The database notice comes before the acknowledgement whatever the scripted code is; a
    // non-zero code changes the acknowledgement and leaves the user id empty in it.
    listener->OnDatabaseOpened(0);
    listener->OnConnectAck(scripted.code, scripted.code == 0 ? user : "", 0, 12, "");
  });
}

void FakeEngine::disconnect(int reason) { record("disconnect", {std::to_string(reason)}); }

void FakeEngine::set_msg_listener(KeshCloud::MessageListener* listener) {
  record("set_msg_listener", {});
  std::lock_guard<std::mutex> hold(mu_);
  message_listener_ = listener;
}
void FakeEngine::set_filter_listener(KeshCloud::FilterListener* listener) {
  record("set_filter_listener", {});
  std::lock_guard<std::mutex> hold(mu_);
  filter_listener_ = listener;
}
void FakeEngine::set_exception_listener(KeshCloud::ExceptionListener* listener) {
  record("set_exception_listener", {});
  std::lock_guard<std::mutex> hold(mu_);
  exception_listener_ = listener;
}
void FakeEngine::set_collection_listener(KeshCloud::ConnectionCollectionListener* listener) {
  record("set_collection_listener", {});
  std::lock_guard<std::mutex> hold(mu_);
  collection_listener_ = listener;
}
void FakeEngine::set_chatroom_staus_listener(KeshCloud::StatusNotificationListener* listener) {
  record("set_chatroom_staus_listener", {});
  std::lock_guard<std::mutex> hold(mu_);
  status_listener_ = listener;
}

void FakeEngine::set_rtlog_listener(KeshCloud::RealTimeLogListener*) {
  record("set_rtlog_listener", {});
}

int FakeEngine::reg_msg(const std::string& object_name, int32_t flags) {
  record("reg_msg", {object_name, std::to_string(flags)});
  // Names of 1 to 256 bytes are accepted. Registering a name twice keeps both entries, so a test
  // can see the repetition.
  if (object_name.empty() || object_name.size() > 256) return 0;
  std::lock_guard<std::mutex> hold(mu_);
  types_.emplace_back(object_name, flags);
  return 1;
}

void FakeEngine::reg_cmd(const KeshCloud::CIdNameEntry* entries, int count) {
  record("reg_cmd", {std::to_string(count)});
  std::lock_guard<std::mutex> hold(mu_);
  // The null test sits in the loop condition, so a null array adds no names whatever the count
  // says.
  for (int i = 0; entries != nullptr && i < count; ++i) signals_.emplace_back(entries[i].id);
}

void FakeEngine::reg_del(const KeshCloud::CIdNameEntry* entries, int count) {
  record("reg_del", {std::to_string(count)});
  std::lock_guard<std::mutex> hold(mu_);
  for (int i = 0; entries != nullptr && i < count; ++i) merges_.emplace_back(entries[i].id);
}

bool FakeEngine::msg_id(int64_t id, CMessageInfo* out) {
  record("msg_id", {std::to_string(id)});
  std::lock_guard<std::mutex> hold(mu_);
  if (!store_open_ || out == nullptr) return false;
  auto it = messages_.find(id);
  if (it == messages_.end()) return false;
  *out = it->second;
  return true;
}

bool FakeEngine::his_msg(const std::string& target_id, int32_t category,
                         const std::string& object_name, int64_t base_id, int count,
                         std::vector<CMessageInfo>* out, bool older) {
  if (out == nullptr) return false;
  // Cleared before the store check, so a closed store returns false with an empty list and not the
  // caller's old contents.
  out->clear();
  {
    // The lock covers just the flag and ends with this block, because history() takes the same
    // mutex.
    std::lock_guard<std::mutex> hold(mu_);
    if (!store_open_) return false;
  }
  for (CMessageInfo& m : history(target_id, category, base_id, count, older)) {
    if (object_name.empty() || m.object_name == object_name) out->push_back(std::move(m));
  }
  return true;
}

bool FakeEngine::conv_list(const CConversationEntry* types, int count,
                           std::vector<KeshCloud::CConversationInfo>* out) {
  if (out == nullptr) return false;
  out->clear();
  std::vector<int32_t> categories;
  // A null array or a count of zero leaves the category list empty, which conversations() treats
  // as no filter.
  for (int i = 0; types != nullptr && i < count; ++i) categories.push_back(types[i].category);
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (!store_open_) return false;
  }
  *out = conversations(categories);
  return true;
}

bool FakeEngine::conv(const std::string& target_id, int32_t category,
                      KeshCloud::CConversationInfo* out) {
  std::lock_guard<std::mutex> hold(mu_);
  if (!store_open_ || out == nullptr) return false;
  for (const auto& info : conversations_) {
    if (info.target_id == target_id && info.category == category) {
      *out = info;
      return true;
    }
  }
  return false;
}

bool FakeEngine::msg_uid(const std::string& uid, CMessageInfo* out) {
  record("msg_uid", {uid});
  std::lock_guard<std::mutex> hold(mu_);
  // An empty uid is refused because it would otherwise match the first stored message that has no
  // uid. If several rows share a uid, the one with the lowest id is returned.
  if (!store_open_ || out == nullptr || uid.empty()) return false;
  for (const auto& [id, message] : messages_) {
    if (message.message_uid == uid) {
      *out = message;
      return true;
    }
  }
  return false;
}

int64_t FakeEngine::sendtime_id(int64_t id) {
  record("sendtime_id", {std::to_string(id)});
  std::lock_guard<std::mutex> hold(mu_);
  // Zero stands for a closed store as well as an unknown id, so the result alone does not tell
  // them apart.
  if (!store_open_) return 0;
  auto it = messages_.find(id);
  return it == messages_.end() ? 0 : it->second.sent_time;
}

bool FakeEngine::push_setting_local(int key, std::string* out) {
  record("push_setting_local", {std::to_string(key)});
  std::lock_guard<std::mutex> hold(mu_);
  // Keys run from 1 to 3, the same range set_push_setting accepts. On failure the output string is
  // left unchanged.
  if (key < 1 || key > 3 || !store_open_ || out == nullptr) return false;
  auto it = push_settings_.find(key);
  if (it == push_settings_.end()) return false;
  *out = it->second;
  return true;
}

bool FakeEngine::offline_message_duration(std::string* out) {
  record("offline_message_duration", {});
  std::lock_guard<std::mutex> hold(mu_);
  if (!store_open_ || !offline_duration_ || out == nullptr) return false;
  *out = *offline_duration_;
  return true;
}

void FakeEngine::get_status(const std::string& user_id, KeshCloud::TokenListener* listener) {
  record("get_status", {user_id});
  if (!ValidId(user_id)) return listener->OnComplete(kCodeInvalidArgument, "");
  if (!started()) return listener->OnComplete(kCodeClientUninitialized, "");
  Answer a = takeAnswer("get_status");
  answer([listener, a] { listener->OnComplete(a.code, a.text); });
}

void FakeEngine::set_status(int status, KeshCloud::BizAckListener* listener) {
  record("set_status", {std::to_string(status)});
  if (!started()) return listener->OnComplete(kCodeClientUninitialized, 0);
  Answer a = takeAnswer("set_status");
  answer([listener, a] { listener->OnComplete(a.code, a.number); });
}

void FakeEngine::get_authtoken(const std::string& request, KeshCloud::TokenListener* listener) {
  record("get_authtoken", {request});
  if (!started()) return listener->OnComplete(kCodeClientUninitialized, "client uninitialized");
  Answer a = takeAnswer("get_authtoken");
  answer([listener, a] { listener->OnComplete(a.code, a.text); });
}

void FakeEngine::set_push_setting(int key, const std::string& value,
                                  KeshCloud::PushSettingListener* listener) {
  record("set_push_setting", {std::to_string(key), value});
  if (key < 1 || key > 3) return listener->OnError(kCodeInvalidArgument);
  if (!started()) return listener->OnError(kCodeClientUninitialized);
  Answer a = takeAnswer("set_push_setting");
  answer([this, listener, a, key, value] {
    if (a.code != 0) return listener->OnError(a.code);
    // Stored before the listener hears of success, so a listener that reads the setting back at
    // once gets the new value. A scripted failure returns earlier and keeps the old one.
    setPushSettingLocal(key, value);  // the engine stores what the server accepted
    listener->OnSuccess(value, a.number);
  });
}

void FakeEngine::set_offline_msg_setting(const std::string& value,
                                         KeshCloud::UserSettingListener* listener) {
  record("set_offline_msg_setting", {value});
  if (!started()) return listener->OnError(kCodeClientUninitialized);
  Answer a = takeAnswer("set_offline_msg_setting");
  answer([this, listener, a, value] {
    if (a.code != 0) return listener->OnError(a.code);
    // This setter locks for itself, so the task must not hold the mutex here; the lock is free
    // again when the listener runs.
    setOfflineDuration(value);
    listener->OnSuccess(a.number);
  });
}

}  // namespace testkit
