/*
 * Encodes the customer-service messages a visitor sends as compact JSON and decodes the service's
 * replies into fields. The outgoing classes have only an encode and the incoming ones a
 * decodeWithData, which first calls Parsed and returns when that gives nothing, leaving the fields
 * as they were apart from lists it has cleared. The session id is called cid in the classes and
 * "sid" on the wire. Logging shows key names and sizes, not values. TypeOf makes the type record
 * for a class on first use, and the list at the end gathers these records for registration.
 */
#include "messaging/model/cs_messages.h"

#include <algorithm>
#include <utility>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/model/coder.h"
#include "messaging/model/internal/json_values.h"

using ks_model::Member;
using ks_model::PlainText;

namespace {

// Each message class gets its own static record, since the template is instantiated once per T.
// The record is built on the first call and its address then stays the same, which the pointer
// list at the end relies on. Name and flag are taken from that first call only.
template <class T>
const KSMessageContentType& TypeOf(const char* className, uint32_t flag) {
  static const KSMessageContentType type(className, T::kObjectName, flag, KSFactoryOf<T>());
  return type;
}

// The top-level keys of `json`, comma-separated: enough to follow the protocol in a log without
// the visitor's data or the service's answers.
std::string KeysOf(const base::Json& json) {
  std::string keys;
  // Anything but an object has no keys and gives an empty string.
  if (!json.is_object()) return keys;
  for (const auto& [key, value] : json.items()) {
    if (!keys.empty()) keys += ",";
    keys += key;
  }
  return keys;
}

void LogKeys(const char* name, const base::Json& json) {
  KSFwLog::log(KSLogLevelI, KSLogTypeDEB, name, "%@ JSON keys : %@", {name, KeysOf(json)});
}

// The data as a JSON object, logged by its keys; nothing for absent data and, logged as an
// error, for data that does not parse.
std::optional<base::Json> Parsed(const char* name, const std::optional<std::string>& data) {
  if (!data) return std::nullopt;
  auto json = ks_model::ParseContentObject(data);
  if (!json) {
    // Only the byte count is logged, because the text that failed to parse may hold the visitor's
    // data.
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, name, "%@ JSON does not parse, bytes : %d",
                 {name, static_cast<int64_t>(data->size())});
    return std::nullopt;
  }
  LogKeys(name, *json);
  return json;
}

std::optional<base::Json> ObjectMember(const base::Json& json, const char* key) {
  auto value = Member(json, key);
  // A value of the wrong type counts as missing, so callers can read members of the result without
  // checking its shape again.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// The session ids the signals share: "sid" carries cid.
void PutIds(base::Json& json, const std::optional<std::string>& uid,
            const std::optional<std::string>& cid, const std::optional<std::string>& pid) {
  KSCoder::putText(json, "uid", uid);
  KSCoder::putText(json, "sid", cid);
  KSCoder::putText(json, "pid", pid);
}

}  // namespace

// --- Sent by the visitor. ---

const KSMessageContentType& KSCSHandShakeMessage::contentType() {
  return TypeOf<KSCSHandShakeMessage>("KSCSHandShakeMessage", KSMessagePersistentNone);
}

std::optional<std::string> KSCSHandShakeMessage::encode() const {
  // The whole payload comes from info; without it there is nothing to send, and the caller gets
  // nullopt instead of an empty object.
  if (!info) return std::nullopt;
  return info->encode();
}

const KSMessageContentType& KSCSChangeModeMessage::contentType() {
  return TypeOf<KSCSChangeModeMessage>("KSCSChangeModeMessage", KSMessagePersistentNone);
}

std::optional<std::string> KSCSChangeModeMessage::encode() const {
  base::Json json = base::Json::object();
  PutIds(json, uid, cid, pid);
  KSCoder::putText(json, "groupid", groupid);
  return ks_model::DumpCompact(json);
}

const KSMessageContentType& KSCSLeaveMessage::contentType() {
  return TypeOf<KSCSLeaveMessage>("KSCSLeaveMessage", KSMessagePersistentNone);
}

std::optional<std::string> KSCSLeaveMessage::encode() const {
  // A value that is not an object, null included, is sent as "{}", so the payload is an object in
  // either case.
  return ks_model::DumpCompact(leaveMessageDic.is_object() ? leaveMessageDic
                                                           : base::Json::object());
}

// Keys that the caller's extra may not replace in an evaluation. Those not listed, such as
// "source" or "tag", can be replaced.
const std::vector<std::string>& KSCSEvaluateMessage::protectedKeys() {
  static const std::vector<std::string> keys = {"uid", "sid", "pid", "type"};
  return keys;
}

const KSMessageContentType& KSCSEvaluateMessage::contentType() {
  return TypeOf<KSCSEvaluateMessage>("KSCSEvaluateMessage", KSMessagePersistentNone);
}

std::optional<std::string> KSCSEvaluateMessage::encode() const {
  base::Json json = base::Json::object();
  PutIds(json, uid, cid, pid);
  json["source"] = source;
  // An empty suggestion is treated like an absent one and leaves no key; the tag text below
  // follows the same rule.
  if (suggest && !suggest->empty()) json["suggest"] = *suggest;
  json["isresolve"] = resolveStatus;
  // Sent as decimal text, so a type of 1 goes out as "1", while the resolve status is written as
  // it is.
  json["type"] = std::to_string(type);
  if (tagText && !tagText->empty()) json["tag"] = *tagText;
  // Merged last, so an extra key wins over a field written above unless it is guarded. With extra
  // {"uid":"x","source":5}, the uid stays the message's own and "source" becomes 5.
  if (extra.is_object()) {
    const auto& guarded = protectedKeys();
    for (const auto& [key, value] : extra.items()) {
      // An extra "uid" or "sid" would file the evaluation under another visitor or session.
      if (std::find(guarded.begin(), guarded.end(), key) != guarded.end()) continue;
      json[key] = value;
    }
  }
  // Logged after the merge, so the keys that extra added show up too.
  LogKeys(kObjectName, json);
  return ks_model::DumpCompact(json);
}

const KSMessageContentType& KSCSSuspendMessage::contentType() {
  return TypeOf<KSCSSuspendMessage>("KSCSSuspendMessage", KSMessagePersistentNone);
}

std::optional<std::string> KSCSSuspendMessage::encode() const {
  base::Json json = base::Json::object();
  PutIds(json, uid, cid, pid);
  return ks_model::DumpCompact(json);
}

// --- Sent by the service. ---

const KSMessageContentType& KSCSHandShakeResponseMessage::contentType() {
  return TypeOf<KSCSHandShakeResponseMessage>("KSCSHandShakeResponseMessage",
                                              KSMessagePersistentNone);
}

// Reads the outcome first and the session settings only when the handshake succeeded. The settings
// sit one level down, under "data", and many have wire names that differ from their fields, so
// check the key strings when following one through.
void KSCSHandShakeResponseMessage::decodeWithData(const std::optional<std::string>& data,
                                                  KSDecodeSource) {
  // Done before parsing: these lists are filled by appending, so a second decode would repeat old
  // entries, and a failed one would leave them behind.
  groupList.clear();
  leaveMessageNativeInfo.clear();
  auto json = Parsed(kObjectName, data);
  if (!json) return;
  code = ks_model::Int32Of(Member(*json, "status"));
  msg = PlainText(Member(*json, "msg"));
  // A status of 0 ends the decode with code and msg set; the session fields are not touched. Any
  // other status carries on.
  if (code == 0) return;
  // With "data" missing or not an object, the lookups below run against an empty object, so no
  // separate branch is needed.
  const base::Json body = ObjectMember(*json, "data").value_or(base::Json::object());
  // Holds body by reference, which is fine because both live until the function returns.
  const auto at = [&](const char* key) { return Member(body, key); };
  cid = PlainText(at("sid"));
  uid = PlainText(at("uid"));
  pid = PlainText(at("pid"));
  companyName = PlainText(at("companyName"));
  isBlack = ks_model::BoolOf(at("isblack"));
  type = ks_model::Int32Of(at("serviceType"));
  adminTipTime = ks_model::Int32Of(at("adminTipTime"));
  adminTipWord = PlainText(at("adminTipWord"));
  userTipTime = ks_model::Int32Of(at("userTipTime"));
  userTipWord = PlainText(at("userTipWord"));
  // A present key decides, even null or false; without it the library's setting does.
  if (body.contains("suspendWhenQuit")) {
    suspendWhenQuit = ks_model::BoolOf(at("suspendWhenQuit"));
  } else {
    suspendWhenQuit = KSLocalConfiguration::sharedInstance().csSuspendWhenLeave();
  }
  disableLocation = ks_model::Int32Of(at("disableLocation"));
  robotName = PlainText(at("robotName"));
  robotLogo = PlainText(at("robotIcon"));
  robotHelloWord = PlainText(at("robotWelcome"));
  requiredChangMode = ks_model::BoolOf(at("notAutoCha"));
  robotSessionNoEva = ks_model::BoolOf(at("robotSessionNoEva"));
  humanSessionNoEva = ks_model::BoolOf(at("humanSessionNoEva"));
  if (auto groups = at("groups"); groups && groups->is_array()) {
    for (const base::Json& g : *groups) {
      // Entries that are not objects are skipped, so one malformed group does not lose the others;
      // the evaluation and form field lists below do the same.
      if (!g.is_object()) continue;
      groupList.push_back({PlainText(Member(g, "id")), PlainText(Member(g, "name")),
                           ks_model::BoolOf(Member(g, "online"))});
    }
  }
  if (auto items = at("evaluateList"); items && items->is_array()) {
    for (const base::Json& e : *items) {
      if (!e.is_object()) continue;
      humanEvaluationItems.push_back(
          {PlainText(Member(e, "description")), ks_model::Int32Of(Member(e, "value"))});
    }
  }
  // The configuration is kept whole whatever its type, as long as it is not null. The three single
  // settings are read from it only when it is an object.
  if (auto eva = at("evaConf"); eva && !eva->is_null()) {
    evaConfig = *eva;
    if (eva->is_object()) {
      evaEntryPoint = ks_model::Uint32Of(Member(*eva, "evaEntryPoint"));
      evaType = ks_model::Uint32Of(Member(*eva, "evaType"));
      reportResolveStatus = ks_model::Int32Of(Member(*eva, "reportResolveStatus"));
    }
  }
  // The web address under "customConf" and the form fields under "defaultConf" are both read
  // whatever "type" says; it is left to the user of these fields to choose by leaveMessageType.
  if (auto leave = ObjectMember(body, "leaveMsgConf")) {
    leaveMessageType = ks_model::Uint32Of(Member(*leave, "type"));
    if (auto custom = ObjectMember(*leave, "customConf")) {
      leaveMessageWebUrl = PlainText(Member(*custom, "url"));
    }
    if (auto fields = Member(*leave, "defaultConf"); fields && fields->is_array()) {
      for (const base::Json& f : *fields) {
        if (f.is_object()) leaveMessageNativeInfo.push_back(KSCSLeaveMessageItem::modelWithDic(f));
      }
    }
  }
  const bool announce = ks_model::IntegerOf(at("announceMsgFlag")) != 0;
  if (announce) announceMsg = PlainText(at("announceMsg"));
  // The link needs both flags. With announceMsgFlag 0 and announceClickFlag 1 neither the text nor
  // the link is read, so there is no link without its announcement.
  if (announce && ks_model::IntegerOf(at("announceClickFlag")) != 0) {
    announceClickUrl = PlainText(at("announceClickUrl"));
  }
}

const KSMessageContentType& KSCSChangeModeResponseMessage::contentType() {
  return TypeOf<KSCSChangeModeResponseMessage>("KSCSChangeModeResponseMessage",
                                               KSMessagePersistentNone);
}

void KSCSChangeModeResponseMessage::decodeWithData(const std::optional<std::string>& data,
                                                   KSDecodeSource) {
  auto json = Parsed(kObjectName, data);
  if (!json) return;
  // "code" is read as a yes or no. A reply like {"code":false,"msg":"busy"} gives result 2 and
  // errMsg "busy", and "data" is not looked at.
  if (!ks_model::BoolOf(Member(*json, "code"))) {
    result = 2;
    errMsg = PlainText(Member(*json, "msg"));
    return;
  }
  const base::Json body = ObjectMember(*json, "data").value_or(base::Json::object());
  // On success the result is the service's own "status" from inside "data", not the outer code.
  result = ks_model::Int32Of(Member(body, "status"));
  if (auto satisfaction = Member(body, "satisfaction"); satisfaction && !satisfaction->is_null()) {
    // Wrapped under an "evaConfig" key: a satisfaction of {"a":1} is stored as
    // {"evaConfig":{"a":1}}. Readers have to go through that key, whereas the handshake response
    // stores its configuration unwrapped.
    evaConfig = base::Json{{"evaConfig", *satisfaction}};
  }
}

const KSMessageContentType& KSCSTerminateMessage::contentType() {
  return TypeOf<KSCSTerminateMessage>("KSCSTerminateMessage", KSMessagePersistentNone);
}

void KSCSTerminateMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource) {
  auto json = Parsed(kObjectName, data);
  if (!json) return;
  code = ks_model::Int32Of(Member(*json, "code"));
  msg = PlainText(Member(*json, "msg"));
  cid = PlainText(Member(*json, "cid"));
  // The session id is looked for under "cid" first and under "sid" only if that gives nothing, so
  // "cid" wins when both are present.
  if (!cid) cid = PlainText(Member(*json, "sid"));
}

const KSMessageContentType& KSCSUpdateMessage::contentType() {
  return TypeOf<KSCSUpdateMessage>("KSCSUpdateMessage", KSMessagePersistentNone);
}

void KSCSUpdateMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource) {
  auto json = Parsed(kObjectName, data);
  if (!json) return;
  // Only "sid" is read here, without the "cid" lookup that the terminate message has.
  cid = PlainText(Member(*json, "sid"));
  serviceStatus = ks_model::Int32Of(Member(*json, "serviceStatus"));
}

const KSMessageContentType& KSCSPullEvaluateMessage::contentType() {
  return TypeOf<KSCSPullEvaluateMessage>("KSCSPullEvaluateMessage", KSMessagePersistentNone);
}

void KSCSPullEvaluateMessage::decodeWithData(const std::optional<std::string>& data,
                                             KSDecodeSource) {
  auto json = Parsed(kObjectName, data);
  if (!json) return;
  // The id to evaluate arrives as "msgId".
  evaluateId = PlainText(Member(*json, "msgId"));
}

// The only type here registered as persisted; it is also the only one that provides a digest and
// the two archive methods.
const KSMessageContentType& KSCSPullLeaveMessage::contentType() {
  return TypeOf<KSCSPullLeaveMessage>("KSCSPullLeaveMessage", KSMessagePersistentPersisted);
}

void KSCSPullLeaveMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource) {
  auto json = Parsed(kObjectName, data);
  if (!json) return;
  content = PlainText(Member(*json, "content"));
}

std::optional<std::string> KSCSPullLeaveMessage::conversationDigest() const {
  // Absent content is treated as an empty string, so digestOf gets text in either case.
  return digestOf(content.value_or(""));
}

void KSCSPullLeaveMessage::encodeWithCoder(base::Json& coder) const {
  // The key must stay the same as in initWithCoder below, or archived messages lose their text.
  KSCoder::putText(coder, "content", content);
}

void KSCSPullLeaveMessage::initWithCoder(const KSCoder& coder) { content = coder.text("content"); }

const std::vector<const KSMessageContentType*>& KSCustomerServiceMessageContentTypes() {
  // The pointers stay valid because the records are statics inside TypeOf. The visitor's messages
  // come first, then the service's; a new message class needs its own entry to be part of the
  // list.
  static const std::vector<const KSMessageContentType*> types = {
      &KSCSHandShakeMessage::contentType(),
      &KSCSChangeModeMessage::contentType(),
      &KSCSLeaveMessage::contentType(),
      &KSCSEvaluateMessage::contentType(),
      &KSCSSuspendMessage::contentType(),
      &KSCSHandShakeResponseMessage::contentType(),
      &KSCSChangeModeResponseMessage::contentType(),
      &KSCSTerminateMessage::contentType(),
      &KSCSUpdateMessage::contentType(),
      &KSCSPullEvaluateMessage::contentType(),
      &KSCSPullLeaveMessage::contentType(),
  };
  return types;
}
