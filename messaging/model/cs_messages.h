// The wire contents of customer service (conversation type 5): five the client sends into the
// service conversation (handshake, mode change, leave-message, evaluation, suspension) and six
// the service sends (handshake answer, mode-change answer, end, update, evaluation request and
// the stored leave-message request). A content that is only sent decodes nothing; one that is
// only received encodes nothing. Their log lines name the content and its keys, never values:
// visitor profiles, evaluations and service answers carry personal data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/cs_models.h"
#include "messaging/model/message_content.h"

// "KS:CsHs": the visitor profile, sent to start the service.
class KSCSHandShakeMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsHs";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>&, KSDecodeSource) override {}

  std::shared_ptr<KSCustomerServiceInfo> info;
};

// "KS:CsCha": asks for a human agent, of a group when one is named.
class KSCSChangeModeMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsCha";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>&, KSDecodeSource) override {}

  std::optional<std::string> uid, cid, pid, groupid;
};

// "KS:CsLM": the visitor's message left for the service, the caller's object as it is.
class KSCSLeaveMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsLM";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>&, KSDecodeSource) override {}

  base::Json leaveMessageDic = base::Json::object();
};

// "KS:CsEva": an evaluation of the robot (type 0) or of a human agent (type 1).
class KSCSEvaluateMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsEva";
  // The keys that name the visitor, the session, the service and the evaluation's kind: an
  // extra entry never replaces them.
  static const std::vector<std::string>& protectedKeys();
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>&, KSDecodeSource) override {}

  std::optional<std::string> uid, cid, pid, suggest, tagText;
  int32_t source = 0;
  int32_t resolveStatus = 0;  // 1 resolved, 0 not, -1 not reported
  int32_t type = 0;
  base::Json extra;  // an object, or null for none
};

// "KS:CsSp": the visitor left and the service suspends the session.
class KSCSSuspendMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsSp";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>&, KSDecodeSource) override {}

  std::optional<std::string> uid, cid, pid;
};

// "KS:CsHsR": the service's answer to the handshake and its configuration.
class KSCSHandShakeResponseMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsHsR";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  int32_t code = 0;  // 0: the service refused
  std::optional<std::string> msg;
  std::optional<std::string> cid, uid, pid, companyName;
  bool isBlack = false;
  int32_t type = 0;
  int32_t adminTipTime = 0;
  std::optional<std::string> adminTipWord;
  int32_t userTipTime = 0;
  std::optional<std::string> userTipWord;
  bool suspendWhenQuit = false;
  int32_t disableLocation = 0;
  std::optional<std::string> robotName, robotLogo, robotHelloWord;
  bool requiredChangMode = false;
  bool robotSessionNoEva = false;
  bool humanSessionNoEva = false;
  std::vector<KSCustomerServiceGroupItem> groupList;
  std::vector<KSEvaluateItem> humanEvaluationItems;
  std::optional<base::Json> evaConfig;
  uint32_t evaEntryPoint = 0;
  uint32_t evaType = 0;
  int32_t reportResolveStatus = 0;
  uint32_t leaveMessageType = 0;
  std::optional<std::string> leaveMessageWebUrl;
  std::vector<std::shared_ptr<KSCSLeaveMessageItem>> leaveMessageNativeInfo;
  std::optional<std::string> announceMsg, announceClickUrl;
};

// "KS:CsChaR": the answer to a mode change. result 1 or 4: an agent took over; 2: none did;
// 3: refused.
class KSCSChangeModeResponseMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsChaR";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  int32_t result = 0;
  std::optional<std::string> errMsg;
  std::optional<base::Json> evaConfig;  // {"evaConfig": the answer's "satisfaction"}
};

// "KS:CsEnd": the service ended the session.
class KSCSTerminateMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsEnd";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  int32_t code = 0;
  std::optional<std::string> msg, cid;
};

// "KS:CsUpdate": who serves now (1 the robot, 2 an agent, 3 nobody).
class KSCSUpdateMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsUpdate";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> cid;
  int32_t serviceStatus = 0;
};

// "KS:CsPullEva": the service asks the visitor to evaluate a dialog.
class KSCSPullEvaluateMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsPullEva";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;

  std::optional<std::string> evaluateId;
};

// "KS:CsPLM": the service asks the visitor to leave a message; stored, not counted.
class KSCSPullLeaveMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:CsPLM";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override { return std::nullopt; }
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override;

  std::optional<std::string> content;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};

// The eleven types, for the client to register at start-up.
const std::vector<const KSMessageContentType*>& KSCustomerServiceMessageContentTypes();
