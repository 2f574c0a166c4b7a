/*
 * Sends the join and quit queries for a chat room and finishes them when the result comes back.
 * Both build their request through SendBuilt and have nothing to decode, so their work after the
 * answer sits in Complete, which deletes the command as its last act. Join and quit share the
 * room's kept pull time and status version: a join reads them to decide where its pulls begin, and
 * a quit resets them.
 */
#include "messaging/engine/commands/chatroom_command.h"

#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/chat_message_command.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kJoinRoomTag[] = "join_chrm";
constexpr char kQuitRoomTag[] = "quit_chrm";
constexpr int32_t kChatroomCategory = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Join

void CJoinChatroomCommand::Send() {
  SendBuilt<ChannelInfosI>(
      Frame::kQuery, kJoinRoomTag, existing_ ? "joinChrmR" : "joinChrm", room_id_,
      [](ChannelInfosI& r) { r.set_page(0); }, [&](int32_t code) { Ack(listener_, code); });
}

void CJoinChatroomCommand::StartPulls() {
  IEngineClient* engine = EngineOf(client());
  if (engine == nullptr) return;
  CMessageStore& store = client()->Store();
  int64_t version = 0;
  // The stored version is where the entry pull starts; with the option off or no version readable,
  // that pull is skipped.
  if (engine->IsChatroomKVEnabled() && store.GetChatroomStatusVersion(room_id_, &version)) {
    engine->PullChatroomStatus(room_id_, version);
  }
  int64_t latest = 0;
  int64_t pull_time = 0;
  if (resume_) {
    store.GetLatestMessageTime(&latest, kChatroomCategory, room_id_, CMessageStore::kLatestSent);
    pull_time = engine->GetChatroomPullTime(room_id_);
  }
  // No kept time, or a join that does not resume, makes this join's server time the kept one. The
  // local pull_time stays 0, so the new value does not affect the pull below.
  if (pull_time == 0) engine->SetChatroomPullTime(room_id_, server_time());
  const int64_t from = std::max(latest, pull_time);
  // With count_ -1 and no resume, from is 0 and nothing is pulled; a count_ of 0 still pulls. When
  // resuming with latest 5000 and pull_time 7000, the pull starts at 7000.
  if (from > 0 || count_ >= 0) {
    auto* pull = new CChatMessageCommand(room_id_, from, count_);
    pull->Attach(client());
    pull->Send();
  }
}

void CJoinChatroomCommand::Complete() {
  // Stricter than IsAnswerStatus: 21502 is logged here as a failure and starts no pulls.
  if (status() != kCodeOk) {
    ProtocolLog("P-code-C;;;%s;;;%d", kJoinRoomTag, status());
  } else {
    StartPulls();
  }
  if (ClaimReport()) Ack(listener_, status());
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Quit

void CQuitChatroomCommand::Send() {
  SendBuilt<ChannelInfosI>(
      Frame::kQuery, kQuitRoomTag, "exitChrm", room_id_, [](ChannelInfosI& r) { r.set_page(0); },
      [&](int32_t code) { Ack(listener_, code); });
}

void CQuitChatroomCommand::Complete() {
  // The member left on this side whatever the server says: nothing of the room stays.
  CMessageStore& store = client()->Store();
  store.RemoveConversation(room_id_, category_);
  store.ClearMessages(room_id_, category_, false);
  IEngineClient* engine = EngineOf(client());
  // Entries and version go together: a version left behind would make the next join ask only for
  // later changes and miss the removed entries.
  if (engine != nullptr && engine->IsChatroomKVEnabled()) {
    store.RemoveChatroomStatus(room_id_);
    store.RemoveChatroomStatusVersion(room_id_);
  }
  if (status() != kCodeOk) {
    ProtocolLog("P-code-C;;;%s;;;%d", kQuitRoomTag, status());
  } else if (engine != nullptr) {
    // After an accepted quit a resuming join finds 0 and keeps its own server time; a refused quit
    // leaves the old time in place.
    engine->SetChatroomPullTime(room_id_, 0);
  }
  if (ClaimReport()) Ack(listener_, status());
  delete this;
}

}  // namespace KeshCloud
