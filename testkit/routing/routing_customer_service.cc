// The routing server as a customer-service peer: an account added by AddCustomerService takes
// the visitors' signals of conversation type 5 instead of a member. A handshake opens a session
// (a fresh session id per handshake) and is answered with the account's configuration; a mode
// change is answered with the account's result; evaluations, left messages, suspensions and
// any other content are kept per visitor for the test to read. The service's own signals (end,
// update, evaluation and leave-message requests) are sent by the test. The JSON is written and
// read here, not by the library's contents, so that a mistake on one side shows.
#include <utility>

#include "platform/base/json.h"
#include "platform/base/json_text.h"
#include "testkit/routing/routing_server.h"

namespace testkit {
namespace {

// Stamped on everything the service sends, the answers made here and the signals sent by the test
// alike.
constexpr int32_t kCustomerServiceCategory = 5;

// Text that does not parse becomes an empty object, so lookups simply find nothing. Valid JSON of
// another kind, such as an array, is returned as it is, and a caller that needs an object has to
// check.
base::Json ParsedOrEmpty(const std::string& text) {
  base::Json json = base::parse_json(text);
  return json.is_discarded() ? base::Json::object() : json;
}

}  // namespace

// The id is copied first because the move below may leave service.id empty. Adding an id again
// replaces its configuration but keeps the visits recorded under it.
void RoutingServer::AddCustomerService(CustomerService service) {
  std::lock_guard<std::mutex> hold(mu_);
  const std::string id = service.id;
  customer_services_[id] = std::move(service);
}

// A visit exists from the visitor's first signal of any kind, not only from a handshake. The
// result is a copy and does not follow later signals.
std::optional<RoutingServer::CustomerServiceVisit> RoutingServer::CustomerServiceVisitOf(
    const std::string& service_id, const std::string& visitor) {
  std::lock_guard<std::mutex> hold(mu_);
  auto found = cs_visits_.find({service_id, visitor});
  if (found == cs_visits_.end()) return std::nullopt;
  return found->second;
}

// n is a running total over all services and visitors, not a number of further signals: after a
// handshake and a mode change, waiting for the next signal means n = 3.
bool RoutingServer::WaitForCustomerServiceSignals(size_t n, int real_ms) {
  return WaitUntil([&] { return cs_signals_ >= n; }, real_ms);
}

void RoutingServer::SetClockSkew(int64_t skew_ms) {
  std::lock_guard<std::mutex> hold(mu_);
  clock_skew_ms_ = skew_ms;
}

// Holds mu_ from start to end, so anything read through another locking method must be fetched
// before the call. Returns the time put on the message, whether given or drawn from NextTime.
// Neither the account nor the visit is checked, so a test can send a signal before any handshake.
int64_t RoutingServer::SendCustomerServiceSignal(const std::string& service_id,
                                                 const std::string& visitor,
                                                 const std::string& object_name,
                                                 const std::string& content,
                                                 std::optional<int64_t> time_ms) {
  std::lock_guard<std::mutex> hold(mu_);
  Stored message;
  message.type = kCustomerServiceCategory;
  message.from = service_id;
  message.object_name = object_name;
  message.content = content;
  message.time_ms = time_ms ? *time_ms : NextTime();
  message.uid = RunUid("CS", ++routed_);
  Deliver(visitor, message);
  return message.time_ms;
}

// Empty both for a visitor never seen and for one who has not completed a handshake. A refused
// handshake leaves the id of an earlier session in place.
std::string RoutingServer::CustomerServiceSessionId(const std::string& service_id,
                                                    const std::string& visitor) {
  std::lock_guard<std::mutex> hold(mu_);
  auto found = cs_visits_.find({service_id, visitor});
  return found == cs_visits_.end() ? std::string() : found->second.session_id;
}

// The session id is fetched under its own lock, which is released before the send takes mu_ again;
// std::mutex cannot be locked twice by one thread. Without with_session_id the "sid" field is
// missing altogether, not empty.
int64_t RoutingServer::EndCustomerService(const std::string& service_id,
                                          const std::string& visitor, int32_t code,
                                          const std::string& text, bool with_session_id) {
  base::Json end = {{"code", code}, {"msg", text}};
  if (with_session_id) end["sid"] = CustomerServiceSessionId(service_id, visitor);
  return SendCustomerServiceSignal(service_id, visitor, "KS:CsEnd", base::json_text(end));
}

int64_t RoutingServer::UpdateCustomerService(const std::string& service_id,
                                             const std::string& visitor, int32_t status) {
  // Built before the send for the same locking reason. Without a session "sid" is still present,
  // as empty text.
  const base::Json update = {{"sid", CustomerServiceSessionId(service_id, visitor)},
                             {"serviceStatus", status}};
  return SendCustomerServiceSignal(service_id, visitor, "KS:CsUpdate", base::json_text(update));
}

int64_t RoutingServer::AskCustomerServiceEvaluation(const std::string& service_id,
                                                    const std::string& visitor,
                                                    const std::string& dialog_id) {
  return SendCustomerServiceSignal(service_id, visitor, "KS:CsPullEva",
                                   base::json_text(base::Json({{"msgId", dialog_id}})));
}

int64_t RoutingServer::AskCustomerServiceLeaveMessage(const std::string& service_id,
                                                      const std::string& visitor,
                                                      const std::string& text) {
  return SendCustomerServiceSignal(service_id, visitor, "KS:CsPLM",
                                   base::json_text(base::Json({{"content", text}})));
}

// Takes no lock although it changes visits and counters, so mu_ must be held by the caller. False
// means that target is no service account and the message is left for another route; true means it
// was consumed here, even when the service answers with a refusal.
bool RoutingServer::RouteToCustomerService(const std::string& from, const std::string& target,
                                           const Stored& message) {
  auto found = customer_services_.find(target);
  if (found == customer_services_.end()) return false;
  const CustomerService& service = found->second;
  // operator[] opens the visit on first contact, so signals that arrive without a handshake are
  // recorded as well.
  CustomerServiceVisit& visit = cs_visits_[{target, from}];
  ++cs_signals_;
  const std::string& name = message.object_name;
  // Answers travel to the visitor through Deliver, just as the test's own signals do. Both draw on
  // the routed_ counter for their uid, so no two of them share a number.
  auto answer = [&](const char* object_name, const base::Json& json) {
    Stored reply;
    reply.type = kCustomerServiceCategory;
    reply.from = target;
    reply.object_name = object_name;
    reply.content = base::json_text(json);
    reply.time_ms = NextTime();
    reply.uid = RunUid("CS", ++routed_);
    Deliver(from, reply);
  };

  if (name == "KS:CsHs") {
    // Refused handshakes count too. The profile is that of the latest handshake, and the suspended
    // mark is cleared whether or not the service accepts.
    ++visit.handshakes;
    visit.profile = message.content;
    visit.suspended = false;
    // Returns before a session is made, so the refusal carries no data and uses up no session
    // number.
    if (service.refuse_handshake) {
      answer("KS:CsHsR", {{"status", 0}, {"msg", service.refusal_text}});
      return true;
    }
    // The counter runs across all accounts: if "cs1" takes the first handshake and "cs2" the
    // second, the ids are "cs1-session-1" and "cs2-session-2".
    visit.session_id = target + "-session-" + std::to_string(++cs_sessions_made_);
    base::Json groups = base::Json::array();
    for (const CustomerService::Group& g : service.groups) {
      groups.push_back({{"id", g.id}, {"name", g.name}, {"online", g.online}});
    }
    // The service's settings are mixed with fixed evaluation choices and a fixed leave-message
    // form. That form is sent even when a leave-message address is set; the "type" beside it, 0 or
    // 1, tells which of the two applies.
    base::Json data = {{"uid", "visitor-" + from},
                       {"sid", visit.session_id},
                       {"pid", target},
                       {"serviceType", service.service_type},
                       {"companyName", service.company_name},
                       {"robotName", service.robot_name},
                       {"robotIcon", service.robot_icon},
                       {"robotWelcome", service.robot_welcome},
                       {"notAutoCha", service.not_auto_change ? 1 : 0},
                       {"groups", groups},
                       {"evaluateList",
                        base::Json::array({{{"description", "Very helpful"}, {"value", 5}},
                                           {{"description", "Helpful"}, {"value", 3}},
                                           {{"description", "Not helpful"}, {"value", 1}}})},
                       {"evaConf",
                        {{"evaEntryPoint", 1},
                         {"evaType", 0},
                         {"reportResolveStatus", service.report_resolve_status}}},
                       {"leaveMsgConf",
                        {{"type", service.leave_message_url.empty() ? 0 : 1},
                         {"defaultConf",
                          base::Json::array({{{"title", "E-mail"},
                                              {"name", "email"},
                                              {"type", "text"},
                                              {"required", true},
                                              {"verification", "email"},
                                              {"max", 80}},
                                             {{"title", "Message"},
                                              {"name", "message"},
                                              {"type", "textarea"},
                                              {"max", 500}}})}}}};
    // Goes together with "type" 1 above: the address is present exactly when the type announces
    // it.
    if (!service.leave_message_url.empty()) {
      data["leaveMsgConf"]["customConf"] = {{"url", service.leave_message_url}};
    }
    // An unset option leaves the field out, so a test can cover an absent field separately from
    // each explicit value.
    if (service.suspend_when_quit) data["suspendWhenQuit"] = *service.suspend_when_quit;
    answer("KS:CsHsR", {{"status", 1}, {"msg", "ok"}, {"data", data}});
    return true;
  }
  const base::Json body = ParsedOrEmpty(message.content);
  if (name == "KS:CsCha") {
    // A body that is no object, or whose groupid is missing or not text, is recorded as an empty
    // string. Each mode change thus adds one entry, and the list's length equals the number of
    // requests.
    const auto group = body.is_object() ? body.find("groupid") : body.end();
    visit.change_requests.push_back(
        group != body.end() && group->is_string() ? group->get<std::string>() : std::string());
    // The request has been recorded by now, so a test can check what was asked for even when the
    // change fails.
    if (!service.change_error.empty()) {
      answer("KS:CsChaR", {{"code", false}, {"msg", service.change_error}});
      return true;
    }
    base::Json data = {{"status", service.change_result}};
    // The setting holds JSON text; parsing it nests it as a value instead of sending a quoted
    // string.
    if (!service.satisfaction_json.empty()) {
      data["satisfaction"] = ParsedOrEmpty(service.satisfaction_json);
    }
    answer("KS:CsChaR", {{"code", true}, {"data", data}});
    return true;
  }
  if (name == "KS:CsEva") {
    // Kept as the raw text received, so a test sees exactly what the client wrote, even if it is
    // not valid JSON.
    visit.evaluations.push_back(message.content);
  } else if (name == "KS:CsLM") {
    visit.left_messages.push_back(message.content);
  } else if (name == "KS:CsSp") {
    // Stays set until the next handshake, while the list below keeps the content of each
    // suspension.
    visit.suspended = true;
    visit.suspensions.push_back(message.content);
  } else {
    // The object name is stored with the content because signals of different kinds share this
    // list.
    visit.others.emplace_back(name, message.content);
  }
  return true;
}

}  // namespace testkit
