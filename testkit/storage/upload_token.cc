#include "testkit/storage/upload_token.h"

namespace testkit {

void install_upload_token_endpoint(ApiServer& api, StorageServer& storage,
                                   int64_t lifetime_seconds) {
  api.answer("GET", kUploadTokenPath, [&api, &storage, lifetime_seconds](const RecordedRequest& r) {
    // A signed-in member's token uploads as that member; without a sign-in it only adds files.
    const std::string member = api.signed_in_member(r).value_or("");
    const std::string token = storage.issue_token(lifetime_seconds, member);
    if (token.empty())
      return ApiServer::envelope(ApiServer::kCodeBadParameters, "Please try again");
    return ApiServer::ok({{"upToken", token}, {"expires", lifetime_seconds}});
  });
  api.set_key_claim([&storage](const std::string& key, const std::string& member) {
    return storage.claim(key, member);
  });
}

}  // namespace testkit
