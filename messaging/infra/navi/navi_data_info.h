// KSNaviDataInfo: one decoding of the navigation document (root "navi", or "error" with a
// "code"), the connection servers, upload and log servers and feature switches it names. The
// document is read with an XML reader; when the reader fails, a tolerant scan of the text reads
// the same elements, so a slightly malformed answer still connects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

class KSNaviDataInfo {
 public:
  bool isSuccess = false;
  int64_t responseCode = 0;
  std::vector<base::Json> voipCallInfoList;
  std::string uploadServer;
  std::string cmpServer;
  std::vector<std::string> subCmpServerList;
  bool isOpenLocation = true;
  std::vector<base::Json> locationSupportConversationTypes;
  int64_t locationMaxParticipant = 0;
  int64_t locationRefreshInterval = 0;
  int64_t locationDistanceFilter = 0;
  bool isPublicServiceEnabled = true;
  bool isUserSettingEnabled = false;
  int64_t groupMessageLimit = 0;
  bool isHistoryMessageStoreEnabled = false;
  bool isChatroomMessageStoreEnabled = false;
  bool isMutliChatroomEnabled = false;
  std::string userId;
  bool isPrivateCloud = false;
  bool connectionStrategy = false;
  double uploadVideoDurationLimit = 0;
  std::string offlineLogServer;
  std::string onlineLogServer;
  bool commonPhrasesSwitch = false;
  int64_t GIFCanSendMaxSize = 0;
  bool openHttpDNS = false;
  bool isChatroomKVStorageEnabled = false;

  // Never fails: what cannot be read keeps its initial value; isSuccess says whether the record
  // is usable.
  static std::shared_ptr<KSNaviDataInfo> decodeWithXmlString(std::string_view document);
  // "host:port" with a port 1-65535 and a host holding a "." that is not its first character.
  static bool isValidCMPServer(std::string_view server);
  static void parserLocation(std::string_view json, KSNaviDataInfo& info);
  static void parserVoIPConfig(std::string_view json, KSNaviDataInfo& info);

  // Text conversions of the document's values.
  static int64_t decimalInteger(std::string_view text);
  static bool truthValue(std::string_view text);
  static double decimalNumber(std::string_view text);
};
