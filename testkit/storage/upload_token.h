// The API server's upload-token endpoint, "api/Qiniu/getUpToken", answered with tokens of the
// loopback storage: {"upToken", "expires"} in the envelope. Any caller may ask, signed in or not
// (the sign-up avatar is uploaded before the member exists), but only a signed-in member's token
// uploads as that member and replaces that member's files. The API server's picture routes then
// accept only keys the storage gives the caller (their own, or files nobody has taken up yet).
#pragma once

#include <cstdint>

#include "testkit/api/api_server.h"
#include "testkit/storage/storage_server.h"

namespace testkit {

inline constexpr char kUploadTokenPath[] = "api/Qiniu/getUpToken";
inline constexpr int64_t kUploadTokenLifetime = 3600;

// `storage` must outlive the server's use of the endpoint and of its picture routes.
void install_upload_token_endpoint(ApiServer& api, StorageServer& storage,
                                   int64_t lifetime_seconds = kUploadTokenLifetime);

}  // namespace testkit
