#include "messaging/engine/store/message_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "messaging/engine/store/internal/statement_util.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/message_uid.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

// Without SQLite's own mutex: every use of the connection, its statements and its error state
// is serialised by the store lock (or by Open's exclusive hold), so that mutex only cost a lock
// and an unlock on every call.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// The member's messages are readable by the member only. SQLite gives the -wal and -shm files the
// mode of the database file, so the file is made (or narrowed to) this mode before it is opened.
constexpr mode_t kFileMode = 0600;

constexpr const char* kFileSuffixes[] = {"", "-wal", "-shm"};

// SQLite's memory counters take one process-wide mutex on every allocation and free, which the
// engines' processing threads and the send path's reader then fight over; nothing reads the
// counters. SQLite refuses the switch once any connection in the process was opened, which other
// code may do before the first store opens, so it is made as the program starts.
struct MemoryCountersOff {
  MemoryCountersOff() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }
} const kMemoryCountersOff;

// The first 16 bytes of every SQLite database file.
constexpr char kSqliteHeader[] = "SQLite format 3";  // with its terminating NUL: 16 bytes
constexpr size_t kHeaderSize = 100;

// Whether the file at `path` exists, is not empty and its 100-byte header is not one SQLite
// writes: the magic text, a page size that is a power of two from 512 to 65536, file format
// versions 1 or 2 and the fixed payload fractions 64, 32, 32.
bool HasDamagedHeader(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[kHeaderSize] = {};
  size_t have = 0;
  while (have < sizeof(header)) {
    ssize_t n = ::read(fd, header + have, sizeof(header) - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (have == 0) return false;  // an empty file is a new database
  if (have < sizeof(header)) return true;
  if (std::memcmp(header, kSqliteHeader, sizeof(kSqliteHeader)) != 0) return true;
  const unsigned page_size = (header[16] << 8) | header[17];
  const bool page_ok = page_size == 1 || (page_size >= 512 && page_size <= 32768 &&
                                          (page_size & (page_size - 1)) == 0);
  const bool versions_ok =
      (header[18] == 1 || header[18] == 2) && (header[19] == 1 || header[19] == 2);
  const bool fractions_ok = header[21] == 64 && header[22] == 32 && header[23] == 32;
  return !(page_ok && versions_ok && fractions_ok);
}

// Creates the file owner-only when missing and narrows the mode of the file and its -wal and -shm
// files when they exist, so that neither a new nor an older file stays readable by others.
void MakeOwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd >= 0) {
    ::fchmod(fd, kFileMode);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (FileExists(file)) ::chmod(file.c_str(), kFileMode);
  }
}

// Guards every store's choice of uid generator.
std::mutex g_seed_mu;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statement

CMessageStore::Statement::~Statement() { Finalize(); }

CMessageStore::Statement::Statement(Statement&& other) noexcept
    : store_(other.store_),
      stmt_(other.stmt_),
      cached_(other.cached_),
      bind_code_(other.bind_code_) {
  other.stmt_ = nullptr;
  other.cached_ = nullptr;
}

CMessageStore::Statement& CMessageStore::Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Finalize();
    store_ = other.store_;
    stmt_ = other.stmt_;
    cached_ = other.cached_;
    bind_code_ = other.bind_code_;
    other.stmt_ = nullptr;
    other.cached_ = nullptr;
  }
  return *this;
}

void CMessageStore::Statement::NoteBind(int code) {
  if (code != SQLITE_OK && bind_code_ == SQLITE_OK) bind_code_ = code;
}

void CMessageStore::Statement::BindInt(int index, int64_t value) {
  if (stmt_) NoteBind(sqlite3_bind_int64(stmt_, index, value));
}

void CMessageStore::Statement::BindText(int index, std::string_view text) {
  if (stmt_) {
    NoteBind(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
}

void CMessageStore::Statement::BindTextInPlace(int index, std::string_view text) {
  if (stmt_) {
    NoteBind(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
}

void CMessageStore::Statement::BindText(int index, const std::optional<std::string>& text) {
  if (text) {
    BindText(index, std::string_view(*text));
  } else {
    BindNull(index);
  }
}

void CMessageStore::Statement::BindNull(int index) {
  if (stmt_) NoteBind(sqlite3_bind_null(stmt_, index));
}

int CMessageStore::Statement::Step() {
  if (!stmt_) return -1;
  // A value that could not be bound would otherwise go in as NULL and the write look complete.
  int code = bind_code_ != SQLITE_OK ? bind_code_ : sqlite3_step(stmt_);
  if (code >= 1 && code <= 99) {
    ProtocolLog("P-more-C;;;step;;;%d;;;%s", code, store_->LastErrorMessage().c_str());
  }
  return code;
}

bool CMessageStore::Statement::Reset() {
  if (!stmt_) return false;
  bind_code_ = SQLITE_OK;
  int code = sqlite3_reset(stmt_);
  if (code != SQLITE_OK) {
    ProtocolLog("P-more-C;;;reset;;;%d;;;%s", code, store_->LastErrorMessage().c_str());
    return false;
  }
  return true;
}

void CMessageStore::Statement::Finalize() {
  if (!stmt_) return;
  if (cached_) {
    CachedStatement* cached = cached_;
    cached_ = nullptr;
    stmt_ = nullptr;
    store_->ReleaseCachedLocked(cached);
    return;
  }
  int code = sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  if (code != SQLITE_OK) {
    ProtocolLogDetail("P-more-C;;;finalize;;;%d;;;%s", code, store_->LastErrorMessage().c_str());
  }
}

int64_t CMessageStore::Statement::ColumnInt(int column) const {
  return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

std::string CMessageStore::Statement::ColumnText(int column) const {
  if (!stmt_) return {};
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool CMessageStore::Statement::ColumnIsNull(int column) const {
  return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// ---------------------------------------------------------------------------------------------
// Lock and exclusive use

CMessageStore::Lock::Lock(CMessageStore& store) : store_(store), lock_(store.mu_) {
  const std::thread::id self = std::this_thread::get_id();
  store_.cv_.wait(lock_,
                  [&] { return store_.exclusive_depth_ == 0 || store_.exclusive_owner_ == self; });
}

CMessageStore::Lock::~Lock() = default;

CMessageStore::Exclusive::Exclusive(CMessageStore& store) : store_(store) {
  store_.AcquireExclusive();
}

CMessageStore::Exclusive::~Exclusive() { store_.ReleaseExclusive(); }

void CMessageStore::AcquireExclusive() {
  std::unique_lock<std::mutex> lock(mu_);
  const std::thread::id self = std::this_thread::get_id();
  cv_.wait(lock, [&] { return exclusive_depth_ == 0 || exclusive_owner_ == self; });
  exclusive_owner_ = self;
  ++exclusive_depth_;
}

void CMessageStore::ReleaseExclusive() {
  std::unique_lock<std::mutex> lock(mu_);
  assert(exclusive_depth_ > 0 && exclusive_owner_ == std::this_thread::get_id());
  if (--exclusive_depth_ == 0) {
    exclusive_owner_ = std::thread::id();
    lock.unlock();
    cv_.notify_all();
  }
}

bool CMessageStore::HoldsExclusive() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exclusive_depth_ > 0 && exclusive_owner_ == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------------
// Process-wide

CMessageStore::CMessageStore() = default;

CMessageStore::~CMessageStore() {
  {
    std::lock_guard<std::mutex> lock(g_seed_mu);
    uid_generator_->RemoveSeeder(this);
  }
  Close();
}

CMessageStore& CMessageStore::Instance() {
  // Never destroyed: engine threads may still reach the store while static destructors run.
  static CMessageStore* instance = new CMessageStore();
  return *instance;
}

bool CMessageStore::IsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return db_ != nullptr;
}

void CMessageStore::SetPublicServicesEnabled(bool enabled) {
  Lock lock(*this);
  public_services_enabled_ = enabled;
}

void CMessageStore::SetUidGenerator(CMessageUid* generator) {
  std::lock_guard<std::mutex> lock(g_seed_mu);
  CMessageUid* next = generator != nullptr ? generator : &CMessageUid::Instance();
  if (next == uid_generator_) return;
  uid_generator_->RemoveSeeder(this);
  uid_generator_ = next;
}

void CMessageStore::InstallUidSeeder() {
  std::lock_guard<std::mutex> lock(g_seed_mu);
  uid_generator_->SetSeeder(
      [this](const std::string& target_id, int category) {
        int64_t counter = 0;
        GetLatestSentCuid(target_id, category, &counter);
        return counter > 0 ? static_cast<uint64_t>(counter) : uint64_t{0};
      },
      this);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool CMessageStore::Open(const std::string& folder, const std::string& app_key,
                         const std::string& user_id) {
  const std::string path = folder + kFileName;
  const bool exists = FileExists(path) || FileExists(path + ".db");
  // Nothing else reaches the file while it is opened and migrated.
  Exclusive exclusive(*this);
  // Marks Open's own commits, which leave a new file's syncs waiting.
  struct Opening {
    explicit Opening(CMessageStore& store) : store_(store) {
      Lock lock(store_);
      store_.opening_ = true;
    }
    ~Opening() {
      Lock lock(store_);
      store_.opening_ = false;
    }
    CMessageStore& store_;
  } opening(*this);
  {
    Lock lock(*this);
    database_path_ = path;
  }
  if (IsOpen() && user_id_ == user_id && exists) {
    ResetSendingMessages(true);
    return true;
  }
  {
    Lock lock(*this);
    user_id_ = user_id;
    app_key_ = app_key;
  }
  // A file that turns out damaged, or that cannot be brought to this version's layout, is kept
  // aside under a name of its own; the second pass starts a fresh file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int code = OpenFile();
    if (code != SQLITE_OK) {
      ProtocolLog("P-code-C;;;open_db;;;%d", code);
      Close();
      return false;
    }
    const bool empty_file = ApplyConnectionSettings();
    if (!IsOpen()) continue;
    bool tmp_table_existed = false;
    int failure = SQLITE_OK;
    bool schema_ok = CreateOrMigrateSchema(empty_file, &tmp_table_existed, &failure);
    if (!IsOpen()) continue;
    if (!schema_ok) {
      const int version = QueryInt("PRAGMA user_version");
      ProtocolLog("P-more-C;;;open_db;;;%d;;;%s", version, "schema not current");
      if (store_internal::IsPassingFailure(failure)) {
        // Busy, full or failing storage: the file is fine and the next connect tries again.
        Close();
        return false;
      }
      Lock lock(*this);
      if (KeepAsideLocked("unmigratable").empty()) return false;
      continue;
    }
    BeginTransaction();
    ResetSendingMessages(tmp_table_existed);
    CommitTransaction();
    if (empty_file) {
      Execute("PRAGMA synchronous=NORMAL");
      Lock lock(*this);
      NoteNewFileUnsyncedLocked();
    }
    InstallUidSeeder();
    {
      Lock lock(*this);
      NoteReaderPathLocked();
    }
    return true;
  }
  ProtocolLog("P-reason-C;;;open_db;;;damaged file could not be replaced");
  return false;
}

void CMessageStore::Close() {
  Lock lock(*this);
  CloseLocked();
}

void CMessageStore::CloseLocked() {
  ForgetSendingCuids();
  deferred_conversations_.clear();
  // A new file that nothing was committed to is left as durable as one that was.
  if (db_ && unsynced_main_ != nullptr) SyncNewFileLocked();
  unsynced_main_ = nullptr;
  unsynced_log_ = nullptr;
  CloseReaderLocked();
  DropCachedStatementsLocked();
  if (!db_) return;
  if (sqlite3_close(db_) == SQLITE_BUSY) {
    sqlite3_interrupt(db_);
    // Statements still open belong to a failed operation; close_v2 frees the handle once they go.
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
}

int CMessageStore::OpenFile() {
  Lock lock(*this);
  CloseLocked();
  open_path_ = database_path_;
  // Set aside before SQLite reads it, so that not a byte of it changes.
  if (HasDamagedHeader(open_path_) && KeepAsideLocked("damaged").empty()) return SQLITE_NOTADB;
  MakeOwnerOnly(open_path_);
  int code = OpenConnection(open_path_);
  if (code != SQLITE_OK) CloseLocked();
  return code;
}

void CMessageStore::NoteReaderPathLocked() {
  CloseReaderLocked();
  if (!db_) return;
  const char* path = sqlite3_db_filename(db_, "main");
  std::lock_guard<std::mutex> hold(reader_mu_);
  reader_path_ = path != nullptr ? path : "";
  reader_tried_ = false;
}

bool CMessageStore::OpenReaderConnection() {
  sqlite3* reader = nullptr;
  if (sqlite3_open_v2(reader_path_.c_str(), &reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(reader);
    return false;
  }
  sqlite3_busy_timeout(reader, kBusyTimeoutMs);
  sqlite3_stmt* cuid = nullptr;
  if (sqlite3_prepare_v3(reader, "SELECT msg_cuid FROM KST_MESSAGE WHERE id=?", -1,
                         SQLITE_PREPARE_PERSISTENT, &cuid, nullptr) != SQLITE_OK) {
    sqlite3_finalize(cuid);
    sqlite3_close(reader);
    return false;
  }
  reader_ = reader;
  reader_cuid_ = cuid;
  return true;
}

void CMessageStore::CloseReaderLocked() {
  std::lock_guard<std::mutex> hold(reader_mu_);
  sqlite3_finalize(reader_cuid_);
  reader_cuid_ = nullptr;
  sqlite3_close(reader_);
  reader_ = nullptr;
  reader_path_.clear();
}

int CMessageStore::OpenConnection(const std::string& path) {
  const int code = sqlite3_open_v2(path.c_str(), &db_, kOpenFlags, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_update_hook(db_, &CMessageStore::OnRowChange, this);
    sqlite3_rollback_hook(db_, &CMessageStore::OnRollback, this);
    sqlite3_commit_hook(db_, &CMessageStore::OnCommit, this);
  }
  return code;
}

void CMessageStore::NoteSendingCuid(int64_t row_id, int64_t cuid) {
  std::lock_guard<std::mutex> hold(cuid_mu_);
  // Past the bound a send reads the row as it would without any of this.
  if (sending_cuids_.size() + uncommitted_cuids_.size() >= kMaxSendingCuids) return;
  uncommitted_cuids_[row_id] = cuid;
}

void CMessageStore::PublishSendingCuids() {
  std::lock_guard<std::mutex> hold(cuid_mu_);
  sending_cuids_.merge(uncommitted_cuids_);
  uncommitted_cuids_.clear();
}

void CMessageStore::DropUncommittedCuids() {
  std::lock_guard<std::mutex> hold(cuid_mu_);
  uncommitted_cuids_.clear();
}

void CMessageStore::ForgetSendingCuids() {
  std::lock_guard<std::mutex> hold(cuid_mu_);
  sending_cuids_.clear();
  uncommitted_cuids_.clear();
}

void CMessageStore::OnRowChange(void* store, int operation, const char*, const char* table,
                                sqlite3_int64 row_id) {
  if (operation != SQLITE_DELETE || std::strcmp(table, "KST_MESSAGE") != 0) return;
  auto* self = static_cast<CMessageStore*>(store);
  std::lock_guard<std::mutex> hold(self->cuid_mu_);
  self->sending_cuids_.erase(row_id);
  self->uncommitted_cuids_.erase(row_id);
}

void CMessageStore::OnRollback(void* store) {
  static_cast<CMessageStore*>(store)->DropUncommittedCuids();
}

bool CMessageStore::ApplyConnectionSettings() {
  {
    Lock lock(*this);
    if (db_) sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  const bool empty = QueryInt("PRAGMA page_count") == 0;
  if (empty) {
    // The page size holds only while the file has no page.
    Execute("PRAGMA page_size=4096");
    // A new member's file holds nothing to lose until something of theirs is committed: its
    // switch to the log (through a rollback journal) and its layout are written without syncs,
    // and the file and its log are made durable before the first commit after Open
    // (NoteNewFileUnsynced), so that every later commit rests on them as before.
    Execute("PRAGMA synchronous=OFF");
  }
  Execute("PRAGMA journal_mode=WAL");
  Execute("PRAGMA wal_autocheckpoint=5000");
  Execute("PRAGMA mmap_size=20971520");
  Execute("PRAGMA temp_store=2");
  if (!empty) Execute("PRAGMA synchronous=NORMAL");
  return empty;
}

void CMessageStore::NoteNewFileUnsyncedLocked() {
  sqlite3_file* main = nullptr;
  sqlite3_file* log = nullptr;
  if (!db_ || sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &main) != SQLITE_OK ||
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
      main == nullptr || main->pMethods == nullptr) {
    // Without the handles the syncs cannot wait: made now, as the first commit would.
    unsynced_main_ = main;
    unsynced_log_ = log;
    SyncNewFileLocked();
    return;
  }
  unsynced_main_ = main;
  unsynced_log_ = log;
}

void CMessageStore::SyncNewFileLocked() {
  // The file's first page before the log (and its folder entry, which the log's first sync
  // adds): a log whose file has no page yet would be thrown away.
  for (sqlite3_file* file : {unsynced_main_, unsynced_log_}) {
    if (file == nullptr || file->pMethods == nullptr) continue;
    const int code = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    if (code != SQLITE_OK) ProtocolLog("P-more-C;;;sync_db;;;%d", code);
  }
  unsynced_main_ = nullptr;
  unsynced_log_ = nullptr;
}

int CMessageStore::OnCommit(void* store) {
  // Runs inside the commit, before its pages reach the log, on the thread that holds the store
  // lock; Open's own commits (layout, sending-state recovery) leave the syncs waiting.
  auto* self = static_cast<CMessageStore*>(store);
  if (self->unsynced_main_ != nullptr && !self->opening_) self->SyncNewFileLocked();
  return 0;
}

void CMessageStore::RemoveCorruptFile(int code) {
  if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT) return;
  KeepAsideLocked("damaged");
  corrupt_ = false;
}

std::string CMessageStore::KeepAsideLocked(const char* reason) {
  CloseLocked();
  // "<file>.<reason>-<ms>", with a counter when a file of that name is there already.
  std::string aside = open_path_ + "." + reason + "-" + std::to_string(CurrentTimeMillis());
  for (int n = 2; FileExists(aside) || FileExists(aside + "-wal"); ++n) {
    aside = open_path_ + "." + reason + "-" + std::to_string(CurrentTimeMillis()) + "-" +
            std::to_string(n);
  }
  for (const char* suffix : kFileSuffixes) {
    const std::string from = open_path_ + suffix;
    if (!FileExists(from)) continue;
    const std::string to = aside + suffix;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      // The file stays where it is: nothing of the member's is ever deleted to make room.
      ProtocolLog("P-more-C;;;keep_db;;;%d;;;%s", errno, from.c_str());
      return {};
    }
    ::chmod(to.c_str(), kFileMode);
  }
  ProtocolLog("P-reason-C;;;keep_db;;;%s store kept as %s", reason, aside.c_str());
  return aside;
}

// ---------------------------------------------------------------------------------------------
// Statement services

CMessageStore::Statement CMessageStore::Prepare(const char* sql, int* code) {
  if (!db_ || corrupt_) {
    if (code) *code = kCodeNotOpen;
    return {};
  }
  // Statements stay prepared on the connection: a save runs the same few texts again and again.
  // A text already in use further up the stack gets a statement of its own for this use.
  const std::string_view text(sql);
  // A statement that reads or writes conversations sees the rows kept back as written.
  if (!deferred_conversations_.empty() && !in_deferred_statement_ &&
      text.find("KST_CONVERSATION") != std::string_view::npos) {
    WriteDeferredConversationsLocked();
  }
  auto found = statements_.find(text);
  if (found != statements_.end() && !found->second.in_use && !found->second.stale) {
    found->second.in_use = true;
    if (code) *code = SQLITE_OK;
    return Statement(this, found->second.stmt, &found->second);
  }
  const bool keep = found == statements_.end() && statements_.size() < kMaxCachedStatements;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (code) *code = rc;
  if (rc == SQLITE_OK && stmt == nullptr) return {};  // no statement in the text
  if (rc == SQLITE_OK && keep) {
    CachedStatement& cached =
        statements_.emplace(std::string(text), CachedStatement{}).first->second;
    cached.stmt = stmt;
    cached.in_use = true;
    return Statement(this, stmt, &cached);
  }
  if (rc == SQLITE_OK) return Statement(this, stmt);
  ProtocolLog("P-more-C;;;prepare_db;;;%d;;;%s", rc, LastErrorMessage().c_str());
  if (stmt) sqlite3_finalize(stmt);
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
    corrupt_ = true;
    RemoveCorruptFile(rc);
  }
  return {};
}

void CMessageStore::ReleaseCachedLocked(CachedStatement* cached) {
  if (cached->stale) {
    sqlite3_finalize(cached->stmt);
    for (auto it = statements_.begin(); it != statements_.end(); ++it) {
      if (&it->second == cached) {
        statements_.erase(it);
        break;
      }
    }
    return;
  }
  // The step's failure was reported by Step; reset only readies the statement (and ends its
  // read) for the next use.
  sqlite3_reset(cached->stmt);
  sqlite3_clear_bindings(cached->stmt);
  cached->in_use = false;
}

void CMessageStore::DropCachedStatementsLocked() {
  for (auto it = statements_.begin(); it != statements_.end();) {
    if (it->second.in_use) {
      it->second.stale = true;
      ++it;
    } else {
      sqlite3_finalize(it->second.stmt);
      it = statements_.erase(it);
    }
  }
}

std::string CMessageStore::LastErrorMessage() const {
  return db_ ? std::string(sqlite3_errmsg(db_)) : std::string();
}

int CMessageStore::Execute(const char* sql) {
  Lock lock(*this);
  return ExecuteLocked(sql);
}

int CMessageStore::ExecuteLocked(const char* sql) {
  return store_internal::StepLocked(*this, sql, store_internal::kNoBind);
}

int CMessageStore::QueryInt(const char* sql) {
  Lock lock(*this);
  return QueryIntLocked(sql);
}

int CMessageStore::QueryIntLocked(const char* sql) {
  int value = -1;
  store_internal::ReadIntLocked(*this, sql, store_internal::kNoBind, &value);
  return value;
}

bool CMessageStore::TableExists(const std::string& name) {
  static constexpr char kSql[] = "SELECT name FROM sqlite_master WHERE type='table' AND name=?";
  return store_internal::HasRow(*this, kSql,
                                [&](Statement& s) { s.BindText(1, std::string_view(name)); });
}

bool CMessageStore::HasColumn(const char* table, const char* column) {
  static constexpr char kSql[] = "SELECT 1 FROM pragma_table_info(?) WHERE name=?";
  return store_internal::HasRow(*this, kSql, [&](Statement& s) {
    s.BindText(1, std::string_view(table));
    s.BindText(2, std::string_view(column));
  });
}

std::string CMessageStore::GetDatabaseVersion() {
  static constexpr char kSql[] = "SELECT database_version FROM KST_VERSION LIMIT 1";
  if (!TableExists("KST_VERSION")) return {};
  std::string version;
  store_internal::ReadFirstRow(*this, kSql, store_internal::kNoBind,
                               [&](const Statement& s) { version = s.ColumnText(0); });
  return version;
}

// ---------------------------------------------------------------------------------------------
// Transactions

bool CMessageStore::BeginTransaction() {
  AcquireExclusive();
  Lock lock(*this);
  // A nested call on the owning thread joins the transaction already open.
  const bool start = db_ != nullptr && sqlite3_get_autocommit(db_) != 0;
  transaction_levels_.push_back(start);
  if (!start) return db_ != nullptr;
  return ExecuteLocked("BEGIN TRANSACTION") == SQLITE_DONE;
}

bool CMessageStore::CommitTransaction() {
  bool ok = true;
  {
    Lock lock(*this);
    assert(!transaction_levels_.empty());
    const bool started = !transaction_levels_.empty() && transaction_levels_.back();
    if (!transaction_levels_.empty()) transaction_levels_.pop_back();
    if (started) {
      WriteDeferredConversationsLocked();
      ok = ExecuteLocked("COMMIT TRANSACTION") == SQLITE_DONE;
      if (ok) {
        PublishSendingCuids();
      } else {
        DropUncommittedCuids();
        // A commit refused by SQLite may leave the transaction open; end it either way.
        if (db_ && sqlite3_get_autocommit(db_) == 0) ExecuteLocked("ROLLBACK TRANSACTION");
      }
    } else if (!db_) {
      ok = false;
    }
  }
  ReleaseExclusive();
  return ok;
}

void CMessageStore::RollbackTransaction() {
  {
    Lock lock(*this);
    assert(!transaction_levels_.empty());
    if (!transaction_levels_.empty()) transaction_levels_.pop_back();
    // Undone with the rest: nothing kept back is written.
    deferred_conversations_.clear();
    if (db_ && sqlite3_get_autocommit(db_) == 0) ExecuteLocked("ROLLBACK TRANSACTION");
    DropUncommittedCuids();
  }
  ReleaseExclusive();
}

bool CMessageStore::CommitBatch(std::vector<CMessageInfo>& records) {
  if (CommitTransaction()) return true;
  for (CMessageInfo& record : records) {
    if (record.message_id > 0) record.message_id = 0;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Sending-state recovery

void CMessageStore::ResetSendingMessages(bool only_listed) {
  static constexpr char kListed[] =
      "UPDATE KST_MESSAGE SET send_status=20 WHERE id IN (SELECT msgid FROM KST_MESSAGE_TMP) AND "
      "send_status=10";
  static constexpr char kAll[] = "UPDATE KST_MESSAGE SET send_status=20 WHERE send_status=10";
  Execute(only_listed ? kListed : kAll);
  ClearSendingMessages();
}

void CMessageStore::ClearSendingMessages() {
  // With a condition, so that an empty list stays untouched: the bare form clears the table's
  // page even when it holds no row, a write (on a log just begun, with its sync) at every Open.
  static constexpr char kSql[] = "DELETE FROM KST_MESSAGE_TMP WHERE msgid IS NOT NULL";
  Execute(kSql);
}

}  // namespace KeshCloud
