// The built velmora-sandbox with its state on a disk that fills up: texts sent while it is full
// are refused to their sender and those acknowledged before outlive restarts, a sign-in is
// answered with the storage failure, a start on the full disk says so and exits, and once space
// returns everything works again. The figures are printed for the record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "platform/base/test_util.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/routing/routing_server.h"
#include "testkit/sandbox/sandbox_process.h"

namespace base::testing {
// Names the way of filling in the test's name.
void PrintTo(ScopedSmallDisk::Mechanism m, std::ostream* out) {
  *out << (m == ScopedSmallDisk::Mechanism::kFileSizeLimit ? "a file-size limit" : "a tmpfs");
}
}  // namespace base::testing

namespace testkit {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int kGuardMs = 30000;
// Room for a seeded state and the free space a start asks for.
constexpr uint64_t kDiskBytes = 24u << 20;

// The contents of the texts kept for `member` in the stopped sandbox's messaging state.
std::set<std::string> kept_texts(const fs::path& state, const std::string& member) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((state / "messaging.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT content FROM messages WHERE owner = ? AND own = 0", -1, &s,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, member.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(s) == SQLITE_ROW) {
        out.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      }
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

// The envelope code of the seeded member's sign-in, or -1 when no envelope came.
int64_t sign_in_code(const std::string& api_base, const ApiSeedMember& seed) {
  const base::Json answer = sandbox_call(
      "POST", api_base + "api/v6/Qvlogin/qvIndex", {{"Content-Type", "application/json"}},
      base::Json{
          {"loginType", 2}, {"email", seed.sign_in.email}, {"password", seed.sign_in.password}}
          .dump());
  return answer.is_object() && answer["code"].is_number_integer() ? answer["code"].get<int64_t>()
                                                                  : -1;
}

using Mechanism = base::testing::ScopedSmallDisk::Mechanism;

// Both ways of filling the disk: a full tmpfs (where the test may mount one), and the file-size
// limit a machine that may not mount gets, applied to the running sandbox as well.
class SandboxFullDisk : public ::testing::TestWithParam<Mechanism> {};

TEST_P(SandboxFullDisk, TextsAreRefusedSignInsFailAsSuchAndAStartSaysSoWhileNothingIsLost) {
  auto seed = read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  ASSERT_GE(seed->size(), 2u);
  const ApiSeedMember& sender = (*seed)[0];
  const ApiSeedMember& recipient = (*seed)[1];
  ASSERT_FALSE(sender.sign_in.email.empty());
  ASSERT_FALSE(recipient.sign_in.email.empty());
  const KeshCloud::KmtpKey key = *KSLocalConfiguration::sharedInstance().scrambleKey0();
  base::TempDir dir;
  const fs::path errors = dir.path() / "errors.txt";
  base::testing::ScopedSmallDisk disk(kDiskBytes, GetParam());
  std::printf("the disk is made full with %s\n", disk.mechanism());
  const fs::path state = disk.path() / "state";

  auto running = start_sandbox(state, errors);
  ASSERT_TRUE(running);
  const auto text = [](const std::string& what, int i) {
    return "{\"content\":\"disk check: " + what + " " + std::to_string(i) + "\"}";
  };
  std::set<std::string> acknowledged;
  size_t acknowledged_while_full = 0, refused_while_full = 0;
  {
    WireMember member(running->messaging_port, key);
    ASSERT_TRUE(member.sign_in(
        sandbox_messaging_token(running->api_base, sandbox_sign_in(running->api_base, sender))));
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(member.send_status(recipient.member.userId, text("before", i)), 0);
      acknowledged.insert(text("before", i));
    }
    ASSERT_TRUE(disk.Fill({running->process->pid()}));
    for (int i = 0; i < 20; ++i) {
      const int status = member.send_status(recipient.member.userId, text("while full", i));
      if (status == 0) {
        ++acknowledged_while_full;
        acknowledged.insert(text("while full", i));
      } else {
        EXPECT_EQ(status, RoutingServer::kNotKeptStatus) << i;
        ++refused_while_full;
      }
    }
  }
  EXPECT_EQ(acknowledged_while_full, 0u);
  // A correct sign-in cannot write its session: a storage failure, not an unknown member.
  EXPECT_EQ(sign_in_code(running->api_base, recipient), ApiServer::kCodeStateFailure);
  running->process->signal(SIGTERM);
  ASSERT_TRUE(running->process->wait(milliseconds(kGuardMs)));
  running.reset();

  // A start on the full disk says why and exits with a failure, not a signal.
  {
    Sandbox full({"--state", state.string(), "--api-port", "0", "--messaging-port", "0",
                  "--storage-port", "0", "--log-port", "0", "--navigation-port", "0",
                  "--media-upload-port", "0", "--media-download-port", "0"},
                 errors);
    ASSERT_TRUE(full.started());
    const auto status = full.wait(kSandboxStartLimit);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << full.errors();
    EXPECT_EQ(WEXITSTATUS(*status), 1) << full.errors();
    if (disk.mounted()) {
      EXPECT_NE(full.errors().find("is full"), std::string::npos) << full.errors();
    }
  }

  disk.Unfill();
  running = start_sandbox(state, errors);
  ASSERT_TRUE(running);
  EXPECT_EQ(sign_in_code(running->api_base, recipient), ApiServer::kCodeSuccess);
  {
    WireMember member(running->messaging_port, key);
    ASSERT_TRUE(member.sign_in(
        sandbox_messaging_token(running->api_base, sandbox_sign_in(running->api_base, sender))));
    ASSERT_EQ(member.send_status(recipient.member.userId, text("after", 0)), 0);
    acknowledged.insert(text("after", 0));
  }
  running->process->signal(SIGTERM);
  ASSERT_TRUE(running->process->wait(milliseconds(kGuardMs)));

  // Exactly the acknowledged texts are kept, the seed's conversations with them.
  std::set<std::string> kept;
  for (const std::string& content : kept_texts(state, recipient.member.userId)) {
    if (content.find("disk check: ") != std::string::npos) kept.insert(content);
  }
  EXPECT_EQ(kept, acknowledged);
  size_t lost = 0;
  for (const std::string& content : acknowledged) lost += kept.count(content) == 0 ? 1 : 0;
  std::printf(
      "full disk: %zu texts refused and %zu acknowledged while full; %zu of %zu "
      "acknowledged texts lost after the restarts\n",
      refused_while_full, acknowledged_while_full, lost, acknowledged.size());
}

INSTANTIATE_TEST_SUITE_P(Disks, SandboxFullDisk,
                         ::testing::Values(Mechanism::kTmpfsWherePossible,
                                           Mechanism::kFileSizeLimit),
                         [](const ::testing::TestParamInfo<Mechanism>& info) {
                           return info.param == Mechanism::kFileSizeLimit ? "FileSizeLimit"
                                                                          : "Tmpfs";
                         });

}  // namespace
}  // namespace testkit
