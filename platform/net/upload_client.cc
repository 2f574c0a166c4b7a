// Form building and answer reading of the upload client.
#include "platform/net/upload_client.h"

#include "platform/base/uuid.h"

namespace net {

// Builds a multipart form from token, key and data, posts it through the session and turns the
// outcome into one UploadInfo. put() first refuses arguments that cannot be sent, then picks a
// boundary, fills the request and hands it over with a completion that maps a transport error or a
// server answer to `done`. Refusals and answers both reach the caller through the executor given
// to put(). The session is held by reference and must outlive the client.
UploadClient::UploadClient(HttpSession& session, Options options)
    : session_(session), options_(std::move(options)) {}

std::string UploadClient::multipart_body(const std::string& boundary, const std::string& token,
                                         const std::string& key, const std::string& data) {
  std::string body;
  body.reserve(data.size() + token.size() + key.size() * 2 + 512);
  // Values are written as they are, with no escaping, so the checks on key and token in put() have
  // to come first.
  auto field = [&](const char* name, const std::string& value) {
    body += "--" + boundary + "\r\n";
    body += std::string("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n";
    body += value + "\r\n";
  };
  field("token", token);
  field("key", key);
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + key + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += data;
  // The two dashes after the boundary mark the end of the form; the parts before it have them only
  // in front.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

std::shared_ptr<DataTask> UploadClient::put(std::string data, std::string key, std::string token,
                                            base::Executor& executor, Done done) {
  auto refuse = [&](int code, const char* message) {
    UploadInfo info{code, message, std::nullopt};
    // Posted rather than called, so `done` does not run inside put(), before the caller has its
    // return value.
    executor.post([done, info, key] { done(info, key, base::Json::object()); });
    return nullptr;
  };
  if (token.empty()) return refuse(kUploadInvalidToken, "no upload token");
  if (data.empty()) return refuse(kUploadInvalidArgument, "no data to upload");
  // A key is pasted into the form's headers: it must not break out of its quotes or line.
  if (key.empty() || key.find_first_of("\"\r\n") != std::string::npos) {
    return refuse(kUploadInvalidArgument, "unusable key");
  }
  if (token.find_first_of("\r\n") != std::string::npos) {
    return refuse(kUploadInvalidToken, "unusable upload token");
  }

  // The boundary must not occur in the data, or the receiver would end the file part there; a
  // clash draws a new one.
  std::string boundary = "velmora-" + base::uuid_v4();
  while (data.find(boundary) != std::string::npos) boundary = "velmora-" + base::uuid_v4();
  Request request;
  request.url = options_.upload_host;
  request.method = "POST";
  request.timeout_seconds = options_.timeout_seconds;
  request.cache_policy = CachePolicy::kReloadIgnoringLocalCacheData;
  request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  request.body = multipart_body(boundary, token, key, data);
  return session_.data_task(
      std::move(request), executor,
      [done = std::move(done), key](std::string body, Response response,
                                    std::optional<base::Error> error) {
        UploadInfo info;
        base::Json answer = base::Json::object();
        if (error) {
          info.status_code =
              is_error(*error, kErrorCancelled) ? kUploadCancelled : kUploadNetworkError;
          // The message is copied before the error is moved away on the next line.
          info.message = error->message;
          info.error = std::move(error);
        } else {
          info.status_code = response.status;
          base::Json parsed = base::parse_json(body);
          // An answer such as [1,2] leaves the empty object in place, so `done` can look up keys
          // without checking the type.
          if (parsed.is_object()) answer = std::move(parsed);
          // The status plays no part here: an "error" string is taken as the message whatever the
          // code.
          if (answer.contains("error") && answer["error"].is_string()) {
            info.message = answer["error"].get<std::string>();
          }
        }
        done(info, key, answer);
      });
}

}  // namespace net
