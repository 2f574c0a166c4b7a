// The cloud-storage upload client: a multipart POST of the parts "token", "key" and "file" to a
// configurable upload host. Its answer is a status code (the HTTP status, or one of the client's
// own negative codes below) and the server's JSON dictionary, which holds "key" on success.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/executor.h"
#include "platform/base/json.h"
#include "platform/net/http_session.h"
#include "platform/net/url.h"

namespace net {

// The client's own status codes; HTTP statuses are positive.
inline constexpr int kUploadNetworkError = -1;  // transport failure; `error` says which
inline constexpr int kUploadCancelled = -2;
inline constexpr int kUploadInvalidArgument = -3;  // no data or no key; nothing was sent
inline constexpr int kUploadInvalidToken = -5;     // no token; nothing was sent

struct UploadInfo {
  int status_code = 0;
  std::string message;               // a short description for logs
  std::optional<base::Error> error;  // set with kUploadNetworkError and kUploadCancelled
  bool ok() const { return status_code == 200; }
};

class UploadClient {
 public:
  struct Options {
    Url upload_host;  // the endpoint the form is posted to
    double timeout_seconds = 60;
  };
  // `info`, the key that was asked for, and the answer's dictionary (empty when the answer was
  // not a JSON object).
  using Done =
      std::function<void(const UploadInfo& info, const std::string& key, const base::Json& body)>;

  UploadClient(HttpSession& session, Options options);

  // Uploads `data` under `key` with `token`; `done` runs once on `executor`. Answers the task,
  // or nullptr when the arguments were refused (done then runs with -3 or -5).
  std::shared_ptr<DataTask> put(std::string data, std::string key, std::string token,
                                base::Executor& executor, Done done);

  // The request body and its boundary, as put() sends them.
  static std::string multipart_body(const std::string& boundary, const std::string& token,
                                    const std::string& key, const std::string& data);

 private:
  HttpSession& session_;
  Options options_;
};

}  // namespace net
