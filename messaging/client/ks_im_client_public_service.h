// The bridge of the public-service operations: the per-call listener of a search, and the one
// way a profile is made from an engine account record (search hits, followed accounts).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/client/ks_listeners.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/model/public_service_profile.h"

using KSPublicServiceProfiles = std::vector<std::shared_ptr<KSPublicServiceProfile>>;

// Id, name, portrait and type from the record, then the rest from its JSON settings.
std::shared_ptr<KSPublicServiceProfile> KSPublicServiceProfileOf(
    const std::string& id, const std::string& name, const std::string& portraitUrl,
    int32_t type, const std::string& settings);

class KSPublicServiceSearchListener final : public KeshCloud::AccountListener {
 public:
  using Success = std::function<void(const KSPublicServiceProfiles&)>;
  KSPublicServiceSearchListener(Success success, KSErrorBlock error)
      : success_(std::move(success)), error_(std::move(error)) {}
  // One profile per record, in the server's order.
  void OnSuccess(const KeshCloud::CPublicServiceInfo* records, int count) override;
  void OnError(int32_t code) override;

 private:
  Success success_;
  KSErrorBlock error_;
};
