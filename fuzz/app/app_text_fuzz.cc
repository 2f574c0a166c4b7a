// Feeds arbitrary bytes to the app's readers of server text: the HTML reader of styled texts,
// the answer envelope {"code", "msg", "result"} with the member records filled from its result,
// the archived member form, and the tolerant URL-from-text every link goes through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/foundation/request.h"
#include "app/foundation/string_additions.h"
#include "app/foundation/user_model.h"
#include "fuzz/scratch.h"
#include "platform/base/json.h"
#include "platform/base/log.h"

namespace {

// Printable ASCII without markup, entities or white space reads back as itself.
bool PlainText(std::string_view s) {
  for (char c : s) {
    if (c <= ' ' || c > '~' || c == '<' || c == '&') return false;
  }
  return !s.empty();
}

void CheckHtml(std::string_view bytes) {
  auto styled = fromHtml(bytes);
  if (!styled) return;
  (void)styled->length();
  if (PlainText(bytes) && styled->string() != bytes) std::abort();
}

void CheckEnvelope(std::string_view bytes) {
  VLRequestResult envelope = VLRequestResult::parse(bytes);
  const base::Json& result = envelope.result;
  std::vector<VLUserModel> members = parser<VLUserModel>(result);
  if (result.is_array()) {
    size_t objects = 0;
    for (const auto& item : result) objects += item.is_object() ? 1 : 0;
    if (members.size() != objects) std::abort();
  }
  VLUserModel member;
  member.setValuesForKeys(result);
  // The archived form keeps the texts as they are and the numbers as 32-bit values.
  VLUserModel back = VLUserModel::initWithCoder(member.encodeWithCoder());
  if (back.userId != member.userId || back.userName != member.userName ||
      back.age != static_cast<int32_t>(member.age) || back.lookinFor != member.lookinFor) {
    std::abort();
  }
  (void)VLUserModel::initWithCoder(result);
}

void CheckUrl(std::string_view bytes) {
  net::Url url = nowURLWithString(bytes);
  (void)url;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("app_text", argc, argv);
  base::set_stderr_log_level(base::LogLevel::kError);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckHtml(bytes);
  CheckEnvelope(bytes);
  CheckUrl(bytes);
  return 0;
}
