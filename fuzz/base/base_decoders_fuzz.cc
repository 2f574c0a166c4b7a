// Feeds arbitrary bytes to every decoder of stored or shipped files: keyed archives, property
// lists, localisation tables, base64, date parsing and UTF-8 conversion. None may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/scratch.h"
#include "platform/base/base64.h"
#include "platform/base/date.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/localization.h"
#include "platform/base/property_list.h"
#include "platform/base/utf16.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("base_decoders", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)base::KeyedArchive::decode(bytes, "VLUserModel");
  auto plist = base::PropertyList::parse(bytes);
  if (plist.ok()) (void)base::PropertyList::write(*plist);
  (void)base::StringsTable::parse(bytes);
  (void)base::base64_decode(bytes);
  (void)base::to_utf8(base::to_utf16(bytes));
  (void)base::cut_utf16(bytes, size / 2);
  static const base::DateFormatter formatter("yyyy/MM/dd hh:mm:ss a EEE MMM",
                                             base::TimeZone::utc());
  (void)formatter.parse(bytes);
  return 0;
}
