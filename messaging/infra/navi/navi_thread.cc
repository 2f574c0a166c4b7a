/*
 * Asks a list of navigation servers, one at a time, for the navigation document and stores the
 * first usable one in the cache. requestNavis takes the front address and passes it to
 * requestNavi, which marks the cache as fetching, waits for the DNS step and builds the POST on
 * the network thread. The transport brings the answer to the main executor, where handle_answer
 * clears the mark and chooses success or a failure code. The failure callback made by requestNavis
 * then starts again with the remaining addresses, so the list shrinks by one each round.
 */
#include "messaging/infra/navi/navi_thread.h"

#include "messaging/infra/real_time_log_writer.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "messaging/infra/fw_log.h"
#include "platform/base/clock.h"
#include "platform/base/run_loop.h"
#include "platform/net/error.h"

namespace {

int64_t elapsed_since(int64_t start_ms) { return base::clock().now_ms() - start_ms; }

std::string ip_of(const std::string& url) { return KSFwLog::getIpWithHost(url).value_or(""); }

void log_failure(const std::string& url, int64_t start_ms, int64_t code,
                 const std::optional<std::string>& text, const std::string& detail) {
  // The answer text may name the member and servers: only its size is written.
  KSFwLog::log(KSLogLevelE, KSLogTypeCON, "L-get_navi-R",
               "code:%@,duration:%@,data:%@,url:%@,ip:%@,stacks:%@",
               {code, elapsed_since(start_ms),
                std::to_string(text ? text->size() : 0) + " bytes", url, ip_of(url), detail});
}

// Clears the fetching mark before a callback runs, because the failure callback may start the next
// server at once and set the mark again; clearing it afterwards would hide that request.
void handle_answer(const KSNaviEnvironment& env, const std::string& url,
                   const std::string& app_key, const std::string& token, KSHttpAnswer answer,
                   const KSNaviThread::Success& success, const KSNaviThread::Failure& failure) {
  KSNaviDataManager& cache = *env.cache;
  // Every outcome ends this request, so the next one is never held back.
  cache.setFetching(false);
  // Records the failure before telling the caller, so a server that failed is recorded even when a
  // later one in the list succeeds.
  auto fail = [&](int64_t code, std::optional<std::string> text, std::string detail) {
    if (env.record_failure) {
      env.record_failure(KSNaviFailureRecord{.code = code, .url = url, .detail = detail});
    }
    if (failure) failure(code, std::move(text), std::move(detail));
  };
  if (answer.status != 0) {
    KSFwLog::log(KSLogLevelV, KSLogTypeDEB, "KSNaviThread", "navi response code:%@",
                 {static_cast<int64_t>(answer.status)});
  }
  if (answer.error) {
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSNaviThread", "navi response code: %@",
                 {static_cast<int64_t>(answer.status)});
    return fail(KSNaviThread::kErrorTransfer, std::nullopt, answer.error->message);
  }
  const std::string& text = answer.body;
  auto navi = KSNaviDataInfo::decodeWithXmlString(text);
  // The document is decoded before the status is looked at, since the refusal check below needs
  // its responseCode as well.
  if (answer.status == 200) {
    // Exactly one ':' is required, as in "host:port". A bare "host" counts 0 and a list such as
    // "a:1,b:2" counts 2, and both end as kErrorDocument.
    const bool two_parts =
        std::count(navi->cmpServer.begin(), navi->cmpServer.end(), ':') == 1;
    if (navi->isSuccess && two_parts) {
      const bool changed = cache.saveNavi(text, navi, app_key, token);
      if (success) success(changed);
      return;
    }
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSNaviThread", "navi content error, %@ bytes",
                 {static_cast<int64_t>(text.size())});
    return fail(KSNaviThread::kErrorDocument, text, "navi data error.");
  }
  // A refusal is the crossed pair of HTTP status and document code. HTTP 401 with document code
  // 403 gives 31004 and the text "code = 403, responseCode = 401."; 401 with 401 falls through and
  // is reported as plain 401.
  if ((answer.status == 401 && navi->responseCode == 403) ||
      (answer.status == 403 && navi->responseCode == 401)) {
    return fail(KSNaviThread::kErrorRefused, text,
                "code = " + std::to_string(navi->responseCode) +
                    ", responseCode = " + std::to_string(answer.status) + ".");
  }
  KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSNaviThread", "navi content code %@, %@ bytes",
               {static_cast<int64_t>(answer.status), static_cast<int64_t>(text.size())});
  fail(answer.status, text, "responseCode = " + std::to_string(answer.status) + ".");
}

}  // namespace

KSNaviEnvironment KSNaviEnvironment::shared() {
  return KSNaviEnvironment{.cache = &KSNaviDataManager::sharedInstance(),
                           .dns = &KSDNSManager::sharedInstance(),
                           .transport = &KSResolvedHttpTransport::sharedInstance(),
                           .main = &base::RunLoop::main(),
                           .record_failure = [](const KSNaviFailureRecord& r) {
                             // The record's url and detail are not copied into the entry, and the
                             // 64-bit numbers are narrowed to 32 bits.
                             KSRealTimeLog log;
                             log.code = static_cast<int32_t>(r.code);
                             log.nativeCode = static_cast<int32_t>(r.native_code);
                             log.seqId = static_cast<int32_t>(r.sequence_id);
                             log.sessionId = r.session_id;
                             log.method = r.method;
                             log.type = r.type;
                             log.tag = r.tag;
                             KSRealTimeLogWriter::sharedInstance()->didOccurRealTimeLog(log);
                           }};
}

std::string KSNaviThread::requestBody(const std::string& token, const std::string& version) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // The byte is unsigned because std::isalnum must not be given a negative value and the shift
  // below has to yield 0 to 15.
  for (unsigned char c : token) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      // Upper and lower half of the byte each become one hex digit: '+' is 0x2B, so it is sent as
      // "%2B" and is not read as a space by a form decoder.
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 15]);
    }
  }
  return "token=" + encoded + "&v=" + version + "&p=iOS";
}

base::Thread& KSNaviThread::networkThread() {
  // Allocated once and not deleted, so no thread destructor runs at process exit.
  static base::Thread* thread = new base::Thread("velmora.navi.network");
  return *thread;
}

void KSNaviThread::requestNavis(const KSNaviEnvironment& env, std::vector<std::string> urls,
                                const std::string& app_key, const std::string& token,
                                const std::string& version, double timeout, Success success,
                                Failure failure) {
  // Reached only when the caller passes an empty list. The failure is reported directly from this
  // call, with no record made and the fetching mark untouched.
  if (urls.empty()) {
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSNaviThread", "invalid navi url");
    if (failure) failure(kErrorNoUrl, std::string(), "invalid navi url");
    return;
  }
  // Taken anew for each server, so the logged durations are per server and not for the whole list.
  const int64_t start_ms = base::clock().now_ms();
  const std::string url = urls.front();
  urls.erase(urls.begin());
  Success wrapped_success = [start_ms, success](bool changed) {
    KSFwLog::log(KSLogLevelI, KSLogTypeCON, "L-get_navi-R", "code:%@,duration:%@",
                 {200, elapsed_since(start_ms)});
    if (success) success(changed);
  };
  // Any failure code moves on to the next address, and the caller hears only the last server's
  // failure. With three addresses where the first fails and the second answers, the caller gets
  // one success and no failure, and the third is not asked.
  Failure wrapped_failure = [env, urls, app_key, token, version, timeout, success, failure,
                             start_ms, url](int64_t code, std::optional<std::string> text,
                                            std::string detail) {
    log_failure(url, start_ms, code, text, detail);
    if (urls.empty()) {
      if (failure) failure(code, std::move(text), std::move(detail));
      return;
    }
    requestNavis(env, urls, app_key, token, version, timeout, success, failure);
  };
  requestNavi(env, url, app_key, token, version, timeout, std::move(wrapped_success),
              std::move(wrapped_failure));
}

void KSNaviThread::requestNavi(const KSNaviEnvironment& env, const std::string& url,
                               const std::string& app_key, const std::string& token,
                               const std::string& version, double timeout, Success success,
                               Failure failure) {
  env.cache->setFetching(true);
  // The addresses handed to the callback are not used: the transport asks its resolver again when
  // it starts the exchange. The captured env is a copy, but the objects it points to must outlive
  // the request.
  env.dns->parseAndSniffWithURL(url, [env, url, app_key, token, version, timeout, success,
                                      failure](std::optional<std::vector<std::string>>) {
    networkThread().post([env, url, app_key, token, version, timeout, success, failure] {
      KSFwLog::log(KSLogLevelI, KSLogTypeCON, "L-get_navi-T", "url:%@,ip:%@", {url, ip_of(url)});
      KSHttpExchange exchange;
      exchange.url = url;
      exchange.method = "POST";
      exchange.body = requestBody(token, version);
      // The transport starts counting this time in send, so the DNS step before it is not
      // included.
      exchange.timeout_seconds = timeout;
      exchange.headers.emplace_back("Content-Length", std::to_string(exchange.body.size()));
      exchange.headers.emplace_back("User-Agent", "KeshCloud");
      exchange.headers.emplace_back("appId", app_key);
      if (auto ip = env.dns->clientIp(); ip && !ip->empty()) {
        exchange.headers.emplace_back("clientIp", *ip);
      }
      // Set as a plain header, so curl does not unpack the answer itself; the transport does that
      // after the exchange.
      exchange.headers.emplace_back("Accept-Encoding", "gzip");
      env.transport->send(std::move(exchange), *env.main,
                          [env, url, app_key, token, success, failure](KSHttpAnswer answer) {
                            handle_answer(env, url, app_key, token, std::move(answer), success,
                                          failure);
                          });
    });
  });
}
