/*
 * Turns the text of a navigation document into a settings record. A strict XML parse is tried
 * first, and a search of the raw text takes over when that parse fails. Each path wraps its source
 * in a lookup by element name and settles the servers by its own rules, then passes the lookup to
 * one shared routine for the remaining settings. Fields start from their initial values and are
 * mostly overwritten just for elements that were found. Location and call settings are JSON inside
 * an element and go through separate parsers.
 */
#include "messaging/infra/navi/navi_data_info.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <optional>
#include <pugixml.hpp>

#include "messaging/infra/fw_log.h"
#include "platform/base/json.h"

namespace {

using Getter = std::function<std::optional<std::string>(const char* name)>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Drops the space character alone; tabs and line breaks stay in the text.
std::string remove_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// Empty parts are kept: "a,b," gives "a", "b" and "", and an empty text gives one empty part. Code
// that uses the result has to cope with blank entries.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// The five predefined entities, which the reader decodes and the scan must decode likewise.
std::string decode_entities(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  // One pass from left to right, and decoded output is not scanned again: "&amp;lt;" becomes
  // "&lt;", not "<". An ampersand that starts none of the five entities is copied as it is.
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (s.substr(i, entity.size()) == entity) {
          out.push_back(c);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(s[i++]);
  }
  return out;
}

// The content of the first <name>...</name> in `text`, trimmed at its ends only.
std::optional<std::string> scan_element(std::string_view text, const char* name) {
  // The opening tag must match exactly, so a tag carrying an attribute or inner blank is not
  // found. Nesting is ignored: the first match anywhere in the text wins.
  const std::string open = std::string("<") + name + ">";
  const std::string close = std::string("</") + name + ">";
  size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return decode_entities(trim(text.substr(start, end - start)));
}

// The elements both paths read the same way once the servers are settled.
void read_settings(const Getter& get, KSNaviDataInfo& info) {
  if (auto v = get("userId")) info.userId = *v;
  if (auto v = get("bs")) info.subCmpServerList = split(remove_spaces(*v), ',');
  if (auto v = get("location")) KSNaviDataInfo::parserLocation(*v, info);
  // An absent element empties the call list, whereas most other absent elements leave their field
  // alone.
  if (auto v = get("voipCallInfo")) {
    KSNaviDataInfo::parserVoIPConfig(*v, info);
  } else {
    info.voipCallInfoList.clear();
  }
  // This value is not kept in the record: decoding passes it straight to the logger, so even
  // decoding a cached document changes the log setting.
  if (auto v = get("monitor")) KSFwLog::setLogMonitor(KSNaviDataInfo::decimalInteger(*v));
  if (auto v = get("openMp")) info.isPublicServiceEnabled = KSNaviDataInfo::decimalInteger(*v) != 0;
  if (auto v = get("openUS")) info.isUserSettingEnabled = KSNaviDataInfo::decimalInteger(*v) != 0;
  if (auto v = get("grpMsgLimit")) info.groupMessageLimit = KSNaviDataInfo::decimalInteger(*v);
  if (auto v = get("historyMsg")) info.isHistoryMessageStoreEnabled = KSNaviDataInfo::truthValue(*v);
  if (auto v = get("chatroomMsg")) {
    info.isChatroomMessageStoreEnabled = KSNaviDataInfo::truthValue(*v);
  }
  if (auto v = get("joinMChrm")) info.isMutliChatroomEnabled = KSNaviDataInfo::truthValue(*v);
  if (auto v = get("type")) info.isPrivateCloud = KSNaviDataInfo::decimalInteger(*v) == 1;
  // This field and the video limit below are assigned even when their element is missing, giving
  // false and 300. A record that never reaches this routine, such as one from an "error" root,
  // keeps the initial limit of 0.
  auto policy = get("connPolicy");
  info.connectionStrategy = policy && KSNaviDataInfo::decimalInteger(*policy) != 0;
  auto video = get("videoTimes");
  info.uploadVideoDurationLimit = video ? KSNaviDataInfo::decimalNumber(*video) : 300;
  if (auto v = get("offlinelogserver")) info.offlineLogServer = *v;
  if (auto v = get("onlinelogserver")) info.onlineLogServer = *v;
  if (auto v = get("extkitSwitch")) info.commonPhrasesSwitch = KSNaviDataInfo::decimalInteger(*v) != 0;
  if (auto v = get("gifSize")) info.GIFCanSendMaxSize = KSNaviDataInfo::decimalInteger(*v);
  if (auto v = get("openHttpDNS")) info.openHttpDNS = KSNaviDataInfo::truthValue(*v);
  if (auto v = get("kvStorage")) info.isChatroomKVStorageEnabled = KSNaviDataInfo::truthValue(*v);
}

void read_with_reader(const pugi::xml_node& navi, KSNaviDataInfo& info) {
  Getter get = [&navi](const char* name) -> std::optional<std::string> {
    pugi::xml_node node = navi.child(name);
    // A missing element yields nullopt, while an element without text yields an empty string and
    // counts as present.
    if (!node) return std::nullopt;
    return std::string(trim(node.text().get()));
  };
  // Success is assumed and then withdrawn for each missing requirement, but reading goes on. A
  // record marked unsuccessful can therefore still hold an upload server, a code and settings.
  info.isSuccess = true;
  if (auto v = get("uploadServer")) {
    info.uploadServer = *v;
  } else {
    info.isSuccess = false;
  }
  auto server = get("server");
  if (server && KSNaviDataInfo::isValidCMPServer(*server)) {
    info.cmpServer = *server;
  } else {
    info.isSuccess = false;
  }
  // On this path the code is just recorded; isSuccess depends on the two servers, so a document
  // without a code can succeed.
  if (auto v = get("code")) info.responseCode = KSNaviDataInfo::decimalInteger(*v);
  read_settings(get, info);
}

// Returns whether the scan ran to its end.
bool read_with_scan(std::string_view text, KSNaviDataInfo& info) {
  Getter get = [text](const char* name) -> std::optional<std::string> {
    auto v = scan_element(text, name);
    // Blank elements count as absent here, unlike in the reader: an empty openMp keeps its initial
    // true on this path, but the reader converts it to 0 and stores false.
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  auto code = get("code");
  // The text must be exactly "200". Any other code ends the scan before anything is stored, so
  // responseCode stays 0.
  if (!code || *code != "200") return false;
  // The main server may be missing on this path, but one that is present and invalid stops the
  // scan. It is stored before the upload server is checked, so a later stop leaves cmpServer
  // filled in an unsuccessful record.
  if (auto server = get("server")) {
    if (!KSNaviDataInfo::isValidCMPServer(*server)) return false;
    info.cmpServer = *server;
  }
  auto upload = get("uploadServer");
  if (!upload) return false;
  info.uploadServer = *upload;
  info.responseCode = 200;
  info.isSuccess = true;
  read_settings(get, info);
  return true;
}

std::optional<base::Json> parse_json(std::string_view text) {
  base::Json value = base::parse_json(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Accepts the loose forms a JSON value may take: 2.9 gives 2, true gives 1, "7" gives 7, and null,
// arrays and objects give 0.
int64_t json_integer(const base::Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return KSNaviDataInfo::decimalInteger(v.get<std::string>());
  return 0;
}

}  // namespace

std::shared_ptr<KSNaviDataInfo> KSNaviDataInfo::decodeWithXmlString(std::string_view document) {
  auto info = std::make_shared<KSNaviDataInfo>();
  bool ran_to_end = true;
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(document.data(), document.size());
  if (parsed) {
    if (pugi::xml_node navi = doc.child("navi")) {
      read_with_reader(navi, *info);
    } else if (pugi::xml_node error = doc.child("error")) {
      if (pugi::xml_node code = error.child("code")) {
        info->responseCode = decimalInteger(code.text().get());
      }
    }
  } else {
    ran_to_end = read_with_scan(document, *info);
  }
  KSFwLog::log(KSLogLevelI, KSLogTypeCON, "L-decode_navi-S", "code:%@", {0});
  // An aborted scan skips this entry; it is written when decoding ran through and still found no
  // main server.
  if (ran_to_end && info->cmpServer.empty()) {
    // The document holds the member's id and the servers: only its size is written.
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSNaviDataInfo",
                 "failed decode navi, document of %@ bytes",
                 {static_cast<int64_t>(document.size())});
  }
  return info;
}

// Splits at the first colon and then checks the port before the host, so "a.b:80" passes, while
// "ab:80" fails for want of a dot and "a.b:x" fails because its port converts to 0.
bool KSNaviDataInfo::isValidCMPServer(std::string_view server) {
  size_t colon = server.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = server.substr(0, colon);
  int64_t port = decimalInteger(server.substr(colon + 1));
  if (port < 1 || port > 65535) return false;
  size_t dot = host.find('.');
  return dot != std::string_view::npos && dot != 0;
}

void KSNaviDataInfo::parserLocation(std::string_view json, KSNaviDataInfo& info) {
  auto value = parse_json(json);
  // Without a "configure" value nothing is touched, so sharing keeps its initial state of on.
  if (!value || !value->is_object() || !value->contains("configure")) return;
  info.isOpenLocation = json_integer((*value)["configure"]) > 0;
  // When sharing is off the remaining values are ignored and their fields keep what they had.
  if (!info.isOpenLocation) return;
  if (auto it = value->find("conversationTypes"); it != value->end()) {
    info.locationSupportConversationTypes.clear();
    if (it->is_array()) {
      for (const auto& t : *it) info.locationSupportConversationTypes.push_back(t);
    } else {
      // A single value is treated as a list of one: "conversationTypes": 3 is stored as [3].
      info.locationSupportConversationTypes.push_back(*it);
    }
  }
  if (auto it = value->find("distanceFilter"); it != value->end()) {
    info.locationDistanceFilter = json_integer(*it);
  }
  if (auto it = value->find("maxParticipant"); it != value->end()) {
    info.locationMaxParticipant = json_integer(*it);
  }
  if (auto it = value->find("refreshInterval"); it != value->end()) {
    info.locationRefreshInterval = json_integer(*it);
  }
}

void KSNaviDataInfo::parserVoIPConfig(std::string_view json, KSNaviDataInfo& info) {
  // Clearing first means that every early return below leaves an empty list rather than engines
  // from an earlier call.
  info.voipCallInfoList.clear();
  auto value = parse_json(json);
  if (!value || !value->is_object()) return;
  auto strategy = value->find("strategy");
  auto engines = value->find("callEngine");
  if (strategy == value->end() || json_integer(*strategy) != 1) return;
  if (engines == value->end() || !engines->is_array()) return;
  for (const auto& e : *engines) info.voipCallInfoList.push_back(e);
}

int64_t KSNaviDataInfo::decimalInteger(std::string_view text) {
  // strtoll needs a terminated string, which a string_view does not promise, hence the copy.
  // Parsing stops at the first character that does not fit, text without digits gives 0, and
  // values out of range clamp to the int64_t limits.
  std::string s(text);
  return std::strtoll(s.c_str(), nullptr, 10);
}

bool KSNaviDataInfo::truthValue(std::string_view text) {
  // Skips blanks, one sign and leading zeros, then judges the next character. "  -007" stops at 7
  // and is true; "+0" runs out of text and is false.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

double KSNaviDataInfo::decimalNumber(std::string_view text) {
  // Reads the leading number and ignores the rest, so "2.5s" gives 2.5. strtod takes its decimal
  // point from the current C locale.
  std::string s(text);
  return std::strtod(s.c_str(), nullptr);
}
