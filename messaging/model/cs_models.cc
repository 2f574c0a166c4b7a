/*
 * Turns the visitor profile into the JSON text that the handshake sends, and reads one field of
 * the leave-message form out of the service's answer. For the profile, tables pair each wire key
 * with a struct member, a helper builds one JSON object per table, and the objects are then joined
 * under their group names. Reading a form field is lenient: input that is not an object leaves the
 * defaults in place.
 */
#include "messaging/model/cs_models.h"

#include <initializer_list>
#include <utility>

#include "messaging/model/coder.h"
#include "messaging/model/internal/json_values.h"

namespace {

using TextMember = std::optional<std::string> KSCustomerServiceInfo::*;

// Pairs a wire key with the profile member that supplies it. The member type is an optional text,
// so listUrl, a list, cannot go in these tables and is added separately.
struct Field {
  const char* key;
  TextMember member;
};

// The group under its key, with every set field of `fields`.
base::Json Group(const KSCustomerServiceInfo& info, std::initializer_list<Field> fields) {
  // Starts as an object so that a group with no field set is still written as {}.
  base::Json group = base::Json::object();
  for (const Field& field : fields) KSCoder::putText(group, field.key, info.*field.member);
  return group;
}

}  // namespace

std::string KSCustomerServiceInfo::encode() const {
  using I = KSCustomerServiceInfo;
  base::Json user = Group(*this, {{"userId", &I::userId},
                                  {"nickName", &I::nickName},
                                  {"loginName", &I::loginName},
                                  {"name", &I::name},
                                  {"grade", &I::grade},
                                  {"gender", &I::gender},
                                  {"birthday", &I::birthday},
                                  {"age", &I::age},
                                  {"profession", &I::profession},
                                  {"portraitUrl", &I::portraitUrl},
                                  {"province", &I::province},
                                  {"city", &I::city},
                                  {"memo", &I::memo}});
  base::Json contact = Group(*this, {{"mobileNo", &I::mobileNo},
                                     {"email", &I::email},
                                     {"address", &I::address},
                                     {"QQ", &I::QQ},
                                     {"weibo", &I::weibo},
                                     {"weixin", &I::weixin}});
  base::Json request = Group(*this, {{"page", &I::page},
                                     {"referrer", &I::referrer},
                                     {"enterUrl", &I::enterUrl},
                                     {"skillId", &I::skillId},
                                     {"define", &I::define},
                                     {"productId", &I::productId}});
  KSCoder::putTextList(request, "listUrl", listUrl);
  base::Json json = base::Json::object();
  // Only the user group depends on having content. The test for emptiness has to come before the
  // move, which gives the group's contents away.
  if (!user.empty()) json["userInfo"] = std::move(user);
  json["contactInfo"] = std::move(contact);
  json["requestInfo"] = std::move(request);
  return ks_model::DumpCompact(json);
}

KSCSLeaveMessageItem::KSCSLeaveMessageItem(const base::Json& dic) {
  using ks_model::Member;
  using ks_model::PlainText;
  if (!dic.is_object()) return;
  title = PlainText(Member(dic, "title"));
  name = PlainText(Member(dic, "name"));
  type = PlainText(Member(dic, "type"));
  defaultText = PlainText(Member(dic, "defaultText"));
  required = ks_model::BoolOf(Member(dic, "required"));
  verification = PlainText(Member(dic, "verification"));
  max = ks_model::Int32Of(Member(dic, "max"));
  auto list = Member(dic, "message");
  // A null "message" counts as absent; otherwise the optional would hold a JSON null and look
  // filled.
  if (list && !list->is_null()) message = std::move(list);
}

// Gives an item even when dic is not an object, so the result is not a sign of valid input.
std::shared_ptr<KSCSLeaveMessageItem> KSCSLeaveMessageItem::modelWithDic(const base::Json& dic) {
  return std::make_shared<KSCSLeaveMessageItem>(dic);
}
