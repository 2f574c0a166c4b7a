// Opening, reusing and closing the store; the sending-state recovery; transactions and what
// other threads see of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/store_test_util.h"

namespace KeshCloud {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::TempFolder;

// Runs a CMessageStore on temporary folders and checks it from outside where it can: through a
// second raw connection, captured log lines, commit hooks on the store's own handle, and a
// recording file system placed under SQLite. Two small builders supply the rows, one for single
// saves and one for sync batches. The common path is Open, save, then look at the file, with Close
// or a second Open where recovery or reuse is the point. Hooks go in after Open, so that its own
// commits are neither counted nor refused. The recorder has to be installed before a store opens
// and outlive it.
CSaveMessageArgs Message(const std::string& target, const std::string& uid, int direction = 1,
                         int sent_status = 30, int64_t sent_time = 1000) {
  CSaveMessageArgs m;
  m.target_id = target;
  m.category = 1;
  m.object_name = "KS:TxtMsg";
  // Direction 1 is an incoming message, sent by the other side; for direction 0 the sender stays
  // empty.
  m.sender_id = direction == 1 ? target : "";
  m.content = "{\"content\":\"hi\"}";
  m.direction = direction;
  m.sent_status = sent_status;
  m.sent_time = sent_time;
  m.received_time = sent_time + 1;
  m.message_uid = uid;
  return m;
}

CMessageInfo SyncedRecord(const std::string& target, const std::string& uid, int64_t time) {
  CMessageInfo r;
  r.target_id = target;
  r.sender_id = target;
  r.category = 1;
  r.object_name = "KS:TxtMsg";
  r.content = "{}";
  r.message_uid = uid;
  // Filled in by SaveMessages: above 0 once the row is stored, still -1 when that record failed.
  r.message_id = -1;
  r.incoming = true;
  r.sent_status = 30;
  r.sent_time = time;
  r.received_time = time;
  r.counted = 1;
  r.persisted = true;
  return r;
}

// Every sync and every write to a log, in order, of the files opened while it is installed as
// SQLite's default file system; the real one does the work.
class SyncRecorder {
 public:
  // Copies the default file system and replaces its open function, so that everything else keeps
  // working as before. Files opened from then on get methods_, whose entries pass the call on to
  // the real file and note the events of interest.
  SyncRecorder() {
    // Must come before the registration below, or the default found would be this recorder itself
    // and opening would call back into it.
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "sync-recorder";
    vfs_.pAppData = this;
    // SQLite allocates this many bytes for a file handle. Our header comes first and the real
    // system's handle follows it, so both sizes have to be counted.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &Open;
    methods_ = {};
    // Version 3 tells SQLite that the shared-memory and fetch entries exist. Without the
    // shared-memory ones it could not use a write-ahead log here in the normal way.
    methods_.iVersion = 3;
    methods_.xClose = [](sqlite3_file* f) {
      const int code = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
      // The header was built with placement new, so its string has to be destroyed by hand; SQLite
      // frees the memory itself.
      Of(f)->~File();
      return code;
    };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return Real(f)->pMethods->xRead(Real(f), b, n, o);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      // Writes to the database file are left out: the tests ask whether the syncs come before the
      // first write to the log.
      if (Of(f)->kind == "log") Of(f)->recorder->Note("write log");
      return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
      return Real(f)->pMethods->xTruncate(Real(f), n);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      // Noted before the real sync runs, so the list shows the order of the requests, whatever
      // they return.
      Of(f)->recorder->Note("sync " + Of(f)->kind);
      return Real(f)->pMethods->xSync(Real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
      return Real(f)->pMethods->xFileSize(Real(f), n);
    };
    methods_.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) {
      return Real(f)->pMethods->xUnlock(Real(f), l);
    };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
    methods_.xShmMap = [](sqlite3_file* f, int i, int n, int w, void volatile** p) {
      return Real(f)->pMethods->xShmMap(Real(f), i, n, w, p);
    };
    methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
      return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int d) {
      return Real(f)->pMethods->xShmUnmap(Real(f), d);
    };
    // No memory-mapped pages: every read goes through xRead.
    methods_.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
      *p = nullptr;
      return SQLITE_OK;
    };
    methods_.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
    // The 1 makes this the default, which is how a store that names no file system ends up using
    // it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Files opened through the recorder must be closed by now, since their method table and the file
  // system itself live in this object.
  ~SyncRecorder() {
    sqlite3_vfs_unregister(&vfs_);
    // Registering the real one again with 1 makes it the default for the tests that follow.
    sqlite3_vfs_register(real_, 1);
  }
  // SQLite holds the address of vfs_, and vfs_ points back to this object, so a copy would carry
  // pointers to the wrong recorder.
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  // What happened since the last call.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mu_);
    // Hands over the list and leaves an empty one, so successive calls split the events into
    // phases.
    return std::exchange(events_, {});
  }

 private:
  struct File {
    // Must stay the first member: SQLite sees the handle as a sqlite3_file, and Of casts that
    // pointer straight back to File.
    sqlite3_file base;
    SyncRecorder* recorder;
    std::string kind;  // "file", "log" or "other"
  };
  static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  // The real handle starts right behind the header, in the extra room that szOsFile asked for.
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(Of(f) + 1); }
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
    auto* self = static_cast<SyncRecorder*>(vfs->pAppData);
    // The open flags tell the kind: the main database is "file", its write-ahead log is "log", and
    // anything else is "other".
    File* file = new (f) File{{nullptr},
                              self,
                              (flags & SQLITE_OPEN_MAIN_DB) ? "file"
                              : (flags & SQLITE_OPEN_WAL)   ? "log"
                                                            : "other"};
    const int code = self->real_->xOpen(self->real_, name, Real(f), flags, out);
    // A file the real system could not open is not closed through these methods.
    file->base.pMethods = code == SQLITE_OK && Real(f)->pMethods ? &self->methods_ : nullptr;
    return code;
  }
  void Note(std::string event) {
    std::lock_guard<std::mutex> hold(mu_);
    events_.push_back(std::move(event));
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::mutex mu_;
  std::vector<std::string> events_;
};

size_t CountOf(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

std::vector<std::string> SyncsOf(const std::vector<std::string>& events) {
  std::vector<std::string> syncs;
  for (const std::string& e : events) {
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    if (e.rfind("sync ", 0) == 0) syncs.push_back(e);
  }
  return syncs;
}

// A new member's file is laid out without a single sync, so that the connect does not wait for
// the disk; the file, then its log, are synced before the first commit after Open writes its
// pages, which then rest on them as they would have. A returning member's Open writes nothing.
TEST(StoreDurability, NewFileIsSyncedBeforeTheFirstCommitAfterOpenNotDuringIt) {
  TempFolder folder;
  // Declared outside the inner blocks, so that each store is closed before the recorder goes and
  // its closing events are recorded too.
  SyncRecorder recorder;
  {
    CMessageStore store;
    ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
    // Compares the syncs alone, since laying out the tables does write to the log.
    EXPECT_EQ(SyncsOf(recorder.Take()), std::vector<std::string>{});
    // Open again for the same member (the CONNACK's): nothing written at all.
    ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
    EXPECT_EQ(recorder.Take(), std::vector<std::string>{});

    ASSERT_GT(store.SaveMessage(Message("alice", "u1")), 0);
    const std::vector<std::string> first = recorder.Take();
    // Stops the test before begin() + 3 could run past the end of a shorter list.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              (std::vector<std::string>{"sync file", "sync log", "write log"}));
    // Later commits are as every commit of the log: no sync of their own.
    ASSERT_GT(store.SaveMessage(Message("alice", "u2")), 0);
    EXPECT_EQ(CountOf(recorder.Take(), "sync file"), 0u);
  }
  // Drops the events of the first store's closing, so that the next list holds nothing but the
  // second Open.
  recorder.Take();
  {
    // Returning: the file is in place, its log was folded in when it closed.
    CMessageStore store;
    ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
    const std::vector<std::string> open = recorder.Take();
    EXPECT_EQ(CountOf(open, "write log"), 0u);
    EXPECT_EQ(CountOf(open, "sync log") + CountOf(open, "sync file"), 0u);
    EXPECT_EQ(store.QueryInt("SELECT COUNT(*) FROM KST_MESSAGE"), 2);
  }
}

TEST(StoreDurability, NewFileClosedWithNothingCommittedIsStillSynced) {
  TempFolder folder;
  SyncRecorder recorder;
  {
    CMessageStore store;
    // No save follows, so the syncs put off during Open have no commit to go before; Close has to
    // issue them.
    ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
    EXPECT_EQ(SyncsOf(recorder.Take()), std::vector<std::string>{});
    store.Close();
  }
  const std::vector<std::string> close = recorder.Take();
  ASSERT_GE(close.size(), 2u);
  // The same order as before a first commit: the database file, then its log.
  EXPECT_EQ(std::vector<std::string>(close.begin(), close.begin() + 2),
            (std::vector<std::string>{"sync file", "sync log"}));
  CMessageStore again;
  ASSERT_TRUE(again.Open(folder.path(), "key", "me"));
  EXPECT_EQ(again.QueryInt("PRAGMA user_version"), CMessageStore::kSchemaVersion);
}

TEST(Store, SQLiteCountsNoMemoryEvenWhenAnotherConnectionCameFirst) {
  TempFolder folder;
  {
    // SQLite in use before the store: the program's first connection is not always the store's.
    RawDb other(folder.file("other.db"));
    // Allocates well over 100000 bytes, so counters that were on would show it in the peak. The
    // connection is closed before the store opens, because SQLite takes this setting only while it
    // is not initialised.
    ASSERT_EQ(other.Exec("CREATE TABLE t(x); INSERT INTO t VALUES(randomblob(100000))"), "");
  }
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  EXPECT_GT(store.SaveMessage(Message("alice", "u1", 1, 30)), 0);
  // With its counters on, SQLite counts every byte it has allocated since it started.
  sqlite3_int64 used = -1;
  sqlite3_int64 most = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &most, 0), SQLITE_OK);
  // The store's connection is open and holds memory at this point, so a zero here means counting
  // is off.
  EXPECT_EQ(used, 0);
  EXPECT_EQ(most, 0);
}

// Three outgoing messages separate the two conditions. Only a message that is both listed as
// sending and still at status 10 is turned to 20 by the next Open.
TEST(Store, SendingMessageBecomesFailedAfterReopen) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  const int64_t listed = store.SaveMessage(Message("alice", "", 0, 10));
  const int64_t unlisted = store.SaveMessage(Message("alice", "", 0, 10));
  const int64_t sent = store.SaveMessage(Message("alice", "u-sent", 0, 30));
  ASSERT_GT(listed, 0);
  ASSERT_TRUE(store.AddSendingMessage(listed));
  // Listed although already at 30, to show that recovery does not turn a delivered message into a
  // failed one.
  ASSERT_TRUE(store.AddSendingMessage(sent));
  store.Close();

  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  RawDb db(folder.file("storage"));
  auto status = [&](int64_t id) {
    return db.Int("SELECT send_status FROM KST_MESSAGE WHERE id=" + std::to_string(id));
  };
  EXPECT_EQ(status(listed), 20);
  EXPECT_EQ(status(unlisted), 10);  // never registered as sending
  EXPECT_EQ(status(sent), 30);
  // The list is emptied as well, so a later Open does not handle the same messages again.
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE_TMP"), 0);
}

TEST(Store, ReopenForTheSameMemberOnlyFailsTheListedMessages) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  const int64_t id = store.SaveMessage(Message("alice", "", 0, 10));
  ASSERT_TRUE(store.AddSendingMessage(id));
  {
    RawDb db(folder.file("storage"));
    ASSERT_EQ(db.Exec("PRAGMA user_version=7"), "");  // would rerun a step if the file reopened
  }
  // No Close before this: the store keeps its connection, yet still fails the listed message and
  // empties the list.
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  RawDb db(folder.file("storage"));
  EXPECT_EQ(db.Int("SELECT send_status FROM KST_MESSAGE WHERE id=" + std::to_string(id)), 20);
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE_TMP"), 0);
  // Still 7, so the schema steps that end at the current version did not run.
  EXPECT_EQ(db.Int("PRAGMA user_version"), 7);
}

TEST(Store, OpenForAnotherMemberSwitchesToThatMembersFile) {
  TempFolder first;
  TempFolder second;
  CMessageStore store;
  ASSERT_TRUE(store.Open(first.path(), "key", "ann"));
  ASSERT_GT(store.SaveMessage(Message("alice", "u-ann")), 0);
  // Switches without a Close in between; from here on, reads and writes must reach the second
  // folder.
  ASSERT_TRUE(store.Open(second.path(), "key", "ben"));
  EXPECT_EQ(store.user_id(), "ben");
  EXPECT_FALSE(store.HasMessageUid("u-ann"));
  ASSERT_GT(store.SaveMessage(Message("alice", "u-ben")), 0);
  RawDb db(first.file("storage"));
  // Read from the first file after the switch: u-ben is not in it.
  EXPECT_EQ(db.Column("SELECT extra_column5 FROM KST_MESSAGE ORDER BY id"),
            std::vector<std::string>{"u-ann"});
}

TEST(Store, OpenAfterTheFileWasDeletedCreatesItAnew) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  ASSERT_GT(store.SaveMessage(Message("alice", "u1")), 0);
  // The log and its index go too. A log left behind belongs to the deleted database and should not
  // meet a new one.
  for (const char* name : {"storage", "storage-wal", "storage-shm"}) {
    std::filesystem::remove(folder.file(name));
  }
  // Same folder and same member as the connection still held, so the reuse path has to notice that
  // the file is gone.
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  EXPECT_FALSE(store.HasMessageUid("u1"));
  EXPECT_EQ(store.QueryInt("PRAGMA user_version"), 8);
}

// Gives the permission bits, or 0 when the file cannot be read. As 0 never equals 0600, a missing
// file fails the check as well.
unsigned ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(Store, FilesAreReadableByTheOwnerOnly) {
  // As a process started with the common umask creates them.
  const mode_t previous = ::umask(022);
  TempFolder fresh;
  TempFolder older;
  {
    // A file (and journal files) an earlier build left readable by everyone.
    RawDb db(older.file("storage"));
    ASSERT_EQ(db.Exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)"), "");
  }
  for (const char* name : {"storage", "storage-wal", "storage-shm"}) {
    // Opening for append creates a journal file that closing the raw connection removed, and
    // leaves existing content alone.
    std::ofstream touch(older.file(name), std::ios::app);
    ASSERT_EQ(::chmod(older.file(name).c_str(), 0644), 0);
  }
  for (const TempFolder* folder : {&fresh, &older}) {
    CMessageStore store;
    ASSERT_TRUE(store.Open(folder->path(), "key", "me"));
    // The save makes sure the log and its index exist; they are checked while the store is open,
    // since SQLite removes them when the last connection closes.
    ASSERT_GT(store.SaveMessage(Message("alice", "u1")), 0);
    for (const char* name : {"storage", "storage-wal", "storage-shm"}) {
      EXPECT_EQ(ModeOf(folder->file(name)), 0600u) << name;
    }
  }
  ::umask(previous);
}

TEST(Store, OpenInAMissingFolderFailsWithTheOpenCode) {
  TempFolder folder;
  LogCapture log;
  CMessageStore store;
  EXPECT_FALSE(store.Open(folder.path() + "missing/", "key", "me"));
  EXPECT_FALSE(store.IsOpen());
  // 14 is SQLite's code for a file it cannot open. Open does not create the missing folder.
  EXPECT_TRUE(log.Contains("P-code-C;;;open_db;;;14"));
}

TEST(Store, OperationsOnAClosedStoreFailQuietly) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  store.Close();
  LogCapture log;
  // A closed store gives 0, unlike the -1 of a write that was tried and failed.
  EXPECT_EQ(store.SaveMessage(Message("alice", "u1")), 0);
  EXPECT_FALSE(store.SetSyncTime(10, true));
  EXPECT_FALSE(store.HasConversation("alice", 1));
  EXPECT_EQ(store.QueryInt("SELECT 1"), -1);
  EXPECT_EQ(store.Execute("SELECT 1"), CMessageStore::kCodeNotOpen);
  int64_t sync = 5;
  // Reports success and leaves the caller's 5 untouched; the second result may be null.
  EXPECT_TRUE(store.GetSyncTime(&sync, nullptr));
  EXPECT_EQ(sync, 5);
  EXPECT_TRUE(log.lines().empty());
}

TEST(Store, StepFailuresAreLoggedButRowsAndDoneAreNot) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  LogCapture log;
  EXPECT_EQ(store.Execute("SELECT 1"), SQLITE_ROW);
  EXPECT_EQ(store.Execute("DELETE FROM KST_MAP"), SQLITE_DONE);
  EXPECT_TRUE(log.lines().empty());
  ASSERT_EQ(store.Execute("INSERT INTO KST_MAP(s_key) VALUES('k')"), SQLITE_DONE);
  // The key repeats, so the step fails with 19, the constraint code. The first insert was fine and
  // logged nothing.
  EXPECT_EQ(store.Execute("INSERT INTO KST_MAP(s_key) VALUES('k')"), SQLITE_CONSTRAINT);
  EXPECT_TRUE(log.Contains("P-more-C;;;step;;;19;;;"));
  // This fails while the statement is prepared, before any step, and is logged under a different
  // name with code 1.
  EXPECT_EQ(store.Execute("SELECT 1 FROM nowhere"), SQLITE_ERROR);
  EXPECT_TRUE(log.Contains("P-more-C;;;prepare_db;;;1;;;no such table: nowhere"));
}

// A value SQLite cannot take (here: longer than the connection's length limit) must fail the
// write; bound as NULL it would store a message without its content and report it saved.
TEST(Store, ValueThatCannotBeBoundFailsTheWriteInsteadOfStoringNull) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  RawDb db(folder.file("storage"));
  // Applies to this connection alone, so the raw one can still read freely. The content built
  // below has 12 + 500 + 2 = 514 characters, above the limit of 400.
  sqlite3_limit(store.HandleForTesting(), SQLITE_LIMIT_LENGTH, 400);
  const std::string too_long = "{\"content\":\"" + std::string(500, 'x') + "\"}";

  LogCapture log;
  CSaveMessageArgs single = Message("alice", "long");
  single.content = too_long;
  EXPECT_EQ(store.SaveMessage(single), -1);
  // 18 is SQLite's code for a value that is too big.
  EXPECT_TRUE(log.Contains("P-more-C;;;step;;;18;;;"));
  EXPECT_TRUE(log.Contains("P-reason-C;;;save_msg;;;step error:18"));
  EXPECT_FALSE(store.HasMessageUid("long"));

  // In a batch only that record fails; the next one binds afresh and is stored whole.
  std::vector<CMessageInfo> batch = {SyncedRecord("bob", "b1", 100), SyncedRecord("bob", "b2", 200),
                                     SyncedRecord("bob", "b3", 300)};
  batch[1].content = too_long;
  // True although one record failed: callers must look at each message_id to learn what was
  // stored.
  ASSERT_TRUE(store.SaveMessages(batch));
  EXPECT_GT(batch[0].message_id, 0);
  EXPECT_EQ(batch[1].message_id, -1);
  EXPECT_GT(batch[2].message_id, 0);
  EXPECT_EQ(db.Column("SELECT extra_column5||':'||content FROM KST_MESSAGE WHERE target_id='bob' "
                      "ORDER BY id"),
            (std::vector<std::string>{"b1:{}", "b3:{}"}));
}

// A transaction belongs to its thread: another thread's save waits for the commit instead of
// becoming part of the transaction, so rolling it back cannot take that save with it.
TEST(Store, OtherThreadsStatementsWaitForAnOpenTransaction) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));

  // From here until the rollback the store belongs to this thread; its own calls go through while
  // others wait.
  ASSERT_TRUE(store.BeginTransaction());
  ASSERT_GT(store.SaveMessage(Message("alice", "inside")), 0);
  std::atomic<bool> started{false};
  std::atomic<bool> saved{false};
  std::thread other([&] {
    started = true;
    store.SaveMessage(Message("bob", "outside"));
    saved = true;
  });
  while (!started) std::this_thread::yield();
  // Give the other thread time to reach the store; it must still be waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A slow start of the other thread cannot make this fail wrongly; it would just make the check
  // weaker.
  EXPECT_FALSE(saved);
  // Has to come before the join: the other thread waits for this release, and joining first would
  // block both for good.
  store.RollbackTransaction();
  other.join();

  EXPECT_FALSE(store.HasMessageUid("inside"));
  EXPECT_TRUE(store.HasMessageUid("outside"));
}

TEST(Store, NestedTransactionJoinsTheOuterOne) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  ASSERT_TRUE(store.BeginTransaction());
  ASSERT_TRUE(store.BeginTransaction());
  ASSERT_GT(store.SaveMessage(Message("alice", "nested")), 0);
  // Ends the inner level and reports success, but nothing is final yet: the rollback of the outer
  // level still discards the message.
  EXPECT_TRUE(store.CommitTransaction());
  store.RollbackTransaction();
  EXPECT_FALSE(store.HasMessageUid("nested"));
}

// Makes every commit of the connection fail, as a full disk or an I/O error would.
int RefuseCommit(void*) { return 1; }

TEST(Store, BatchWhoseCommitFailedIsNotHandedOnAsSaved) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  std::vector<CMessageInfo> batch = {SyncedRecord("alice", "s1", 100),
                                     SyncedRecord("alice", "s2", 200)};
  batch.push_back(SyncedRecord("alice", "s3", 300));
  // One record that is not to be stored is in the batch, to show that a failed commit clears its
  // id along with the others.
  batch.back().persisted = false;

  sqlite3_commit_hook(store.HandleForTesting(), RefuseCommit, nullptr);
  ASSERT_TRUE(store.BeginTransaction());
  ASSERT_TRUE(store.SaveMessages(batch));
  // The ids look valid before the commit, which is why CommitBatch has to take them back when the
  // rows are rolled back.
  ASSERT_GT(batch[0].message_id, 0);
  EXPECT_FALSE(store.CommitBatch(batch));
  // Removed before the later saves, which would otherwise be refused as well.
  sqlite3_commit_hook(store.HandleForTesting(), nullptr, nullptr);

  for (const CMessageInfo& record : batch) EXPECT_EQ(record.message_id, 0) << record.message_uid;
  EXPECT_FALSE(store.HasMessageUid("s1"));
  // The failed commit released the store: another thread's save goes through.
  std::thread other([&] { EXPECT_GT(store.SaveMessage(Message("bob", "after")), 0); });
  other.join();
  EXPECT_TRUE(store.HasMessageUid("after"));
}

// Two threads save pushed messages while a third stores sync batches that overlap with them.
// Every uid ends up stored exactly once, and the unread counts match the stored rows.
TEST(Store, TwoThreadsSavingWhileOneSyncsKeepEveryRow) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  constexpr int kPerSaver = 150;
  constexpr int kBatches = 10;
  constexpr int kBatchSize = 40;
  const std::vector<std::string> targets = {"alice", "bob", "carol"};
  auto uid_of = [](const std::string& prefix, int i) { return prefix + std::to_string(i); };

  auto saver = [&](const std::string& prefix) {
    for (int i = 0; i < kPerSaver; ++i) {
      // Spreads the 150 messages evenly, 50 for each of the three targets.
      CSaveMessageArgs m = Message(targets[i % targets.size()], uid_of(prefix, i), 1, 30, 1000 + i);
      store.SaveMessage(m);
    }
  };
  auto syncer = [&] {
    for (int b = 0; b < kBatches; ++b) {
      std::vector<CMessageInfo> batch;
      for (int i = 0; i < kBatchSize; ++i) {
        // Half of each batch repeats uids the first saver also stores.
        const int n = b * kBatchSize + i;
        // For example, batch 4 starts at n = 160: i = 0 gives "a10", which the first saver also
        // stores, and i = 1 gives "sync161", which nobody else does.
        const std::string uid = (i % 2 == 0) ? uid_of("a", n % kPerSaver) : uid_of("sync", n);
        batch.push_back(SyncedRecord(targets[n % targets.size()], uid, 5000 + n));
      }
      // Begun before the lookup on purpose. The transaction keeps the savers out, so a uid found
      // missing cannot be stored by one of them before this batch is saved.
      ASSERT_TRUE(store.BeginTransaction());
      std::vector<std::string> uids;
      for (const CMessageInfo& r : batch) uids.push_back(r.message_uid);
      std::vector<std::string> existing;
      ASSERT_TRUE(store.GetExistingUids(uids, &existing));
      std::set<std::string> known(existing.begin(), existing.end());
      std::vector<CMessageInfo> fresh;
      for (const CMessageInfo& r : batch) {
        // An "a" uid may well be missing here. This thread then stores it, and the saver's own
        // attempt later is refused as a duplicate.
        if (!known.count(r.message_uid)) fresh.push_back(r);
      }
      ASSERT_TRUE(store.SaveMessages(fresh));
      for (const CMessageInfo& r : fresh) {
        // A record that was not stored must not raise the unread count, or the comparison at the
        // end would be off.
        if (r.message_id <= 0) continue;
        if (store.HasConversation(r.target_id, 1)) {
          store.UpdateConversationLatest(r.target_id, 1, r.sent_time, r.object_name, r.message_id,
                                         r.counted, 0, false, false);
        } else {
          store.InsertConversation(r.target_id, 1, r.sent_time, r.message_id, "", r.counted, 0);
        }
      }
      // Part of the same transaction, so the sync time cannot move ahead of the messages it stands
      // for. The last batch sets 5000 + 10 * 40 = 5400.
      store.SetSyncTime(5000 + (b + 1) * kBatchSize, true);
      ASSERT_TRUE(store.CommitBatch(fresh));
    }
  };
  std::thread a(saver, "a");
  std::thread b(saver, "b");
  std::thread c(syncer);
  a.join();
  b.join();
  c.join();

  RawDb db(folder.file("storage"));
  const long long rows = db.Int("SELECT COUNT(*) FROM KST_MESSAGE");
  EXPECT_EQ(rows, db.Int("SELECT COUNT(DISTINCT extra_column5) FROM KST_MESSAGE"));
  // Both savers' messages plus the sync-only half of every batch.
  EXPECT_EQ(rows, 2 * kPerSaver + kBatches * kBatchSize / 2);
  for (const std::string& target : targets) {
    // The two paths raise this count differently, SaveMessage by itself and the sync thread by
    // explicit calls, and both must agree with the rows.
    EXPECT_EQ(db.Int("SELECT unread_count FROM KST_CONVERSATION WHERE target_id='" + target + "'"),
              db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE extra_column1=0 AND target_id='" +
                     target + "'"))
        << target;
  }
  EXPECT_EQ(db.Int("SELECT sync_time FROM KST_SYNC WHERE user_id='me'"),
            5000 + kBatches * kBatchSize);
}

}  // namespace
}  // namespace KeshCloud

namespace KeshCloud {
namespace {

using testing::RawDb;
using testing::TempFolder;

// Statements prepared on the store's connection right now.
int OpenStatements(sqlite3* db) {
  // Passing null asks SQLite for the first statement of the connection; each further call moves on
  // from the one before.
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
  return n;
}

// Returns 0 so that the commit goes ahead; the counter has to live as long as the hook is set.
int CountCommit(void* count) {
  ++*static_cast<int*>(count);
  return 0;
}

TEST(StoreStatements, SavesReuseTheirPreparedStatementsAndLeaveNoneRunning) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  ASSERT_GT(store.SaveMessage(Message("alice", "first")), 0);
  ASSERT_TRUE(store.HasMessageUid("first"));
  // Taken after one save and one lookup, when the statements for both have been prepared. 200 more
  // rounds must not add to it.
  const int after_one = OpenStatements(store.HandleForTesting());
  for (int i = 0; i < 200; ++i) {
    ASSERT_GT(store.SaveMessage(Message("alice", "m" + std::to_string(i), 1, 30, 2000 + i)), 0);
    ASSERT_TRUE(store.HasMessageUid("m" + std::to_string(i)));
  }
  EXPECT_EQ(OpenStatements(store.HandleForTesting()), after_one);
  // Kept statements are reset when given back: none holds a read open, so a peer connection can
  // checkpoint the whole log.
  for (sqlite3_stmt* s = sqlite3_next_stmt(store.HandleForTesting(), nullptr); s;
       s = sqlite3_next_stmt(store.HandleForTesting(), s)) {
    EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
  }
  RawDb peer(folder.file("storage"));
  int log = -1, done = -1;
  // A truncating checkpoint returns busy while a reader still needs the log, so a kept statement
  // left in the middle of a read would show here.
  ASSERT_EQ(
      sqlite3_wal_checkpoint_v2(peer.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done),
      SQLITE_OK);
  // The first message plus the 200 of the loop.
  EXPECT_EQ(peer.Int("SELECT COUNT(*) FROM KST_MESSAGE"), 201);
  EXPECT_EQ(peer.Int("SELECT unread_count FROM KST_CONVERSATION WHERE target_id='alice'"), 201);
}

TEST(StoreStatements, ATextInUseFurtherUpGetsAStatementOfItsOwn) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  for (const char* uid : {"a", "b", "c"}) ASSERT_GT(store.SaveMessage(Message("alice", uid)), 0);
  static constexpr char kSql[] = "SELECT extra_column5 FROM KST_MESSAGE ORDER BY id";
  // Held for the whole walk because the statements are stepped directly here, outside the store's
  // own calls.
  CMessageStore::Lock lock(store);
  int code = 0;
  CMessageStore::Statement outer = store.Prepare(kSql, &code);
  ASSERT_TRUE(outer);
  std::vector<std::string> pairs;
  while (outer.Step() == SQLITE_ROW) {
    // Asks for the same text while the outer one is in the middle of its rows. Sharing one
    // statement would restart the outer loop or cut it short. The inner one is given back at the
    // end of each round.
    CMessageStore::Statement inner = store.Prepare(kSql, &code);
    ASSERT_TRUE(inner);
    ASSERT_NE(inner.get(), outer.get());
    while (inner.Step() == SQLITE_ROW) pairs.push_back(outer.ColumnText(0) + inner.ColumnText(0));
  }
  // Three outer rows times three inner rows, in order, so neither walk disturbed the other.
  EXPECT_EQ(pairs,
            (std::vector<std::string>{"aa", "ab", "ac", "ba", "bb", "bc", "ca", "cb", "cc"}));
}

TEST(StoreStatements, KeptStatementsEndWithTheConnectionAndReopenPreparesAnew) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  ASSERT_GT(store.SaveMessage(Message("alice", "kept")), 0);
  // Kept statements have to be finalized first: SQLite does not fully close a connection that
  // still has some.
  store.Close();
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  EXPECT_TRUE(store.HasMessageUid("kept"));
  ASSERT_GT(store.SaveMessage(Message("alice", "again")), 0);
  EXPECT_EQ(store.GetMessageCount("alice", 1), 2);
  // Another member's file: the statements of the first file's connection are gone with it.
  TempFolder other;
  // Here the connection changes without a Close; a statement kept from the old one would still
  // find "kept" in the first file.
  ASSERT_TRUE(store.Open(other.path(), "key", "you"));
  EXPECT_FALSE(store.HasMessageUid("kept"));
  ASSERT_GT(store.SaveMessage(Message("bob", "b1")), 0);
  EXPECT_EQ(store.GetMessageCount("bob", 1), 1);
}

TEST(StoreStatements, OneSaveIsOneCommitAndInsideATransactionNone) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  int commits = 0;
  sqlite3_commit_hook(store.HandleForTesting(), CountCommit, &commits);
  // A new conversation (insert) and an existing one (update), received and sent.
  ASSERT_GT(store.SaveMessage(Message("alice", "u1")), 0);
  EXPECT_EQ(commits, 1);
  ASSERT_GT(store.SaveMessage(Message("alice", "u2", 0, 10, 2000)), 0);
  // Message row and conversation row share one commit, both when the conversation is new and when
  // it exists.
  EXPECT_EQ(commits, 2);
  ASSERT_TRUE(store.BeginTransaction());
  for (const char* uid : {"u3", "u4", "u5"}) ASSERT_GT(store.SaveMessage(Message("bob", uid)), 0);
  // Three saves inside the transaction add nothing; its own commit brings the count to 3.
  EXPECT_EQ(commits, 2);
  ASSERT_TRUE(store.CommitTransaction());
  EXPECT_EQ(commits, 3);
  // A refused save inside a transaction leaves the transaction's other saves in place.
  ASSERT_TRUE(store.BeginTransaction());
  ASSERT_GT(store.SaveMessage(Message("carol", "u6")), 0);
  // The uid is already stored, so this save undoes its own work and gives -1, while the enclosing
  // transaction goes on.
  EXPECT_EQ(store.SaveMessage(Message("carol", "u6")), -1);
  ASSERT_TRUE(store.CommitTransaction());
  sqlite3_commit_hook(store.HandleForTesting(), nullptr, nullptr);
  EXPECT_TRUE(store.HasMessageUid("u6"));
  EXPECT_EQ(store.GetUnreadCount("bob", 1), 3);
  // 1 and not 2: the refused duplicate did not raise the unread count.
  EXPECT_EQ(store.GetUnreadCount("carol", 1), 1);
}

TEST(StoreStatements, SaveWhoseCommitFailsReportsFailureAndStoresNothing) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  sqlite3_commit_hook(store.HandleForTesting(), RefuseCommit, nullptr);
  // Outside a transaction the save commits by itself, so a refused commit has to come back as its
  // own failure and not as a row id.
  EXPECT_EQ(store.SaveMessage(Message("alice", "lost")), -1);
  sqlite3_commit_hook(store.HandleForTesting(), nullptr, nullptr);
  EXPECT_FALSE(store.HasMessageUid("lost"));
  // The conversation row was written in the same commit and is gone too.
  EXPECT_FALSE(store.HasConversation("alice", 1));
  // The store is usable afterwards, from any thread.
  std::thread other([&] { EXPECT_GT(store.SaveMessage(Message("alice", "next")), 0); });
  other.join();
  // Counts "next" alone; nothing of the lost message remains in the unread count.
  EXPECT_EQ(store.GetUnreadCount("alice", 1), 1);
}

}  // namespace
}  // namespace KeshCloud
