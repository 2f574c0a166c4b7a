// The client's media tables and the environment its uploads and downloads run with. The tables
// are read and changed only on the client's working queue ("com.keshcloud.mutableSetWorkingQueue").
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/media/download.h"
#include "messaging/model/media/media_environment.h"
#include "messaging/model/media/media_uploader.h"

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
