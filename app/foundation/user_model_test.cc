// The signed-in member: key-value filling, the archive in Documents with the tokens in the
// credential store, old archives that still hold tokens, and the sign-out clean-up.
#include "app/foundation/user_model.h"

#include <gtest/gtest.h>

#include "app/foundation/internal/test_env.h"
#include "app/foundation/sources.h"
#include "platform/base/credential_store.h"
#include "platform/base/keyed_archive.h"

namespace {

using vl_test::FoundationTest;

// Adds views of the two places a session is stored, so tests can check the raw file and the
// credential items separately.
class UserModelTest : public FoundationTest {
 protected:
  // An unreadable file gives an empty string, so a test that looks for absent text must first make
  // sure there are bytes.
  std::string archive_bytes() const {
    auto bytes = base::Container::read_file(VLUserModel::path());
    return bytes.ok() ? *bytes : std::string();
  }
  static std::optional<std::string> credential(const char* account) {
    return base::CredentialStore::standard().get(VLUserModel::kCredentialService, account);
  }
};

TEST_F(UserModelTest, SignInAnswerFillsByKey) {
  const int64_t catalogue = static_cast<int64_t>(VLSources::lookFors().size());
  // Index 2 is used below as a valid choice, which needs at least two catalogue entries.
  ASSERT_GE(catalogue, 2);
  VLUserModel m;
  // Mixes kinds on purpose: a number for the textual id, text for the numeric seek, and a key the
  // table does not know.
  m.setValuesForKeys({{"userId", 57},
                      {"gender", 2},
                      {"seek", "1"},
                      {"age", 31},
                      {"userName", "Ava"},
                      {"token", "api-token"},
                      {"unknownKey", "ignored"},
                      {"lookFor", {2, 0, catalogue + 1, 2, "1", catalogue}}});
  EXPECT_EQ(m.userId, "57");
  EXPECT_EQ(m.gendr, 2);
  EXPECT_EQ(m.seek, 1);
  EXPECT_EQ(m.age, 31);
  EXPECT_EQ(m.userName, "Ava");
  EXPECT_EQ(m.token, "api-token");
  // Zero and catalogue + 1 are out of range and "1" is text, so these three go; the repeated 2
  // stays.
  EXPECT_EQ(m.lookinFor, (std::vector<int64_t>{2, 2, catalogue}));

  m.setValuesForKeys({{"lookFor", "2,3"}});
  EXPECT_TRUE(m.lookinFor.empty());
  m.setValuesForKeys({{"userId", "u-9"}});
  EXPECT_EQ(m.userId, "u-9");
}

TEST_F(UserModelTest, ArchiveRoundTripKeepsTokensOutOfTheFile) {
  auto m = std::make_shared<VLUserModel>();
  m->token = "API-SECRET-1";
  m->KSIM_token = "CHAT-SECRET-2";
  m->userId = "57";
  m->userName = "Ava";
  m->avatarImg = "https://img.example/a.jpg";
  m->avatarImgThumb = "https://img.example/a_t.jpg";
  m->age = (int64_t{1} << 32) + 29;  // beyond 32 bits: archived truncated
  m->seek = -1;
  m->gendr = 2;
  m->lookinFor = {1, 3};
  // Only puts the member in memory; the achiver() call after it does the writing.
  VLUserModel::resetModel(m);
  VLUserModel::achiver();

  std::string bytes = archive_bytes();
  ASSERT_FALSE(bytes.empty());
  // Searches the raw bytes rather than decoded fields, so a token anywhere in the file would be
  // found.
  EXPECT_EQ(bytes.find("API-SECRET-1"), std::string::npos);
  EXPECT_EQ(bytes.find("CHAT-SECRET-2"), std::string::npos);
  EXPECT_EQ(credential(VLUserModel::kTokenAccount), "API-SECRET-1");
  EXPECT_EQ(credential(VLUserModel::kMessagingTokenAccount), "CHAT-SECRET-2");

  // Forces a read from storage; shared() alone would return the member still in memory.
  VLUserModel::unachiver();
  auto back = VLUserModel::shared();
  // m is still held here, so its address cannot be reused and a different pointer proves a new
  // object.
  ASSERT_NE(back, m);
  EXPECT_EQ(back->token, "API-SECRET-1");
  EXPECT_EQ(back->KSIM_token, "CHAT-SECRET-2");
  EXPECT_EQ(back->userId, "57");
  EXPECT_EQ(back->userName, "Ava");
  EXPECT_EQ(back->avatarImg, "https://img.example/a.jpg");
  EXPECT_EQ(back->avatarImgThumb, "https://img.example/a_t.jpg");
  // The value was 2^32 + 29, and the upper bits are lost on the way through the archive.
  EXPECT_EQ(back->age, 29);
  EXPECT_EQ(back->seek, -1);
  EXPECT_EQ(back->gendr, 2);
  EXPECT_EQ(back->lookinFor, (std::vector<int64_t>{1, 3}));

  auto coded = VLUserModel::shared()->encodeWithCoder();
  EXPECT_EQ(coded["_gender"], 2);
  EXPECT_FALSE(coded.contains("_token"));
}

TEST_F(UserModelTest, OldArchiveWithTokensSignsInAndIsRewrittenWithout) {
  base::Json coded = {{"_userId", "57"},
                      {"_token", "OLD-API-TOKEN"},
                      {"_KSIM_token", "OLD-CHAT"},
                      {"_userName", "Ava"},
                      {"_age", 30},
                      {"_gender", 1},
                      {"_seek", 2},
                      {"_lookFor", {2}}};
  // Written directly, because encodeWithCoder no longer produces the token keys this case needs.
  ASSERT_TRUE(base::KeyedArchive::write_file(VLUserModel::path(), VLUserModel::kArchiveClass,
                                             {{"user", coded}})
                  .ok());
  // Proves the token is visible as plain bytes; without this, not finding it later would show
  // nothing.
  ASSERT_NE(archive_bytes().find("OLD-API-TOKEN"), std::string::npos);

  auto m = VLUserModel::shared();  // nothing in memory yet: reads the file
  EXPECT_EQ(m->userId, "57");
  EXPECT_EQ(m->token, "OLD-API-TOKEN");
  EXPECT_EQ(m->KSIM_token, "OLD-CHAT");
  // The single shared() call above must already have rewritten the file, with no achiver() in
  // between.
  EXPECT_EQ(archive_bytes().find("OLD-API-TOKEN"), std::string::npos);
  EXPECT_EQ(archive_bytes().find("OLD-CHAT"), std::string::npos);
  EXPECT_EQ(credential(VLUserModel::kTokenAccount), "OLD-API-TOKEN");

  // The file has no tokens now, so this second read can only get them from the credential store.
  VLUserModel::unachiver();
  EXPECT_EQ(VLUserModel::shared()->token, "OLD-API-TOKEN");
  EXPECT_EQ(VLUserModel::shared()->userName, "Ava");
}

TEST_F(UserModelTest, UnreadableArchivesGiveAnEmptyMember) {
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // The cases run from no file, through unreadable content and a class name other than the one
  // asked for, to a readable record whose fields have the wrong kinds. Each must end in blank
  // fields, not in an error.
  const Case cases[] = {
      {"missing", [] {}},
      {"empty", [] { (void)base::Container::write_file_atomically(VLUserModel::path(), ""); }},
      {"damaged",
       [] {
         (void)base::Container::write_file_atomically(VLUserModel::path(), "VLKA\x01garbage");
       }},
      {"another class",
       [] {
         (void)base::KeyedArchive::write_file(VLUserModel::path(), "VLVipModel",
                                              {{"user", {{"_userId", "57"}}}});
       }},
      {"root not a member",
       [] {
         (void)base::KeyedArchive::write_file(VLUserModel::path(), VLUserModel::kArchiveClass,
                                              {{"user", {1, 2}}});
       }},
      {"fields of the wrong kind",
       [] {
         (void)base::KeyedArchive::write_file(
             VLUserModel::path(), VLUserModel::kArchiveClass,
             {{"user", {{"_userId", 57}, {"_lookFor", "x"}, {"_age", "old"}}}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::Container::remove(VLUserModel::path());
    c.write();
    // Called explicitly because the slot still holds the previous case's member, which shared()
    // would return without reading the file.
    VLUserModel::unachiver();
    auto m = VLUserModel::shared();
    EXPECT_TRUE(m->userId.empty());
    EXPECT_TRUE(m->lookinFor.empty());
    EXPECT_EQ(m->age, 0);
  }
}

TEST_F(UserModelTest, ClearDeletesTheSessionAndResetsEveryMemberObjectInOrder) {
  std::vector<std::string> ran;
  // The inner function copies the name pointer, since the parameter is gone once record returns;
  // ran is shared by reference with the test.
  auto record = [&ran](const char* name) { return [&ran, name] { ran.push_back(name); }; };
  // This hook and the verify hook bracket the badge reset: the count must still be 4 here and 0
  // there.
  VLUserModel::setHook(VLSessionHook::kClearCoins, [&] {
    ran.push_back("coins");
    EXPECT_EQ(VLPush::shared().chat(), 4);  // badges are cleared after the coins
  });
  VLUserModel::setHook(VLSessionHook::kClearVerify, [&] {
    ran.push_back("verify");
    EXPECT_EQ(VLPush::shared().chat(), 0);
  });
  VLUserModel::setHook(VLSessionHook::kClearChat, record("chat"));
  VLUserModel::setHook(VLSessionHook::kClearSettings, record("settings"));

  sign_in_member("57");
  VLUserModel::shared()->KSIM_token = "CHAT";
  // Puts a file and both tokens in storage, so the later absence checks have something to detect.
  VLUserModel::achiver();
  VLPush::shared().setChat(4);
  // Holding the old summary keeps its address occupied, so the pointer comparison below cannot
  // pass or fail by address reuse.
  auto summary = VLVipModel::shared();

  VLUserModel::clear();
  EXPECT_EQ(ran, (std::vector<std::string>{"coins", "verify", "chat", "settings"}));
  EXPECT_FALSE(base::Container::exists(VLUserModel::path()));
  EXPECT_FALSE(credential(VLUserModel::kTokenAccount));
  EXPECT_FALSE(credential(VLUserModel::kMessagingTokenAccount));
  EXPECT_NE(VLVipModel::shared(), summary);
  // This call reads storage again, so blank fields show that neither the archive nor the stored
  // token survived.
  EXPECT_TRUE(VLUserModel::shared()->userId.empty());
  EXPECT_TRUE(VLUserModel::shared()->token.empty());

  // The hook table outlives the test, while these hooks refer to its local variables, so they must
  // be removed before it returns.
  for (auto h : {VLSessionHook::kClearCoins, VLSessionHook::kClearVerify, VLSessionHook::kClearChat,
                 VLSessionHook::kClearSettings}) {
    VLUserModel::setHook(h, nullptr);
  }
  VLUserModel::clear();  // without hooks and without a file: nothing to fail on
  EXPECT_EQ(ran.size(), 4u);
}

TEST_F(UserModelTest, AllStartRunsTheServicesInOrderWithTheSummaryAfterChat) {
  sign_in_member("57");
  std::vector<std::string> ran;
  const std::pair<VLSessionHook, const char*> hooks[] = {
      {VLSessionHook::kStartChat, "chat"},
      {VLSessionHook::kStartConfig, "config"},
      {VLSessionHook::kStartReword, "reword"},
      {VLSessionHook::kStartSettings, "settings"},
      {VLSessionHook::kStartLocationBanner, "banner"},
      {VLSessionHook::kStartLocationUpload, "upload"},
  };
  // Sampled inside each hook, this shows whether a request went out between two hooks without
  // waiting for its answer.
  std::vector<bool> session_state;  // flips once per request sent
  for (auto [hook, name] : hooks) {
    // The name is copied into the hook because the loop variable ends with each pass, long before
    // all_start() runs the hook.
    VLUserModel::setHook(hook, [&, name = std::string(name)] {
      ran.push_back(name);
      session_state.push_back(VLSession::shared().requestState);
    });
  }
  VLUserModel::all_start();
  EXPECT_EQ(ran,
            (std::vector<std::string>{"chat", "config", "reword", "settings", "banner", "upload"}));
  ASSERT_EQ(session_state.size(), 6u);
  // Sample 0 comes from the chat hook and sample 1 from the config hook, so a difference places
  // the summary request between them.
  EXPECT_NE(session_state[0], session_state[1]);  // the summary request went out in between
  // An equal state from config to upload fits no further request being sent between those hooks.
  EXPECT_EQ(session_state[1], session_state[5]);
  // The answer arrives later, so the test has to pump until the summary reports success before it
  // counts requests.
  ASSERT_TRUE(pump_until([&] { return VLVipModel::shared()->vl_suc; }));
  EXPECT_EQ(api.count("api/v6/Qvpersonal/qvGetUserVip"), 1u);
  for (auto [hook, name] : hooks) VLUserModel::setHook(hook, nullptr);
}

}  // namespace
