// CMessageStore: the signed-in member's SQLite message store — the connection, its schema and
// migrations, transactions, and the saving of messages, sending state and sync times. One object
// serves the process (`Instance`); every statement runs under the store lock, and a transaction
// keeps other threads' statements out until it commits.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "messaging/engine/transport/engine_records.h"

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

  // A prepared statement, finalized (and its failure logged) when it goes out of scope. Only
  // used while the store lock is held.
  class Statement {
   public:
    Statement() = default;
    Statement(CMessageStore* store, sqlite3_stmt* stmt) : store_(store), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // Parameter indexes start at 1, column indexes at 0, as in SQLite.
    void BindInt(int index, int64_t value);
    void BindText(int index, std::string_view text);
    void BindText(int index, const std::optional<std::string>& text);  // NULL when absent
    void BindNull(int index);

    // sqlite3_step; codes 1..99 are logged. -1 for an empty statement.
    int Step();
    // Readies the statement for the next row of a batch; a failure is logged.
    bool Reset();
    void Finalize();

    int64_t ColumnInt(int column) const;
    std::string ColumnText(int column) const;  // empty for NULL
    bool ColumnIsNull(int column) const;

   private:
    CMessageStore* store_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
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

  // Opens (or reuses) the member's file in `folder` (ending with "/"), creates or migrates its
  // schema and fails the messages left sending. False when the file cannot be opened or its
  // schema cannot be brought to the current version.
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
  void GetMessageCuid(int64_t row_id, int64_t* value);

  // --- Sync times. ---
  bool SetSyncTime(int64_t time, bool received);
  bool GetSyncTime(int64_t* sync_time, int64_t* send_time);
  bool ClearSyncTimes();

  // The raw connection, for tests that need to provoke SQLite failures.
  sqlite3* HandleForTesting() const { return db_; }

 private:
  friend class Lock;
  friend class Exclusive;
  friend class Statement;

  int OpenFile();
  int OpenConnection(const std::string& path);
  void CloseLocked();
  // Drops a file that SQLite reports as not a database or corrupt, with its -wal and -shm files.
  // Needs the lock.
  void RemoveCorruptFile(int code);
  void ApplyConnectionSettings();
  int ExecuteLocked(const char* sql);
  int QueryIntLocked(const char* sql);
  bool HasColumn(const char* table, const char* column);

  // Schema steps; false when a step could not be completed.
  bool CreateOrMigrateSchema(bool* tmp_table_existed);
  bool CreateNewFile();
  bool RunMigration(int to_version);
  bool RunStatements(const std::vector<const char*>& statements);

  void AcquireExclusive();
  void ReleaseExclusive();
  bool HoldsExclusive() const;
  void InstallUidSeeder();

  sqlite3* db_ = nullptr;
  std::string database_path_;
  std::string open_path_;
  std::string user_id_;
  std::string app_key_;
  bool corrupt_ = false;
  bool public_services_enabled_ = false;

  // The store lock, and who holds the store exclusively (transactions, multi-statement saves).
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id exclusive_owner_;
  int exclusive_depth_ = 0;
  // One entry per open BeginTransaction of the owner: whether it issued the SQL BEGIN.
  std::vector<bool> transaction_levels_;
};

}  // namespace KeshCloud
