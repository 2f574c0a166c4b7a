#include "testkit/storage/upload_token.h"

namespace testkit {

void install_upload_token_endpoint(ApiServer& api, const StorageServer& storage,
                                   int64_t lifetime_seconds) {
  api.answer("GET", kUploadTokenPath, [&storage, lifetime_seconds](const RecordedRequest&) {
    return ApiServer::ok(
        {{"upToken", storage.issue_token(lifetime_seconds)}, {"expires", lifetime_seconds}});
  });
}

}  // namespace testkit
