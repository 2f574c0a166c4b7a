// UploadClient against the loopback peer posing as the storage server.
#include "platform/net/upload_client.h"

#include <gtest/gtest.h>

#include "platform/base/run_loop.h"
#include "testkit/http/http_peer.h"

namespace net {
namespace {

// Runs real uploads over HTTP to a local peer and checks both what the peer received and what
// `done` was told. Each test registers a reply on the peer, builds a client for that path and
// calls the fixture's upload(), which blocks by running the loop until the callback has come. The
// cases cover an accepted form, server refusals, arguments refused before sending, and a timeout.
constexpr auto kLimit = std::chrono::seconds(60);  // a safety net only

using testkit::HttpPeer;
using testkit::PeerReply;

// Counts the calls as well as keeping the last arguments, so that a test can check that `done` ran
// exactly once.
struct UploadOutcome {
  int calls = 0;
  UploadInfo info;
  std::string key;
  base::Json body;
};

class UploadClientTest : public ::testing::Test {
 protected:
  UploadOutcome upload(UploadClient& client, std::string data, std::string key, std::string token) {
    // Shared with the callback, so a call that comes after the wait has given up still writes to
    // live memory.
    auto out = std::make_shared<UploadOutcome>();
    client.put(std::move(data), std::move(key), std::move(token), loop_,
               [out](const UploadInfo& info, const std::string& key, const base::Json& body) {
                 ++out->calls;
                 out->info = info;
                 out->key = key;
                 out->body = body;
               });
    // A timeout is recorded as a failure but does not end the test; the outcome then comes back
    // with calls at 0.
    EXPECT_TRUE(loop_.run_until([&] { return out->calls > 0; }, kLimit));
    return *out;
  }

  // Members are destroyed in reverse order, so the session goes first, while the peer and the loop
  // still exist.
  base::RunLoop loop_;
  HttpPeer peer_;
  HttpSession session_;
};

TEST_F(UploadClientTest, PostsTokenKeyAndFileAndReadsTheKeyBack) {
  peer_.on("POST", "/", [](const testkit::RecordedRequest& r) {
    const auto* key = r.part("key");
    return PeerReply::json({{"key", key ? key->content : ""}, {"hash", "Fh8x"}});
  });
  UploadClient client(session_, {.upload_host = *Url::parse(peer_.url("/"))});
  // The length is needed because of the zero byte: 4 + 12 + 2 + 16 + 3 = 37 bytes, where a plain C
  // string would stop at 34. The line break and dashes imitate a boundary inside the file.
  std::string jpeg("\xff\xd8\xff\xe0 jpeg bytes \r\n--not-a-boundary\x00\xff\xd9", 37);
  UploadOutcome out = upload(client, jpeg, "3F2A_375x667_", "ak:sig:policy");

  EXPECT_EQ(out.calls, 1);
  EXPECT_TRUE(out.info.ok());
  EXPECT_EQ(out.info.status_code, 200);
  EXPECT_EQ(out.key, "3F2A_375x667_");
  EXPECT_EQ(out.body["key"], "3F2A_375x667_");

  auto seen = peer_.last_request();
  ASSERT_TRUE(seen);
  // rfind from position 0 can match only at the start, which makes this a prefix test; the random
  // boundary follows.
  EXPECT_EQ(seen->header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_TRUE(seen->part("token"));
  EXPECT_EQ(seen->part("token")->content, "ak:sig:policy");
  EXPECT_EQ(seen->part("key")->content, "3F2A_375x667_");
  ASSERT_TRUE(seen->part("file"));
  EXPECT_EQ(seen->part("file")->filename, "3F2A_375x667_");
  EXPECT_EQ(seen->part("file")->content, jpeg);
}

TEST_F(UploadClientTest, ServerRefusalKeepsItsStatusAndBody) {
  const std::pair<int, base::Json> cases[] = {
      {401, {{"error", "expired token"}}},
      {614, {{"error", "file exists"}}},
      {500, base::Json::array({1, 2})},  // not a dictionary: read as empty
  };
  UploadClient client(session_, {.upload_host = *Url::parse(peer_.url("/up"))});
  for (const auto& [status, answer] : cases) {
    SCOPED_TRACE(status);
    peer_.on("POST", "/up", PeerReply::json(answer, status));
    UploadOutcome out = upload(client, "data", "k", "t");
    EXPECT_EQ(out.info.status_code, status);
    EXPECT_FALSE(out.info.ok());
    // A refusal by the server is still an answer, so the transport error stays empty.
    EXPECT_FALSE(out.info.error);
    EXPECT_TRUE(out.body.is_object());
    EXPECT_FALSE(out.body.contains("key"));
    if (answer.is_object()) {
      EXPECT_EQ(out.info.message, answer["error"]);
    }
  }
}

TEST_F(UploadClientTest, MissingTokenOrArgumentsAreRefusedWithoutSending) {
  struct Case {
    std::string data, key, token;
    int expected;
  };
  // Each row breaks one argument and leaves the others usable, so the code can come from just that
  // check.
  const Case cases[] = {
      {"data", "k", "", kUploadInvalidToken},
      {"data", "k", "t\r\nX: 1", kUploadInvalidToken},
      {"", "k", "t", kUploadInvalidArgument},
      {"data", "", "t", kUploadInvalidArgument},
      {"data", "a\"b", "t", kUploadInvalidArgument},
  };
  UploadClient client(session_, {.upload_host = *Url::parse(peer_.url("/"))});
  for (const Case& c : cases) {
    UploadOutcome out = upload(client, c.data, c.key, c.token);
    EXPECT_EQ(out.info.status_code, c.expected) << c.key << "/" << c.token;
    EXPECT_EQ(out.calls, 1);
  }
  // The codes alone would not show that the requests stayed unsent; the peer's count does.
  EXPECT_EQ(peer_.request_count(), 0u);
}

TEST_F(UploadClientTest, TransportFailureGivesTheNetworkCodeWithItsError) {
  PeerReply held = PeerReply::text("late");
  // The peer keeps this reply back, so the client's 0.3 s timeout is what ends the request.
  held.hold = true;
  peer_.on("POST", "/slow", held);
  UploadClient client(session_,
                      {.upload_host = *Url::parse(peer_.url("/slow")), .timeout_seconds = 0.3});
  UploadOutcome out = upload(client, "data", "k", "t");
  EXPECT_EQ(out.info.status_code, kUploadNetworkError);
  ASSERT_TRUE(out.info.error);
  EXPECT_TRUE(is_error(*out.info.error, kErrorTimedOut));
  peer_.release_held();
}

}  // namespace
}  // namespace net
