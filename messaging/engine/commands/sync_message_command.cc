/*
 * Pulls messages from the server in batches and merges each batch into the local store. Send asks
 * from the later of the stored and the carried sync times; Decode parses the answer, drops what is
 * already known, saves the rest, updates conversations and sync times in one transaction, then
 * notifies the engine. The carried times and group counts live in the engine's SyncRunState, so
 * they outlast a single command and are accessed under its lock. Complete only logs a failure and
 * deletes the command.
 */
#include "messaging/engine/commands/sync_message_command.h"

#include <algorithm>
#include <set>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/mutex.h"

namespace KeshCloud {
namespace {

constexpr char kSyncMessagesTag[] = "sync_msg";

}  // namespace

// silent only suppresses the notification for an empty answer; a batch with messages is announced
// regardless.
CSyncMessageCommand::CSyncMessageCommand(bool pull, int32_t group_message_limit, bool reset,
                                         bool silent)
    : pull_(pull), reset_(reset), group_message_limit_(group_message_limit), silent_(silent) {}

// Returns 0 when no engine is attached, the same value as for a run that has carried nothing yet.
int64_t CSyncMessageCommand::HighestReceivedTime() const {
  IEngineClient* engine = EngineOf(client());
  if (engine == nullptr) return 0;
  CAutoLock hold(engine->SyncState().lock);
  return engine->SyncState().highest_received;
}

int64_t CSyncMessageCommand::HighestSentTime() const {
  IEngineClient* engine = EngineOf(client());
  if (engine == nullptr) return 0;
  CAutoLock hold(engine->SyncState().lock);
  return engine->SyncState().highest_sent;
}

void CSyncMessageCommand::Send() {
  IEngineClient* engine = EngineOf(client());
  int64_t stored_sync = 0;
  int64_t stored_send = 0;
  client()->Store().GetSyncTime(&stored_sync, &stored_send);
  if (engine != nullptr) {
    // The run's carried times belong to the engine this command is attached to.
    SyncRunState& run = engine->SyncState();
    CAutoLock hold(run.lock);
    // The reset must precede the max below, so that the request falls back to the stored times.
    if (reset_) {
      run.highest_received = 0;
      run.highest_sent = 0;
    }
    // With 100 stored and 250 carried the request asks from 250; after a reset it asks from 100.
    sync_time_ = std::max(stored_sync, run.highest_received);
    send_time_ = std::max(stored_send, run.highest_sent);
  } else {
    sync_time_ = stored_sync;
    send_time_ = stored_send;
  }
  ProtocolLog("P-reason-C;;;sync_msg;;;sync:%lld,send:%lld", static_cast<long long>(sync_time_),
              static_cast<long long>(send_time_));
  int32_t code = 0;
  std::unique_ptr<SyncRequestMsg> request = NewRequest<SyncRequestMsg>(kSyncMessagesTag, &code);
  if (!request) {
    delete this;
    return;
  }
  request->set_synctime(sync_time_);
  request->set_ispolling(0);
  request->set_ispull(pull_ ? 1 : 0);
  request->set_syncsend(send_time_);
  SendRequest(Frame::kQuery, "pullMsg", std::string(), 1, *request);
}

void CSyncMessageCommand::Decode() {
  IEngineClient* engine = EngineOf(client());
  HistoryMessagesO answer;
  if (engine == nullptr || !DecodePayload(kSyncMessagesTag, &answer)) return;
  const int n = answer.list_size();
  // A hasmsg of 1 is read as the end of the run; other values mean more may follow, but an empty
  // answer never sets more_to_pull_.
  const bool finished = answer.hasmsg() == 1;
  more_to_pull_ = !finished && n > 0;
  ProtocolLog("P-reason-C;;;sync_msg;;;finished:%d,size:%d,pull:%d", finished ? 1 : 0, n,
              pull_ ? 1 : 0);
  CMessageStore& store = client()->Store();
  SyncRunState& run = engine->SyncState();

  if (n == 0) {
    engine->SetSyncing(false);
    int64_t highest = 0;
    {
      CAutoLock hold(run.lock);
      highest = std::max(run.highest_received, run.highest_sent);
    }
    engine->ResyncIfNewer(highest, false);
    if (!silent_) engine->NotifyMessages({}, 0, 0);
  } else {
    // The transaction stays open until CommitBatch, so messages, conversations and sync times of a
    // batch are written together.
    store.BeginTransaction();
    const int64_t connack_time = engine->GetConnectAckTime();
    std::vector<CMessageInfo> records;
    records.reserve(n);
    int64_t highest_received = 0;
    int64_t highest_sent = 0;
    {
      CAutoLock hold(run.lock);
      for (const DownStreamMessage& message : answer.list()) {
        CMessageInfo record;
        const bool received = engine->ParseSyncedMessage(message, &record);
        if (received) {
          // The carried time never moves back: at 300, a record sent at 250 leaves it at 300.
          // Received and sent messages advance separate times.
          run.highest_received = std::max(run.highest_received, record.sent_time);
        } else {
          run.highest_sent = std::max(run.highest_sent, record.sent_time);
        }
        // Offline means sent before the connection was acknowledged: with an acknowledgement at
        // 1000, 999 is offline and 1000 is not.
        record.offline = record.sent_time < connack_time;
        record.message_id = -1;
        records.push_back(std::move(record));
      }
      // Copies taken under the lock let the later steps work without holding it.
      highest_received = run.highest_received;
      highest_sent = run.highest_sent;
    }
    engine->SetSyncing(false);
    engine->ResyncIfNewer(std::max(highest_received, highest_sent), more_to_pull_);

    // A uid is stored once, whichever path brought it: a message pushed while this sync was on
    // its way is newer than the times it asked from and is in its answer as well, and an answer
    // may repeat a uid.
    std::vector<std::string> uids;
    {
      std::set<std::string> seen;
      // Keeps the first record of a uid. For uids A, A, B with B already stored, this pass leaves
      // A and B, and the store check below leaves A. Records that are not persisted or have no uid
      // pass through, as there is nothing to compare.
      std::erase_if(records, [&](const CMessageInfo& r) {
        if (!r.persisted || r.message_uid.empty()) return false;
        if (!seen.insert(r.message_uid).second) return true;
        uids.push_back(r.message_uid);
        return false;
      });
    }
    if (!uids.empty()) {
      std::vector<std::string> existing;
      if (store.GetExistingUids(uids, &existing) && !existing.empty()) {
        const std::set<std::string> known(existing.begin(), existing.end());
        std::erase_if(records, [&](const CMessageInfo& r) {
          return r.persisted && known.count(r.message_uid);
        });
      }
    }
    // Own messages of this device whose acknowledgement was lost are marked sent, not repeated.
    std::vector<CSentMessageLookup> lookups;
    for (const CMessageInfo& r : records) {
      // Only persisted outgoing records with a positive client sequence can be matched to a row
      // this device wrote.
      if (!r.persisted || r.incoming || r.client_sequence <= 0) continue;
      CSentMessageLookup entry;
      entry.category = r.category;
      entry.target_id = r.target_id;
      entry.sender_id = r.sender_id;
      entry.message_uid = r.message_uid;
      entry.sent_time = r.sent_time;
      entry.client_message_id = r.client_sequence;
      lookups.push_back(std::move(entry));
    }
    if (!lookups.empty() && store.FindSentMessagesByCuid(lookups)) {
      store.MarkFoundMessagesSent(lookups);
      std::set<int64_t> found;
      for (const CSentMessageLookup& e : lookups) {
        // A row counts as found only if it has no stored uid yet. Its record is then dropped, so
        // SaveMessages does not get a message whose row was just marked sent.
        if (e.row_id > 0 && e.stored_uid.empty()) found.insert(e.client_message_id);
      }
      std::erase_if(records, [&](const CMessageInfo& r) {
        return !r.incoming && r.client_sequence > 0 && found.count(r.client_sequence);
      });
    }
    for (CMessageInfo& r : records) {
      // Records that are not persisted get id 0 instead of -1, which also keeps them out of the
      // conversation updates below.
      if (!r.persisted) r.message_id = 0;
    }
    store.SaveMessages(records);

    int signals = 0;
    for (CMessageInfo& r : records) {
      // Incoming messages of category 3 are counted per target for the trim at the end of the run.
      // first_sent_time comes from the first record seen for the target and is not changed by
      // later ones.
      if (group_message_limit_ > 0 && r.incoming && r.category == 3) {
        CAutoLock hold(run.lock);
        auto [it, fresh] = run.groups.try_emplace(r.target_id);
        if (fresh) it->second.first_sent_time = r.sent_time;
        ++it->second.count;
      }
      r.signal = engine->IsSignalMessage(r.object_name);
      if (r.signal) ++signals;
      if (r.message_id > 0) {
        // Records of one conversation collapse into one update: the last in list order supplies
        // the latest fields, while unread and mentions add up, so counted values 1, 0, 1 give 2
        // unread.
        ConversationUpdate& u = updates_[ConversationKey(r.target_id, r.category)];
        u.target_id = r.target_id;
        u.category = r.category;
        u.latest_id = r.message_id;
        u.latest_time = r.sent_time;
        u.object_name = r.object_name;
        u.unread += r.counted;
        u.mentions += r.mentioned;
      }
    }
    // The answer's own synctime is used only when neither time is known. With received 500 and
    // sent 0, only 500 is written.
    if (highest_received >= 1) {
      store.SetSyncTime(highest_received, true);
      if (highest_sent >= 1) store.SetSyncTime(highest_sent, false);
    } else if (highest_sent >= 1) {
      store.SetSyncTime(highest_sent, false);
    } else {
      store.SetSyncTime(answer.synctime(), true);
    }
    bool services_inserted = false;
    for (const auto& [key, u] : updates_) {
      if (store.HasConversation(u.target_id, u.category)) {
        store.UpdateConversationLatest(u.target_id, u.category, u.latest_time, u.object_name,
                                       u.latest_id, u.unread, u.mentions, false, false);
        continue;
      }
      const bool service = u.category == 7 || u.category == 8;
      // When the engine pulls public services, a category 7 or 8 conversation is not created until
      // its user entry is in the store.
      if (service && engine->PullsPublicServices() && !store.HasUser(u.target_id, u.category)) {
        continue;
      }
      store.InsertConversation(u.target_id, u.category, u.latest_time, u.latest_id, "", u.unread,
                               u.mentions);
      services_inserted = services_inserted || service;
    }
    if (services_inserted && engine->PullsPublicServices()) store.RefreshPublicServiceTitles();
    // If the commit fails, the carried times are cleared so the next Send asks from the stored
    // times again, not from beyond messages that were not committed.
    if (!store.CommitBatch(records)) {
      CAutoLock hold(run.lock);
      run.highest_received = 0;
      run.highest_sent = 0;
    }
    // Emptied so that no conversation's unread and mention counts are applied twice.
    updates_.clear();
    engine->NotifyMessages(records, finished ? 0 : 1, signals);
  }

  if (finished) {
    engine->SetSyncFinished(true);
    std::map<std::string, CGroupTrimEntry> groups;
    {
      CAutoLock hold(run.lock);
      // The swap empties the shared map for the next run and lets the trim work on a private copy,
      // without the lock. It happens even when no limit is set.
      groups.swap(run.groups);
    }
    if (!groups.empty() && group_message_limit_ > 0) {
      store.BeginTransaction();
      store.TrimGroupMessages(groups, group_message_limit_);
      store.CommitTransaction();
    }
  }
}

void CSyncMessageCommand::Complete() {
  if (status() != 0) ProtocolLog("P-code-C;;;sync_msg;;;%d", status());
  delete this;
}

}  // namespace KeshCloud
