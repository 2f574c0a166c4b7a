// History kept by the server (pages and clean-up), the local delete up to a time, the stored
// count, and what the client tells the server of the device: its description, its VoIP push
// token and the VoIP channel keys it asks for. Each server operation hands one per-call
// listener to the engine and returns.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/utilities.h"

namespace codes = KeshCloud;

namespace {

// Passes history, device and VoIP requests to the engine after the checks that can be made
// locally. The server history calls test the arguments first and the navigation flag second, and a
// failed check answers through the error block before the call returns. Past the checks, a new
// listener carries the caller's blocks to the engine and the answer comes through it.
// clearHistoryMessages joins server and store by starting the local delete from the server
// listener's success.
constexpr char kManufacturer[] = "Apple";

bool badConversation(uint64_t conversationType, const std::string& targetId) {
  return targetId.empty() || !KSIMClient::isValidConversationType(conversationType);
}

// Missing navigation data counts as history off, so server history calls are refused until data
// with the flag set is there.
bool serverHistoryEnabled(KSNavigationSource& navigation) {
  auto data = navigation.naviData();
  return data && data->isHistoryMessageStoreEnabled;
}

// Answers `error` with `code` when one is given.
void fail(const KSErrorBlock& error, int code) {
  if (error) error(code);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would give a
// negative count. Values in range, zero and negatives included, pass unchanged.
int32_t clampedCount(int64_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The device facts that do not change while the process runs, read on first use.
struct KeptDevice {
  std::string model;
  std::string osVersion;
  std::string carrier;
};

// The static local is built once, on the first call, and the language makes concurrent first
// callers wait for it. A carrier that changes later stays unseen for the rest of the process.
const KeptDevice& keptDevice() {
  static const KeptDevice kept{KSUtilities::currentDeviceModel(),
                               KSUtilities::currentSystemVersion(),
                               KSUtilities::currentCarrier()};
  return kept;
}

}  // namespace

void KSIMClient::getRemoteHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                          int64_t recordTime, int count,
                                          KSRemoteHistorySuccess success, KSErrorBlock error) {
  // Fixes the order to 0 and leaves out messages already stored; the overload called below makes
  // the checks.
  KSRemoteHistoryMsgOption option;
  option.recordTime = recordTime;
  option.count = count;
  option.order = 0;
  option.includeLocalExistMessage = false;
  getRemoteHistoryMessages(conversationType, targetId, option, std::move(success),
                           std::move(error));
}

void KSIMClient::getRemoteHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                          const KSRemoteHistoryMsgOption& option,
                                          KSRemoteHistorySuccess success, KSErrorBlock error) {
  if (badConversation(conversationType, targetId)) return fail(error, codes::kCodeInvalidArgument);
  if (!serverHistoryEnabled(*navigation_)) return fail(error, codes::kCodeHistoryRefused);
  // Both blocks are moved into the listener, so the refusals that use error have to come before
  // this point.
  auto* listener = new KSHistoryMessageListener(
      *this,
      [success = std::move(success)](std::vector<std::shared_ptr<KSMessage>> messages,
                                     bool hasMore) {
        if (success) success(std::move(messages), hasMore ? 1 : 0);
      },
      std::move(error));
  engine_->remote_his_msg(targetId, static_cast<int32_t>(conversationType), option.recordTime,
                          clampedCount(option.count), listener,
                          static_cast<int32_t>(std::min<uint32_t>(option.order, INT32_MAX)),
                          option.includeLocalExistMessage ? 1 : 0);
}

void KSIMClient::clearRemoteHistoryMessages(uint64_t conversationType,
                                            const std::string& targetId, int64_t recordTime,
                                            KSVoidBlock success, KSErrorBlock error) {
  if (badConversation(conversationType, targetId)) return fail(error, codes::kCodeInvalidArgument);
  if (!serverHistoryEnabled(*navigation_)) return fail(error, codes::kCodeHistoryRefused);
  engine_->clean_his_msg(targetId, static_cast<int32_t>(conversationType), recordTime,
                         new KSClearHistoryMessageListener(std::move(success), std::move(error)));
}

void KSIMClient::clearHistoryMessages(uint64_t conversationType, const std::string& targetId,
                                      int64_t recordTime, bool clearRemote, KSVoidBlock success,
                                      KSErrorBlock error) {
  if (badConversation(conversationType, targetId)) return fail(error, codes::kCodeInvalidArgument);
  const int32_t category = static_cast<int32_t>(conversationType);
  // The local delete and its report, the same whether it follows the server or runs alone.
  auto clearLocal = [this, targetId, category, recordTime](const KSVoidBlock& success,
                                                           const KSErrorBlock& error) {
    // A false from the engine is reported as kCodeStoreOpenFailed whatever its cause.
    if (engine_->clear_his_msg_by_time(targetId, category, recordTime)) {
      if (success) success();
    } else {
      fail(error, codes::kCodeStoreOpenFailed);
    }
  };
  // A local clear returns before the navigation check, so it works with server history switched
  // off.
  if (!clearRemote) return clearLocal(success, error);
  if (!serverHistoryEnabled(*navigation_)) return fail(error, codes::kCodeHistoryRefused);
  // The store is touched only once the server has confirmed; a server error goes straight to the
  // error block and the local messages stay. The blocks are copied because error serves both the
  // server's failure and the local one.
  auto* listener = new KSClearHistoryMessageListener(
      [clearLocal, success, error] { clearLocal(success, error); }, error);
  engine_->clean_his_msg(targetId, category, recordTime, listener);
}

int KSIMClient::getMessageCount(uint64_t conversationType, const std::string& targetId) {
  // Bad arguments give -1, which keeps 0 free to mean an empty conversation.
  if (badConversation(conversationType, targetId)) return -1;
  return engine_->msg_cnt(targetId, static_cast<int32_t>(conversationType));
}

void KSIMClient::setDeviceInfo() {
  // Model, system version and carrier come from the kept copy, while the network is read anew on
  // each call and sent as an empty string when unknown.
  const KeptDevice& kept = keptDevice();
  engine_->set_devinfo(kManufacturer, kept.model, kept.osVersion,
                       KSUtilities::currentNetWork().value_or(""), kept.carrier);
}

void KSIMClient::uploadVoIPDeviceToken(KSVoidBlock success, KSErrorBlock error) {
  const std::string token = voipDeviceToken();
  if (token.empty()) return fail(error, codes::kCodeInvalidArgument);
  engine_->set_voipToken(token,
                         new KSUploadVoIPDeviceTokenListener(std::move(success), std::move(error)));
}

void KSIMClient::getVoIPMediaChannelInfo(int64_t mediaType,
                                         const std::optional<std::string>& channelId,
                                         const std::optional<std::string>& channelExtra,
                                         std::function<void(const std::string&)> success,
                                         KSErrorBlock error) {
  // An absent channel id reaches the engine as a null pointer, which differs from an empty id,
  // while an absent extra becomes an empty string. The pointer is borrowed from the caller's
  // string.
  engine_->get_voipK(static_cast<int32_t>(mediaType), channelId ? channelId->c_str() : nullptr,
                     channelExtra.value_or(""),
                     new KSGetVoIPMediaChannelInfoListener(std::move(success), std::move(error)));
}
