// A messaging server on 127.0.0.1 port 0 that routes between members: it checks the token of
// every CONNECT against its accounts, gives each PUBLISH a uid and server time, pushes it to the
// recipient's live connection and keeps it in the recipient's message list, which "pullMsg"
// syncs answer in batches; it also hands out storage tokens, download addresses and member
// profiles, and keeps chat rooms (messages for "chrmPull", key/value entries for "pullKV") whose
// changes it announces to the members. Fault switches per member refuse or hold back the
// CONNACK and withhold or refuse answers. Runs its own thread; for tests with a real engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "testkit/messaging/server_codec.h"

class HistoryMessagesO;
class UpStreamMessage;
struct sqlite3;
struct sqlite3_stmt;

namespace testkit {

class RoutingServer {
 public:
  // The member a CONNECT token signs in, or nothing to refuse it. Called on the server's thread.
  using TokenCheck = std::function<std::optional<std::string>(const std::string& token)>;

  // `accounts` maps tokens to user ids; a sync answer carries at most `batch_size` messages.
  RoutingServer(kmtp::Key key, std::map<std::string, std::string> accounts, size_t batch_size);
  // Tokens go to `check`; `port` 0 takes any free port, else that one (port() is 0 when it is
  // taken).
  RoutingServer(kmtp::Key key, TokenCheck check, size_t batch_size, uint16_t port = 0);
  ~RoutingServer();
  RoutingServer(const RoutingServer&) = delete;
  RoutingServer& operator=(const RoutingServer&) = delete;

  uint16_t port() const { return port_; }
  // Messages kept for `user_id` (in arrival order) and pull answers sent so far.
  size_t StoredFor(const std::string& user_id);
  size_t SyncAnswers();
  // Closes the member's connection right after the `n`-th pull answer from now (0: never), as a
  // network loss in the middle of a sync would.
  void CloseAfterSyncAnswers(size_t n);
  // Waits up to `real_ms` of real time for `n` routed messages in all.
  bool WaitForRouted(size_t n, int real_ms = 30000);
  // Appends one message from `from` per content to `user_id`'s list, as if each had been routed
  // while the member was away, without a sending connection (large syncs for benchmarks). Each
  // gets a fresh server time and the uid "P-<position in the list>"; nothing is pushed and the
  // routed count stays as it is. False, keeping none of them, when the state cannot take them.
  bool Preload(const std::string& user_id, const std::string& from, const std::string& object_name,
               const std::vector<std::string>& contents);
  // The PUBACK (and QUERYACK) status of what the state could not keep (a full disk): nothing of
  // it was kept or delivered, so the sender may send it again.
  static constexpr uint16_t kNotKeptStatus = 500;
  // The PUBACK and QUERYACK status of a frame whose handling failed inside the server (a fault
  // of the server's, logged): the sender may send it again.
  static constexpr uint16_t kHandlerFailed = 500;

  // Keeps the members' message lists in the SQLite file at `path` (made when missing) and loads
  // what earlier runs left there, so that a restart loses nothing the server stored; uids then
  // carry the run's number ("R<run>-<n>") and never repeat one an earlier run gave. Call before
  // any traffic; false, changing nothing, when the file cannot be used.
  bool KeepMessagesIn(const std::string& path);
  // Syncs ("pullMsg") also answer the member's own sent messages newer than the sent-side time
  // asked from (flagged by "direction" and carrying the sender's client sequence), as a server
  // does for a member's devices, so that a client whose acknowledgement was lost finds them.
  void SyncOwnMessages(bool on);
  // While held, "pullMsg" queries wait; ReleaseSyncAnswers answers them as of then.
  void HoldSyncAnswers(bool hold);
  void ReleaseSyncAnswers();
  // "pullMsg" queries received so far, answered or held.
  size_t SyncQueries();

  // Cloud storage as "qnTkn" and "qnUrl" answer it: the upload token (valid for an hour) and the
  // address files are downloaded from ("<base>/<key>?name=<name>").
  void SetStorage(std::string upload_token, std::string download_base);
  // The same with each member's own upload token, made for the member who asks.
  void SetStorage(std::function<std::string(const std::string& user_id)> upload_token,
                  std::string download_base);
  // A member's profile as "userInf" answers it; unknown ids get status 1.
  void SetProfile(const std::string& user_id, std::string name, std::string portrait_url);
  // Per-member followed public services and settings, answered to "pullMp" and "pullUS"
  // (routing_pulls.cc).
  struct PublicService {
    std::string id;
    std::string name;
    std::string type;  // "mc" for category 7, anything else for 8
    int64_t time = 0;
    std::string portrait_url;
    std::string extra;
  };
  struct UserSetting {
    std::string target_id;
    int32_t category = 1;
    std::string key;
    std::string value;
    int64_t version = 0;
    int32_t status = 2;
  };
  // What a pull asked for: the settings version, or the service list's newest time and digest.
  struct PullRequest {
    int64_t version = 0;
    std::string token;
  };
  void SetPublicServices(const std::string& user_id, std::vector<PublicService> services);
  void AddUserSetting(const std::string& user_id, UserSetting setting);
  // Answers the following pulls of `topic` (also a history topic such as "qryPMsg") with
  // `status` (0: as usual) and, when `malformed`, with a body that does not read.
  void SetPullFailure(const std::string& topic, uint16_t status, bool malformed);
  std::vector<PullRequest> Pulls(const std::string& topic);
  // Pushes a settings notice ("s_us") or a message from `from` of `category` to the member's
  // live connection; false when the member has none.
  bool PushSettingsNotice(const std::string& user_id, int64_t sync_time);
  bool PushMessage(const std::string& user_id, const std::string& from, int32_t category,
                   const std::string& object_name, const std::string& content);
  // Keeps a message from `from` of `category` (6, the system conversation, for the service's
  // notices) in the member's list and history as if it had been routed, and pushes it to the
  // member's live connections: an online member gets it at once, an offline one at its next
  // sync, also after a restart (routing_posts.cc). Its uid, or "" when the store is full
  // (Limits::max_kept_total) or the state could not keep it (then nobody got it).
  std::string PostMessage(const std::string& user_id, const std::string& from, int32_t category,
                          const std::string& object_name, const std::string& content);
  // Keeps a private message from `from` to `to` as if it had been routed while both were away:
  // in `to`'s list, in both members' histories and, with SyncOwnMessages, among `from`'s own sent
  // messages, so that each side's sync finds it (a seeded conversation). Nothing is pushed. Its
  // uid, or empty when the state could not keep it (nothing of it is then kept).
  std::string SeedMessage(const std::string& from, const std::string& to,
                          const std::string& object_name, const std::string& content);

  // Groups (conversation type 3): a message to the group goes to every member but its sender,
  // or, when it names recipients (a directed message), only to those of them who are members;
  // one from outside the group reaches nobody.
  // A private message that names recipients reaches the target only when it is named.
  void SetGroup(const std::string& group_id, std::vector<std::string> members);
  // A group's members as "uGcmpr", "pGrps", "joinGrp" and "exitGrp" leave them
  // (routing_groups.cc): the digest check compares the MD5 of the member's sorted group ids,
  // the full list makes the member's groups exactly the listed ones. A member joins only a group
  // that has nobody in it yet (making it); others' groups are SetGroup's.
  std::vector<std::string> GroupMembers(const std::string& group_id);
  std::vector<std::string> GroupsOf(const std::string& user_id);

  // Discussions (conversation type 2), made by "crDiz" with their creator as admin and first
  // member and changed by their members' queries ("invtDiz", "quitDiz", "evctDiz", "rename",
  // "pdOpen"; evicting and opening are the admin's, inviting into a closed one too); "dizInf"
  // answers members only. A message to the discussion ("pdMsg") goes to its other members.
  struct Discussion {
    std::string name;
    std::string admin;
    std::vector<std::string> members;  // in joining order
    int32_t open_status = 0;           // 0 open to invitations, 1 closed
  };
  std::optional<Discussion> DiscussionOf(const std::string& discussion_id);

  // Recalls ("recallMsg", routing_recalls.cc) reach every member who got the recalled message,
  // and only from its sender (status 1 otherwise); "delMsg" deletes the asker's copies of the
  // listed uids, "delRelation" drops a conversation from the asker's list.
  bool Holds(const std::string& user_id, const std::string& uid);
  // The object names and contents kept for `user_id`, in arrival order.
  std::vector<std::pair<std::string, std::string>> StoredContentsFor(const std::string& user_id);
  std::vector<std::pair<std::string, int32_t>> RemovedConversations(const std::string& user_id);

  // Black lists, quiet hours and conversation push blocks per member (routing_blacklists.cc). A
  // private message to a member who listed its sender, or whom the refusal check says refuses
  // the sender, is refused (PUBACK kRefusedDelivery) and not routed; so is its recall.
  static constexpr uint16_t kRefusedDelivery = 405;
  std::vector<std::string> BlacklistOf(const std::string& user_id);
  // Whether `member` takes nothing from `sender` for reasons kept outside this server (blocks
  // made through the API), beside its own black list. Called on the server's thread with its
  // lock held, so it must not call back into the server.
  using RefusalCheck = std::function<bool(const std::string& member, const std::string& sender)>;
  void SetRefusalCheck(RefusalCheck check);
  struct QuietHours {
    std::string start_time;
    int32_t minutes = 0;
  };
  std::optional<QuietHours> QuietHoursOf(const std::string& user_id);
  bool PushBlocked(const std::string& user_id, const std::string& target_id, bool group_kind);
  // The black-list, quiet-hour and push-block queries the member has sent so far.
  size_t PushQueriesFrom(const std::string& user_id);
  // Waits up to `real_ms` of real time until the member has sent `n` of them in all.
  bool WaitForPushQueries(const std::string& user_id, size_t n, int real_ms = 30000);
  // While held, the answers to those queries wait; ReleasePushAnswers sends them in order.
  void HoldPushAnswers(bool hold);
  void ReleasePushAnswers();

  // Chat rooms. Membership is a test call; every live connection of a member gets the room's
  // notices. "chrmPull" answers the room's messages not older than its syncTime (the newest
  // `count`, or up to the batch size for count 0) with syncTime = the newest one's time.
  void JoinRoom(const std::string& room_id, const std::string& user_id);
  // Members also join ("joinChrm"; "joinChrmR" only a room that exists) and leave ("exitChrm")
  // themselves, and send to a room they are in ("chatMsg", refused with status 1 otherwise),
  // which announces it to every member; "qryCHMsg" pages a room's history for its members
  // (routing_rooms.cc). A room keeps its messages within Limits::max_kept_per_room and the
  // total; a member never gets (notice, pull or history) the room messages of a sender it
  // refuses (its black list or the refusal check), as it gets none of their private ones.
  bool InRoom(const std::string& room_id, const std::string& user_id);

  // History: every routed private, discussion and group message is kept in its sender's and its
  // recipient's history of that conversation, paged by "qryPMsg" and its siblings (order 0: older
  // than the time, newest first; 1: newer, oldest first; hasMsg 1 while more remain) and deleted
  // up to a time by "cleanPMsg" and its siblings (routing_history.cc). Messages kept for `user_id`.
  size_t HistoryOf(const std::string& user_id, int32_t category, const std::string& target_id);
  // Keeps a message in the room's list and announces it ("s_ntf" with "chrmId" and its "time");
  // returns its server time.
  int64_t AddRoomMessage(const std::string& room_id, const std::string& from,
                         const std::string& object_name, const std::string& content);
  // Announces the room with `time` again, without a new message.
  void NotifyRoom(const std::string& room_id, int64_t time);
  // Sets a key/value entry of the room (or marks it deleted), raises the room's version to a new
  // server time and announces it by "s_cmd" type 2; returns the new version. "pullKV" from
  // version 0 answers the complete set, from a later one the entries changed after it.
  int64_t SetRoomEntry(const std::string& room_id, const std::string& key, const std::string& value,
                       const std::string& operator_id, bool deleted = false);
  // Asks the member for a log upload: "s_cmd" type 1 carrying `text` as "chrmId".
  void RequestLogUpload(const std::string& user_id, const std::string& text);
  // While held, "chrmPull" queries wait; ReleaseRoomPulls answers them as of their arrival.
  void HoldRoomPulls(bool hold);
  void ReleaseRoomPulls();
  struct RoomPull {
    std::string room_id;
    int64_t sync_time = 0;  // "chrmPull": syncTime; "pullKV": the version asked from
  };
  std::vector<RoomPull> RoomPulls();
  std::vector<RoomPull> StatusPulls();
  // Wait up to `real_ms` of real time for `n` queries of each kind in all.
  bool WaitForRoomPulls(size_t n, int real_ms = 30000);
  bool WaitForStatusPulls(size_t n, int real_ms = 30000);
  // Closes the member's connections, as a lost network would.
  void DropMember(const std::string& user_id);
  // Called on the server's thread, with its lock held, for each PUBACK a member sends for a
  // pushed message: the member and the uid of the message acknowledged.
  using PubAckObserver = std::function<void(const std::string& user_id, const std::string& uid)>;
  void SetPubAckObserver(PubAckObserver observer);
  size_t PubAcksFrom(const std::string& user_id);
  // The sync times of the member's "pullMsg" requests, in arrival order.
  std::vector<int64_t> SyncTimesAskedBy(const std::string& user_id);
  // Sends DISCONNECT with `status` (1: kicked) to the member's live connection and closes it;
  // false when the member is not connected.
  bool Kick(const std::string& user_id, uint16_t status, const std::string& reason);
  bool IsOnline(const std::string& user_id);

  // Member services (routing_member_services.cc). The four setting topics replace the member's
  // own setting under a new version (answered as the new settings version) and tell the member's
  // other live connections by "s_us"; "ssoToken" hands out a fresh token per request; "upVoipT"
  // keeps the device's VoIP push token; "qryVoipK" answers one key per channel and media type,
  // the same for every member; "setUserStatus" keeps a member's status, "getUserStatus" answers
  // it as text for the frame's target (status 1 for a member who never set one).
  std::vector<UserSetting> SettingsOf(const std::string& user_id);
  std::string VoipTokenOf(const std::string& user_id);
  std::optional<int32_t> StatusOf(const std::string& user_id);
  // Lets the member stay signed in on several connections at once, one per device.
  void AllowDevices(const std::string& user_id);
  // Public-service accounts members can follow ("mcFollow"/"mpFollow" for type "mc" and the
  // others, "mcUnFollow"/"mpUnFollow"; an unknown account or one of the other category is
  // refused) and search ("schMp"). Following adds the account to the member's list of "pullMp".
  void AddAccount(PublicService account);
  std::vector<std::string> FollowersOf(const std::string& account_id);
  // Public services as senders (routing_public_services.cc): an account's content reaches each
  // follower as a message of the account's category (7 for "mc", else 8); the count of followers
  // reached. What members send to an account ("pmcMsgN", "pmpMsgN") is kept for it, and a
  // "KS:PSCmd" whose "cmd" and "data" match a reply set for the account is answered with it.
  size_t PublishFromAccount(const std::string& account_id, const std::string& object_name,
                            const std::string& content);
  void SetAccountReply(const std::string& account_id, const std::string& command,
                       const std::string& data, std::string object_name, std::string content);
  struct AccountMessage {
    std::string from;
    std::string object_name;
    std::string content;
  };
  std::vector<AccountMessage> MessagesTo(const std::string& account_id);
  // "setKV" and "delKV" by the room's members: another member's entry changes only with the
  // overwrite flag, a delete needs an entry; each change raises the room's version, is announced
  // by "s_cmd" type 2 and, with its notice, adds the notice message to the room.
  std::optional<std::string> RoomValue(const std::string& room_id, const std::string& key);
  // Real-time call rooms (routing_calls.cc): opened by the first join, closed when the last
  // member leaves; only members read and change them.
  struct CallMember {
    std::string user_id;
    std::string state;
    std::vector<std::pair<std::string, std::string>> data;  // the member's data, in setting order
    int pings = 0;
  };
  std::vector<CallMember> CallMembers(const std::string& room_id);
  std::optional<std::string> CallRoomData(const std::string& room_id, int32_t inner,
                                          int32_t data_type, const std::string& key);

  // Customer service (routing_customer_service.cc): an account that plays the service side of
  // conversation type 5. A visitor's handshake opens a session answered with the account's
  // configuration, a mode change gets the account's result; evaluations, left messages and
  // suspensions are kept per visitor. Every signal to the visitor carries a server time.
  struct CustomerService {
    struct Group {
      std::string id;
      std::string name;
      bool online = true;
    };
    std::string id;
    int32_t service_type = 3;  // "serviceType": 1 robot, 2 agents, 3 robot first, 4 agents first
    bool refuse_handshake = false;  // answers "status" 0 with `refusal_text`
    std::string refusal_text;
    std::string company_name = "Velmora Support";
    std::string robot_name, robot_icon, robot_welcome;
    bool not_auto_change = false;           // "notAutoCha"
    std::optional<bool> suspend_when_quit;  // "suspendWhenQuit", left out when none
    std::vector<Group> groups;
    int32_t report_resolve_status = 0;  // "evaConf"/"reportResolveStatus"
    int32_t change_result = 1;          // "data"/"status" of a mode-change answer
    std::string change_error;           // not empty: the answer is "code" false
    std::string satisfaction_json;      // "data"/"satisfaction" when not empty
    std::string leave_message_url;
  };
  struct CustomerServiceVisit {
    std::string session_id;  // of the last handshake answered
    std::string profile;     // the last handshake's JSON
    size_t handshakes = 0;
    std::vector<std::string> change_requests;  // the group id asked for, "" for none
    std::vector<std::string> evaluations, left_messages, suspensions;  // their JSON
    std::vector<std::pair<std::string, std::string>> others;           // object name, JSON
    bool suspended = false;
  };
  void AddCustomerService(CustomerService service);
  std::optional<CustomerServiceVisit> CustomerServiceVisitOf(const std::string& service_id,
                                                             const std::string& visitor);
  std::string CustomerServiceSessionId(const std::string& service_id, const std::string& visitor);
  // Waits up to `real_ms` of real time for `n` visitor signals to the accounts in all.
  bool WaitForCustomerServiceSignals(size_t n, int real_ms = 30000);
  // The service's signals to the visitor; each returns the server time it carries. `time_ms`
  // gives one of the past instead of a fresh one.
  int64_t SendCustomerServiceSignal(const std::string& service_id, const std::string& visitor,
                                    const std::string& object_name, const std::string& content,
                                    std::optional<int64_t> time_ms = std::nullopt);
  int64_t EndCustomerService(const std::string& service_id, const std::string& visitor,
                             int32_t code, const std::string& text, bool with_session_id = true);
  int64_t UpdateCustomerService(const std::string& service_id, const std::string& visitor,
                                int32_t status);
  int64_t AskCustomerServiceEvaluation(const std::string& service_id, const std::string& visitor,
                                       const std::string& dialog_id);
  int64_t AskCustomerServiceLeaveMessage(const std::string& service_id, const std::string& visitor,
                                         const std::string& text);
  // The server's clock runs this far from the project clock (set before any traffic).
  void SetClockSkew(int64_t skew_ms);

  // Faults for the engine's refusal and time-out paths. They apply to a member's frames from the
  // next one on; a member without faults of its own takes those set for "" (every member).
  struct Faults {
    bool answer_connect = true;        // false: a valid CONNECT gets no CONNACK
    uint16_t connack_status = 0;       // refuses a valid CONNECT with this status
    std::string connack_text;          // status 13: the other device's text
    bool close_after_refusal = false;  // true: the refused connection ends after its CONNACK
    int64_t connack_delay_ms = 0;      // holds the CONNACK back this long on base::clock()
    bool answer_publish = true;        // false: no PUBACK, nothing routed
    bool ack_publish = true;           // false: routed, but its PUBACK is lost
    uint16_t puback_status = 0;        // refuses a PUBLISH with this status, nothing routed
    bool answer_query = true;          // false: no QUERYACK
    bool answer_ping = true;           // false: no PINGRESP
  };
  void SetFaults(const std::string& user_id, Faults faults);
  void ClearFaults();
  // Frames of `type` (kmtp::Type) received from members so far, and a wait for them.
  size_t Received(uint8_t type);
  bool WaitForReceived(uint8_t type, size_t n, int real_ms = 30000);

  // What one client may cost the server. Writes never wait: what a member does not read waits
  // in its connection's buffer, and a connection whose buffer is past `max_pending` is closed.
  struct Limits {
    // Connections at once. Past it a new connection takes the place of the oldest one not
    // signed in yet, or is closed as soon as it is accepted when every one has signed in.
    size_t max_connections = 256;
    // Places kept for connections that have not signed in (at most half of `max_connections`):
    // members signed in take the others, so that a member can always reach the server to sign
    // in. When those are all taken, a member signing in takes the place of the member first
    // seen last (see FirstSeen) if that one came after it, and is refused (CONNACK 3) otherwise:
    // a flood of new accounts cannot keep out the members the server knew before it.
    size_t sign_in_room = 16;
    // Connections one member who may use several devices (AllowDevices) keeps at once; past
    // it a new one closes its oldest.
    size_t max_connections_per_member = 4;
    // Real time a connection has to sign in (CONNECT accepted) before it is closed.
    int sign_in_limit_ms = 30000;
    // Connections not signed in yet take at most this share of `max_connections` (the rest is
    // kept for members), and at most `max_unsigned_in_per_source` of them come from one address.
    // A new connection past either limit closes the oldest of those (of its own address, when
    // the address is over its limit), so idle connections cannot keep members from signing in.
    int unsigned_in_percent = 50;
    size_t max_unsigned_in_per_source = 64;
    // Refused CONNECTs one connection may send: after the last one's CONNACK it is shut, and
    // whatever else it sends is dropped.
    int max_sign_in_attempts = 5;
    // Largest frame body before and after sign-in; a larger declared size closes the connection
    // before its body is read.
    size_t max_body_before_sign_in = 64 * 1024;
    size_t max_body = 4 * 1024 * 1024;
    // Bytes waiting to be written to one connection (a single frame may go past it).
    size_t max_pending = 8 * 1024 * 1024;
    // What is kept per member, counted in bytes, for its received list, its own sent copies and
    // its history (across its conversations) each: past it the oldest of the sender with most
    // in it go, down to three quarters of it, so that one sender cannot grow the server without
    // end nor push out what others sent the member. Preload is not bounded.
    size_t max_kept_per_member = 32 * 1024 * 1024;
    // What one chat room keeps of its messages, counted the same way: past it the oldest of the
    // sender with most in the room go, down to three quarters of it.
    size_t max_kept_per_room = 32 * 1024 * 1024;
    // What is kept in all, counted as above over every member's received list and own sent
    // copies (what the state file holds) and every room's messages. Each copy is charged to the
    // member who caused it: the sender of a received or room message, the owner of an own sent
    // copy. A message that would take it past this first makes room: the member charged with
    // the most loses its oldest copies (then the next one, once it is no longer the most) until
    // an eighth of the bound is free, so that one who filled it pays for it and a member who
    // holds little is never refused. Only a message larger than the whole bound is refused
    // (PUBACK kStorageFull), before anything of it is kept. A restart over the bound (a
    // lowered one) trims the same way.
    size_t max_kept_total = 256 * 1024 * 1024;
    // Message bytes one history page or chat-room pull carries at most (one message at
    // least): past it the page ends early and says that more remain.
    size_t max_page_bytes = 4 * 1024 * 1024;
  };
  static constexpr uint16_t kStorageFull = 507;
  void SetLimits(const Limits& limits);
  // The process settings (in MiB, a whole number from 1 on) that replace the default bounds of
  // what is kept in all, per member and per room; each setting that does not read is named in
  // `ignored` and its default kept.
  static constexpr char kKeptTotalSetting[] = "VELMORA_SANDBOX_MESSAGES_MIB";
  static constexpr char kKeptPerMemberSetting[] = "VELMORA_SANDBOX_MEMBER_MESSAGES_MIB";
  static constexpr char kKeptPerRoomSetting[] = "VELMORA_SANDBOX_ROOM_MESSAGES_MIB";
  static Limits LimitsFromSettings(const std::function<const char*(const char* name)>& setting,
                                   std::vector<std::string>* ignored);
  // Whether a user id names a member, for ids that are no group, discussion, account or
  // customer service of the server. When set, a message to an id it does not know is refused
  // with PUBACK 405 and kept nowhere; without it every id is a member. Called on the server's
  // thread with its lock held, so it must not call back into the server.
  using MemberCheck = std::function<bool(const std::string& user_id)>;
  void SetMemberCheck(MemberCheck check);
  // Bytes kept for the member (see Limits::max_kept_per_member): received, own sent, history.
  struct KeptBytes {
    size_t received = 0;
    size_t sent = 0;
    size_t history = 0;
  };
  KeptBytes KeptFor(const std::string& user_id);
  size_t ConnectionCount();
  // Waits up to `real_ms` of real time until exactly `n` connections are open.
  bool WaitUntilConnections(size_t n, int real_ms = 30000);
  // Connections closed so far for a full write buffer or a sign-in that did not come in time.
  size_t ClosedForPending();
  size_t ClosedUnsignedIn();
  // Connections not signed in that were closed to make room for a newer one.
  size_t ClosedForRoom();
  // Members' connections closed to make room for a member the server saw before them, and
  // sign-ins refused for want of a place.
  size_t ClosedForEarlierMember();
  size_t RefusedForPlaces();
  // When the server first saw the member (its first sign-in or the first message kept for or
  // by it, also in earlier runs on the same state), in server ms; nothing when never.
  std::optional<int64_t> FirstSeen(const std::string& user_id);
  // Bytes counted against Limits::max_kept_total.
  size_t KeptTotal();
  // Signs a connection without a socket in as `user_id` (as an accepted CONNECT would) and
  // handles `bytes` as that member's client would send them next, frames scrambled as on the
  // wire; returns every byte the server wrote to it, the CONNACK first. The connection is gone
  // when this returns. Frames go through the same parser, limits and handlers as those on a
  // socket, so that fuzzing the handlers needs no network.
  kmtp::Bytes Exchange(const std::string& user_id, const kmtp::Bytes& bytes);

 private:
  struct Connection;
  struct Stored {
    int32_t type = 1;      // conversation type as pushed
    std::string group_id;  // for type 3
    std::string from;
    std::string object_name;
    std::string content;
    std::string uid;
    int64_t time_ms = 0;
    bool mentions = false;        // sent with the flag of a message that mentions members
    int64_t client_sequence = 0;  // the sender's "i10", pushed and synced as "i14"
    bool own = false;             // a copy kept for its sender's syncs
  };
  // A kept message: one copy, shared by the received list and the histories that hold it.
  using Kept = std::shared_ptr<const Stored>;

  void Loop();
  void Handle(Connection& c, const kmtp::Frame& frame);
  // Handle(), where whatever it throws is logged once with the frame's type and topic and answered
  // with the protocol's failure (CONNACK kServerUnavailable, PUBACK or QUERYACK kHandlerFailed):
  // the server goes on serving every other frame and member.
  void HandleSafely(Connection& c, const kmtp::Frame& frame);
  // Whether a message to `target` has anyone to reach (see SetMemberCheck).
  bool KnownTargetLocked(const std::string& target) const;
  // What one kept message costs, and the trimming of a member's lists to the limit: the list
  // comes down to three quarters of it, from the sender with most in it (see OldestOfMost).
  static size_t CostOf(const Stored& m);
  void TrimReceivedLocked(const std::string& user_id);
  void TrimSentLocked(const std::string& user_id);
  void TrimHistoryLocked(const std::string& owner);
  // Removes the messages `drop` picks from `list`, rebuilding it so that its own storage shrinks
  // too; a message goes once no other list holds it. The bytes they cost in this list.
  static size_t DropStored(std::vector<Kept>& list, const std::function<bool(const Stored&)>& drop);
  // Signs the connection in as `user_id` and sends the CONNACK.
  void Accept(Connection& c, const std::string& user_id);
  void Route(Connection& c, const kmtp::PublishFields& publish, bool dup);
  // The copies of a routed message: the sender's own and the recipients' (within a batch).
  void RouteCopiesLocked(Connection& c, const kmtp::PublishFields& publish,
                         const UpStreamMessage& up, Stored message);
  // The uid of the `n`-th message of `kind` ("R", "C" …) in this run.
  std::string RunUid(const std::string& kind, size_t n) const;
  // Write-through of the kept lists (routing_state.cc); nothing without KeepMessagesIn. Within
  // a batch, a failure fails the batch.
  void SaveStoredLocked(const std::string& owner, bool own, const Stored& m);
  void SaveSeenLocked(const std::string& user_id, int64_t time_ms);
  void ForgetStoredLocked(const std::string& owner, const std::string& uid, bool own = false);
  // What one publish (or post, preload or deletion) keeps goes to the state in one transaction,
  // and the pushes it makes wait for it: committed, they go out; failed, every copy it added is
  // taken back from the lists and histories and nothing is pushed, so that no copy outlives a
  // restart that the sender was not told was kept, and none is told kept that a restart loses.
  void BeginBatchLocked();
  // False when the batch was rolled back; else `committed` runs (the sender's acknowledgement,
  // which goes before the pushes as it did before any batch), then the pushes go out.
  bool CommitBatchLocked(const std::function<void()>& committed = nullptr);
  struct Batch {
    struct Copy {
      std::string owner;
      bool own;
      std::string uid;
      std::string from;
    };
    struct Push {
      Connection* connection;
      uint16_t id;
      kmtp::Bytes bytes;
    };
    std::vector<Copy> copies;
    std::vector<Push> pushes;
    bool failed = false;
  };
  void UndoBatchLocked(const Batch& batch);
  std::optional<Batch> batch_;
  void CloseState();
  // Appends to the member's list (and the state), without pushing.
  void KeepLocked(const std::string& user_id, const Kept& message);
  // Appends the sender's own copy of a message it sent (own set) to its sent list and the state.
  void KeepSentLocked(const std::string& sender, Stored own);
  void AnswerPullMsg(Connection& c, const kmtp::PublishFields& query);
  // Keeps `message` in `user_id`'s list and pushes it to the member's live connections.
  void Deliver(const std::string& user_id, const Stored& message);
  void Deliver(const std::string& user_id, const Kept& message);
  // Mentions (routing_mentions.cc): the status bit that marks `message` as mentioning `user_id`
  // (its "mentionedInfo" names everyone or lists the member), else 0.
  static int64_t MentionBitFor(const std::string& user_id, const Stored& message);
  void AnswerSync(Connection& c, const kmtp::PublishFields& query);
  // Answers storage and profile queries; false for other topics.
  bool AnswerServiceQuery(Connection& c, const kmtp::PublishFields& query);
  // The answer frame of "pullMp" and "pullUS" for `user_id`; false for any other topic.
  bool AnswerPull(const std::string& user_id, const kmtp::PublishFields& query, kmtp::Bytes* reply);
  // Writes a server PUBLISH of `topic` to each live connection of the member.
  bool PushTo(const std::string& user_id, const std::string& topic, const kmtp::Bytes& body,
              const Connection* except = nullptr);
  // Answers "chrmPull" and "pullKV"; false for other topics.
  bool AnswerRoomQuery(Connection& c, const kmtp::PublishFields& query);
  // The answer frame of the discussion topics for `user_id` (routing_discussions.cc); false for
  // other topics.
  bool AnswerDiscussionQuery(const std::string& user_id, const kmtp::PublishFields& query,
                             kmtp::Bytes* reply);
  // Public services: keeps a member's message to an account and sends the account's reply to a
  // menu command; false when `account_id` names no account.
  bool RouteToAccount(const std::string& from, const std::string& account_id,
                      const Stored& message);
  // Delivers a "pdMsg" to the discussion's other members; false when `target` is none.
  bool RouteToDiscussion(const std::string& from, const std::string& target, Stored message);
  // Delivers a recall to the members who got the message it names; the PUBACK status.
  uint16_t RouteRecall(const std::string& from, const std::string& content, const Stored& recall);
  // The answer frame of "delMsg" and "delRelation"; false for other topics.
  bool AnswerMessageQuery(const std::string& user_id, const kmtp::PublishFields& query,
                          kmtp::Bytes* reply);
  // The answer frame of the black-list and push-setting topics; false for other topics.
  bool AnswerPushQuery(const std::string& user_id, const kmtp::PublishFields& query,
                       kmtp::Bytes* reply);
  bool Blacklisted(const std::string& user_id, const std::string& sender);
  // The answer frame of the group topics; false for other topics.
  bool AnswerGroupQuery(const std::string& user_id, const kmtp::PublishFields& query,
                        kmtp::Bytes* reply);
  std::vector<std::string> GroupsOfLocked(const std::string& user_id);
  // "queryChrmI" (routing_groups.cc): the room's member count and the first `page` members by
  // join time, oldest first for order 1, newest first for 2.
  bool AnswerRoomInfoQuery(const kmtp::PublishFields& query, kmtp::Bytes* reply);
  // The answer frame of the chat-room join, quit and history topics; false for other topics.
  bool AnswerChatroomQuery(const std::string& user_id, const kmtp::PublishFields& query,
                           kmtp::Bytes* reply);
  // Keeps a member's message in the room and announces it; the PUBACK status.
  uint16_t RouteToRoom(const std::string& from, const std::string& room_id, Stored message);
  // Keeps `message` in the room within the bounds (routing_shares.cc) and announces it to the
  // members who do not refuse its sender; false when it alone is past the total.
  bool KeepRoomMessageLocked(const std::string& room_id, Stored message);
  // Limits::max_kept_total: frees room for `bytes` more (and an eighth of the bound) from the
  // members charged with most; false, dropping nothing, when `bytes` alone is past the bound.
  bool MakeRoomLocked(size_t bytes);
  // One kept copy as a bound sees it: whom it is charged to, when it came, what it costs; and
  // the copies to drop (by index) to bring `total` down to `goal`: the member charged with most
  // loses its oldest until it no longer is the most, then the next one, and so on.
  struct Charge {
    std::string_view member;
    int64_t time_ms;
    size_t cost;
  };
  static std::vector<size_t> OldestOfMost(const std::vector<Charge>& copies, size_t total,
                                          size_t goal);
  // Removes the copies `drop` holds from the lists, histories, rooms and the state.
  struct Drops;
  void DropCopiesLocked(const Drops& drop);
  // Whether `reader` takes nothing from `sender` in a room (its black list or the refusal
  // check), so that the room's messages from one it blocked never reach it.
  bool RoomRefusesLocked(const std::string& reader, const std::string& sender);
  // The answer frame of the history topics; false for other topics.
  bool AnswerHistoryQuery(const std::string& user_id, const kmtp::PublishFields& query,
                          kmtp::Bytes* reply);
  // One page of `messages` (oldest first) as a history answer, of at most `max_bytes` of
  // messages unless one alone is larger.
  static HistoryMessagesO HistoryPage(const std::vector<const Stored*>& messages, int64_t time,
                                      int32_t count, int32_t order, size_t max_bytes);
  void KeepHistoryLocked(const std::string& recipient, const Kept& message);
  // The answer frame of a history or chat-room query, unless a pull failure is set for its topic.
  kmtp::Bytes HistoryAnswer(const kmtp::PublishFields& query, uint16_t status,
                            const std::string& body);
  void AnswerRoomPull(Connection& c, uint16_t msg_id, const std::string& room_id, int64_t sync_time,
                      int32_t count, int64_t until);
  // Announces the room to its members, except those who refuse `from` when one is given.
  void NotifyRoomLocked(const std::string& room_id, int64_t time, const std::string& from = "");
  bool WaitUntil(const std::function<bool()>& done, int real_ms);

  struct RoomEntry {
    std::string value;
    std::string operator_id;
    int64_t version = 0;
    bool deleted = false;
  };
  struct Room {
    std::set<std::string> members;
    // In arrival order, times increasing; each of type 4 with the room as its group.
    std::vector<Kept> messages;
    size_t bytes = 0;  // what `messages` cost (Limits::max_kept_per_room)
    std::map<std::string, RoomEntry> entries;
    int64_t version = 0;
  };
  // The room, or nothing: a query about a room nobody made makes none.
  const Room* FindRoomLocked(const std::string& room_id) const;
  struct HeldPull {
    Connection* connection;
    uint16_t msg_id;
    std::string room_id;
    int64_t sync_time;
    int32_t count;
    int64_t until;  // time of the room's newest message when the query came
  };
  std::map<std::string, Room> rooms_;
  bool hold_room_pulls_ = false;
  std::vector<HeldPull> held_pulls_;
  bool hold_push_answers_ = false;
  std::vector<std::pair<Connection*, kmtp::Bytes>> held_push_answers_;
  std::vector<RoomPull> room_pulls_;
  std::vector<RoomPull> status_pulls_;
  size_t room_messages_ = 0;
  // Queues the bytes and writes what the socket takes now; false when the connection is closed
  // or has just been closed for a full buffer.
  bool Write(Connection& c, const kmtp::Bytes& bytes);
  // Writes queued bytes until the socket takes no more.
  void Flush(Connection& c);
  void AcceptConnection();
  // Closes the oldest connection not signed in when `source`'s or everybody's share of those is
  // taken, so that a new one has room.
  // When `full`, one of those goes whatever the share; whether one went.
  bool MakeRoomForUnsignedIn(const std::string& source, bool full);
  // A strictly increasing server time in ms from the project clock.
  int64_t NextTime();

  kmtp::Key key_;
  TokenCheck check_;
  size_t batch_size_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  // Held open so that, out of descriptors, a pending connection can still be taken and closed
  // instead of leaving the listener ready on every poll.
  int spare_fd_ = -1;
  std::chrono::steady_clock::time_point listen_paused_until_{};
  Limits limits_;
  size_t closed_for_pending_ = 0;
  size_t closed_unsigned_in_ = 0;
  size_t closed_for_room_ = 0;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::map<std::string, std::vector<Kept>> lists_;
  MemberCheck member_check_;
  RefusalCheck refusal_check_;
  // Limits::max_kept_total: bytes of received lists, own sent copies and rooms' messages.
  size_t kept_total_ = 0;
  // Limits::sign_in_room: whether `user_id` may take a place now, closing the connection of the
  // member first seen last when that one came after it.
  bool PlaceForSignInLocked(Connection& c, const std::string& user_id);
  void MarkSeenLocked(const std::string& user_id);
  std::map<std::string, int64_t> first_seen_;
  int64_t last_seen_ = 0;
  size_t closed_for_earlier_ = 0;
  size_t refused_for_places_ = 0;
  // Bytes kept per member in lists_, sent_ and history_ (by owner).
  std::map<std::string, size_t> received_bytes_, sent_bytes_, history_bytes_;
  std::map<std::string, std::vector<std::string>> groups_;
  std::map<std::string, Discussion> discussions_;
  std::map<std::string, std::map<std::string, int64_t>> room_joined_;  // room -> member -> ms
  // (member, conversation type, conversation id) -> messages in time order
  std::map<std::tuple<std::string, int32_t, std::string>, std::vector<Kept>> history_;
  size_t discussions_made_ = 0;
  std::map<std::string, std::vector<std::pair<std::string, int32_t>>> removed_conversations_;
  std::map<std::string, std::vector<std::string>> blacklists_;
  std::map<std::string, QuietHours> quiet_hours_;
  std::map<std::string, std::set<std::pair<std::string, bool>>> push_blocks_;
  std::map<std::string, size_t> push_queries_;
  size_t routed_ = 0;
  size_t posted_ = 0;  // PostMessage's and SeedMessage's in this run
  size_t sync_answers_ = 0;
  size_t close_after_ = 0;  // absolute count of pull answers; 0 never
  int64_t last_time_ = 0;
  std::function<std::string(const std::string& user_id)> upload_token_;
  std::string download_base_;
  std::map<std::string, std::pair<std::string, std::string>> profiles_;  // id -> name, portrait
  struct PullFailure {
    uint16_t status = 0;
    bool malformed = false;
  };
  std::map<std::string, std::vector<PublicService>> services_;
  std::map<std::string, std::vector<UserSetting>> settings_;
  std::map<std::string, PullFailure> pull_failures_;
  // Public services: messages members sent each account; replies by (command, data).
  std::map<std::string, std::vector<AccountMessage>> account_inbox_;
  std::map<std::string,
           std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>>
      account_replies_;
  std::map<std::string, std::vector<PullRequest>> pulls_;
  const Faults& FaultsFor(const std::string& user_id) const;
  std::map<std::string, Faults> faults_;
  std::map<uint8_t, size_t> received_;
  PubAckObserver pub_ack_observer_;
  std::map<std::string, size_t> pub_acks_;  // per member
  std::map<std::string, std::vector<int64_t>> sync_asked_;
  // Answers the member-service, account, room key/value and call-room topics, writing the
  // reply itself (routing_member_services.cc); false for other topics.
  bool AnswerMemberServiceQuery(Connection& c, const std::string& user_id,
                                const kmtp::PublishFields& query);
  bool AnswerAccountQuery(const std::string& user_id, const kmtp::PublishFields& query,
                          kmtp::Bytes* reply);
  bool AnswerRoomStatusQuery(const std::string& user_id, const kmtp::PublishFields& query,
                             kmtp::Bytes* reply);
  bool AnswerCallQuery(const std::string& user_id, const kmtp::PublishFields& query,
                       kmtp::Bytes* reply);
  // Answers the call-room PUBLISH topics ("rtcSetData", "rtcDelData"); false for others.
  bool RouteCallPublish(Connection& c, const std::string& user_id,
                        const kmtp::PublishFields& publish);
  struct CallRoom {
    int32_t room_type = 0;
    std::string session;
    std::vector<CallMember> members;                                        // in joining order
    std::map<std::tuple<int32_t, int32_t, std::string>, std::string> data;  // inner, type, key
  };
  CallMember* CallMemberLocked(const std::string& room_id, const std::string& user_id);
  std::map<std::string, CallRoom> call_rooms_;
  // Customer service: the visitor's signals to an account; false when `target` is none.
  bool RouteToCustomerService(const std::string& from, const std::string& target,
                              const Stored& message);
  std::map<std::string, CustomerService> customer_services_;
  std::map<std::pair<std::string, std::string>, CustomerServiceVisit>
      cs_visits_;  // service, visitor
  size_t cs_sessions_made_ = 0;
  size_t cs_signals_ = 0;
  int64_t clock_skew_ms_ = 0;
  std::map<std::string, PublicService> accounts_;
  std::map<std::string, std::string> voip_tokens_;
  std::map<std::string, std::string> voip_keys_;  // "<media type>/<channel>" -> key
  std::map<std::string, int32_t> statuses_;
  std::set<std::string> multi_device_;
  size_t tokens_made_ = 0;
  // Persistence (routing_state.cc).
  sqlite3* state_db_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;  // ForgetStoredLocked's, prepared once
  std::string run_tag_;  // empty without a state: uids "R-<n>"
  // Own sent messages per sender, in time order, for SyncOwnMessages.
  std::map<std::string, std::vector<Kept>> sent_;
  bool sync_own_ = false;
  // A resend of a routed message ((sender, conversation, client sequence)) gets the first
  // routing's uid and time instead of being routed again. An entry goes with the message when a
  // bound drops its copy, so that a flood does not grow it without end.
  void ForgetRouteLocked(const std::string& owner, const Stored& m);
  std::map<std::tuple<std::string, std::string, int64_t>, std::pair<std::string, int64_t>>
      first_routes_;
  bool hold_sync_ = false;
  std::vector<std::pair<Connection*, kmtp::PublishFields>> held_syncs_;
  size_t sync_queries_ = 0;
  // While the loop handles what it read, writes only queue: each connection's are sent once
  // the pass is over, many frames to a system call.
  bool gathering_ = false;
  std::vector<uint8_t> read_buffer_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace testkit
