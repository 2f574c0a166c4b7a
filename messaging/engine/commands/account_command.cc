#include "messaging/engine/commands/account_command.h"

#include <string>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/commands/public_service_command.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kAccountTag[] = "qry_account";
// Answer status telling that the followed list changed: it replaces the stored one.
constexpr int32_t kListChanged = 1;

}  // namespace

void CAccountCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<QNupTokenO> request = NewRequest<QNupTokenO>(kAccountTag, &code);
  if (!request) {
    delete this;
    return;
  }
  std::string digest;
  int64_t newest = 0;
  client()->Store().GetPublicServiceDigest(&digest, &newest);
  request->set_deadline(newest);
  request->set_token(digest);
  SendRequest(Frame::kQuery, "pullMp", std::string(), 1, *request);
}

void CAccountCommand::Decode() {
  PullMpO answer;
  if (!DecodePayload(kAccountTag, &answer)) return;
  const int32_t status = answer.status();
  const int count = answer.info_size();
  ProtocolLogDetail("P-reason-C;;;qry_account;;;changed:%d,nSize:%d", status, count);
  const bool replace = status == kListChanged;
  if (!replace && count == 0) {
    stored_ = true;
    return;
  }
  CMessageStore& store = client()->Store();
  // Deleting the old list and purging the conversations of unfollowed services must never
  // happen without the new list: one transaction, undone as a whole when a write fails.
  bool ok = store.BeginTransaction();
  if (ok && replace) ok = store.DeletePublicServices();
  for (int i = 0; ok && i < count; ++i) {
    const MpInfo& info = answer.info(i);
    const int32_t category = info.type() == kCategorySevenType ? 7 : 8;
    ok = store.SavePublicService(info.mpid(), category, info.time(), info.portraiturl(),
                                 info.name(), info.extra());
  }
  if (ok && replace) ok = store.PurgeUnfollowedPublicServices();
  if (!ok) {
    store.RollbackTransaction();
    ProtocolLog("P-code-C;;;%s;;;%d", kAccountTag, kCodeStoreOpenFailed);
    return;
  }
  stored_ = store.CommitTransaction();
}

void CAccountCommand::Complete() {
  if (status() != 0) {
    ProtocolLog("P-code-C;;;qry_account;;;%d", status());
  } else if (stored_) {
    if (auto* engine = dynamic_cast<IEngineClient*>(client())) engine->SetPublicServiceLoaded(true);
  }
  delete this;
}

}  // namespace KeshCloud
