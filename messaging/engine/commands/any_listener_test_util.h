// One recorder for every listener kind of the engine, so that tables of calls to different
// commands or functions share one shape of result: the code, the text of the answer, its number
// and its records written as texts ("id:category:name", "id:key=value", "key=value").
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_listeners.h"

namespace KeshCloud {

// Equality takes in all four fields, so a row of expected results must also give the ones a
// callback leaves empty or zero. The order of `items` counts too.
struct AnyResult {
  int32_t code = -1;
  std::string text;
  int64_t number = 0;
  std::vector<std::string> items;
  bool operator==(const AnyResult&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnyResult; elsewhere a failed comparison would print raw bytes. A result prints like {0, "a", 2,
// [x;y;]}.
inline void PrintTo(const AnyResult& r, std::ostream* os) {
  *os << "{" << r.code << ", \"" << r.text << "\", " << r.number << ", [";
  for (const std::string& item : r.items) *os << item << ";";
  *os << "]}";
}

// `Notifier` records a change: Notify(change) runs it (under its lock, waking its waiters).
template <class Notifier>
class AnyListener : public PublishAckListener,
                    public TokenListener,
                    public BizAckListener,
                    public UserSettingListener,
                    public PushSettingListener,
                    public AccountListener,
                    public RTCDatasListener,
                    public RTCDataListListener,
                    public UserInfoListener,
                    public DiscussionInfoListener,
                    public CreateDiscussionListener,
                    public ChatroomInfoListener,
                    public BlacklistInfoListener,
                    public HistoryMessageListener,
                    public Notifier {
 public:
  void OnComplete(int32_t code, const std::string& text, int64_t number) override {
    Add({code, text, number, {}});
  }
  void OnComplete(int32_t code, const std::string& text) override { Add({code, text, 0, {}}); }
  void OnComplete(int32_t code, int64_t number) override { Add({code, "", number, {}}); }
  // The success callbacks carry no code, so kCodeOk is filled in here and a table can compare them
  // with the OnComplete ones.
  void OnSuccess(int64_t version) override { Add({kCodeOk, "", version, {}}); }
  void OnSuccess(const std::string& text, int64_t number) override {
    Add({kCodeOk, text, number, {}});
  }
  void OnSuccess(const std::string& text) override { Add({kCodeOk, text, 0, {}}); }
  // `number` holds the count and `items` one text per record: id "p1", category 2 and name "News"
  // give "p1:2:News".
  void OnSuccess(const CPublicServiceInfo* records, int count) override {
    AnyResult r{kCodeOk, "", count, {}};
    for (int i = 0; i < count; ++i) {
      r.items.push_back(records[i].id + ":" + std::to_string(records[i].category) + ":" +
                        records[i].name);
    }
    Add(std::move(r));
  }
  void OnSuccess(const CRTCUserData* records, int count, const std::string& text1,
                 const std::string& text2) override {
    // The bar is written even when both texts are empty, so that case is recorded as "|".
    AnyResult r{kCodeOk, text1 + "|" + text2, count, {}};
    for (int i = 0; i < count; ++i) {
      std::string item = records[i].user_id;
      // A user "u1" with a=1 and b=2 becomes "u1:a=1:b=2"; the pairs follow the iteration order of
      // `data`.
      for (const auto& [key, value] : records[i].data) item += ":" + key + "=" + value;
      r.items.push_back(item);
    }
    Add(std::move(r));
  }
  void OnSuccess(const std::pair<std::string, std::string>* pairs, int count) override {
    AnyResult r{kCodeOk, "", count, {}};
    for (int i = 0; i < count; ++i) r.items.push_back(pairs[i].first + "=" + pairs[i].second);
    Add(std::move(r));
  }
  // The third text is dropped, so a test cannot check it through this recorder.
  void OnSuccess(const std::string& user_id, const std::string& name,
                 const std::string&) override {
    Add({kCodeOk, user_id + ":" + name, 0, {}});
  }
  void OnSuccess(const CDiscussionRecord*, int count) override { Add({kCodeOk, "", count, {}}); }
  // `number` is the total here, not the count of records passed. That count shows as the size of
  // `items`, which are empty texts: total 50 with 2 records gives 50 and two empty items.
  void OnSuccess(int32_t total, const CChatroomMemberRecord*, int count) override {
    Add({kCodeOk, "", total, std::vector<std::string>(static_cast<size_t>(count))});
  }
  void OnSuccess(const CMessageInfo*, int count, int64_t, bool) override {
    Add({kCodeOk, "", count, {}});
  }
  void OnError(int32_t code) override { Add({code, "", 0, {}}); }

  // One entry per callback in order of arrival, so a command that reports twice shows up as two
  // entries.
  std::vector<AnyResult> results;

 private:
  // `this->` is needed because Notify comes from a base that depends on the template parameter.
  // The lambda refers to the local `r`, so a Notifier must run the change before Notify returns,
  // and only once because it moves `r` away.
  void Add(AnyResult r) {
    this->Notify([&] { results.push_back(std::move(r)); });
  }
};

// Records on the calling thread, for commands answered synchronously.
struct InlineNotifier {
  void Notify(const std::function<void()>& change) { change(); }
};
using InlineRecorder = AnyListener<InlineNotifier>;

}  // namespace KeshCloud
