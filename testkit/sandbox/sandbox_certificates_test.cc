// The test CA that sandbox.env names lives in the state: every start on that state serves its
// HTTPS (navigation, HTTP DNS, media downloads) with certificates that CA verifies, and a start
// that finds it damaged makes a new one and says so instead of failing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/base/container.h"
#include "testkit/http/test_certificates.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether an HTTPS request to `url` ("https://host:port/...") gets an answer from a server whose
// certificate `ca_file` verifies for that host; any status will do.
bool verified(const std::string& url, const fs::path& ca_file) {
  const std::string rest = url.substr(std::string("https://").size());
  const size_t colon = rest.find(':');
  const size_t slash = rest.find('/', colon);
  if (url.rfind("https://", 0) != 0 || colon == std::string::npos) return false;
  httplib::SSLClient client(rest.substr(0, colon),
                            std::stoi(rest.substr(colon + 1, slash - colon - 1)));
  client.set_ca_cert_path(ca_file.c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(kSandboxCallLimit.count() / 1000);
  client.set_read_timeout(kSandboxCallLimit.count() / 1000);
  auto answer = client.Get(slash == std::string::npos ? "/" : rest.substr(slash));
  return static_cast<bool>(answer);
}

TEST(SandboxCertificates, TheStatesTestCaOutlivesRestartsAndADamagedOneIsMadeAgain) {
  base::TempDir dir;
  const fs::path state = dir.path() / "state";
  auto running = start_sandbox(state, dir.path() / "errors.txt");
  ASSERT_TRUE(running);
  const fs::path ca_file = sandbox_settings(state)["VELMORA_NAVI_CA_FILE"];
  EXPECT_EQ(ca_file, state / "certificates" / "ca.pem");
  const std::string ca = text_of(ca_file);
  ASSERT_FALSE(ca.empty());
  // Every HTTPS service of the sandbox, as sandbox.env names it.
  const auto all_verified = [&](const char* when) {
    const auto env = sandbox_settings(state);
    for (const char* key : {"VELMORA_NAVIGATION_TLS_URL", "VELMORA_NAVIGATION_NAMED_URL",
                            "VELMORA_HTTPDNS_URL", "VELMORA_MEDIA_DOWNLOAD_BASE"}) {
      ASSERT_TRUE(env.count(key)) << key;
      EXPECT_TRUE(verified(env.at(key), ca_file)) << when << ": " << key << " " << env.at(key);
    }
  };
  all_verified("first start");
  // The check itself refuses a server that another CA's file does not verify.
  {
    base::TempDir other;
    auto foreign = TestCertificates::create(other.path());
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(verified(sandbox_settings(state)["VELMORA_NAVIGATION_TLS_URL"], foreign->ca_file));
  }

  // SIGTERM and kill -9: the next start on the state serves with the same CA.
  for (const int stop : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(stop);
    ASSERT_TRUE(restart_sandbox(*running, state, dir.path() / "errors2.txt", nullptr, stop));
    EXPECT_EQ(sandbox_settings(state)["VELMORA_NAVI_CA_FILE"], ca_file.string());
    EXPECT_EQ(text_of(ca_file), ca);
    EXPECT_EQ(text_of(dir.path() / "errors2.txt").find("test CA"), std::string::npos);
    all_verified("after a restart");
  }

  // A CA file cut short while the sandbox was stopped: the start makes a new set, says why, and
  // serves with it.
  ASSERT_TRUE(restart_sandbox(*running, state, dir.path() / "errors3.txt", [&] {
    std::ofstream(ca_file, std::ios::binary | std::ios::trunc) << ca.substr(0, ca.size() / 2);
  }));
  const std::string errors = text_of(dir.path() / "errors3.txt");
  EXPECT_NE(errors.find("ca.pem is missing or damaged"), std::string::npos) << errors;
  EXPECT_NE(errors.find("a new test CA was made"), std::string::npos) << errors;
  EXPECT_EQ(sandbox_settings(state)["VELMORA_NAVI_CA_FILE"], ca_file.string());
  EXPECT_NE(text_of(ca_file), ca);
  all_verified("after the damaged CA was made again");
  for (const char* key : {"localhost.key", "wrong_host.key", "expired.key"}) {
    EXPECT_EQ(fs::status(state / "certificates" / key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << key;
  }

  running->process->signal(SIGTERM);
  EXPECT_TRUE(running->process->wait(kSandboxStartLimit));
}

}  // namespace
}  // namespace testkit
