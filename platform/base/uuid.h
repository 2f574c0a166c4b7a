// Random (version 4) UUIDs in upper-case text form, e.g. for cloud-storage keys and message ids.
#pragma once

#include <string>

namespace base {

// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" in upper-case hexadecimal, from the system's CSPRNG.
std::string uuid_v4();

}  // namespace base
