/*
 * Loads member summaries along two paths that share one server call and one field table. The
 * signed-in member's record is filled in place, retried on failure and announced by notification.
 * Other members live in the ID_vips map, where parser and save put a new record in place of the
 * old one, so a pointer taken earlier keeps the earlier values. The vl_suc flag decides on both
 * paths whether the server still has to be asked.
 */
#include "app/foundation/vip_model.h"

#include "app/foundation/internal/main_delay.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_common.h"
#include "platform/base/json_text.h"
#include "platform/base/notification_center.h"
#include "platform/net/url_cache.h"

namespace {

std::shared_ptr<VLVipModel>& shared_slot() {
  static std::shared_ptr<VLVipModel> record;
  return record;
}

base::ParamMap user_param(const std::string& userId) { return base::ParamMap{{"userId", userId}}; }

}  // namespace

// An alias belongs to the field just before it, so the order of this chain matters. The answer
// that save writes relies on "isVip" reaching isPremium.
const base::RecordTable<VLVipModel>& VLVipModel::table() {
  static const auto t = base::RecordTable<VLVipModel>()
                            .field("userId", &VLVipModel::userId)
                            .field("userName", &VLVipModel::userName)
                            .field("avatarImg", &VLVipModel::avatarImg)
                            .field("avatarImgThumb", &VLVipModel::avatarImgThumb)
                            .field("city", &VLVipModel::city)
                            .field("state", &VLVipModel::state)
                            .field("country", &VLVipModel::country)
                            .field("age", &VLVipModel::age)
                            .field("gendr", &VLVipModel::gendr)
                            .alias("gender")
                            .field("isPremium", &VLVipModel::isPremium)
                            .alias("isVip")
                            .field("isBloked", &VLVipModel::isBloked)
                            .alias("isBlock")
                            .field("isDelete", &VLVipModel::isDelete);
  return t;
}

void VLVipModel::setValuesForKeys(const base::Json& dictionary) { table().fill(*this, dictionary); }

std::shared_ptr<VLVipModel> VLVipModel::shared() {
  // The record has to be owned by a shared_ptr, because pullVip takes a weak pointer to itself for
  // its callbacks.
  if (!shared_slot()) shared_slot() = std::make_shared<VLVipModel>();
  return shared_slot();
}

void VLVipModel::vl_clear() { shared_slot().reset(); }

std::map<std::string, std::shared_ptr<VLVipModel>>& VLVipModel::ID_vips() {
  static std::map<std::string, std::shared_ptr<VLVipModel>> vips;
  return vips;
}

void VLVipModel::pullVip() {
  // The flag is set only when an answer arrives, so a second call made while the first is waiting
  // sends another request.
  if (vl_suc) return;
  const std::string id = VLUserModel::shared()->userId;
  if (id.empty()) return;
  // A weak pointer lets vl_clear really drop the record: if nobody else holds it, a late answer or
  // a pending retry finds nothing and stops.
  std::weak_ptr<VLVipModel> weak = weak_from_this();
  VLRequest::shared().get(
      VLURL::getVipInfo(), user_param(id), /*cache=*/false,
      [weak](const base::Json& result) {
        auto self = weak.lock();
        if (!self) return;
        // Values and flag are set before the notification, so observers read a filled record.
        self->setValuesForKeys(result);
        self->vl_suc = true;
        base::NotificationCenter::shared().post(kVLGetUserVipInfo);
      },
      [weak](const base::Error&) {
        // The retry runs the whole method again, so it reads the user id afresh and stops if
        // another request has succeeded meanwhile.
        vl_internal::delay_main(kRetrySeconds, [weak] {
          if (auto self = weak.lock()) self->pullVip();
        });
      },
      [] {});
}

std::shared_ptr<VLVipModel> VLVipModel::parser(const base::Json& dictionary, bool suc,
                                               const std::string& ID) {
  auto record = std::make_shared<VLVipModel>();
  record->setValuesForKeys(dictionary);
  record->vl_suc = suc;
  // The key is the id that was asked for, not the one in the answer, which may be absent.
  ID_vips()[ID] = record;
  return record;
}

// The callback can run twice: at once with a record from memory whose vl_suc is false, then with
// the server's record or an error.
void VLVipModel::pullVip(const std::string& userId, Done done) {
  if (userId.empty()) {
    if (done) done(VLError(0, "error"), nullptr);
    return;
  }
  if (auto it = ID_vips().find(userId); it != ID_vips().end()) {
    // This copy keeps the record alive and usable even if the callback changes the map.
    std::shared_ptr<VLVipModel> known = it->second;
    if (done) done(std::nullopt, known);
    if (known->vl_suc) return;
  }
  // A cached answer only fills the map and is not reported. With vl_suc false, a later call hands
  // it out at once and still asks the server.
  if (auto cached = VLRequest::shared().cache(VLURL::getVipInfo(), user_param(userId))) {
    parser(*cached, false, userId);
  }
  VLRequest::shared().get(
      VLURL::getVipInfo(), user_param(userId), /*cache=*/true,
      [userId, done](const base::Json& result) {
        auto record = parser(result, true, userId);
        if (done) done(std::nullopt, record);
      },
      [done](const base::Error& error) {
        if (done) done(error, nullptr);
      },
      nullptr);
}

void VLVipModel::save(const std::string& userId, const std::optional<std::string>& name,
                      const std::optional<std::string>& origin,
                      const std::optional<std::string>& thumb, bool isVip) {
  if (userId.empty()) return;
  // The new record starts with vl_suc false, so seeding a member makes the next pullVip ask the
  // server again.
  auto record = std::make_shared<VLVipModel>();
  record->userId = userId;
  record->userName = name.value_or("");
  record->avatarImg = origin.value_or("");
  record->avatarImgThumb = thumb.value_or("");
  record->isPremium = isVip;
  ID_vips()[userId] = record;

  base::Json result = {{"isVip", isVip}, {"userId", userId}};
  if (name) result["userName"] = *name;
  if (origin) result["avatarImg"] = *origin;
  if (thumb) result["avatarImgThumb"] = *thumb;
  // The result is wrapped as a successful server answer, so that VLRequest's cache lookup can read
  // it back like a real one.
  base::Json envelope = {{"code", 1}, {"msg", "Success"}, {"result", result}};
  std::string data = base::json_text(envelope, 2);

  auto cache = net::UrlCache::shared();
  if (!cache) return;
  // The request supplies the method and URL under which the answer is stored, so they match what
  // pullVip looks up for the same id.
  net::Request request = VLRequest::shared().get(VLURL::getVipInfo(), user_param(userId));
  net::Response response;
  response.status = 200;
  response.url = request.url;
  response.mime_type = "application/json";
  response.text_encoding = "utf-8";
  // The length must be read here, before the text is moved into the cache.
  response.expected_content_length = static_cast<int64_t>(data.size());
  cache->store(request.method, request.url, response, std::move(data));
}
