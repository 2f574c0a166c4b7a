// The signed-in member: tokens for the API server and the messaging service, id, name, avatar
// links, age, gender, the gender sought and what the member looks for. One shared instance,
// archived to "user" in Documents (the two tokens go to the credential store, never the
// archive), read back on first use, cleared on sign-out with every per-member shared object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/record.h"

// The member services of other parts of the app that start with a session and end with it,
// each run at its fixed place in the order.
enum class VLSessionHook {
  // all_start, in this order (the member summary load runs between chat and config).
  kStartChat,
  kStartConfig,
  kStartReword,
  kStartSettings,
  kStartLocationBanner,
  kStartLocationUpload,
  // clear, in this order (badges and the member summary run between coins and verify).
  kClearCoins,
  kClearVerify,
  kClearChat,
  kClearSettings,
};

class VLUserModel {
 public:
  static constexpr char kFileName[] = "user";
  static constexpr char kArchiveClass[] = "VLUserModel";
  static constexpr char kRootKey[] = "user";
  // Credential-store items of the two tokens.
  static constexpr char kCredentialService[] = "velmora.session";
  static constexpr char kTokenAccount[] = "token";
  static constexpr char kMessagingTokenAccount[] = "KSIM_token";

  std::string KSIM_token;
  std::string token;
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  int64_t age = 0;
  int64_t seek = 0;
  int64_t gendr = 0;
  std::vector<int64_t> lookinFor;

  // The shared member; read from the archive when there is none.
  static std::shared_ptr<VLUserModel> shared();
  // Writes the shared member to the archive (atomically) and its tokens to the credential store.
  static void achiver();
  // Reads the archive into the shared member.
  static void unachiver();
  // Replaces the shared member without writing anything; nullptr leaves none, so the next
  // shared() reads the archive again.
  static void resetModel(std::shared_ptr<VLUserModel> member);
  // Sign-out clean-up: drops the member, deletes the archive and the tokens, resets every
  // per-member shared object. Neither changes the root screen nor posts anything.
  static void clear();
  // Starts the member's services (when the tab bar has loaded).
  static void all_start();

  // Installs the service another part runs at `which`; an empty function removes it.
  static void setHook(VLSessionHook which, std::function<void()> hook);

  // The archive's path: <Documents>/user.
  static std::filesystem::path path();

  // Key-value filling from a server answer: unknown keys are ignored; "userId" takes the text
  // of any value, "gender" writes gendr, "lookFor" keeps only valid catalogue indexes.
  void setValuesForKeys(const base::Json& dictionary);
  void setUserId(const base::Json& value);
  void setGender(const base::Json& value);
  void setLookFor(const base::Json& value);

  // The archived form, under the coder keys ("_userId" …); it never holds the tokens.
  base::Json encodeWithCoder() const;
  // Reads the coder keys with their kind checks; tokens are taken when an old archive has them.
  static VLUserModel initWithCoder(const base::Json& coded);

  static const base::RecordTable<VLUserModel>& table();
};
