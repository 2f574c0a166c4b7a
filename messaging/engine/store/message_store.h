// CMessageStore: the signed-in member's SQLite message store — the connection, its schema and
// migrations, transactions, and the saving of messages, sending state and sync times. One object
// per engine (`Instance` is the default engine's); every statement runs under the store lock,
// and a transaction keeps other threads' statements out until it commits.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/message_uid.h"

namespace KeshCloud {

// What `SaveMessage` stores; the comments name the column each field fills.
struct CSaveMessageArgs {
  std::string target_id;                   // target_id
  int32_t category = 0;                    // category_id
  std::string object_name;                 // clazz_name
  std::string sender_id;                   // sender_id (the member's own id for sent messages)
  std::string content;                     // content
  int32_t direction = 0;                   // message_direction: 0 sent, 1 received
  int32_t read_flag = 0;                   // extra_column1: 1 read, 0 unread
  int32_t sent_status = 0;                 // send_status
  int64_t received_time = 0;               // receive_time (ms); below 1 means now
  int64_t sent_time = 0;                   // send_time (ms); below 1 means now on the server clock
  int64_t clock_delta = 0;                 // local clock minus server clock (ms)
  std::string message_uid;                 // extra_column5; empty while sending
  int64_t client_message_id = 0;           // msg_cuid
  int32_t received_status = 0;             // read_status
  int32_t mentioned = 0;                   // extra_column3
  std::optional<std::string> search_text;  // extra_column6; NULL when absent
  std::string source;                      // source
  bool history = false;                    // taken from a remote history answer
  bool keep_time = false;                  // stored by the client, or an own message from a notice
};

// One own message of a sync batch looked up by its client message id.
struct CSentMessageLookup {
  int32_t category = 0;
  int64_t row_id = 0;  // out: the matching stored row
  std::string target_id;
  std::string sender_id;    // the member's own id
  std::string stored_uid;   // out: extra_column5 of the matching row
  std::string message_uid;  // the uid the sync reports
  int64_t sent_time = 0;    // the sent time the sync reports (ms)
  int64_t client_message_id = 0;
};

// Incoming messages of one group in a sync run, for trimming the group's older history.
struct CGroupTrimEntry {
  int32_t count = 0;
  int64_t first_sent_time = 0;  // ms
};

class CMessageStore {
 public:
  // SQLite's own result codes that the store treats specially.
  static constexpr int kCodeNotOpen = -1;

  // The name of the member's file inside the folder given to Open.
  static constexpr char kFileName[] = "storage";
  static constexpr int kSchemaVersion = 8;
  static constexpr char kDatabaseVersion[] = "1.2000";
  static constexpr char kSdkVersion[] = "2700";
  static constexpr int kBusyTimeoutMs = 5000;

  // A statement kept prepared on the connection, keyed by its text. In use while a Statement
  // holds it; stale once the connection closed under it (then finalized on release).
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
    bool stale = false;
  };
  // Distinct statement texts kept prepared; texts beyond it are prepared for one use.
  static constexpr size_t kMaxCachedStatements = 256;

  // A prepared statement, given back to the store's cache (reset, bindings cleared) or, when it
  // was prepared for one use, finalized (and its failure logged) when it goes out of scope. Only
  // used while the store lock is held.
  class Statement {
   public:
    Statement() = default;
    Statement(CMessageStore* store, sqlite3_stmt* stmt, CachedStatement* cached = nullptr)
        : store_(store), stmt_(stmt), cached_(cached) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // Parameter indexes start at 1, column indexes at 0, as in SQLite. A bind that fails (a text
    // over SQLite's length limit, an index out of range) fails the next Step with its code.
    void BindInt(int index, int64_t value);
    void BindText(int index, std::string_view text);
    void BindText(int index, const std::optional<std::string>& text);  // NULL when absent
    // Binds without a copy: the text must stay in place until the statement's last step before
    // it is reset or given back. For the per-message statements, whose texts are the caller's.
    void BindTextInPlace(int index, std::string_view text);
    void BindNull(int index);

    // sqlite3_step; codes 1..99 are logged. -1 for an empty statement.
    int Step();
    // Readies the statement for the next row of a batch (which binds anew); a failure is logged.
    bool Reset();
    void Finalize();

    int64_t ColumnInt(int column) const;
    std::string ColumnText(int column) const;  // empty for NULL
    bool ColumnIsNull(int column) const;

   private:
    void NoteBind(int code);

    CMessageStore* store_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    CachedStatement* cached_ = nullptr;  // the cache entry, for a cached statement
    int bind_code_ = SQLITE_OK;          // the first failed bind since the last Reset
  };

  // Holds the store lock for one operation. Waits while another thread holds the store
  // exclusively (an open transaction); the holding thread itself passes.
  class Lock {
   public:
    explicit Lock(CMessageStore& store);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    CMessageStore& store_;
    std::unique_lock<std::mutex> lock_;
  };

  // Keeps every other thread's statements out of the store while it lives, so a group of
  // statements sees and leaves a consistent state. Re-entrant on the holding thread.
  class Exclusive {
   public:
    explicit Exclusive(CMessageStore& store);
    ~Exclusive();
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    CMessageStore& store_;
  };

  CMessageStore();
  ~CMessageStore();
  CMessageStore(const CMessageStore&) = delete;
  CMessageStore& operator=(const CMessageStore&) = delete;

  static CMessageStore& Instance();
  bool IsOpen() const;
  // The generator whose first uid after a reset this store seeds when it opens; the default
  // engine's (`CMessageUid::Instance`) unless an engine of its own names another. Null: default.
  void SetUidGenerator(CMessageUid* generator);

  // Opens (or reuses) the member's file in `folder` (ending with "/"), creates or migrates its
  // schema and fails the messages left sending. A file with a damaged header, or one that cannot
  // be brought to this version's layout and lacks some column this version uses, is kept aside
  // as "storage.damaged-<ms>" / "storage.unmigratable-<ms>" (with its -wal and -shm) and a fresh
  // file is made. False when no file can be opened, or when a migration failed for a passing
  // reason (busy, full or failing storage) and the file is left for the next Open.
  bool Open(const std::string& folder, const std::string& app_key, const std::string& user_id);
  void Close();

  const std::string& user_id() const { return user_id_; }
  const std::string& database_path() const { return database_path_; }

  // Whether public-service conversations are only kept for followed services (a connect option).
  void SetPublicServicesEnabled(bool enabled);

  // --- Statement services. Prepare and the Statement calls need a held Lock. ---
  Statement Prepare(const char* sql, int* code);
  std::string LastErrorMessage() const;
  // Prepares, steps and finalizes one statement under the lock: the failing prepare code, else
  // the step code (SQLITE_DONE on success).
  int Execute(const char* sql);
  // The first column of the first row as an int, -1 when there is none or the statement fails.
  int QueryInt(const char* sql);
  bool TableExists(const std::string& name);
  std::string GetDatabaseVersion();

  // --- Transactions. Each BeginTransaction must be paired with one CommitTransaction on the same
  // thread. Other threads' statements wait until the commit; nesting on one thread joins the
  // outer transaction, whose commit decides. ---
  bool BeginTransaction();
  bool CommitTransaction();
  // Ends the transaction, undoing its statements (an outer transaction is undone as a whole).
  void RollbackTransaction();
  // Commits a sync batch saved with SaveMessages. When the commit fails the rows are gone, so
  // every record the batch inserted gets message id 0 again: the caller must not hand it on as
  // saved. Returns whether the commit completed.
  bool CommitBatch(std::vector<CMessageInfo>& records);

  // --- Sending-state recovery. ---
  void ResetSendingMessages(bool only_listed);
  void ClearSendingMessages();

  // --- Saving single messages. ---
  int64_t SaveMessage(const CSaveMessageArgs& args);
  bool HasMessageUid(const std::string& uid);
  bool FindMessageByCuid(int64_t client_message_id, const std::string& sender_id,
                         const std::string& target_id, int32_t category, int64_t* row_id,
                         std::string* stored_uid);
  bool MarkMessageSent(int64_t row_id, int64_t sent_time, const std::string& uid);

  // --- Conversation upkeep. ---
  bool HasConversation(const std::string& target_id, int32_t category);
  bool HasUser(const std::string& user_id, int32_t category);
  void GetConversationCounters(const std::string& target_id, int32_t category, int64_t* last_time,
                               int64_t* latest_id, int32_t* unread_count, int32_t* mention_count);
  bool UpdateConversationLatest(const std::string& target_id, int32_t category, int64_t sent_time,
                                const std::string& object_name, int64_t row_id,
                                int32_t unread_increment, int32_t mention_increment, bool history,
                                bool keep_time);
  bool InsertConversation(const std::string& target_id, int32_t category, int64_t last_time,
                          int64_t row_id, const std::string& title, int32_t unread_count,
                          int32_t mention_count);
  bool RefreshPublicServiceTitles();
  void GetReadTime(const std::string& target_id, int32_t category, int64_t* read_time);
  bool MarkIncomingMessagesRead(const std::string& target_id, int32_t category);

  // --- Batch operations of the message sync. ---
  bool GetExistingUids(const std::vector<std::string>& uids, std::vector<std::string>* existing);
  bool FindSentMessagesByCuid(std::vector<CSentMessageLookup>& entries);
  bool MarkFoundMessagesSent(const std::vector<CSentMessageLookup>& entries);
  // Inserts the persisted records whose message id is below 0 with one prepared statement and
  // writes the new row ids back (-1 for a failed insert, 0 for records that are not persisted).
  bool SaveMessages(std::vector<CMessageInfo>& records);
  bool TrimGroupMessages(const std::map<std::string, CGroupTrimEntry>& groups, int32_t limit);

  // --- Sending state. ---
  bool AddSendingMessage(int64_t row_id);
  bool RemoveSendingMessage(int64_t row_id);
  bool UpdateSentMessage(int64_t row_id, int64_t sent_time, const std::string& uid,
                         const std::string& target_id, int32_t category);
  bool SetConversationLatest(int64_t sent_time, int64_t row_id, const std::string& target_id,
                             int32_t category);
  void GetLatestSentCuid(const std::string& target_id, int32_t category, int64_t* counter);
  // A row this store saved as sending is answered from memory, once, after its save committed;
  // any other is read from the committed file through a connection of its own, so that a sender
  // never waits for another thread's open transaction; the writing connection answers for a row
  // it cannot see there (one the calling thread's own transaction holds).
  void GetMessageCuid(int64_t row_id, int64_t* value);

  // --- Sync times. ---
  bool SetSyncTime(int64_t time, bool received);
  bool GetSyncTime(int64_t* sync_time, int64_t* send_time);
  bool ClearSyncTimes();

  // =============================================================================================
  // Message lookups, history and search (message_store_query.cc). Readers fill the records they
  // are given; list readers replace the contents of the output vector. Pages are ordered by sent
  // time with the row id breaking ties, so paging from a message never skips or repeats one.

  // Which messages GetLatestMessageTime considers.
  static constexpr int kLatestSent = 0;      // send_status 30
  static constexpr int kLatestIncoming = 1;  // message_direction 1
  static constexpr int kLatestAny = 2;

  bool GetMessage(int64_t row_id, CMessageInfo* record);
  bool GetMessageByUid(const std::string& uid, CMessageInfo* record);
  int64_t GetMessageSendTime(int64_t row_id);
  void GetLatestMessageTime(int64_t* time, int32_t category, const std::string& target_id,
                            int mode);
  int GetMessageCount(const std::string& target_id, int32_t category);
  // Messages sent before (older) or after (newer) `time`, the time itself excluded; an older
  // page from time 0 starts at the newest message. Empty names do not filter.
  bool GetHistoryMessages(const std::string& target_id, int32_t category,
                          const std::vector<std::string>& object_names, int64_t time, int32_t count,
                          std::vector<CMessageInfo>* records, bool older);
  bool GetHistoryMessagesOfName(const std::string& target_id, int32_t category,
                                const std::string& object_name, int64_t time, int32_t count,
                                std::vector<CMessageInfo>* records, bool older);
  // The page next to a stored message, by its sent time and id; base id -1 pages from the newest
  // message (older) or returns nothing (newer); an unknown id pages as from time 0.
  bool GetHistoryMessagesFromId(const std::string& target_id, int32_t category,
                                const std::string& object_name, int64_t base_id, int32_t count,
                                std::vector<CMessageInfo>* records, bool older);
  // Up to `before` messages sent before `time` and `after` + 1 sent at or after it, newest first.
  bool GetHistoryMessagesAround(const std::string& target_id, int32_t category, int64_t time,
                                int32_t before, int32_t after, std::vector<CMessageInfo>* records);
  bool GetUnreadMentionedMessages(const std::string& target_id, int32_t category,
                                  std::vector<CMessageInfo>* records);
  bool GetFirstUnreadMessage(const std::string& target_id, int32_t category, CMessageInfo* record);
  // Keyword searches match the search text literally ("%", "_" and "/" are not wildcards).
  // `total`, when it points at a non-zero value, receives the number of all matches.
  bool SearchMessages(const std::string& target_id, int32_t category, const std::string& keyword,
                      int64_t before_time, int32_t count, std::vector<CMessageInfo>* records,
                      int32_t* total);
  bool CountSearchMatches(const std::string& target_id, int32_t category,
                          const std::string& keyword, int32_t* count);
  bool SearchMessagesByUser(const std::string& target_id, int32_t category,
                            const std::string& sender_id, int64_t before_time, int32_t count,
                            std::vector<CMessageInfo>* records);
  // One record per stored conversation with matches: the conversation's own fields, its newest
  // match as the latest message; 1 when any was found, else 0.
  int SearchConversations(const std::string& keyword, const std::vector<int32_t>& categories,
                          const CIdNameEntry* object_names, int32_t name_count,
                          std::vector<CConversationInfo>* conversations);
  // The same with object names of any stored length (a fixed-width entry holds 64 bytes).
  int SearchConversations(const std::string& keyword, const std::vector<int32_t>& categories,
                          const std::vector<std::string>& object_names,
                          std::vector<CConversationInfo>* conversations);

  // =============================================================================================
  // Conversation list, order, drafts and unread totals (message_store_conversation.cc). Lists
  // come pinned first, then by activity (the latest message's time or a newer draft), then by
  // target id and type.

  struct CConversationKeyEntry {
    int32_t category = 0;
    char target_id[68] = {};
  };

  bool GetConversationList(const std::vector<int32_t>& categories,
                           std::vector<CConversationInfo>* conversations, bool top_only,
                           bool blocked_only);
  // One page by last activity: pinned conversations first; `start_time` 0 starts over.
  bool GetConversationListBefore(const std::vector<int32_t>& categories, int64_t start_time,
                                 int32_t page_size, std::vector<CConversationInfo>* conversations);
  bool GetConversation(const std::string& target_id, int32_t category,
                       CConversationInfo* conversation);
  bool SetConversationTop(const std::string& target_id, int32_t category, int32_t top, bool create);
  bool SetConversationTitle(const std::string& target_id, int32_t category,
                            const std::string& title);
  bool SetConversationBlockStatus(const std::string& target_id, int32_t category, int32_t status);
  bool GetDraft(const std::string& target_id, int32_t category, std::string* text);
  bool SaveDraft(const std::string& target_id, int32_t category, const std::string& text);
  bool RemoveConversation(const std::string& target_id, int32_t category);
  bool DeleteConversationRow(const std::string& target_id, int32_t category);
  bool ClearConversations(const std::vector<int32_t>& categories);
  // Runs `sql` with the target id bound to parameter 1 and the type to parameter 2.
  bool ExecuteForConversation(const std::string& target_id, int32_t category, const char* sql);

  // Unread totals; -1 on failure.
  int32_t GetTotalUnreadCount();
  int32_t GetUnreadCount(const std::string& target_id, int32_t category);
  int32_t GetUnreadCountOfTypes(const std::vector<int32_t>& categories, bool include_blocked);
  int32_t GetUnreadCountOfConversations(const CConversationKeyEntry* entries, int32_t count);
  bool GetUnreadMentionedCount(const std::vector<int32_t>& categories, int32_t* unread,
                               int32_t* mentions);

  // =============================================================================================
  // Groups, discussions, users and public services (message_store_group.cc).

  bool HasGroup(const std::string& id, int32_t category);
  bool SaveGroupName(const std::string& id, int32_t category, const std::string& name, bool check);
  bool SaveGroup(const CIdNameEntry& entry);
  bool ReplaceGroups(const CIdNameEntry* entries, int32_t count);
  bool RemoveGroup(const std::string& id, int32_t category);
  bool RemoveGroupAndConversation(const std::string& id, int32_t category);
  bool RenameGroup(const std::string& id, int32_t category, const std::string& name);
  bool RenameDiscussion(const std::string& id, const std::string& name);
  bool GetGroupIds(std::vector<std::string>* ids);
  bool SaveDiscussion(const std::string& id, const CDiscussionRecord& record, int32_t member_count,
                      bool check);
  bool GetDiscussion(const std::string& id, CDiscussionRecord* record);
  bool SetDiscussionInviteStatus(const std::string& id, int32_t status);
  bool GetDiscussionMemberIds(const std::string& id, std::string* member_ids);
  bool AddDiscussionMembers(const std::string& id, const std::vector<std::string>& user_ids);
  bool RemoveDiscussionMember(const std::string& id, const std::string& user_id);

  bool GetUserInfo(const std::string& user_id, int32_t category, CUserInfoRecord* record);
  bool SaveUserInfo(const std::string& target_id, int32_t category, const CUserInfoRecord& record);

  bool SavePublicService(const std::string& id, int32_t category, int64_t time,
                         const std::string& portrait_url, const std::string& name,
                         const std::string& extra);
  bool GetPublicServiceList(std::vector<CPublicServiceInfo>* services);
  bool RemovePublicService(const std::string& id, int32_t category);
  bool DeletePublicServices();
  bool PurgeUnfollowedPublicServices();
  void GetPublicServiceDigest(std::string* digest, int64_t* newest_time);

  // =============================================================================================
  // Settings, chat-room status, merge-command rows and encrypted conversations
  // (message_store_settings.cc).

  struct CChatroomStatusEntry {
    std::string room_id;
    std::string key;
    std::string value;
    std::string operator_id;
    int64_t version = 0;
    bool deleted = false;  // apply as a delete
  };

  bool SaveUserSetting(const std::string& target_id, int32_t category, const std::string& key,
                       const std::string& value, int64_t version, int32_t status);
  // Kinds 1 "Lan", 2 "ShPushSwit", 3 "MobPushSwit", 4 "OffMsgDur" of the member's own account.
  bool GetUserSetting(int32_t kind, std::string* value);
  bool SetUserSettingVersion(int64_t version);
  bool GetUserSettingVersion(int64_t* version);

  bool GetChatroomStatusVersion(const std::string& room_id, int64_t* version);
  bool SetChatroomStatusVersion(const std::string& room_id, int64_t version);
  bool RemoveChatroomStatusVersion(const std::string& room_id);
  bool SaveChatroomStatus(const CChatroomStatusEntry& entry);
  bool SaveChatroomStatusList(const std::vector<CChatroomStatusEntry>& entries);
  bool DeleteChatroomStatus(const CChatroomStatusEntry& entry);
  bool ApplyChatroomStatusChanges(const std::vector<CChatroomStatusEntry>& entries);
  bool RemoveChatroomStatus(const std::string& room_id);
  bool GetChatroomStatus(const std::string& room_id, const std::string& key, std::string* value);
  bool GetChatroomStatusBatch(const std::string& room_id, const std::vector<std::string>& keys,
                              std::vector<std::pair<std::string, std::string>>* pairs);
  bool GetAllChatroomStatus(const std::string& room_id,
                            std::vector<std::pair<std::string, std::string>>* pairs);

  bool SaveCommandMessage(const std::string& target_id, int32_t category,
                          const std::string& object_name, const std::string& uid,
                          int64_t sent_time);
  bool GetCommandMessage(const std::string& target_id, int32_t category,
                         const std::string& object_name, std::string* uid, int64_t* sent_time);

  bool CreateEncryptedConversation(const std::string& target_id, const CEncryptedChatInfo& info);
  bool GetEncryptedConversation(const std::string& target_id, CEncryptedChatInfo* info);
  bool UpdateEncryptedConversation(const std::string& target_id, const CEncryptedChatInfo& info);
  bool RemoveEncryptedConversation(const std::string& target_id);
  bool ClearEncryptedConversations();
  bool GetEncryptedConversations(std::vector<CEncryptedChatInfo>* infos);

  // =============================================================================================
  // Message updates, deletions and read state (message_store_update.cc). Counters change by
  // relative single-statement updates and never go below 0.

  struct CMessageReadState {
    std::string target_id;
    int32_t category = 0;
    bool unread = false;
    int32_t mentioned = 0;
    int64_t sent_time = 0;
  };
  struct CUnreadEntry {
    std::string target_id;
    int32_t category = 0;
    int32_t unread = 0;
    int32_t mentions = 0;
  };

  bool SetMessageExtra(int64_t row_id, const std::string& text);
  bool SetSentStatus(int64_t row_id, int32_t status);
  bool SetMessageDeleteTime(int64_t row_id, int64_t time);
  bool SetReadReceiptInfo(const std::string& uid, const std::string& text);
  bool UpdateMessageContent(int64_t row_id, const std::string& content,
                            const std::string& object_name);
  bool SetReceivedStatus(int64_t row_id, int32_t status);
  bool ExecuteWithTextAndId(const char* sql, const std::string& text, int64_t row_id);
  bool ExecuteWithIntAndId(const char* sql, int64_t value, int64_t row_id);
  bool GetMessageReadState(int64_t row_id, CMessageReadState* state);

  bool ClearUnreadStatus(const std::string& target_id, int32_t category);
  bool ClearUnreadStatusUntil(const std::string& target_id, int32_t category, int64_t time);
  bool ResetUnreadCounts(const std::string& target_id, int32_t category, int64_t time);
  bool RecountUnreadAfter(const std::string& target_id, int32_t category, int64_t time);
  bool CountUnreadAfter(const std::string& target_id, int32_t category, int64_t time,
                        int32_t* unread, int32_t* mentions);
  bool MarkMessagesReadByPeer(const std::string& target_id, int32_t category, int64_t time);
  void GetReceiptTime(const std::string& target_id, int32_t category, int64_t* time);
  bool SetReceiptTime(const std::string& target_id, int32_t category, int64_t time);
  bool HasLaterReadActivity(const std::string& target_id, int32_t category, int64_t time);

  // Deletes the rows (ids of 0 or less are ignored) and repairs each affected conversation's
  // unread and mention counts and latest message, all in one transaction.
  bool DeleteMessages(const int64_t* row_ids, int32_t count);
  bool DeleteMessagesByUids(const std::vector<CMessageUidEntry>& entries,
                            const std::string& target_id, int32_t category);
  bool DeleteMessagesBefore(const std::string& target_id, int32_t category, int64_t time);
  bool ClearMessages(const std::string& target_id, int32_t category, bool vacuum);
  bool DeleteConversationMessages(const std::string& target_id, int32_t category);
  bool SumUnreadOfMessages(const std::vector<int64_t>& row_ids, std::vector<CUnreadEntry>* entries);
  bool GetConversationsOfLatestMessages(const std::vector<int64_t>& row_ids,
                                        std::vector<std::pair<std::string, int32_t>>* keys);
  bool AdjustUnreadCounts(const std::string& target_id, int32_t category, int32_t unread_change,
                          int32_t mentions);
  bool GetNewestMessage(const std::string& target_id, int32_t category, int64_t* row_id,
                        int64_t* sent_time);
  bool SetLatestMessage(const std::string& target_id, int32_t category, int64_t row_id,
                        int64_t sent_time);

  // The raw connection, for tests that need to provoke SQLite failures.
  sqlite3* HandleForTesting() const { return db_; }

 private:
  friend class Lock;
  friend class Exclusive;
  friend class Statement;

  int OpenFile();
  int OpenConnection(const std::string& path);
  void CloseLocked();
  // Keeps a file that SQLite reports as not a database or corrupt aside. Needs the lock.
  void RemoveCorruptFile(int code);
  // Closes the connection and renames the open file with its -wal and -shm to
  // "<file>.<reason>-<ms>"; the new name, or empty (after a log line) when a rename failed.
  std::string KeepAsideLocked(const char* reason);
  // Sets the connection's PRAGMAs; true when the file has no page yet, a new member's.
  bool ApplyConnectionSettings();
  // A new file laid out without syncs: its handles are kept until the first commit after Open
  // (or the close) syncs the file and then its log. Both need the lock.
  void NoteNewFileUnsyncedLocked();
  void SyncNewFileLocked();
  static int OnCommit(void* store);
  sqlite3_file* unsynced_main_ = nullptr;
  sqlite3_file* unsynced_log_ = nullptr;
  bool opening_ = false;  // Open runs; guarded by the store lock
  int ExecuteLocked(const char* sql);
  int QueryIntLocked(const char* sql);
  bool HasColumn(const char* table, const char* column);

  // Schema steps; false when the file is not at this version's layout afterwards, with the
  // SQLite code of the failing step in `*failure` (left alone when a file newer than this
  // version was left as it is). A file whose migration failed but whose tables hold every column
  // this version uses is used as it is.
  // An empty file is made at the current layout at once; any other is migrated.
  bool CreateOrMigrateSchema(bool empty_file, bool* tmp_table_existed, int* failure);
  bool MigrateSchema(int* failure);
  // Whether every table has every column this version reads or writes.
  bool HoldsCurrentColumns();
  // A file with tables but no version row: made at version 1, then migrated.
  bool CreateNewFile(int* failure);
  bool CreateCurrentLayout(int* failure);
  bool InsertVersionRow();
  bool RunMigration(int to_version, int* failure);
  // The extended code of the connection's last failure.
  int LastErrorCode();
  bool RunStatements(const std::vector<const char*>& statements);

  // Gives a cached statement back: ready for its next use, or finalized when stale.
  void ReleaseCachedLocked(CachedStatement* cached);
  // Finalizes the cached statements not in use and marks the others stale.
  void DropCachedStatementsLocked();
  // The body of SaveMessage, inside its transaction.
  int64_t SaveMessageInTransaction(const CSaveMessageArgs& args);
  // The folded conversation update: rows changed (0 when the conversation is not stored), or -1
  // when the statement failed.
  int UpdateConversationRow(const std::string& target_id, int32_t category, int64_t sent_time,
                            const std::string& object_name, int64_t row_id,
                            int32_t unread_increment, int32_t mention_increment, bool history,
                            bool keep_time);

  // Conversation rows changed by the saves and sent marks of a caller's transaction (a batch
  // of pushed messages or of acknowledgements) are kept here and written once per row: before
  // the transaction commits, and before any other statement that names the table runs. Outside
  // such a transaction every change is written at once. All of it needs the store lock.
  struct DeferredConversation {
    std::string target_id;
    int32_t category = 0;
    // The row's columns; empty for NULL.
    std::optional<int64_t> last_time;
    std::optional<int64_t> latest_id;
    std::optional<int64_t> unread_count;
    std::optional<int64_t> mention_count;
    bool changed = false;
  };
  // Most rows kept at once; one more writes the others first.
  static constexpr size_t kMaxDeferredConversations = 64;
  bool DefersConversationsLocked() const;
  // The kept row of the conversation, read first when it is not kept yet; null when there is no
  // such row (`*code` SQLITE_DONE) or the read failed (its code).
  DeferredConversation* DeferredConversationLocked(const std::string& target_id, int32_t category,
                                                   int* code);
  // Writes the changed rows and forgets them all.
  void WriteDeferredConversationsLocked();
  std::vector<DeferredConversation> deferred_conversations_;
  bool in_deferred_statement_ = false;  // the deferral's own read or write is being prepared

  void AcquireExclusive();
  void ReleaseExclusive();
  bool HoldsExclusive() const;
  void InstallUidSeeder();

  sqlite3* db_ = nullptr;
  // Prepared statements of the connection by their text; guarded by the store lock.
  // Looked up by the text itself, without a string made for every statement run.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> statements_;
  std::string database_path_;
  std::string open_path_;
  std::string user_id_;
  std::string app_key_;
  bool corrupt_ = false;
  bool public_services_enabled_ = false;
  CMessageUid* uid_generator_ = &CMessageUid::Instance();  // guarded by the seed lock

  // A read-only connection to the open file for look-ups of committed rows off the store lock;
  // opened at its first look-up (most are answered from memory, and a connect need not wait for
  // a second connection), closed with the file, guarded by its own lock (taken after the
  // store's). NoteReaderPathLocked needs the store lock; OpenReaderConnection the reader's.
  void NoteReaderPathLocked();
  bool OpenReaderConnection();
  void CloseReaderLocked();
  std::mutex reader_mu_;
  std::string reader_path_;  // the open file, empty while none is open
  bool reader_tried_ = false;
  sqlite3* reader_ = nullptr;
  sqlite3_stmt* reader_cuid_ = nullptr;

  // Client message ids of the rows saved as sending, by row id, so that the send that follows a
  // save reads nothing: kept from the save's commit until the row's first look-up, its deletion
  // or the file's close. Those of a transaction still open wait apart and go with its rollback.
  // Hooks on the writing connection see deletions and rollbacks.
  static constexpr size_t kMaxSendingCuids = size_t{1} << 16;
  void NoteSendingCuid(int64_t row_id, int64_t cuid);
  void PublishSendingCuids();
  void DropUncommittedCuids();
  void ForgetSendingCuids();
  static void OnRowChange(void* store, int operation, const char* database, const char* table,
                          sqlite3_int64 row_id);
  static void OnRollback(void* store);
  std::mutex cuid_mu_;  // guards both maps; taken after the store lock, never before it
  std::unordered_map<int64_t, int64_t> sending_cuids_;
  std::unordered_map<int64_t, int64_t> uncommitted_cuids_;

  // The store lock, and who holds the store exclusively (transactions, multi-statement saves).
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id exclusive_owner_;
  int exclusive_depth_ = 0;
  // One entry per open BeginTransaction of the owner: whether it issued the SQL BEGIN.
  std::vector<bool> transaction_levels_;

  // --- Indexes of the queries, created by every open once the schema is current (the unread
  // totals read only the conversations that have unread messages; the client message id look-up
  // reads only its own rows). ---
  bool CreateQueryIndexes();

  // --- Conversation paging: whether the previous page of GetConversationListBefore ended on a
  // pinned conversation. Guarded by the store lock. ---
  bool page_ended_on_top_ = false;
};

}  // namespace KeshCloud
