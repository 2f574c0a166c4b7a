#include "app/foundation/authorize.h"

#include <exception>

#include "app/foundation/badge.h"
#include "app/foundation/manager.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/device/location_manager.h"
#include "platform/media/capture_authorization.h"
#include "platform/media/photo_library.h"

namespace {

// A platform call or a block run at once that throws ends the check, as if it had not asked.
void guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    base::log_warning("VLAuthorize", std::string("check ended by an exception: ") + e.what());
  } catch (...) {
    base::log_warning("VLAuthorize", "check ended by an exception");
  }
}

// Runs the block later on the main queue.
void on_main(VLAuthorize::Block block) {
  if (block) base::RunLoop::main().post(std::move(block));
}

void capture(media::CaptureMediaType type, VLAuthorize::Block block, const char* message) {
  auto& capture = media::CaptureAuthorization::shared();
  switch (capture.status(type)) {
    case media::CaptureAuthorizationStatus::kNotDetermined:
      capture.request_access(type, base::RunLoop::main(), [block](bool granted) {
        if (granted) on_main(block);
      });
      break;
    case media::CaptureAuthorizationStatus::kRestricted:
      VLAuthorize::shared().restricted();
      break;
    case media::CaptureAuthorizationStatus::kDenied:
      VLAuthorize::shared().gotoSetting(message);
      break;
    default:
      if (block) block();
      break;
  }
}

}  // namespace

VLAuthorize& VLAuthorize::shared() {
  static VLAuthorize* instance = new VLAuthorize();
  return *instance;
}

void VLAuthorize::present(const std::string& title, const std::optional<std::string>& message,
                          const std::vector<std::string>& buttons,
                          const std::vector<Block>& actions) const {
  if (presenter_) {
    presenter_(title, message, buttons, actions);
  } else {
    base::log_warning("VLAuthorize", "no alert presenter for \"" + title + "\"");
  }
}

void VLAuthorize::restricted() { present(kOops, kUnavailable, {"OK"}, {nullptr}); }

void VLAuthorize::gotoSetting(const std::string& message) {
  present(kOops, message, {"Cancel", "Settings"},
          {nullptr, [] { VLManager::shared().gotoSetting(); }});
}

void VLAuthorize::album(Block block) {
  guarded([&] {
    auto& library = media::PhotoLibrary::shared();
    const auto status = library.authorization_status();
    switch (status) {
      case media::PhotoAuthorizationStatus::kNotDetermined:
        library.request_authorization(base::RunLoop::main(),
                                      [block](media::PhotoAuthorizationStatus answer) {
                                        if (answer == media::PhotoAuthorizationStatus::kAuthorized)
                                          on_main(block);
                                      });
        break;
      case media::PhotoAuthorizationStatus::kRestricted:
        restricted();
        break;
      case media::PhotoAuthorizationStatus::kDenied:
        gotoSetting(kAlbumMessage);
        break;
      default:  // authorised, limited and anything later
        if (block) block();
        break;
    }
  });
}

void VLAuthorize::caram(Block block) {
  guarded([&] { capture(media::CaptureMediaType::kVideo, block, kCameraMessage); });
}

void VLAuthorize::microphone(Block block) {
  guarded([&] { capture(media::CaptureMediaType::kAudio, block, kMicrophoneMessage); });
}

void VLAuthorize::location(Block block) {
  guarded([&] {
    switch (device::LocationManager::authorization_status()) {
      case device::LocationAuthorizationStatus::kNotDetermined:
      case device::LocationAuthorizationStatus::kDenied:
        break;
      case device::LocationAuthorizationStatus::kRestricted:
        restricted();
        break;
      default:  // always, when in use and anything later
        if (block) block();
        break;
    }
  });
}

void VLAuthorize::notification(Block block) {
  guarded([&] {
    VLPush::notificationCenter().get_settings([block](device::NotificationSettings settings) {
      // The centre answers on the main loop already.
      guarded([&] {
        switch (settings.authorization_status) {
          case device::NotificationAuthorizationStatus::kNotDetermined:
            VLAuthorize::shared().requirePushAuth(block);
            break;
          case device::NotificationAuthorizationStatus::kDenied:
            VLAuthorize::shared().gotoSetting("");
            break;
          default:
            if (block) block();
            break;
        }
      });
    });
  });
}

void VLAuthorize::requirePushAuth(Block block) {
  VLPush::notificationCenter().request_authorization(kPushOptions, [block](bool granted) {
    if (granted) on_main(block);
  });
}

void VLAuthorize::network(Block block) {
  if (network_once_ || network_block_) return;
  network_block_ = std::move(block);
  cellular_ = std::make_unique<device::CellularData>(base::RunLoop::main());
  cellular_->set_update_handler([](device::CellularRestriction state) {
    base::RunLoop::main().post([state] { VLAuthorize::shared().networkReport(state); });
  });
  network_bound_ = base::RunLoop::main().post_after(base::seconds(kNetworkWaitSeconds), [] {
    VLAuthorize& self = VLAuthorize::shared();
    self.network_bound_.reset();
    if (self.network_heard_ || self.network_once_) return;
    base::log_info("VLAuthorize", "the cellular-data notifier said nothing; going on");
    self.networkDone();
  });
}

void VLAuthorize::networkReport(device::CellularRestriction state) {
  if (network_once_) return;
  if (state == device::CellularRestriction::kUnknown) return;
  network_heard_ = true;
  if (state == device::CellularRestriction::kRestricted) {
    // Nothing writes the key, so this alert shows only where someone set it on purpose.
    if (VLManager::shared().getInteger(kNetAuthKey) != 0) {
      present(kNetTitle, kNetMessage, {"Cancel", "Settings"},
              {nullptr, [] { VLManager::shared().gotoSetting(); }});
    }
    return;
  }
  networkDone();
}

void VLAuthorize::networkDone() {
  if (network_once_) return;
  network_once_ = true;
  if (network_bound_) {
    base::RunLoop::main().cancel_scheduled(*network_bound_);
    network_bound_.reset();
  }
  Block block = std::move(network_block_);
  network_block_ = nullptr;
  // The notifier is no longer needed; it is dropped after this report has been handled.
  if (cellular_) {
    base::RunLoop::main().post(
        [held = std::shared_ptr<device::CellularData>(std::move(cellular_))] {});
  }
  if (block) block();
}

void VLAuthorize::resetForTesting() {
  if (network_bound_) base::RunLoop::main().cancel_scheduled(*network_bound_);
  network_bound_.reset();
  network_once_ = false;
  network_heard_ = false;
  network_block_ = nullptr;
  cellular_.reset();
  presenter_ = nullptr;
}
