// The client's media tables and the environment its uploads and downloads run with. The tables
// are read and changed only on the client's working queue ("com.keshcloud.mutableSetWorkingQueue").
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/media/download.h"
#include "messaging/model/media/media_environment.h"
#include "messaging/model/media/media_uploader.h"

// Milliseconds since 1970, and since `start` (never negative), for the media log lines.
inline int64_t KSMediaNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
inline int64_t KSMediaSince(int64_t start) { return std::max<int64_t>(0, KSMediaNowMs() - start); }

struct KSIMClient::MediaState {
  ~MediaState() {
    if (KSMediaEnvironment::shared() == env) KSMediaEnvironment::setShared(nullptr);
  }
  std::shared_ptr<KSMediaEnvironment> env;
  // What is in progress for a message being sent: the record while its short video is exported,
  // the uploader, or the holder of a caller's upload.
  using Sending = std::variant<std::shared_ptr<KSMessage>, std::shared_ptr<KSMediaUploader>,
                               std::shared_ptr<KSUploadMediaStatusListener>>;
  std::map<int64_t, Sending> mediaSendingDict;
  std::map<int64_t, std::shared_ptr<KSDownload>> mediaDownloadDict;
  std::map<std::string, std::shared_ptr<KSDownload>> mediaDownloadUrlDict;
};
