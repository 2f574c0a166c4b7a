#include "testkit/api/api_server.h"
#include "testkit/api/internal/route_families.h"

namespace testkit {

void install_account_routes(ApiServer&) {}

}  // namespace testkit
