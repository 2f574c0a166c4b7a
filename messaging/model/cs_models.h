// The plain models of customer service: the visitor profile the application hands over when it
// starts a service conversation (and that travels in the handshake), the configuration handed
// back after a successful handshake, the client's per-service session record with the
// application's callbacks, and the small items read from the handshake answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

// The visitor profile. Every field is a text except listUrl; absent fields are left out of the
// encoding.
struct KSCustomerServiceInfo {
  // "userInfo"
  std::optional<std::string> userId, nickName, loginName, name, grade, gender, birthday, age,
      profession, portraitUrl, province, city, memo;
  // "contactInfo"
  std::optional<std::string> mobileNo, email, address, QQ, weibo, weixin;
  // "requestInfo"
  std::optional<std::string> page, referrer, enterUrl, skillId;
  std::optional<std::vector<std::string>> listUrl;
  std::optional<std::string> define, productId;

  // Compact JSON: "userInfo" only when one of its fields is set; "contactInfo" and
  // "requestInfo" always, empty when none of theirs is.
  std::string encode() const;
};

// An agent group the visitor may choose ("groups").
struct KSCustomerServiceGroupItem {
  std::optional<std::string> groupId;
  std::optional<std::string> name;
  bool online = false;
};

// One choice of the agent evaluation ("evaluateList").
struct KSEvaluateItem {
  std::optional<std::string> describe;
  int32_t value = 0;
};

// One field of the leave-message form ("leaveMsgConf"/"defaultConf").
struct KSCSLeaveMessageItem {
  KSCSLeaveMessageItem() = default;
  // initWithDic: missing keys give absent, false or 0; values taken as they are.
  explicit KSCSLeaveMessageItem(const base::Json& dic);
  static std::shared_ptr<KSCSLeaveMessageItem> modelWithDic(const base::Json& dic);

  std::optional<std::string> title, name, type, defaultText;
  bool required = false;
  std::optional<std::string> verification;
  int32_t max = 0;
  std::optional<base::Json> message;  // an array
};

// What the application's success callback receives after the handshake.
struct KSCustomerServiceConfig {
  bool isBlack = false;
  std::optional<std::string> companyName;
  std::optional<std::string> companyUrl;  // never filled by the library
  bool robotSessionNoEva = false;
  bool humanSessionNoEva = false;
  std::vector<KSEvaluateItem> humanEvaluateItems;
  int32_t adminTipTime = 0;
  std::optional<std::string> adminTipWord;
  int32_t userTipTime = 0;
  std::optional<std::string> userTipWord;
  uint32_t evaEntryPoint = 0;
  uint32_t evaType = 0;
  int32_t reportResolveStatus = 0;
  uint32_t leaveMessageType = 0;
  int32_t disableLocation = 0;
  std::optional<std::string> leaveMessageWebUrl;
  std::vector<std::shared_ptr<KSCSLeaveMessageItem>> leaveMessageNativeInfo;
  std::optional<std::string> announceMsg;
  std::optional<std::string> announceClickUrl;
};

// Service modes as the client reports them.
inline constexpr uint32_t KSCSModeNoService = 0;
inline constexpr uint32_t KSCSModeRobotOnly = 1;
inline constexpr uint32_t KSCSModeHuman = 2;
inline constexpr uint32_t KSCSModeRobotFirst = 3;

// The client's record of one service conversation, kept per customer-service id. Everything
// starts empty; stopping the service clears the callbacks.
struct KSCustomerServiceSession {
  using SuccessBlock = std::function<void(std::shared_ptr<KSCustomerServiceConfig>)>;
  using ErrorBlock = std::function<void(int code, const std::string& message)>;
  using ModeTypeBlock = std::function<void(uint32_t mode)>;
  using PullEvaluationBlock = std::function<void(const std::string& dialogId)>;
  using SelectGroupBlock = std::function<void(const std::vector<KSCustomerServiceGroupItem>&)>;
  using QuitBlock = std::function<void(const std::string& message)>;
  using EvaConfigBlock = std::function<void(const base::Json& evaConfig)>;

  std::optional<std::string> uid, cid, pid;
  int32_t type = 0;  // the service type of the handshake answer, 1 to 4
  std::vector<KSCustomerServiceGroupItem> groupList;
  std::optional<std::string> robotName, robotLogo, robotHelloWord;
  bool reportResolveStatus = false;
  bool suspendWhenQuit = false;
  bool isQuited = false;

  SuccessBlock successBlock;
  ErrorBlock errorBlock;
  ModeTypeBlock modeTypeBlock;
  PullEvaluationBlock pullEvaluationBlock;
  SelectGroupBlock selectGroupBlock;
  QuitBlock quitBlock;
  EvaConfigBlock evaConfigBlock;
};
