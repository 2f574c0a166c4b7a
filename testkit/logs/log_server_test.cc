/*
 * Runs a real LogServer on a temporary folder and sends it requests through the HTTP session, then
 * checks the answers, the uploads in memory and the files under "received". entry(), gzip(),
 * multipart() and identity() build an upload the server accepts, and with() changes one header of
 * it, so a test can depart from the good form in a single place. post() waits for the answer,
 * which lets a test read the server's state directly after it.
 */
#include "testkit/logs/log_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>

#include "platform/base/container.h"
#include "platform/base/dispatch.h"
#include "platform/net/http_session.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using testkit::LogServer;

// Compresses in a single deflate call: the output buffer is sized from deflateBound() with 32
// bytes to spare, so Z_FINISH must reach the end of the stream at once. The string is then cut to
// the bytes actually written.
std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(
      deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One line of an archive or one element of a batch, in a form is_log_entry() accepts. A long `tag`
// is how the tests below make an upload large.
std::string entry(int64_t time, const std::string& tag = "A-x-T") {
  return Json({{"time", time}, {"level", "I"}, {"type", "APP"}, {"tag", tag}, {"meta", {{"k", 1}}}})
      .dump();
}

// A body of one part, closed by the final boundary. `content` goes in raw, so compressed bytes
// pass unchanged; only the part's name can be varied, the file name stays as the server wants it.
std::string multipart(const std::string& content, const std::string& name = "fileLog") {
  return std::string("--") + LogServer::kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
         name + "\"; filename=\"fileLog.gz\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
         content + "\r\n--" + LogServer::kBoundary + "--\r\n";
}

// Carries each header check_headers() requires and no KS-Type, so an archive sent with these alone
// is kept as "library".
net::Headers identity(const std::string& content_type) {
  return {{"Content-Type", content_type}, {"KS-App-Key", "k"},    {"KS-User-ID", "u"},
          {"KS-SDK-Version", "5.1.0"},    {"KS-Platform", "iOS"}, {"KS-Start-Time", "100"},
          {"KS-End-Time", "200"}};
}
const std::string kMultipart = std::string("multipart/form-data; boundary=") + LogServer::kBoundary;

struct Answer {
  int status = 0;
  Json body;
};

// The queue and the session are static and shared by all the tests. A reply that is not JSON still
// comes back, with a discarded `body`.
Answer post(const std::string& url, net::Headers headers, std::string body) {
  // The queue outlives the session, which hands it its last answers.
  static base::SerialQueue answers("log-server-test");
  static net::HttpSession session;
  std::promise<Answer> done;
  net::Request request{.url = *net::Url::parse(url), .method = "POST"};
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout_seconds = 30;
  session.data_task(request, answers,
                    [&](std::string text, net::Response response, std::optional<base::Error>) {
                      done.set_value({response.status, base::parse_json(text)});
                    });
  return done.get_future().get();
}

// Replaces a header, or removes it when `value` is empty. The name is compared exactly, so it must
// be spelled as in identity(); otherwise the old header stays beside the new one.
net::Headers with(net::Headers h, const std::string& name, const std::string& value) {
  for (auto it = h.begin(); it != h.end(); ++it) {
    if (it->first == name) {
      h.erase(it);
      break;
    }
  }
  if (!value.empty()) h.emplace_back(name, value);
  return h;
}

TEST(LogServer, KeepsAcceptedArchivesAndBatchesInItsFolderAcrossRestarts) {
  base::TempDir dir;
  const std::string lines = entry(100) + "\n" + entry(150, "P-crash-F") + "\n";
  {
    LogServer logs({.folder = dir.path()});
    ASSERT_TRUE(logs.running());
    Answer a = post(logs.offline_url(), with(identity(kMultipart), "KS-Type", "crash"),
                    multipart(gzip(lines)));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, Json({{"code", 0}, {"msg", "ok"}}));
    Json batch = Json::array({Json::parse(entry(300)), Json::parse(entry(301))});
    // A fractional start time is accepted for a batch.
    Answer b = post(logs.online_url(), with(identity("application/json"), "KS-Start-Time", "300.5"),
                    batch.dump(2));
    EXPECT_EQ(b.body["code"], 0);
    ASSERT_EQ(logs.archives().size(), 1u);
    EXPECT_EQ(logs.archives()[0].kind, "crash");
    EXPECT_EQ(logs.archives()[0].entries.size(), 2u);
    EXPECT_EQ(logs.archives()[0].headers.at("ks-user-id"), "u");
    ASSERT_EQ(logs.batches().size(), 1u);
    EXPECT_EQ(logs.batches()[0].entries.size(), 2u);
  }
  // A second server on the same folder counts the earlier files but doesn't load their uploads, so
  // archives() below holds just the new one.
  LogServer again({.folder = dir.path()});
  Answer c = post(again.offline_url(), identity(kMultipart), multipart(gzip(lines)));
  EXPECT_EQ(c.body["code"], 0);
  ASSERT_EQ(again.archives().size(), 1u);
  EXPECT_EQ(again.archives()[0].kind, "library");
  // Four kept files (two uploads with their headers) and the new pair; none replaced.
  EXPECT_EQ(base::Container::list(dir.path() / "received").size(), 6u);
  // The file is the archive byte for byte as sent; compressing the same text again with the same
  // settings gives the same bytes to compare with.
  EXPECT_EQ(base::Container::read_file(again.archives()[0].file).value(), gzip(lines));
}

// A header's bytes that are not UTF-8 are kept with U+FFFD in the upload's header file; the
// server answers and goes on.
TEST(LogServer, KeepsAnUploadWhoseHeadersAreNotUtf8) {
  base::TempDir dir;
  LogServer logs({.folder = dir.path()});
  ASSERT_TRUE(logs.running());
  // The second round shows that the server still answers after the first such upload.
  for (int i = 0; i < 2; ++i) {
    Answer a = post(logs.offline_url(), with(identity(kMultipart), "KS-SDK-Version", "5.\xFF"),
                    multipart(gzip(entry(100 + i) + "\n")));
    EXPECT_EQ(a.status, 200) << i;
  }
  ASSERT_EQ(logs.archives().size(), 2u);
  size_t header_files = 0;
  for (const std::string& name : base::Container::list(dir.path() / "received")) {
    const auto read = base::Container::read_file(dir.path() / "received" / name);
    const std::string text = read.ok() ? read.value() : "";
    // Only a headers file holds this name as plain text; the other file of each pair is
    // compressed.
    if (text.find("ks-sdk-version") == std::string::npos) continue;
    ++header_files;
    // The lone byte FF is not valid UTF-8; EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(base::parse_json(text)["ks-sdk-version"], "5.\xEF\xBF\xBD") << text;
  }
  EXPECT_EQ(header_files, 2u);
}

TEST(LogServer, KeepsOnlyTheNewestUploadsInMemoryWithinItsBytes) {
  // Every accepted upload stayed in memory: 1.68 GB for 12 large batches.
  base::TempDir dir;
  LogServer logs({.folder = dir.path(), .kept_bytes = 256u << 10});
  ASSERT_TRUE(logs.running());
  const std::string big(100u << 10, 'x');
  // Batches and archives alternate, each charged a little over 100 KiB. The third upload brings
  // the sum to about 300 KiB, past 256, so the oldest leaves; from then on each new upload pushes
  // out one, and a batch and an archive remain.
  for (int i = 0; i < 12; ++i) {
    Json batch = Json::array({Json::parse(entry(1000 + i, "A-" + big + "-T"))});
    Answer a = post(logs.online_url(), identity("application/json"), batch.dump());
    ASSERT_EQ(a.body["code"], 0) << i;
    Answer b = post(logs.offline_url(), identity(kMultipart),
                    multipart(gzip(entry(2000 + i, "B-" + big + "-T") + "\n")));
    ASSERT_EQ(b.body["code"], 0) << i;
  }
  // Two of each 100 KiB kind fit the 256 KiB, the newest of each; the files all stay.
  const auto batches = logs.batches();
  const auto archives = logs.archives();
  ASSERT_EQ(batches.size() + archives.size(), 2u);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches.back().entries[0]["time"], 1011);
  EXPECT_EQ(archives.back().entries[0]["time"], 2011);
  // 24 uploads with two files each. Together they are far below the default folder bounds, so only
  // the copies in memory were dropped.
  EXPECT_EQ(base::Container::list(dir.path() / "received").size(), 48u);
  // The peer's record of requests is held within the same bytes (the archives are small once
  // compressed; the batches are not).
  size_t recorded = 0;
  for (const auto& r : logs.peer().requests()) recorded += r.body.size();
  EXPECT_LE(recorded, size_t{256} << 10);
  // The twelve batches alone come to about 1200 KiB, so the record must have let some requests go.
  // The default limit of 64 requests can't be the cause with 24 sent.
  EXPECT_LT(logs.peer().requests().size(), 24u);
  // A batch no library sends is refused before it is parsed.
  Json huge = Json::array();
  // Each entry adds about 100 KiB, so the loop ends after about 41 of them. All are valid entries,
  // which leaves the size as the only ground for refusal.
  while (huge.dump().size() <= LogServer::kMaxBatchBytes)
    huge.push_back(Json::parse(entry(5, big)));
  Answer refused = post(logs.online_url(), identity("application/json"), huge.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(logs.batches().size(), 1u);
}

// The memory copies were bounded but every upload's file stayed: +160 MB for 40 batches. The
// folder keeps so many bytes of each member's uploads and of all, the oldest going first.
TEST(LogServer, KeepsItsFilesWithinBytesPerMemberAndInAll) {
  base::TempDir dir;
  // An upload here is charged about 104 KiB: 100 for the batch and the 4 KiB floor for its small
  // headers file. A member's 500 KiB thus hold four (416) but not five (520), and the folder's
  // 1200 KiB hold eleven (1144) but not twelve (1248).
  const LogServer::Options bounded{.folder = dir.path(),
                                   .folder_bytes = 1200u << 10,
                                   .member_folder_bytes = 500u << 10,
                                   .file_floor_bytes = 4096};
  const std::string big(100u << 10, 'x');
  const auto batch_of = [&](LogServer& logs, const std::string& member, int64_t time) {
    Json batch = Json::array({Json::parse(entry(time, "A-" + big + "-T"))});
    return post(logs.online_url(), with(identity("application/json"), "KS-User-ID", member),
                batch.dump());
  };
  // Counts a member's uploads from the header files on disk, so the result doesn't depend on the
  // server's own tally.
  const auto files_of = [&](const std::string& member) {
    size_t n = 0;
    for (const std::string& name : base::Container::list(dir.path() / "received")) {
      if (!name.ends_with(".headers.json")) continue;
      auto text = base::Container::read_file(dir.path() / "received" / name);
      if (text && Json::parse(*text)["ks-user-id"] == member) ++n;
    }
    return n;
  };
  {
    LogServer logs(bounded);
    ASSERT_TRUE(logs.running());
    // Sent first, so this is the oldest upload of all. It must survive u's flood, which u's own
    // share pays for, and go first once the total is exceeded.
    ASSERT_EQ(batch_of(logs, "v", 1).body["code"], 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(batch_of(logs, "u", 100 + i).body["code"], 0) << i;
    // Four of u's 104 KiB uploads fit u's 500 KiB, the newest; v's one stays.
    EXPECT_LE(logs.member_folder_bytes("u"), 500u << 10);
    EXPECT_EQ(files_of("u"), 4u);
    EXPECT_EQ(files_of("v"), 1u);
    // What is no longer on disk is no longer in memory either.
    const auto batches = logs.batches();
    // All 41 uploads come to about 4 MiB, below the default kept_bytes of 8 MiB, so uploads
    // missing from memory left it through the trimming of the folder.
    for (const auto& b : batches) EXPECT_TRUE(fs::exists(b.file)) << b.file;
    EXPECT_EQ(batches.back().entries[0]["time"], 139);
    // Many members within their own bytes: all of them together stay within the folder's.
    for (int m = 0; m < 12; ++m) {
      // Five uploads are there already, so m0 to m5 fill the eleven places. m6 pushes out v's, m7
      // to m10 push out u's four and m11 pushes out m0's.
      ASSERT_EQ(batch_of(logs, "m" + std::to_string(m), 500 + m).body["code"], 0) << m;
    }
    EXPECT_LE(logs.folder_bytes(), 1200u << 10);
    EXPECT_EQ(files_of("m11"), 1u);
    EXPECT_EQ(files_of("v"), 0u) << "the oldest upload of anyone went first";
  }
  // A restart counts what is there and keeps the bounds.
  LogServer again(bounded);
  // Read before any new upload, so the figure comes from load_files() alone.
  const uint64_t before = again.folder_bytes();
  EXPECT_GT(before, 0u);
  EXPECT_LE(before, 1200u << 10);
  // Member u has nothing left on disk by now. The first four uploads each push out the oldest of
  // another member; the fifth and sixth exceed u's own share and push out u's oldest instead.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(batch_of(again, "u", 900 + i).body["code"], 0) << i;
  EXPECT_EQ(files_of("u"), 4u);
  EXPECT_LE(again.folder_bytes(), 1200u << 10);
}

TEST(LogServer, RefusesWhatIsNotALogUpload) {
  base::TempDir dir;
  LogServer logs({.folder = dir.path()});
  const std::string good = gzip(entry(100) + "\n");
  struct Case {
    const char* what;
    bool online;
    net::Headers headers;
    std::string body;
  };
  // Each case departs from an upload that would be accepted. The truncated archive loses 6 of the
  // 8 bytes that end a gzip stream, so its text may inflate in full and it is still refused,
  // because the stream never reaches its end.
  const std::vector<Case> cases = {
      {"no app key", false, with(identity(kMultipart), "KS-App-Key", ""), multipart(good)},
      {"no user id", false, with(identity(kMultipart), "KS-User-ID", ""), multipart(good)},
      {"start is not a time", false, with(identity(kMultipart), "KS-Start-Time", "../x"),
       multipart(good)},
      {"unknown type", false, with(identity(kMultipart), "KS-Type", "other"), multipart(good)},
      {"another boundary", false, identity("multipart/form-data; boundary=x"), multipart(good)},
      {"another part name", false, identity(kMultipart), multipart(good, "file")},
      {"not gzip", false, identity(kMultipart), multipart("plain text")},
      {"truncated gzip", false, identity(kMultipart), multipart(good.substr(0, good.size() - 6))},
      {"a line that is no entry", false, identity(kMultipart),
       multipart(gzip(entry(1) + "\n{\"time\":1}\n"))},
      {"no entry at all", false, identity(kMultipart), multipart(gzip("\n"))},
      {"batch with a type", true, with(identity("application/json"), "KS-Type", "crash"),
       "[" + entry(1) + "]"},
      {"batch not JSON", true, identity("application/json"), "[" + entry(1)},
      {"batch not a list", true, identity("application/json"), entry(1)},
      {"batch element no entry", true, identity("application/json"), "[{\"level\":\"E\"}]"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = post(c.online ? logs.online_url() : logs.offline_url(), c.headers, c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["code"], 1);
    // The count rises by exactly one for each case, so no request is counted twice or missed.
    EXPECT_EQ(logs.rejected(), ++n);
  }
  EXPECT_TRUE(logs.archives().empty());
  EXPECT_TRUE(logs.batches().empty());
  // No headers file is left behind either, since keep() is not reached by a refused upload.
  EXPECT_TRUE(base::Container::list(dir.path() / "received").empty());
}

TEST(LogServer, TakesUploadsOnlyFromTheApplicationsMembers) {
  base::TempDir dir;
  // With both set, the key must be "k" and the member "u", the values identity() carries.
  LogServer logs({.folder = dir.path(), .app_key = "k", .is_member = [](const std::string& id) {
                    return id == "u";
                  }});
  const std::string archive = multipart(gzip(entry(100) + "\n"));
  const std::string batch = "[" + entry(100) + "]";
  struct Case {
    const char* what;
    bool online;
    std::string app_key, user_id;
    int status;
  };
  // Each refused case has a single thing wrong, the member or the key, and is tried on both
  // endpoints.
  const Case cases[] = {
      {"member's archive", false, "k", "u", 200},
      {"member's batch", true, "k", "u", 200},
      {"archive, no member", false, "k", "x", 403},
      {"batch, no member", true, "k", "x", 403},
      {"archive, other app", false, "other", "u", 403},
      {"batch, other app", true, "other", "u", 403},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net::Headers h =
        with(identity(c.online ? "application/json" : kMultipart), "KS-App-Key", c.app_key);
    h = with(h, "KS-User-ID", c.user_id);
    const Answer a =
        post(c.online ? logs.online_url() : logs.offline_url(), h, c.online ? batch : archive);
    EXPECT_EQ(a.status, c.status);
    // A refused sender gets 403 as the status and as the code, unlike a malformed upload with its
    // status 400 and code 1.
    EXPECT_EQ(a.body["code"], c.status == 200 ? 0 : c.status);
    if (c.status == 200) ++accepted;
    // Checked after every case, so a refused upload that was kept all the same would show at once.
    EXPECT_EQ(logs.archives().size() + logs.batches().size(), accepted);
  }
  // Refused senders go into the same counter as malformed uploads.
  EXPECT_EQ(logs.rejected(), 4u);
}

TEST(LogServer, ScriptedRepliesComeFirstAndAreNotKept) {
  base::TempDir dir;
  LogServer logs({.folder = dir.path()});
  // The first reply is deliberately not JSON, as a number can't start with a zero; the second
  // pairs code 0 with status 500.
  logs.script_offline(
      {testkit::PeerReply::text("{\"code\": 01}"), testkit::PeerReply::json({{"code", 0}}, 500)});
  const std::string body = multipart(gzip(entry(100) + "\n"));
  // The same valid body is sent three times. The first two requests use up the script in order and
  // leave nothing in memory, and the third is judged on its merits and kept.
  EXPECT_EQ(post(logs.offline_url(), identity(kMultipart), body).body.is_discarded(), true);
  EXPECT_EQ(post(logs.offline_url(), identity(kMultipart), body).status, 500);
  EXPECT_TRUE(logs.archives().empty());
  EXPECT_EQ(post(logs.offline_url(), identity(kMultipart), body).status, 200);
  EXPECT_EQ(logs.archives().size(), 1u);
  // A scripted reply returns before any check runs, so even the 500 is not counted as a refusal.
  EXPECT_EQ(logs.rejected(), 0u);
}

}  // namespace
