// The API client: every call of the app to its API server. A verb takes an address of VLURL,
// parameters and success / fail / done blocks; it checks the network, sends the request with the
// language and access-token headers on one of two alternating sessions and answers on the main
// queue after reading the envelope {"code", "msg", "result"}. Codes 400 and 401 sign the member
// out instead of failing the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/param_map.h"
#include "platform/net/http_session.h"
#include "platform/ui/window.h"

// The envelope of an answer, filled by key from its top-level object; other keys are ignored
// and values of the wrong kind leave their field as it was.
struct VLRequestResult {
  std::string msg;
  int64_t code = 0;
  base::Json result;  // null when absent

  static VLRequestResult parse(std::string_view body);
};

// Parameters: absent (no "?" on the address, no body) or an ordered dictionary.
using VLParam = std::optional<base::ParamMap>;
using VLSuccess = std::function<void(const base::Json& result)>;
using VLFail = std::function<void(const base::Error& error)>;
using VLDone = std::function<void()>;

inline constexpr char kVLNetworkUnavailable[] = "Network Unavailable";
inline constexpr int64_t kVLNetworkUnavailableCode = 2;
inline constexpr char kVLUnexpectedError[] = "An unexpected error occurred, please try again";
inline constexpr int64_t kVLUnexpectedErrorCode = 0;

// The two pairs of sessions, taken in turn: the first request of the process goes out on
// requestSession1, the next on requestSession2, and so on. The image pair serves the image loader.
class VLSession {
 public:
  static VLSession& shared();
  // What every session is made with: no cache or cookies of their own, and trust in the extra
  // certificate authority that "VELMORA_NAVI_CA_FILE" names, as the messaging transport has it
  // (the sandbox's test CA, which signs its HTTPS media host).
  static net::HttpSession::Options sessionOptions();

  net::HttpSession& request();
  net::HttpSession& image();

  bool requestState = false;
  bool imageState = false;
  net::HttpSession& requestSession1();
  net::HttpSession& requestSession2();
  net::HttpSession& imageSession1();
  net::HttpSession& imageSession2();

 private:
  VLSession() = default;
  std::unique_ptr<net::HttpSession> request1_, request2_, image1_, image2_;
};

class VLRequest {
 public:
  static constexpr double kTimeoutSeconds = 30;
  // How long 400 / 401 answers after a forced sign-out only call their done blocks.
  static constexpr double kOfflineGuardSeconds = 15;

  static VLRequest& shared();

  void get(const std::string& url, const VLParam& param, bool cache, VLSuccess success, VLFail fail,
           VLDone done);
  void postQ(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
             VLDone done);
  void postB(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
             VLDone done);
  void putQ(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
            VLDone done);
  void putB(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
            VLDone done);
  void delQ(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
            VLDone done);
  void delB(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
            VLDone done);

  // Request builders. get: the address plus "?" and the pairs when parameters are given.
  // post: the pairs as a form body. json: a pretty-printed JSON body. All time out after
  // timeout() seconds.
  net::Request get(const std::string& url, const VLParam& param) const;
  net::Request post(const std::string& url, const VLParam& param) const;
  net::Request json(const std::string& url, const VLParam& param) const;

  // False (after fail and done with "Network Unavailable", 2) when the network is down.
  bool checkNet(const VLFail& fail, const VLDone& done) const;
  void sendRequest(net::Request request, bool cache, VLSuccess success, VLFail fail, VLDone done);
  void requireSuccess(const std::string& body, bool cache, const net::Request& request,
                      const net::Response& response, const VLSuccess& success, const VLFail& fail,
                      const VLDone& done);
  void requireFail(const std::string& text, int64_t code, const VLFail& fail,
                   const VLDone& done) const;
  // The forced sign-out: clears the session and shows the notice on the first window, at most
  // once per guard period.
  void offline(const std::string& text);
  // The "result" of the cached answer of that GET when its code is 1.
  std::optional<base::Json> cache(const std::string& url, const VLParam& param) const;

  // Shows the forced sign-out notice; installed by the accounts screens (the window may be
  // null when the app has none).
  using OfflineNotice = std::function<void(const std::shared_ptr<ui::Window>&, const std::string&)>;
  void setOfflineNotice(OfflineNotice notice) { offline_notice_ = std::move(notice); }

  double timeout() const { return timeout_; }
  // Tests shorten the exchange limit so that a peer that never answers is given up quickly.
  void setTimeout(double seconds) { timeout_ = seconds; }

  // Clears the sign-out guard and the kept window (tests).
  void resetForTesting();
  // Requests sent whose blocks have not run yet (tests wait for their answers to be applied).
  size_t unanswered() const { return unanswered_.load(); }

 private:
  VLRequest() = default;
  void send(const std::string& method, net::Request request, bool cache, VLSuccess success,
            VLFail fail, VLDone done);

  double timeout_ = kTimeoutSeconds;
  std::atomic<size_t> unanswered_{0};
  bool offline_guard_ = false;
  uint64_t offline_generation_ = 0;
  std::shared_ptr<ui::Window> first_window_;
  OfflineNotice offline_notice_;
};

// Query-component encoding of the pairs, in the dictionary's order: "k=v&k2=v2".
std::string VLQueryString(const base::ParamMap& param);
