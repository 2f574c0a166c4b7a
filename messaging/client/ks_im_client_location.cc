// Real-time location sharing in the client: the service's host, made at start-up and
// configured from the local settings, and its place in the receive chain.
#include <memory>

#include "messaging/client/ks_im_client.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/services/ks_real_time_location_service.h"

namespace {

// Connects the location service to the client through a host object that forwards sends, inserts,
// deletes and discussion lookups to the client's own methods. The host, service and manager are
// made together on first use and live in location_sharing_. Messages the service produces locally
// go back through the client's receive queue, guarded by a life token because they may run after
// the host has ended.
constexpr double kRefreshSeconds = 5.0;
constexpr double kDistanceFilterMetres = 50.0;

}  // namespace

struct KSIMClient::LocationSharing final : KSRealTimeLocationHost {
  // The service gets *this while the host is still being built. Members are initialised in
  // declaration order, so client and life must stay declared ahead of service for host calls to
  // find them ready.
  explicit LocationSharing(KSIMClient& client) : client(client), service(*this), manager(service) {}
  // The service ends first (its shares send nothing more); then deliveries still queued for the
  // receive delegate find this gone.
  ~LocationSharing() override {
    // Expires the token before waiting on the queue: deliveries that start later fail their check,
    // and the empty sync lets one already running finish before the members go.
    life.reset();
    client.receiveQueue().sync([] {});
  }

  std::string locationCurrentUserId() const override { return client.currentUserId(); }
  std::shared_ptr<KSMessage> locationSendMessage(uint32_t conversationType,
                                                 const std::string& targetId,
                                                 std::shared_ptr<KSMessageContent> content,
                                                 const std::optional<std::string>& pushContent,
                                                 SendSuccess success, SendError error) override {
    return client.sendMessage(conversationType, targetId, std::move(content), pushContent,
                              std::nullopt, std::move(success), std::move(error));
  }
  std::shared_ptr<KSMessage> locationInsertOutgoingMessage(
      uint32_t conversationType, const std::string& targetId, uint32_t sentStatus,
      std::shared_ptr<KSMessageContent> content, int64_t sentTime) override {
    return client.insertOutgoingMessage(conversationType, targetId, sentStatus, std::move(content),
                                        sentTime);
  }
  bool locationDeleteLocalMessage(int64_t messageId) override {
    return client.deleteMessages(base::Json::array({messageId}));
  }
  void locationPostReceivedMessage(std::shared_ptr<KSMessage> message) override {
    // The task carries its own weak copy, so it can test for the host's end without touching this.
    // Only after that test does it read client through this.
    std::weak_ptr<int> alive = life;
    client.receiveQueue().post([this, alive, message = std::move(message)] {
      if (alive.lock()) client.receiveFakeMessage(message);
    });
  }
  void locationGetDiscussion(const std::string& discussionId,
                             std::function<void(std::vector<std::string>)> success,
                             std::function<void(int)> error) override {
    client.getDiscussion(
        discussionId,
        [success](std::shared_ptr<KSDiscussion> discussion) {
          // A missing discussion and one without a member list both count as success with no
          // members, so the service's callback never sees a null.
          success(discussion ? discussion->memberIdList.value_or(std::vector<std::string>())
                             : std::vector<std::string>());
        },
        error);
  }
  void locationRegisterMessageType(const KSMessageContentType& type) override {
    client.registerMessageType(type);
  }

  KSIMClient& client;
  // Only its ownership matters; the number is never read. Being declared before service, it
  // outlives it.
  std::shared_ptr<int> life = std::make_shared<int>(0);
  KSRealTimeLocationService service;
  KSRealTimeLocationManager manager;
};

KSRealTimeLocationService& KSIMClient::realTimeLocationService() {
  // Threads racing on the first call wait for the same construction and then share one host.
  std::call_once(location_once_,
                 [this] { location_sharing_ = std::make_shared<LocationSharing>(*this); });
  return location_sharing_->service;
}

KSRealTimeLocationManager& KSIMClient::realTimeLocationManager() {
  // Called for its side effect: it creates the host, without which location_sharing_ would be null
  // on the next line.
  realTimeLocationService();
  return location_sharing_->manager;
}

void KSIMClient::startRealTimeLocationService() {
  const KSLocalConfiguration& settings = KSLocalConfiguration::sharedInstance();
  // Also creates the service if no accessor has done so yet; otherwise the settings are applied to
  // the existing one.
  realTimeLocationService().configure(settings.rlsEnable(), settings.rlsSupportConverationTypes(),
                                      static_cast<int64_t>(settings.rlsMaxParticipants()),
                                      kRefreshSeconds, kDistanceFilterMetres);
}
