// Bytes that are not UTF-8, sent to a running velmora-sandbox as an attacker would, with no
// credential or with the anonymous storage token: every request is answered, the journals keep a
// line for each with U+FFFD in place of the bytes, a media key that could not be named is refused
// before anything is stored, and the sandbox then still signs members in and carries a text.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "platform/base/json.h"
#include "platform/base/json_text.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/sandbox/sandbox_client.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

const std::string kReplaced = "\xEF\xBF\xBD\xEF\xBF\xBD";  // two U+FFFD

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The last JSON line of a journal in the state, or null.
base::Json last_line(const fs::path& file) {
  std::ifstream in(file);
  base::Json last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) last = base::parse_json(line);
  }
  return last;
}

// "http(s)://127.0.0.1:N/..." → N.
int port_of(const std::string& url) {
  const size_t colon = url.find(':', url.find("//") + 2);
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

// One raw HTTP/1.1 exchange that closes the connection; the status of the answer, or 0.
int raw_exchange(int port, const std::string& request) {
  const int fd = connect_to(static_cast<uint16_t>(port));
  if (fd < 0) return 0;
  std::string answer;
  const bool sent = send_all(fd, request.data(), request.size());
  const bool closed =
      sent && drain_until_closed(fd, static_cast<int>(kSandboxCallLimit.count()), &answer);
  close(fd);
  if (!closed || !answer.starts_with("HTTP/1.1 ")) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string hmac_hex(const std::string& secret, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

TEST(SandboxOutsideBytes, RequestsHoldingBytesThatAreNotUtf8AreAnsweredAndTheSandboxGoesOn) {
  auto seed = read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  ASSERT_GE(seed->size(), 2u);
  base::TempDir dir;
  const fs::path state = dir.path() / "state";
  auto running = start_sandbox(state, dir.path() / "errors.txt");
  ASSERT_TRUE(running);
  std::map<std::string, std::string> env = sandbox_settings(state);

  // The plain navigation port, no credential at all: the header's bytes reach its journal.
  const int navigation = port_of(env["VELMORA_NAVIGATION_URL"]);
  ASSERT_GT(navigation, 0);
  EXPECT_EQ(raw_exchange(navigation,
                         "POST /navi.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nclientIp: \xff\xfe\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 7\r\nConnection: close\r\n\r\ntoken=x"),
            403);
  const base::Json navigated = last_line(state / "navigation.jsonl");
  ASSERT_TRUE(navigated.is_object()) << text_of(state / "navigation.jsonl");
  EXPECT_EQ(navigated["clientIp"], kReplaced);
  EXPECT_EQ(navigated["status"], 403);

  // The HTTP DNS service: a lookup of such a host without a signature, and one signed for it,
  // whose answer names the host.
  const std::string dns = env["VELMORA_HTTPDNS_URL"];
  httplib::SSLClient client("127.0.0.1", port_of(dns));
  client.set_ca_cert_path(env["VELMORA_NAVI_CA_FILE"].c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(kSandboxCallLimit.count() / 1000);
  const std::string lookup = "/" + env["VELMORA_HTTPDNS_ACCOUNT"] + "/resolve?host=%ff%fe";
  auto refused = client.Get(lookup);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);  // no expiry given
  EXPECT_EQ(last_line(state / "httpdns.jsonl")["host"], kReplaced);
  const std::string expires = std::to_string(time(nullptr) + 600);
  auto signed_lookup = client.Get(lookup + "&expires=" + expires + "&sign=" +
                                  hmac_hex(env["VELMORA_HTTPDNS_SECRET"], "\xff\xfe\n" + expires));
  ASSERT_TRUE(signed_lookup);
  EXPECT_EQ(signed_lookup->status, 200);
  EXPECT_EQ(base::parse_json(signed_lookup->body)["host"], kReplaced) << signed_lookup->body;

  // A media upload with the anonymous storage token whose key holds a raw 0xFF: refused before
  // anything is stored.
  const base::Json token = sandbox_call("GET", running->api_base + "api/Qiniu/getUpToken", {});
  ASSERT_TRUE(token.is_object() && token["code"] == ApiServer::kCodeSuccess);
  const std::string media_upload = env["VELMORA_MEDIA_UPLOAD_BASE"];
  ASSERT_TRUE(media_upload.starts_with("https://127.0.0.1:")) << media_upload;
  httplib::SSLClient upload("127.0.0.1", port_of(media_upload));
  upload.set_ca_cert_path(env["VELMORA_NAVI_CA_FILE"].c_str());
  upload.enable_server_certificate_verification(true);
  upload.set_read_timeout(kSandboxCallLimit.count() / 1000);
  const httplib::MultipartFormDataItems items = {
      {"token", token["result"]["upToken"].get<std::string>(), "", ""},
      {"key", "photo_\xff.jpg", "", ""},
      {"file", "picture bytes", "photo.jpg", "image/jpeg"}};
  auto uploaded = upload.Post("/", items);
  ASSERT_TRUE(uploaded) << httplib::to_string(uploaded.error()) << " " << media_upload;
  EXPECT_EQ(uploaded->status, 400);
  EXPECT_EQ(uploaded->body, R"({"error":"the key is not UTF-8"})");
  size_t stored = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(state / "media", ec)) {
    stored += entry.is_regular_file() && entry.path().filename().string().starts_with("photo_");
  }
  EXPECT_EQ(stored, 0u);

  // Still serving: two members sign in, one's text reaches the other.
  const ApiSeedMember& a = (*seed)[0];
  const ApiSeedMember& b = (*seed)[1];
  const KeshCloud::KmtpKey key = *KSLocalConfiguration::sharedInstance().scrambleKey0();
  WireMember sender(running->messaging_port, key), receiver(running->messaging_port, key);
  ASSERT_TRUE(sender.sign_in(
      sandbox_messaging_token(running->api_base, sandbox_sign_in(running->api_base, a))))
      << running->process->errors();
  ASSERT_TRUE(receiver.sign_in(
      sandbox_messaging_token(running->api_base, sandbox_sign_in(running->api_base, b))));
  const std::string text = base::json_text(base::Json{{"content", "still here"}});
  EXPECT_EQ(sender.send_status(b.member.userId, text), 0);
  ASSERT_TRUE(receiver.ping());
  ASSERT_EQ(receiver.pushed().size(), 1u);
  EXPECT_EQ(receiver.pushed()[0].from, a.member.userId);
  EXPECT_EQ(receiver.pushed()[0].content, text);

  running->process->signal(SIGTERM);
  const auto status = running->process->wait(kSandboxStartLimit);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << running->process->errors();
  EXPECT_EQ(running->process->errors().find("terminate called"), std::string::npos)
      << running->process->errors();
}

}  // namespace
}  // namespace testkit
