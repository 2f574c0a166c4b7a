/*
 * Turns one chat message into an UpStreamMessage publish, then settles the stored row and the
 * listener when the answer arrives. The constructor fixes topic, qos and recipients; Send checks
 * the size, fills the request and passes it to SendRequest; Complete works from the answer's
 * status, text and server time. Fail and Complete both end by deleting the command, so it must
 * live on the heap and must not be touched after either. Both go through ClaimReport before
 * calling the listener.
 */
#include "messaging/engine/commands/message_command.h"

#include <memory>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"

namespace KeshCloud {
namespace {

constexpr char kSendMessageTag[] = "send_msg";

bool TakesRecipients(int32_t category) { return category == 2 || category == 3 || category == 12; }

}  // namespace

CMessageCommand::CMessageCommand(std::string target_id, int32_t category, int32_t transfer_type,
                                 std::string object_name, std::string content,
                                 const char* push_text, const char* push_data, int64_t row_id,
                                 int32_t flags, const CIdNameEntry* recipients,
                                 int32_t recipient_count, int32_t options,
                                 PublishAckListener* listener)
    : target_id_(std::move(target_id)),
      category_(category),
      object_name_(std::move(object_name)),
      content_(std::move(content)),
      push_text_(push_text ? push_text : ""),
      push_data_(push_data ? push_data : ""),
      flags_(flags),
      row_id_(row_id),
      options_(options & 3),
      listener_(listener) {
  // In the body, not the initialiser list: qos_ is declared after topic_, so its own initialiser
  // would run after TopicFor and overwrite the qos chosen there.
  topic_ = TopicFor(category, transfer_type, &qos_);
  if (TakesRecipients(category) && recipients != nullptr) {
    for (int32_t i = 0; i < recipient_count; ++i) {
      // The id field is bounded by its record even when its terminator is missing.
      const CIdNameEntry& entry = recipients[i];
      recipients_.emplace_back(entry.id, strnlen(entry.id, sizeof(entry.id)));
    }
  }
}

// Joins a base name and a suffix. Category 3 gives "pgMsgS" with qos 0 for transfer type 1,
// "pgMsgN" for 2 and "pgMsgP" for other values, the last two with qos 1.
std::string CMessageCommand::TopicFor(int32_t category, int32_t transfer_type, int32_t* qos) {
  *qos = 1;
  std::string base;
  switch (category) {
    case 2:
      base = "pdMsg";
      break;
    case 3:
      base = "pgMsg";
      break;
    case 4:
      base = "chatMsg";
      break;
    case 5:
      base = "pcMsg";
      break;
    case 7:
      base = "pmcMsg";
      break;
    case 8:
      base = "pmpMsg";
      break;
    case 12:
      base = "prMsg";
      break;
    default:
      base = "ppMsg";
      break;
  }
  // Returns before the transfer type is looked at, so these two topics keep qos 1 even for
  // transfer type 1.
  if (base == "pmcMsg" || base == "pmpMsg") return base + "N";
  if (transfer_type == 1) {
    *qos = 0;
    return base + "S";
  }
  // Transfer type 1 has already left as "chatMsgS"; other values share the bare name.
  if (base == "chatMsg") return base;
  return base + (transfer_type == 2 ? "N" : "P");
}

// Ends a command that was refused before sending: empty uid, time 0, and no change to the stored
// row. Callers must return at once, because the object is gone.
void CMessageCommand::Fail(int32_t code) {
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, std::string(), 0);
  delete this;
}

void CMessageCommand::Send() {
  const size_t limit = object_name_ == "KS:VcMsg" ? kVoiceContentLimit : kContentLimit;
  // With the ordinary limit of 131072 bytes, 131071 pass and 131072 are refused.
  if (content_.size() >= limit) {
    ProtocolLog("P-reason-C;;;send_msg;;;size>%zu", limit);
    Fail(kCodeContentTooLarge);
    return;
  }
  int32_t code = 0;
  std::unique_ptr<UpStreamMessage> up = NewRequest<UpStreamMessage>(kSendMessageTag, &code);
  if (!up) {
    Fail(code);
    return;
  }
  up->set_classname(object_name_);
  up->set_sessionid(flags_);
  up->set_content(content_);
  // The constructor turned null push pointers into empty strings, so null and "" both leave the
  // optional field off the wire.
  if (!push_text_.empty()) up->set_pushtext(push_text_);
  if (!push_data_.empty()) up->set_appdata(push_data_);
  for (const std::string& user : recipients_) up->add_users(user);
  CMessageStore& store = client()->Store();
  IEngineClient* engine = EngineOf(client());
  if (engine != nullptr && engine->IsMergeMessage(object_name_)) {
    std::string uid;
    int64_t time = 0;
    // Complete saved this pair under the same target, category and object name. Both halves must
    // be present, or neither is sent.
    if (store.GetCommandMessage(target_id_, category_, object_name_, &uid, &time) && time > 0 &&
        !uid.empty()) {
      up->set_sendtime(time);
      up->set_msguid(uid);
    }
  }
  up->set_i9(options_);
  if (row_id_ > 0) {
    int64_t cuid = 0;
    store.GetMessageCuid(row_id_, &cuid);
    if (cuid > 0) up->set_i10(cuid);
  }
  // Copies: the command may be gone when SendRequest returns.
  const std::string topic = topic_;
  const std::string target = target_id_;
  SendRequest(Frame::kPublish, topic, target, qos_, *up);
}

void CMessageCommand::Complete() {
  const bool ok = IsAnswerStatus(status());
  int64_t time = 0;
  IEngineClient* engine = EngineOf(client());
  // Never attached (refused before launch): there is no store to update.
  CMessageStore* store = client() != nullptr ? &client()->Store() : nullptr;
  if (ok) {
    // A success without a server time takes the local clock for the row and the report, but that
    // value is kept away from NoteSyncTime below.
    time = server_time() != 0 ? server_time() : CurrentTimeMillis();
    if (server_time() != 0 && engine != nullptr && engine->IsSyncFinished()) {
      engine->NoteSyncTime(server_time(), false);
    }
  } else {
    ProtocolLog("P-code-C;;;send_msg;;;%d", status());
  }
  const std::string& uid = text();
  if (store != nullptr && row_id_ > 0) {
    // Failures come through here too, with time still 0.
    store->UpdateSentMessage(row_id_, time, uid, target_id_, category_);
  }
  if (time > 0 && !uid.empty() && engine != nullptr && engine->IsMergeMessage(object_name_)) {
    store->SaveCommandMessage(target_id_, category_, object_name_, uid, time);
  }
  if (listener_ != nullptr && ClaimReport()) {
    // A failed send reports the time held by its row, read after the update above, or 0 when there
    // is no store or row.
    const int64_t reported =
        ok ? time : (store != nullptr && row_id_ > 0 ? store->GetMessageSendTime(row_id_) : 0);
    PublishAckListener* listener = listener_;
    // Captures copies and not this, since the command is deleted below and the report may run
    // later.
    auto report = [listener, code = status(), uid, reported] {
      listener->OnComplete(code, uid, reported);
    };
    if (engine != nullptr) {
      engine->AfterCommit(std::move(report));
    } else {
      report();
    }
  }
  delete this;
}

}  // namespace KeshCloud
