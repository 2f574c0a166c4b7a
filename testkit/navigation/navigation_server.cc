/*
 * Serves a member's navigation document over HTTP and HTTPS through one handler that both peers
 * share. answer() checks the application key, takes the token from the form body with
 * decoded_token(), lets the check_token callback turn it into a member id and has document() build
 * the XML for that id. When a journal is set, the handler appends its line once the reply is known
 * and before returning it.
 */
#include "testkit/navigation/navigation_server.h"

#include <cctype>
#include <pugixml.hpp>
#include <sstream>

namespace testkit {

namespace {

// The bound stops an escape cut off at the end of the text, such as "%4", from being read past the
// string. The casts are needed because isxdigit is undefined for negative char values.
bool hex_pair(const std::string& s, size_t at) {
  return at + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[at])) &&
         std::isxdigit(static_cast<unsigned char>(s[at + 1]));
}

std::string decoded_token(const std::string& body) {
  std::istringstream in(body);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    // The match is anchored at position 0, so "xtoken=a" is passed over. The first pair that
    // matches decides, even if its value is empty.
    if (pair.rfind("token=", 0) != 0) continue;
    std::string raw = pair.substr(6), out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && hex_pair(raw, i + 1)) {
        // For "a%2Fb" this appends "/" and the index then skips both digits. A malformed escape
        // such as "%zz" fails hex_pair() and is kept as written, which also keeps stoi from
        // throwing.
        out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  }
  return {};
}

}  // namespace

NavigationServer::NavigationServer(Options options)
    : options_(std::move(options)),
      plain_(HttpPeer::Options{.port = options_.port, .record_limit = options_.record_limit}),
      tls_(HttpPeer::Options{.tls = HttpPeer::Tls::kValid,
                             .port = options_.tls_port,
                             .record_limit = options_.record_limit}) {
  if (!options_.journal.empty()) {
    journal_ = std::make_unique<JsonJournal>(
        JsonJournal::Options{.file = options_.journal, .total_bytes = options_.journal_bytes});
  }
  for (HttpPeer* peer : {&plain_, &tls_}) {
    peer->on("POST", kPath, [this](const RecordedRequest& r) {
      PeerReply reply = answer(r);
      if (journal_) {
        const std::string token = decoded_token(r.body);
        std::optional<std::string> user;
        // This is a second call for the same request, after the one in answer(), so the callback
        // has to tolerate being asked twice and should give the same member both times.
        if (reply.status == 200 && options_.check_token) user = options_.check_token(token);
        journal_->append({{"tls", r.tls},
                          {"status", reply.status},
                          {"clientIp", r.header("clientIp")},
                          {"user", user.value_or("")}});
      }
      return reply;
    });
  }
}

std::string NavigationServer::document(const std::string& user_id) const {
  pugi::xml_document doc;
  pugi::xml_node navi = doc.append_child("navi");
  auto add = [&navi](const char* name, const std::string& text) {
    // pugixml escapes markup characters in the text, so option values and user ids can be passed
    // in as they are.
    navi.append_child(name).text().set(text.c_str());
  };
  add("code", "200");
  add("server", options_.messaging);
  // No backups, no element: an empty one would read as one empty server.
  if (!options_.backup_messaging.empty()) add("bs", options_.backup_messaging);
  add("uploadServer", options_.upload_server);
  add("userId", user_id);
  add("location",
      R"({"configure":1,"conversationTypes":[1,3],"distanceFilter":5,"maxParticipant":5,"refreshInterval":3})");
  add("voipCallInfo", R"({"strategy":0,"callEngine":[]})");
  if (options_.monitor >= 0) add("monitor", std::to_string(options_.monitor));
  add("openMp", "1");
  add("openUS", "0");
  add("grpMsgLimit", "0");
  add("historyMsg", "1");
  add("chatroomMsg", "0");
  add("joinMChrm", "0");
  add("type", "0");
  add("connPolicy", "0");
  add("videoTimes", "300");
  add("offlinelogserver", options_.offline_log_server);
  add("onlinelogserver", options_.online_log_server);
  add("extkitSwitch", "0");
  add("gifSize", "2048");
  add("openHttpDNS", "0");
  add("kvStorage", "0");
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

std::string NavigationServer::error_document(int code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><error><code>" + std::to_string(code) +
         "</code></error>";
}

PeerReply NavigationServer::answer(const RecordedRequest& request) const {
  // The key is checked before the token, so a wrong key gets 403 even with a good token, and
  // check_token is not called.
  if (request.header("appId") != options_.app_key) {
    PeerReply reply = PeerReply::text(error_document(403), 403);
    reply.content_type = "text/xml";
    return reply;
  }
  const std::string token = decoded_token(request.body);
  // An empty token is refused without asking the callback. With no callback set, every token ends
  // in 401.
  std::optional<std::string> user =
      token.empty() || !options_.check_token ? std::nullopt : options_.check_token(token);
  if (!user) {
    PeerReply reply = PeerReply::text(error_document(401), 401);
    reply.content_type = "text/xml";
    return reply;
  }
  PeerReply reply = PeerReply::text(document(*user));
  reply.content_type = "text/xml";
  return reply;
}

}  // namespace testkit
