// Public-service accounts (conversation types 7 and 8): searched and followed on the server
// through per-call listeners, their profiles read from the engine's store of followed accounts.
#include "messaging/client/ks_im_client_public_service.h"

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"

namespace {

// Search and follow calls check their arguments first and answer a bad one through the error block
// inside the call. Otherwise they pass the blocks to a heap-allocated listener, and the engine
// reports the outcome through it. Reads take no listener: they query the engine's store and finish
// before returning. Search hits, single stored profiles and the followed list all become profiles
// through KSPublicServiceProfileOf.
constexpr int32_t kSearchAllServices = 0;

void debugLine(const char* method) {
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, KSIMClient::kSourceTag, "%s",
               {base::Json(std::string(method))});
}

// Maps type 7 to 1 and anything else to 2, so a caller must validate the type first: an unchecked
// 3 would search as if it were 8. The value 0 is left for a search over both types.
int32_t businessTypeOf(uint64_t publicServiceType) {
  return publicServiceType == 7 ? 1 : 2;
}

}  // namespace

std::shared_ptr<KSPublicServiceProfile> KSPublicServiceProfileOf(
    const std::string& id, const std::string& name, const std::string& portraitUrl,
    int32_t type, const std::string& settings) {
  auto profile = std::make_shared<KSPublicServiceProfile>();
  profile->publicServiceId = id;
  profile->name = name;
  profile->portraitUrl = portraitUrl;
  // A negative type becomes 0; a plain cast would turn -1 into 4294967295.
  profile->publicServiceType = type < 0 ? 0u : static_cast<uint32_t>(type);
  profile->initContent(settings);
  return profile;
}

// The listener frees itself at the end of either callback, so it must be created with new, gets
// one callback in its life and must not be touched afterwards.
void KSPublicServiceSearchListener::OnSuccess(const KeshCloud::CPublicServiceInfo* records,
                                              int count) {
  if (success_) {
    KSPublicServiceProfiles profiles;
    // A null array with a positive count gives an empty list, which is still reported as a
    // success.
    for (int i = 0; records != nullptr && i < count; ++i) {
      const KeshCloud::CPublicServiceInfo& record = records[i];
      profiles.push_back(KSPublicServiceProfileOf(record.id, record.name, record.portrait_url,
                                                  record.category, record.extra));
    }
    success_(profiles);
  }
  // Comes after the success block has run, because the block and its captures live in this object.
  delete this;
}

void KSPublicServiceSearchListener::OnError(int32_t code) {
  if (error_) error_(code);
  delete this;
}

void KSIMClient::searchPublicService(uint64_t searchType, const std::string& searchKey,
                                     KSPublicServiceSearchListener::Success success,
                                     KSErrorBlock error) {
  debugLine("-[KSIMClient searchPublicService:searchKey:success:error:]");
  // The search type is checked before it is narrowed to 32 bits; 4294967296 would otherwise arrive
  // as 0.
  if (searchKey.empty() || !isValidSearchType(searchType)) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // The new listener belongs to its own callbacks from here on. It may already be deleted when
  // search_account returns, since the engine can refuse a request inside the call.
  engine_->search_account(searchKey, static_cast<int32_t>(searchType), kSearchAllServices,
                          new KSPublicServiceSearchListener(std::move(success), std::move(error)));
}

void KSIMClient::searchPublicServiceByType(uint64_t publicServiceType, uint64_t searchType,
                                           const std::string& searchKey,
                                           KSPublicServiceSearchListener::Success success,
                                           KSErrorBlock error) {
  debugLine("-[KSIMClient searchPublicServiceByType:searchType:searchKey:success:error:]");
  if (searchKey.empty() || !isValidPublicServiceType(publicServiceType) ||
      !isValidSearchType(searchType)) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // The search filter uses its own numbering, 1 for type 7 and 2 for type 8, whereas a follow
  // sends the 7 or 8 unchanged.
  engine_->search_account(searchKey, static_cast<int32_t>(searchType),
                          businessTypeOf(publicServiceType),
                          new KSPublicServiceSearchListener(std::move(success), std::move(error)));
}

void KSIMClient::subscribePublicService(uint64_t publicServiceType,
                                        const std::string& publicServiceId, KSVoidBlock success,
                                        KSErrorBlock error) {
  debugLine("-[KSIMClient subscribePublicService:publicServiceId:success:error:]");
  followPublicService(publicServiceType, publicServiceId, true, std::move(success),
                      std::move(error));
}

void KSIMClient::unsubscribePublicService(uint64_t publicServiceType,
                                          const std::string& publicServiceId, KSVoidBlock success,
                                          KSErrorBlock error) {
  debugLine("-[KSIMClient unsubscribePublicService:publicServiceId:success:error:]");
  followPublicService(publicServiceType, publicServiceId, false, std::move(success),
                      std::move(error));
}

// Shared by subscribe and unsubscribe, which differ only in the flag, sent to the engine as 1 or
// 0.
void KSIMClient::followPublicService(uint64_t publicServiceType,
                                     const std::string& publicServiceId, bool follow,
                                     KSVoidBlock success, KSErrorBlock error) {
  if (publicServiceId.empty() || !isValidPublicServiceType(publicServiceType)) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->sub_account(publicServiceId, static_cast<int32_t>(publicServiceType), follow ? 1 : 0,
                       new KSPublicServiceSubscribeListener(std::move(success), std::move(error)));
}

// Null stands both for bad arguments and for an account that is not stored; the block form tells
// these apart.
std::shared_ptr<KSPublicServiceProfile> KSIMClient::getPublicServiceProfile(
    uint64_t publicServiceType, const std::string& publicServiceId) {
  if (publicServiceId.empty() || !isValidPublicServiceType(publicServiceType)) return nullptr;
  return storedPublicServiceProfile(publicServiceId, publicServiceType);
}

// Accepts every valid conversation type, not just 7 and 8. Bad arguments return without running
// either block, so a caller must not wait for an answer. Type 9 passes this check but lies outside
// the store's range, so it ends in the not-stored error.
void KSIMClient::getPublicServiceProfile(
    const std::string& publicServiceId, uint64_t conversationType,
    std::function<void(std::shared_ptr<KSPublicServiceProfile>)> onSuccess,
    std::function<void(const base::Error&)> onError) {
  if (publicServiceId.empty() || !isValidConversationType(conversationType)) return;
  if (auto profile = storedPublicServiceProfile(publicServiceId, conversationType)) {
    if (onSuccess) onSuccess(std::move(profile));
    return;
  }
  // A real error, never an empty one: whoever handles it can tell what was not found.
  if (onError) {
    onError(base::Error{kPublicServiceErrorDomain, kPublicServiceNotStored,
                        "no stored public service " + publicServiceId + " of conversation type " +
                            std::to_string(conversationType)});
  }
}

// No value means the engine could not load the list; an empty vector means that it loaded and held
// no accounts.
std::optional<KSPublicServiceProfiles> KSIMClient::getPublicServiceList() {
  std::vector<KeshCloud::CPublicServiceInfo> records;
  if (!engine_->load_account(&records)) return std::nullopt;
  KSPublicServiceProfiles profiles;
  profiles.reserve(records.size());
  for (const KeshCloud::CPublicServiceInfo& record : records) {
    profiles.push_back(KSPublicServiceProfileOf(record.id, record.name, record.portrait_url,
                                                record.category, record.extra));
  }
  return profiles;
}

std::shared_ptr<KSPublicServiceProfile> KSIMClient::storedPublicServiceProfile(
    const std::string& publicServiceId, uint64_t category) {
  // The store keeps accounts of categories 1 to 8 only.
  if (category < 1 || category > 8) return nullptr;
  KeshCloud::CUserInfoRecord record;
  if (!engine_->userinfos(publicServiceId, static_cast<int32_t>(category), &record)) {
    return nullptr;
  }
  // The id is the caller's, while the type comes from the record rather than from the requested
  // category.
  return KSPublicServiceProfileOf(publicServiceId, record.name, record.portrait_url,
                                  record.category, record.settings);
}
