/*
 * Keeps the signed-in member in one process-wide slot and moves it between memory, an archive file
 * and the credential store. shared() fills an empty slot through unachiver(), which joins the
 * archived fields with the stored tokens, and achiver() writes both parts back. Server answers
 * come in through the record table, which sends some keys through setters that convert or filter
 * the value. clear() and all_start() run the installed hooks at fixed places between their own
 * steps. The slot and the hook table have no lock, so calls that touch them must not overlap.
 */
#include "app/foundation/user_model.h"

#include "app/foundation/cache.h"
#include "platform/base/json_text.h"
#include "platform/net/url_cache.h"

#include <array>
#include <optional>
#include <utility>

#include "app/foundation/badge.h"
#include "app/foundation/sources.h"
#include "app/foundation/vip_model.h"
#include "platform/base/container.h"
#include "platform/base/credential_store.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"

namespace {

constexpr char kLogTag[] = "VLUserModel";

// Returned by reference so that callers can replace or reset the slot itself. The local static is
// created on first use, which avoids depending on initialisation order between files.
std::shared_ptr<VLUserModel>& shared_slot() {
  static std::shared_ptr<VLUserModel> member;
  return member;
}

// Indexed by the enum's value, from kStartChat at 0 to kClearSettings at 9. A new VLSessionHook
// needs a larger array here, or its index runs past the end.
std::array<std::function<void()>, 10>& hooks() {
  static std::array<std::function<void()>, 10> table;
  return table;
}

// A hook that was not installed is skipped, since calling an empty std::function throws. The hook
// runs from its slot, not from a copy, so it must not replace itself while running.
void run_hook(VLSessionHook which) {
  auto& hook = hooks()[static_cast<size_t>(which)];
  if (hook) hook();
}

// The number of entries of the looking-for catalogue, which bounds a valid index.
int64_t look_for_count() { return static_cast<int64_t>(VLSources::lookFors().size()); }

// A 32-bit coder integer widened with its sign.
int64_t coded_int32(const base::Json& coded, const char* key) {
  auto it = coded.find(key);
  if (it == coded.end() || !it->is_number_integer()) return 0;
  // Only the low 32 bits count: 4294967325, which is 2^32 + 29, reads as 29, and -1 stays -1.
  return static_cast<int32_t>(it->get<int64_t>());
}

// A text under `key`, or nothing when absent or not text (the secure-coding class check).
std::optional<std::string> coded_text(const base::Json& coded, const char* key) {
  auto it = coded.find(key);
  if (it == coded.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

base::CredentialStore& credentials() { return base::CredentialStore::standard(); }

// A missing item reads as an empty string, the same value a member without a token has.
std::string stored_token(const char* account) {
  return credentials().get(VLUserModel::kCredentialService, account).value_or("");
}

// An empty token removes the item instead of storing nothing new; otherwise the old token would
// remain and unachiver() would read it back. A failure is only logged, so callers do not learn of
// it.
void store_token(const char* account, const std::string& value) {
  base::Status status = value.empty()
                            ? credentials().remove(VLUserModel::kCredentialService, account)
                            : credentials().set(VLUserModel::kCredentialService, account, value);
  if (!status.ok()) base::log_warning(kLogTag, "token item could not be written");
}

void write_archive(const VLUserModel& member) {
  base::Json root = {{VLUserModel::kRootKey, member.encodeWithCoder()}};
  base::Status status =
      base::KeyedArchive::write_file(VLUserModel::path(), VLUserModel::kArchiveClass, root);
  if (!status.ok()) base::log_warning(kLogTag, "session archive could not be written");
}

}  // namespace

// Two server keys feed gendr and two feed lookinFor. The plain "lookinFor" entry bypasses the
// catalogue check that "lookFor" gets from setLookFor.
const base::RecordTable<VLUserModel>& VLUserModel::table() {
  static const auto t =
      base::RecordTable<VLUserModel>()
          .field("KSIM_token", &VLUserModel::KSIM_token)
          .field("token", &VLUserModel::token)
          .custom(
              "userId", [](VLUserModel& m, const base::Json& v) { m.setUserId(v); },
              [](const VLUserModel& m) { return base::Json(m.userId); })
          .field("userName", &VLUserModel::userName)
          .field("avatarImg", &VLUserModel::avatarImg)
          .field("avatarImgThumb", &VLUserModel::avatarImgThumb)
          .field("age", &VLUserModel::age)
          .field("seek", &VLUserModel::seek)
          .field("gendr", &VLUserModel::gendr)
          .custom("gender", [](VLUserModel& m, const base::Json& v) { m.setGender(v); })
          .field("lookinFor", &VLUserModel::lookinFor)
          .custom("lookFor", [](VLUserModel& m, const base::Json& v) { m.setLookFor(v); });
  return t;
}

std::filesystem::path VLUserModel::path() { return base::Container::documents() / kFileName; }

void VLUserModel::setValuesForKeys(const base::Json& dictionary) {
  table().fill(*this, dictionary);
}

void VLUserModel::setUserId(const base::Json& value) {
  // Starts empty, so the previous id never survives a value that yields no text. The number 57
  // becomes "57".
  std::string text;
  base::record_internal::assign(text, value, base::TextMode::kNumberAsText);
  // Objects and arrays are kept as their JSON text, replacing whatever assign left.
  if (value.is_object() || value.is_array()) text = base::json_text(value);
  userId = std::move(text);
}

void VLUserModel::setGender(const base::Json& value) {
  base::record_internal::assign(gendr, value, base::TextMode::kTextOnly);
}

void VLUserModel::setLookFor(const base::Json& value) {
  // Cleared before the kind check, so an answer such as "2,3", text instead of an array, empties
  // the list rather than keeping the old choice.
  lookinFor.clear();
  if (!value.is_array()) return;
  const int64_t count = look_for_count();
  for (const auto& item : value) {
    // Zero lies outside the valid range, so an item that is not converted is dropped. With five
    // catalogue entries, [2, 0, 6, 2, "1", 5] gives 2, 2, 5: order and duplicates are kept.
    int64_t index = 0;
    if (item.is_number() || item.is_boolean()) base::record_internal::to_int64(item, index);
    if (index >= 1 && index <= count) lookinFor.push_back(index);
  }
}

// The keys must match those initWithCoder reads; "_gender" carries gendr and "_lookFor" carries
// lookinFor. The three numbers are cut to 32 bits, the width the reader expects.
base::Json VLUserModel::encodeWithCoder() const {
  base::Json coded = base::Json::object();
  coded["_userId"] = userId;
  coded["_userName"] = userName;
  coded["_avatarImg"] = avatarImg;
  coded["_avatarImgThumb"] = avatarImgThumb;
  coded["_age"] = static_cast<int32_t>(age);
  coded["_gender"] = static_cast<int32_t>(gendr);
  coded["_seek"] = static_cast<int32_t>(seek);
  coded["_lookFor"] = lookinFor;
  return coded;
}

// A missing or wrongly typed field becomes empty or 0 instead of failing the whole read, so a
// partly damaged record still gives a member.
VLUserModel VLUserModel::initWithCoder(const base::Json& coded) {
  VLUserModel m;
  if (!coded.is_object()) return m;
  m.token = coded_text(coded, "_token").value_or("");
  m.userId = coded_text(coded, "_userId").value_or("");
  m.userName = coded_text(coded, "_userName").value_or("");
  m.avatarImg = coded_text(coded, "_avatarImg").value_or("");
  m.KSIM_token = coded_text(coded, "_KSIM_token").value_or("");
  m.avatarImgThumb = coded_text(coded, "_avatarImgThumb").value_or("");
  if (auto it = coded.find("_lookFor"); it != coded.end() && it->is_array()) {
    for (const auto& item : *it) {
      // Only the kind is checked here; unlike setLookFor, the index is not compared with the
      // catalogue.
      if (item.is_number_integer()) m.lookinFor.push_back(item.get<int64_t>());
    }
  }
  m.age = coded_int32(coded, "_age");
  m.seek = coded_int32(coded, "_seek");
  m.gendr = coded_int32(coded, "_gender");
  return m;
}

// Does not return null, because unachiver() fills the slot even when no archive can be read. The
// returned pointer keeps its member alive after a later reset or clear.
std::shared_ptr<VLUserModel> VLUserModel::shared() {
  if (!shared_slot()) unachiver();
  return shared_slot();
}

void VLUserModel::unachiver() {
  auto member = std::make_shared<VLUserModel>();
  std::optional<base::Json> root = base::KeyedArchive::read_file(path(), kArchiveClass);
  bool had_tokens = false;
  if (root && root->is_object()) {
    auto it = root->find(kRootKey);
    if (it != root->end() && it->is_object()) {
      *member = initWithCoder(*it);
      // Presence of the key decides, not its value, so even an archive with empty token fields is
      // rewritten.
      had_tokens = it->contains("_token") || it->contains("_KSIM_token");
    }
  }
  // A token found in the archive wins; the credential store only fills a blank one.
  if (member->token.empty()) member->token = stored_token(kTokenAccount);
  if (member->KSIM_token.empty()) member->KSIM_token = stored_token(kMessagingTokenAccount);
  shared_slot() = member;
  if (had_tokens) {
    // An archive from before the tokens moved out: move them now rather than keep them in clear
    // on disk until the next write.
    store_token(kTokenAccount, member->token);
    // Both tokens are written before the archive loses them, so a stop in between leaves them
    // readable from the old file.
    store_token(kMessagingTokenAccount, member->KSIM_token);
    write_archive(*member);
  }
}

void VLUserModel::achiver() {
  // Going through shared() means an empty slot is loaded first, so there is a member to write.
  std::shared_ptr<VLUserModel> member = shared();
  store_token(kTokenAccount, member->token);
  store_token(kMessagingTokenAccount, member->KSIM_token);
  write_archive(*member);
}

void VLUserModel::resetModel(std::shared_ptr<VLUserModel> member) {
  shared_slot() = std::move(member);
}

void VLUserModel::clear() {
  shared_slot().reset();
  (void)base::Container::remove(path());
  (void)credentials().remove(kCredentialService, kTokenAccount);
  (void)credentials().remove(kCredentialService, kMessagingTokenAccount);
  // The slot, file and token removals come before the first hook, so a hook that calls shared()
  // does not get the departing member back from memory.
  run_hook(VLSessionHook::kClearCoins);
  VLPush::shared().clear();
  VLVipModel::vl_clear();
  run_hook(VLSessionHook::kClearVerify);
  run_hook(VLSessionHook::kClearChat);
  run_hook(VLSessionHook::kClearSettings);
  // The next member must not be shown what this one loaded (own album, chat photos, answers).
  VLCache::shared().removeEverything();
  // There may be no shared URL cache, hence the test.
  if (auto cache = net::UrlCache::shared()) cache->remove_all();
}

void VLUserModel::all_start() {
  run_hook(VLSessionHook::kStartChat);
  // Starts the summary request before the config hook runs; all_start() does not wait for the
  // answer.
  VLVipModel::shared()->pullVip();
  run_hook(VLSessionHook::kStartConfig);
  run_hook(VLSessionHook::kStartReword);
  run_hook(VLSessionHook::kStartSettings);
  run_hook(VLSessionHook::kStartLocationBanner);
  run_hook(VLSessionHook::kStartLocationUpload);
}

void VLUserModel::setHook(VLSessionHook which, std::function<void()> hook) {
  hooks()[static_cast<size_t>(which)] = std::move(hook);
}
