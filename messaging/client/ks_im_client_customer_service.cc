// Customer service: a visitor's session with a customer-service account in conversation type 5.
// The visitor's steps go out as signal messages of that conversation; the service's signals come
// in through the receive chain and reach the blocks the caller gave when it started the session.
// Nothing of the visitor's profile, an evaluation or a service answer is written to a log.
#include <algorithm>
#include <utility>

#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/cs_messages.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/text_message.h"
#include "platform/base/bundle.h"

namespace {

// Runs a visitor's customer-service session as a small state machine kept per service account.
// Starting stores the caller's blocks and sends a handshake; the acknowledgement sets the time
// from which answers count, and the handshake response then fills in the session's ids, type and
// groups. Later steps such as changing mode, evaluating or suspending copy those ids into their
// signals. Incoming signals update the record and post the matching block to the main thread. The
// session map, current account, mode, handshake time and parked signals are shared under cs_mu_,
// which is released before a signal is sent or a block is run.
constexpr uint32_t kCustomerServiceType = 5;
constexpr char kConnectFailed[] = "连接客服失败!";
constexpr char kBlocked[] = "你已被拉黑";
constexpr char kSessionEnded[] = "客服会话已结束!";

std::string Localized(const char* key) { return base::Bundle::main().localized(key, KSDigestTable); }

// The service's signals that answer a handshake and are void for an earlier one.
bool IsAnswerSignal(const std::string& name) {
  static const char* const kNames[] = {
      KSCSChangeModeResponseMessage::kObjectName, KSCSTerminateMessage::kObjectName,
      KSCSHandShakeResponseMessage::kObjectName, KSCSUpdateMessage::kObjectName,
      KSCSPullEvaluateMessage::kObjectName};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* n) { return name == n; });
}

bool NonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Falls back to the stored name when the content is null, so an answer signal that has no content
// object is still recognised by name and can be parked or dropped as out of date.
std::string ObjectNameOf(const std::shared_ptr<KSMessage>& message) {
  return message->content ? message->content->getObjectName() : message->objectName.value_or("");
}

}  // namespace

// --- Session records. ---

std::optional<KSCustomerServiceSession> KSIMClient::customerServiceSession(
    const std::string& kefuId) const {
  // The caller gets a copy taken under the lock, so later signals do not change it and reading it
  // needs no lock. The copy also carries the blocks as they were at that moment.
  std::lock_guard<std::mutex> hold(cs_mu_);
  auto found = cs_sessions_.find(kefuId);
  if (found == cs_sessions_.end()) return std::nullopt;
  return *found->second;
}

std::optional<std::string> KSIMClient::kefuId() const {
  std::lock_guard<std::mutex> hold(cs_mu_);
  return cs_kefu_id_;
}

uint32_t KSIMClient::currentCSModeType() const {
  std::lock_guard<std::mutex> hold(cs_mu_);
  return cs_mode_;
}

// Zero means that no handshake has been acknowledged with a time yet;
// onCustomerServiceMessageReceived then swallows the answer signals.
int64_t KSIMClient::handShakeMessageSendTime() const {
  std::lock_guard<std::mutex> hold(cs_mu_);
  return cs_handshake_time_;
}

// The caller must already hold cs_mu_. std::mutex is not recursive, so locking here would deadlock
// those callers. The returned pointer keeps the record alive after the lock is released, but its
// fields still have to be read and written under cs_mu_.
std::shared_ptr<KSCustomerServiceSession> KSIMClient::csSessionLocked(const std::string& id) const {
  auto found = cs_sessions_.find(id);
  return found == cs_sessions_.end() ? nullptr : found->second;
}

// Call this with cs_mu_ released, as the callers here do: they fill the signal under the lock and
// send it afterwards. Steps whose outcome nobody waits for pass null for both callbacks.
void KSIMClient::sendCustomerServiceSignal(const std::string& kefuId,
                                           std::shared_ptr<KSMessageContent> content,
                                           KSSendExSuccess success, KSSendExError error) {
  sendMessageEx(kCustomerServiceType, kefuId, std::move(content), std::nullopt, std::nullopt,
                std::move(success), std::move(error));
}

// --- Starting and stopping. ---

void KSIMClient::startCustomerService(const std::string& kefuId,
                                      std::shared_ptr<KSCustomerServiceInfo> info,
                                      KSCustomerServiceSession::SuccessBlock onSuccess,
                                      KSCustomerServiceSession::ErrorBlock onError,
                                      KSCustomerServiceSession::ModeTypeBlock onModeType,
                                      KSCustomerServiceSession::PullEvaluationBlock onPullEvaluation,
                                      KSCustomerServiceSession::SelectGroupBlock onSelectGroup,
                                      KSCustomerServiceSession::QuitBlock onQuit) {
  entryLine("startCustomerService:info:onSuccess:onError:onModeType:onPullEvaluation:"
            "onSelectGroup:onQuit:");
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    cs_kefu_id_ = kefuId;
    cs_mode_ = KSCSModeNoService;
    std::shared_ptr<KSCustomerServiceSession>& session = cs_sessions_[kefuId];
    // A restart for the same account reuses the record, so a task that still holds the pointer
    // sees the new blocks. The ids, type and isQuited of the previous run stay until a successful
    // handshake response overwrites them.
    if (!session) session = std::make_shared<KSCustomerServiceSession>();
    session->successBlock = std::move(onSuccess);
    // Copied, not moved, because the failure handler below needs its own onError.
    session->errorBlock = onError;
    session->modeTypeBlock = std::move(onModeType);
    session->pullEvaluationBlock = std::move(onPullEvaluation);
    session->quitBlock = std::move(onQuit);
    session->selectGroupBlock = std::move(onSelectGroup);
    // Counted before the handshake is sent, so an answer that overtakes the acknowledgement finds
    // a count above zero and is parked. Each way out of this method must lead to one
    // finishHandshake call; a missed one would leave the count raised and the parked answers
    // waiting.
    ++cs_handshakes_in_flight_;
  }
  // The three ways out are a null info, a send error and a send success; the first two end here.
  // onError is captured by value and runs before stopCustomerService, which clears the copy held
  // in the session. The count is released with no time, so an earlier handshake's time stays in
  // force.
  auto failed = [this, kefuId, onError](int code, std::shared_ptr<KSMessage>) {
    postToMain([this, kefuId, onError, code] {
      if (onError) onError(code, Localized(kConnectFailed));
      stopCustomerService(kefuId);
    });
    finishHandshake(std::nullopt);
  };
  if (!info) {
    // A handshake without a visitor profile would reach the service empty.
    failed(KeshCloud::kCodeInvalidArgument, nullptr);
    return;
  }
  auto handshake = std::make_shared<KSCSHandShakeMessage>();
  handshake->info = std::move(info);
  sendCustomerServiceSignal(
      kefuId, handshake,
      [this](std::shared_ptr<KSMessage> sent) { finishHandshake(sent ? sent->sentTime : 0); },
      failed);
}

// The handshake's answer time is the server's own time of the acknowledgement, as are the
// times of the service's signals, so no device clock takes part in the comparison. Answers that
// came while the acknowledgement was on its way waited; they go through the chain again now,
// after it.
void KSIMClient::finishHandshake(std::optional<int64_t> serverTime) {
  // Posting to the receive queue puts the new time and the replay in line with the other work of
  // that queue, so the time is already set when a parked signal is looked at again.
  receiveQueue().post([this, serverTime] {
    std::vector<KSReceivedItem> parked;
    {
      std::lock_guard<std::mutex> hold(cs_mu_);
      if (serverTime) cs_handshake_time_ = *serverTime;
      if (cs_handshakes_in_flight_ > 0) --cs_handshakes_in_flight_;
      // With two starts under way, the first acknowledgement lowers the count from 2 to 1 and the
      // signals stay parked; the second brings it to 0 and releases them, to be compared with the
      // time of the last acknowledgement.
      if (cs_handshakes_in_flight_ == 0) parked.swap(cs_parked_);
    }
    // Runs outside the lock because the chain leads back to holdCustomerServiceMessage, which
    // takes cs_mu_ itself. Swapping the list out first also means that a signal parked again
    // during the loop goes into a fresh list.
    for (const KSReceivedItem& item : parked) runReceiveChain(item);
  });
}

// The record stays in the map after a stop, with its blocks cleared and isQuited set. Pending
// main-thread tasks can therefore still use their session pointer; they look for their block when
// they run and find none.
void KSIMClient::stopCustomerService(const std::string& kefuId) {
  entryLine("stopCustomerService:");
  std::shared_ptr<KSCSSuspendMessage> suspend;
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    cs_kefu_id_.reset();
    std::shared_ptr<KSCustomerServiceSession> session = csSessionLocked(kefuId);
    if (!session) return;
    // The suspend signal is sent only if the last handshake response or the record's default asks
    // for it. Its ids are copied while the lock is held, and it goes out after the lock is
    // released.
    if (session->suspendWhenQuit) {
      suspend = std::make_shared<KSCSSuspendMessage>();
      suspend->uid = session->uid;
      suspend->cid = session->cid;
      suspend->pid = session->pid;
    }
    session->successBlock = nullptr;
    session->errorBlock = nullptr;
    session->modeTypeBlock = nullptr;
    session->pullEvaluationBlock = nullptr;
    session->quitBlock = nullptr;
    // From here on a terminate signal for this session is swallowed, until a successful handshake
    // response sets the flag back to false.
    session->isQuited = true;
    session->selectGroupBlock = nullptr;
    session->evaConfigBlock = nullptr;
  }
  if (suspend) sendCustomerServiceSignal(kefuId, suspend, nullptr, nullptr);
}

// The block is attached to the current session, so this has to follow startCustomerService; with
// no current account the block is dropped without a call. A restart keeps the block, a stop clears
// it.
void KSIMClient::getHumanEvaluateCustomerServiceConfig(
    KSCustomerServiceSession::EvaConfigBlock block) {
  std::lock_guard<std::mutex> hold(cs_mu_);
  if (!cs_kefu_id_) return;
  if (auto session = csSessionLocked(*cs_kefu_id_)) session->evaConfigBlock = std::move(block);
}

// --- Agents and groups. ---

void KSIMClient::switchToHumanMode(const std::string& kefuId) {
  entryLine("switchToHumanMode:");
  auto change = std::make_shared<KSCSChangeModeMessage>();
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    std::shared_ptr<KSCustomerServiceSession> session = csSessionLocked(kefuId);
    if (session && !session->groupList.empty()) {
      // The visitor picks a group first and answers with selectCustomerServiceGroup.
      postToMain([groups = session->groupList, block = session->selectGroupBlock] {
        if (block) block(groups);
      });
      return;
    }
    // Without a session the request is still sent, only with its ids left unset.
    if (session) {
      change->uid = session->uid;
      change->cid = session->cid;
      change->pid = session->pid;
    }
  }
  sendCustomerServiceSignal(kefuId, change, nullptr, nullptr);
}

void KSIMClient::selectCustomerServiceGroup(const std::string& kefuId,
                                            const std::optional<std::string>& groupId) {
  sendChangeModelMessage(kefuId, groupId);
}

// Unlike switchToHumanMode this does not look at the group list, so a choice already made does not
// bring up the group question again. An absent groupId leaves the signal without a group.
void KSIMClient::sendChangeModelMessage(const std::string& kefuId,
                                        const std::optional<std::string>& groupId) {
  entryLine("sendChangeModelMessage:withGroupId:");
  auto change = std::make_shared<KSCSChangeModeMessage>();
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    if (auto session = csSessionLocked(kefuId)) {
      change->uid = session->uid;
      change->cid = session->cid;
      change->pid = session->pid;
    }
  }
  change->groupid = groupId;
  sendCustomerServiceSignal(kefuId, change, nullptr, nullptr);
}

// --- Evaluations. ---

std::shared_ptr<KSCSEvaluateMessage> KSIMClient::csEvaluationLocked(
    const std::string& kefuId, const std::optional<std::string>& dialogId,
    bool* reportResolveStatus) const {
  auto evaluation = std::make_shared<KSCSEvaluateMessage>();
  std::shared_ptr<KSCustomerServiceSession> session = csSessionLocked(kefuId);
  // A dialog id given by the caller takes the place of the session's ids: with dialogId "d7" the
  // signal carries cid "d7" and no uid or pid, even if a session exists. Without one, all three
  // come from the session.
  if (dialogId) {
    evaluation->cid = dialogId;
  } else if (session) {
    evaluation->cid = session->cid;
    evaluation->uid = session->uid;
    evaluation->pid = session->pid;
  }
  *reportResolveStatus = session && session->reportResolveStatus;
  return evaluation;
}

void KSIMClient::evaluateCustomerService(const std::string& kefuId,
                                         const std::optional<std::string>& knownledgeId,
                                         bool robotValue,
                                         const std::optional<std::string>& suggest) {
  entryLine("evaluateCustomerService:knownledgeId:robotValue:suggest:");
  std::shared_ptr<KSCSEvaluateMessage> evaluation;
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    bool unused = false;
    evaluation = csEvaluationLocked(kefuId, knownledgeId, &unused);
  }
  // The robot form carries its verdict in resolveStatus, 1 for true and 0 for false, and sends it
  // whether or not the session reports resolve status. That is why the flag from
  // csEvaluationLocked is ignored here.
  evaluation->resolveStatus = robotValue ? 1 : 0;
  evaluation->suggest = suggest;
  evaluation->type = 0;
  sendCustomerServiceSignal(kefuId, evaluation, nullptr, nullptr);
}

void KSIMClient::evaluateCustomerService(const std::string& kefuId,
                                         const std::optional<std::string>& dialogId,
                                         int32_t humanValue,
                                         const std::optional<std::string>& suggest) {
  // The value travels as a star value with resolveStatus 1, which still becomes -1 if the session
  // does not report it. The type then depends on the current mode, as in the full form.
  evaluateCustomerService(kefuId, dialogId, humanValue, suggest, 1u, std::nullopt, base::Json());
}

void KSIMClient::evaluateCustomerService(const std::string& kefuId,
                                         const std::optional<std::string>& dialogId,
                                         int32_t starValue,
                                         const std::optional<std::string>& suggest,
                                         uint32_t resolveStatus) {
  entryLine("evaluateCustomerService:dialogId:starValue:suggest:resolveStatus:");
  std::shared_ptr<KSCSEvaluateMessage> evaluation;
  bool report = false;
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    evaluation = csEvaluationLocked(kefuId, dialogId, &report);
  }
  evaluation->source = starValue;
  evaluation->suggest = suggest;
  evaluation->type = 1;
  // The caller's status is sent only when the service has asked for it; otherwise -1 goes out.
  // With resolveStatus 1, a session that reports gives 1 and a session that does not, or no
  // session at all, gives -1.
  evaluation->resolveStatus = report ? static_cast<int32_t>(resolveStatus) : -1;
  sendCustomerServiceSignal(kefuId, evaluation, nullptr, nullptr);
}

void KSIMClient::evaluateCustomerService(const std::string& kefuId,
                                         const std::optional<std::string>& dialogId,
                                         int32_t starValue,
                                         const std::optional<std::string>& suggest,
                                         uint32_t resolveStatus,
                                         const std::optional<std::string>& tagText,
                                         const base::Json& extra) {
  entryLine("evaluateCustomerService:dialogId:starValue:suggest:resolveStatus:tagText:extra:");
  std::shared_ptr<KSCSEvaluateMessage> evaluation;
  bool report = false;
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    evaluation = csEvaluationLocked(kefuId, dialogId, &report);
    // The type is set to 1 only while a human agent has the conversation; in other modes the
    // message keeps its default. The mode is read under the same lock as the session, so both
    // belong to one moment.
    if (cs_mode_ == KSCSModeHuman) evaluation->type = 1;
  }
  evaluation->source = starValue;
  evaluation->suggest = suggest;
  evaluation->resolveStatus = report ? static_cast<int32_t>(resolveStatus) : -1;
  evaluation->tagText = tagText;
  // Anything but a JSON object is replaced by an empty value, so a list or a plain string given as
  // extra does not reach the service.
  evaluation->extra = extra.is_object() ? extra : base::Json();
  sendCustomerServiceSignal(kefuId, evaluation, nullptr, nullptr);
}

// --- Leave-message and notices. ---

void KSIMClient::leaveMessageCustomerService(const std::string& kefuId,
                                             const base::Json& leaveMessageDic,
                                             KSVoidBlock success, KSVoidBlock failure) {
  entryLine("leaveMessageCustomerService:leaveMessageDic:success:failure:");
  // A value that is not an object is refused before anything is sent, and failure is then called
  // directly within this call, not later from the send result.
  if (!leaveMessageDic.is_object()) {
    if (failure) failure();
    return;
  }
  auto leave = std::make_shared<KSCSLeaveMessage>();
  leave->leaveMessageDic = leaveMessageDic;
  sendCustomerServiceSignal(
      kefuId, leave,
      [success](std::shared_ptr<KSMessage>) {
        if (success) success();
      },
      [failure](int, std::shared_ptr<KSMessage>) {
        if (failure) failure();
      });
}

// Both branches build a message that appears to come from the service account, and the listener
// receives it as a local message. Nothing is sent to the service by this method.
void KSIMClient::notifyCustomerService(const std::string& kefuId, const std::string& warning,
                                       bool saveToDB) {
  auto notice = KSInformationNotificationMessage::notificationWithMessage(warning, std::nullopt);
  std::shared_ptr<KSMessage> message;
  if (saveToDB) {
    // Shown, not stored.
    message = std::make_shared<KSMessage>();
    message->conversationType = kCustomerServiceType;
    message->targetId = kefuId;
    message->messageDirection = KSMessage::kDirectionReceive;
    message->messageId = 0;
    message->objectName = notice->getObjectName();
    message->content = notice;
    message->receivedStatus = 1;
  } else {
    message = insertIncomingMessage(kCustomerServiceType, kefuId, kefuId, 1, notice);
  }
  if (message) receive_listener_.PostLocalMessage(message);
}

void KSIMClient::postRobotWelcome(const std::shared_ptr<KSMessage>& signal,
                                  const std::optional<std::string>& helloWord,
                                  const std::optional<std::string>& robotName,
                                  const std::optional<std::string>& robotLogo) {
  // An absent or empty greeting posts nothing, even when a robot name or logo is present.
  if (!NonEmpty(helloWord)) return;
  auto welcome = KSTextMessage::messageWithContent(*helloWord);
  // Sender details are attached if at least one of name and logo is non-empty, so the greeting can
  // show the robot in place of the account. With neither, the text goes out without them.
  if (NonEmpty(robotName) || NonEmpty(robotLogo)) {
    welcome->senderUserInfo = std::make_shared<KSUserInfo>(signal->senderUserId, robotName,
                                                           robotLogo);
  }
  auto stored =
      insertIncomingMessage(kCustomerServiceType, signal->targetId, signal->targetId, 1, welcome);
  if (stored) receive_listener_.PostLocalMessage(stored);
}

// --- The service's signals. ---

void KSIMClient::setCustomerServiceMode(std::shared_ptr<KSCustomerServiceSession> session,
                                        uint32_t mode) {
  postToMain([this, session = std::move(session), mode] {
    KSCustomerServiceSession::ModeTypeBlock block;
    {
      std::lock_guard<std::mutex> hold(cs_mu_);
      // The check is made when the task runs, not when it is posted. If the session was stopped in
      // between, its block is gone and cs_mode_ stays untouched, so a late signal cannot change
      // the mode through a closed session.
      if (!session->modeTypeBlock) return;
      cs_mode_ = mode;
      // The block is copied so that it can run after the lock is released; one that calls back
      // into the client, for instance to read currentCSModeType, would otherwise deadlock.
      block = session->modeTypeBlock;
    }
    block(mode);
  });
}

// This stands in front of onCustomerServiceMessageReceived and parks answers while a handshake is
// unacknowledged. Returning true marks the signal as taken; it comes back through here with the
// replay, when the count is zero. Messages that are not answer signals are never held up.
bool KSIMClient::holdCustomerServiceMessage(const std::shared_ptr<KSMessage>& message,
                                            const KSReceivedItem& item) {
  if (message->conversationType == kCustomerServiceType && IsAnswerSignal(ObjectNameOf(message))) {
    std::lock_guard<std::mutex> hold(cs_mu_);
    if (cs_handshakes_in_flight_ > 0) {
      cs_parked_.push_back(item);
      return true;
    }
  }
  return onCustomerServiceMessageReceived(message);
}

bool KSIMClient::onCustomerServiceMessageReceived(const std::shared_ptr<KSMessage>& message) {
  if (!message || message->conversationType != kCustomerServiceType) return false;
  const std::string name = ObjectNameOf(message);
  if (IsAnswerSignal(name)) {
    std::lock_guard<std::mutex> hold(cs_mu_);
    // With a handshake time of 1000, an answer sent at 990 belongs to an earlier handshake and is
    // swallowed, while one sent at 1000 or 1005 goes on. Returning true keeps the stale signal
    // from the application.
    if (cs_handshake_time_ == 0 || message->sentTime < cs_handshake_time_) return true;
  }
  const std::string target = message->targetId;
  std::shared_ptr<KSCustomerServiceSession> session;
  {
    std::lock_guard<std::mutex> hold(cs_mu_);
    session = csSessionLocked(target);
  }

  if (auto answer = std::dynamic_pointer_cast<KSCSChangeModeResponseMessage>(message->content)) {
    if (!session) return true;
    int32_t type = 0;
    {
      std::lock_guard<std::mutex> hold(cs_mu_);
      // The type is copied because it may be changed on the main thread meanwhile; the switch
      // works on one consistent value.
      type = session->type;
    }
    switch (answer->result) {
      case 1:
      case 4:
        setCustomerServiceMode(session, KSCSModeHuman);
        break;
      case 2:
        if (type == 4) {
          // No agent was free: the robot takes the conversation on.
          postToMain([this, session, message] {
            // The greeting is read when the task runs, so it reflects the session as it is then.
            // The greeting is posted before the mode change is queued.
            std::optional<std::string> hello, robot, logo;
            {
              std::lock_guard<std::mutex> hold(cs_mu_);
              hello = session->robotHelloWord;
              robot = session->robotName;
              logo = session->robotLogo;
            }
            postRobotWelcome(message, hello, robot, logo);
            {
              std::lock_guard<std::mutex> hold(cs_mu_);
              // Type 3 records that the robot now has the conversation. A second result 2 then
              // matches neither 4 nor 2, so the greeting is not repeated, and a later update with
              // status 1 still gives the robot-first mode.
              session->type = 3;
            }
            setCustomerServiceMode(session, KSCSModeRobotFirst);
          });
        } else if (type == 2) {
          setCustomerServiceMode(session, KSCSModeNoService);
        }
        break;
      case 3:
        notifyCustomerService(target, answer->errMsg ? *answer->errMsg : Localized(kBlocked),
                              true);
        break;
      default:
        break;
    }
    KSCustomerServiceSession::EvaConfigBlock block;
    {
      std::lock_guard<std::mutex> hold(cs_mu_);
      block = session->evaConfigBlock;
    }
    // Called with the lock released, so the block may itself call
    // getHumanEvaluateCustomerServiceConfig, which takes cs_mu_. It receives the whole
    // configuration, before the loop below picks out the flag.
    if (block && answer->evaConfig) block(*answer->evaConfig);
    if (answer->evaConfig && answer->evaConfig->is_object()) {
      auto list = answer->evaConfig->find("evaConfig");
      if (list != answer->evaConfig->end() && list->is_array()) {
        std::lock_guard<std::mutex> hold(cs_mu_);
        for (const base::Json& item : *list) {
          // Entries without a usable flag are skipped and the last one that has it decides: flags
          // 1, then null, then 0 leave reportResolveStatus false. If no entry has one, the value
          // from the handshake response stays.
          if (!item.is_object()) continue;
          auto flag = item.find("isQuestionFlag");
          if (flag == item.end() || flag->is_null()) continue;
          session->reportResolveStatus = flag->is_boolean() ? flag->get<bool>()
                                         : flag->is_number() ? flag->get<double>() != 0
                                                             : !flag->empty();
        }
      }
    }
    return true;
  }

  if (auto end = std::dynamic_pointer_cast<KSCSTerminateMessage>(message->content)) {
    if (!session) return true;
    {
      std::lock_guard<std::mutex> hold(cs_mu_);
      if (session->isQuited) return true;
      // A signal that names another dialog must not end this one. One without a cid is accepted
      // for the current dialog, whereas one with a cid is ignored when the session has none.
      if (end->cid && *end->cid != session->cid.value_or("")) return true;
    }
    const std::string text = end->msg.value_or("");
    if (!text.empty()) notifyCustomerService(target, text, true);
    if (end->code == 0) {
      postToMain([this, session, target, text] {
        KSCustomerServiceSession::QuitBlock block;
        {
          std::lock_guard<std::mutex> hold(cs_mu_);
          // The quit block is copied and called before stopCustomerService, which clears it; in
          // the reverse order the caller would not learn that the session ended.
          block = session->quitBlock;
        }
        if (block) block(text.empty() ? Localized(kSessionEnded) : text);
        stopCustomerService(target);
      });
    } else if (end->code == 1) {
      setCustomerServiceMode(session, KSCSModeRobotFirst);
    }
    return true;
  }

  if (auto answer = std::dynamic_pointer_cast<KSCSHandShakeResponseMessage>(message->content)) {
    if (!session) return true;
    // Code 0 is the refusal here. The caller is told through the error block, but the session is
    // neither filled in nor stopped, so its blocks stay in place.
    if (answer->code == 0) {
      postToMain([this, session, code = answer->code, text = answer->msg.value_or("")] {
        KSCustomerServiceSession::ErrorBlock block;
        {
          std::lock_guard<std::mutex> hold(cs_mu_);
          block = session->errorBlock;
        }
        if (block) block(code, text.empty() ? Localized(kConnectFailed) : text);
      });
      return true;
    }
    auto config = std::make_shared<KSCustomerServiceConfig>();
    config->companyName = answer->companyName;
    config->isBlack = answer->isBlack;
    config->robotSessionNoEva = answer->robotSessionNoEva;
    config->humanSessionNoEva = answer->humanSessionNoEva;
    config->humanEvaluateItems = answer->humanEvaluationItems;
    config->adminTipTime = answer->adminTipTime;
    config->adminTipWord = answer->adminTipWord;
    config->userTipTime = answer->userTipTime;
    config->userTipWord = answer->userTipWord;
    config->evaEntryPoint = answer->evaEntryPoint;
    config->reportResolveStatus = answer->reportResolveStatus;
    config->leaveMessageWebUrl = answer->leaveMessageWebUrl;
    config->leaveMessageNativeInfo = answer->leaveMessageNativeInfo;
    config->leaveMessageType = answer->leaveMessageType;
    config->disableLocation = answer->disableLocation;
    config->evaType = answer->evaType;
    config->announceMsg = answer->announceMsg;
    config->announceClickUrl = answer->announceClickUrl;
    KSCustomerServiceSession::EvaConfigBlock eva_block;
    KSCustomerServiceSession::SuccessBlock success;
    {
      // Ids, type and groups change together under one lock, so a signal built on another thread
      // cannot combine the old uid with the new cid.
      std::lock_guard<std::mutex> hold(cs_mu_);
      session->uid = answer->uid;
      session->cid = answer->cid;
      session->pid = answer->pid;
      session->type = answer->type;
      session->robotHelloWord = answer->robotHelloWord;
      session->robotName = answer->robotName;
      session->robotLogo = answer->robotLogo;
      session->groupList = answer->groupList;
      session->reportResolveStatus = answer->reportResolveStatus != 0;
      session->suspendWhenQuit = answer->suspendWhenQuit;
      // Reopens a record that an earlier stop had closed; otherwise the terminate signal of this
      // new session would be ignored.
      session->isQuited = false;
      eva_block = session->evaConfigBlock;
      success = session->successBlock;
    }
    if (answer->evaConfig && eva_block) eva_block(*answer->evaConfig);
    // Posted before the greeting and the mode change below, so the caller's success block is
    // queued ahead of its first mode block.
    postToMain([success, config] {
      if (success) success(config);
    });
    if (answer->type == 1 || answer->type == 3) {
      postRobotWelcome(message, answer->robotHelloWord, answer->robotName, answer->robotLogo);
    } else if (answer->requiredChangMode) {
      // Needs the session filled in above, since it reads the group list and the ids from there,
      // and needs the lock released, since it takes cs_mu_ itself. If groups were given, the
      // visitor is asked first.
      switchToHumanMode(target);
    }
    setCustomerServiceMode(session, answer->type == 1   ? KSCSModeRobotOnly
                                    : answer->type == 3 ? KSCSModeRobotFirst
                                                        : KSCSModeHuman);
    return true;
  }

  if (auto update = std::dynamic_pointer_cast<KSCSUpdateMessage>(message->content)) {
    if (!session) return true;
    int32_t type = 0;
    {
      std::lock_guard<std::mutex> hold(cs_mu_);
      // A new dialog id replaces the old one, so later evaluations and suspends name the new
      // dialog and a terminate signal is matched against it. An update without one keeps the
      // current id.
      if (update->cid) session->cid = update->cid;
      type = session->type;
    }
    switch (update->serviceStatus) {
      case 1:
        // Status 1 hands over to the robot, and the session type decides which robot mode that is:
        // types 3 and 4 give robot-first, others such as 1 give robot-only.
        setCustomerServiceMode(session, type == 3 || type == 4 ? KSCSModeRobotFirst
                                                               : KSCSModeRobotOnly);
        break;
      case 2:
        setCustomerServiceMode(session, KSCSModeHuman);
        break;
      case 3:
        setCustomerServiceMode(session, KSCSModeNoService);
        break;
      default:
        break;
    }
    return true;
  }

  if (auto pull = std::dynamic_pointer_cast<KSCSPullEvaluateMessage>(message->content)) {
    if (session) {
      postToMain([this, session, dialog = pull->evaluateId.value_or("")] {
        KSCustomerServiceSession::PullEvaluationBlock block;
        {
          std::lock_guard<std::mutex> hold(cs_mu_);
          block = session->pullEvaluationBlock;
        }
        if (block) block(dialog);
      });
    }
    return false;  // the application sees the request too
  }
  return false;
}
