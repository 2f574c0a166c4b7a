// The notices the API routes post to the member concerned (notices.cc), each called without the
// database lock once the route's change is stored.
#pragma once

#include <cstdint>
#include <string>

namespace testkit {

class ApiServer;

// Creates the notices' table while the server is being built.
void install_notices(ApiServer& server);
// `from` liked `to`; `match` when it was a like back, which makes them a match.
void notify_like(ApiServer& server, const std::string& from, const std::string& to, bool match);
void notify_wink(ApiServer& server, const std::string& from, const std::string& to,
                 const std::string& phrase);
// `number` of the catalogue's gift named `gift`.
void notify_gift(ApiServer& server, const std::string& from, const std::string& to,
                 const std::string& gift, int64_t number);

}  // namespace testkit
