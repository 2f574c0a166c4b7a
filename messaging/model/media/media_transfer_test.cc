// Uploads and downloads over real HTTPS to the loopback media servers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "messaging/model/media/download.h"
#include "messaging/model/media/file_utility.h"
#include "messaging/model/media/media_test_support.h"
#include "messaging/model/media/media_uploader.h"
#include "platform/base/digest.h"

namespace {

using media_test::MediaFixture;
using media_test::pattern_bytes;

// What one uploader reported.
struct UploadReport {
  // Guards the fields below, which the uploader's callbacks write while the test's thread polls
  // done().
  std::mutex mu;
  std::vector<int> progress;
  std::optional<std::string> url;
  std::vector<int> errors;
  int cancels = 0;
  // An address, an error or a cancel each ends an upload, so a wait on this also returns for the
  // wrong outcome and the test has to check which one came.
  bool done() {
    std::lock_guard lock(mu);
    return url.has_value() || !errors.empty() || cancels > 0;
  }
};

// The callbacks hold a reference to the report, so the report must outlive whatever the uploader
// still has to deliver.
std::shared_ptr<KSMediaUploader> uploader(MediaFixture& f, UploadReport& r, int64_t type,
                                          std::optional<std::string> bytes,
                                          const std::string& name) {
  return KSMediaUploader::initWithMediaType(
      type, std::move(bytes), name,
      [&r](int p) {
        std::lock_guard lock(r.mu);
        r.progress.push_back(p);
      },
      [&r](const std::string& url) {
        std::lock_guard lock(r.mu);
        r.url = url;
      },
      [&r](int code) {
        std::lock_guard lock(r.mu);
        r.errors.push_back(code);
      },
      [&r] {
        std::lock_guard lock(r.mu);
        ++r.cancels;
      },
      nullptr, f.env);
}

// There is no lock here, unlike in UploadReport: the fields rely on the callbacks arriving on the
// thread that pumps the main loop.
struct DownloadReport {
  std::vector<int> progress;
  std::optional<std::string> path;
  std::vector<int> errors;
  int cancels = 0;
  bool done() const { return path.has_value() || !errors.empty() || cancels > 0; }
};

// Names in the folder of `path` that are not `path` and its numbered copies: a download's body
// is written beside its target and must never stay there.
std::vector<std::string> strays_beside(const std::string& path) {
  // A leading dot is what marks an unfinished body here; the target and its numbered copies have
  // none.
  std::vector<std::string> strays;
  for (const std::string& name : base::Container::list(std::filesystem::path(path).parent_path())) {
    if (name.starts_with('.')) strays.push_back(name);
  }
  return strays;
}

std::shared_ptr<KSDownload> download(MediaFixture& f, DownloadReport& r, const std::string& url,
                                     const std::string& local) {
  return KSDownload::initWithRequestUrl(
      url, local, [&r](int p) { r.progress.push_back(p); },
      [&r](const std::string& path) { r.path = path; },
      [&r](int code) { r.errors.push_back(code); }, [&r] { ++r.cancels; }, nullptr, f.env);
}

TEST(MediaUpload, FileGoesUpWithProgressAndComesBackByItsAddress) {
  MediaFixture f;
  UploadReport r;
  const std::string bytes = pattern_bytes(3 << 20);
  auto u = uploader(f, r, 4, bytes, "report.pdf");
  u->start();
  ASSERT_TRUE(MediaFixture::pump([&] { return r.done(); }));
  ASSERT_TRUE(r.url) << (r.errors.empty() ? 0 : r.errors[0]);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_FALSE(r.progress.empty());
  EXPECT_EQ(r.progress.back(), 100);
  // Equal neighbours pass, so a percentage may be reported twice but may not fall.
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));

  // The form: token, key and file, the key ending in the original name's extension.
  auto post = f.media.upload_peer().last_request();
  ASSERT_TRUE(post);
  // The boundary itself begins with two dashes, so the delimiter lines in the body begin with
  // four.
  EXPECT_EQ(post->header("content-type"), "multipart/form-data; boundary=--4b657368436c6f7564");
  ASSERT_NE(post->part("token"), nullptr);
  EXPECT_EQ(post->part("token")->content, media_test::kToken);
  const std::string key = post->part("key")->content;
  EXPECT_TRUE(key.starts_with("application_octet-stream__KS-")) << key;
  EXPECT_TRUE(key.ends_with(".pdf")) << key;
  EXPECT_EQ(post->part("file")->filename, key);
  EXPECT_EQ(post->part("file")->content_type, "application_octet-stream");
  // The engine is asked for the address by the generated key, while the user's own file name
  // travels beside it for the download.
  EXPECT_EQ(f.last_url_key, key);
  EXPECT_EQ(f.last_url_name, "report.pdf");
  EXPECT_EQ(f.media.get(key), bytes);

  // The download address brings the same bytes back.
  DownloadReport d;
  const std::string local = KSFileUtility::getFileName("r.pdf", 1, 4, "peer");
  auto down = download(f, d, *r.url, local);
  down->start();
  ASSERT_TRUE(MediaFixture::pump([&] { return d.done(); }));
  ASSERT_EQ(d.path, local);
  // Comparing digests keeps a mismatch from printing 3 MiB of bytes.
  EXPECT_EQ(base::md5_hex(*base::Container::read_file(local)), base::md5_hex(bytes));
}

TEST(MediaUpload, FormLayoutOfAnEmptyFile) {
  // Each delimiter is two dashes plus the boundary, and the last one has two more at its end. With
  // no content, the blank line after Content-Type is followed directly by the line break that
  // belongs to the closing delimiter.
  const std::string body = KSUpload::generateQiniuContentData("", "tk", "k.jpg", "image_jpeg");
  EXPECT_EQ(body,
            "----4b657368436c6f7564\r\n"
            "Content-Disposition: form-data; name=\"token\"\r\n\r\ntk\r\n"
            "----4b657368436c6f7564\r\n"
            "Content-Disposition: form-data; name=\"key\"\r\n\r\nk.jpg\r\n"
            "----4b657368436c6f7564\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"k.jpg\"\r\n"
            "Content-Type: image_jpeg\r\n\r\n"
            "\r\n----4b657368436c6f7564--");
  // On a private cloud the original name is the key part, escaped where a URL cannot hold it.
  EXPECT_EQ(KSUpload::keyPartFor("k", "my \"photo\" é/x?.jpg", true),
            "my%20%22photo%22%20%C3%A9/x?.jpg");
  // Without an original name the private cloud falls back to the key; on the public cloud, the
  // next check, the name is ignored altogether.
  EXPECT_EQ(KSUpload::keyPartFor("k", "", true), "k");
  EXPECT_EQ(KSUpload::keyPartFor("k", "a b.jpg", false), "k");
}

TEST(MediaUpload, AnswersAreReadAsTheJsonTheyAre) {
  struct Case {
    const char* text;
    bool complete;
    const char* result;
  };
  const std::string f = "https://files.example/";
  // The flag tells whether the result is already a full address. A bare name is not, so it comes
  // back with false. Type 0, as a number or as text, is a path on the file server: "/a/b.jpg"
  // joins the base with a single slash and gains an attname, unless it brings its own. Type 1 is a
  // whole address and is taken as it stands.
  for (const Case& c : {
           Case{R"({"name":"stored-1"})", false, "stored-1"},
           Case{R"({"ks_url":{"path":"/a/b.jpg","type":0}})", true,
                "https://files.example/a/b.jpg?attname=b%20c%26d.jpg"},
           Case{R"({"ks_url":{"path":"a/b.jpg?attname=x","type":"0"}})", true,
                "https://files.example/a/b.jpg?attname=x"},
           Case{R"({"ks_url":{"path":"https://cdn.example/z","type":1}})", true,
                "https://cdn.example/z"},
           // Single quotes are not JSON: the key is used for the address instead.
           Case{"{'name':'quoted'}", false, ""},
           Case{"[1,2]", false, ""},
           Case{"", false, ""},
       }) {
    auto [complete, result] = KSUpload::readAnswer(c.text, f, "b c&d.jpg");
    EXPECT_EQ(complete, c.complete) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
  }
}

TEST(MediaUpload, RefusalsAndFailuresReachTheErrorCallbackOnce) {
  MediaFixture f;
  {  // No content: 33003 at once, nothing asked of the engine.
    UploadReport r;
    // Nothing is pumped before the check, so the error has to arrive inside start().
    uploader(f, r, 1, std::nullopt, "")->start();
    EXPECT_EQ(r.errors, std::vector<int>{33003});
    EXPECT_EQ(f.token_requests.load(), 0);
  }
  {  // A token failure: its code on the main queue, no request.
    // The fixture's engine now answers each token request with this code and an empty token. It is
    // set back at the end of the block, or the uploads below would fail for the wrong reason.
    f.token_code = 30003;
    UploadReport r;
    uploader(f, r, 1, "x", "")->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return r.done(); }));
    EXPECT_EQ(r.errors, std::vector<int>{30003});
    EXPECT_EQ(f.media.upload_peer().request_count(), 0u);
    f.token_code = 0;
  }
  {  // A refusal of the storage server: 30002 once, and the queue goes on to the next upload.
    // The fault answers every upload with 403 until it is cleared.
    f.media.set_fault([](const testkit::RecordedRequest&) {
      return std::optional(testkit::PeerReply::json({{"error", "no"}}, 403));
    });
    UploadReport r;
    uploader(f, r, 1, "x", "")->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return r.done(); }));
    EXPECT_EQ(r.errors, std::vector<int>{30002});
    f.media.set_fault(nullptr);
    // The refused upload must give up its turn on the serial queue, or this one would wait until
    // the pump runs out of time.
    UploadReport next;
    uploader(f, next, 1, "photo-bytes", "")->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return next.done(); }));
    EXPECT_TRUE(next.url.has_value());
    // An image without a name is asked for by its key and the key + ".jpg".
    EXPECT_EQ(f.last_url_name, f.last_url_key + ".jpg");
    EXPECT_TRUE(f.last_url_key.ends_with(".jpg"));
    // Checked again after another full upload, when a second report of the same failure would have
    // had time to show.
    EXPECT_EQ(r.errors.size(), 1u);
  }
  {  // A wrong token is refused by the server.
    // The engine reports success with a token the server does not accept, so the failure comes
    // from the server's own check and maps to 30002, not to an engine code.
    f.env->fileToken = [&f](int32_t, KeshCloud::TokenListener* l) {
      f.engine.post([l] { l->OnComplete(0, "forged"); });
    };
    UploadReport r;
    uploader(f, r, 4, "x", "a.txt")->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return r.done(); }));
    EXPECT_EQ(r.errors, std::vector<int>{30002});
    EXPECT_EQ(f.media.upload_peer().last_request()->part("token")->content, "forged");
  }
}

TEST(MediaUpload, CancelBeforeStartDuringTokenAndMidUpload) {
  MediaFixture f;
  {  // Before start: nothing is asked for, the cancel callback fires once.
    UploadReport r;
    auto u = uploader(f, r, 4, "x", "a.bin");
    u->cancel();
    u->start();
    // The engine is drained before the upload queue, because an answer from the engine may put
    // more work on that queue. The opposite order could miss it.
    f.engine.sync([] {});
    f.upload_queue.sync([] {});
    EXPECT_EQ(r.cancels, 1);
    EXPECT_EQ(f.token_requests.load(), 0);
    EXPECT_TRUE(r.errors.empty());
  }
  {  // While the token is on its way: the answer is ignored and nothing is posted.
    // The engine's queue is serial, so this blocked task holds back the token answer posted behind
    // it. That makes sure the cancel comes first.
    base::Semaphore hold(0);
    f.engine.post([&hold] { hold.wait(); });
    UploadReport r;
    auto u = uploader(f, r, 4, "x", "a.bin");
    u->start();
    u->cancel();
    hold.signal();
    f.engine.sync([] {});
    f.upload_queue.sync([] {});
    EXPECT_EQ(r.cancels, 1);
    EXPECT_FALSE(r.url.has_value());
    EXPECT_EQ(f.media.upload_peer().request_count(), 0u);
  }
  {  // Mid-upload: the request stops, the cancel callback fires, the next upload runs.
    // The server takes the request in but keeps its answer until release_held(), which leaves the
    // upload open for as long as the test needs.
    f.media.set_fault([](const testkit::RecordedRequest&) {
      testkit::PeerReply held = testkit::PeerReply::json({{"name", "late"}});
      held.hold = true;
      return std::optional(held);
    });
    UploadReport r;
    auto u = uploader(f, r, 4, pattern_bytes(1 << 20), "big.bin");
    u->start();
    // The blocks above sent nothing to this server, so the first request it counts is this upload,
    // and the cancel meets a request under way.
    ASSERT_TRUE(f.media.upload_peer().wait_for_requests(1, std::chrono::seconds(30)));
    u->cancel();
    // Cleared before the held answer is let go, so the next upload gets a real answer instead of
    // being held as well.
    f.media.set_fault(nullptr);
    f.media.upload_peer().release_held();
    UploadReport next;
    uploader(f, next, 4, "after", "n.txt")->start();
    // The next upload finishing shows that the cancelled one left the queue. The late answer was
    // released before it, and it must not have turned into an address or an error.
    ASSERT_TRUE(MediaFixture::pump([&] { return next.done(); }));
    EXPECT_TRUE(next.url.has_value());
    EXPECT_EQ(r.cancels, 1);
    EXPECT_FALSE(r.url.has_value());
    EXPECT_TRUE(r.errors.empty());
  }
}

TEST(MediaUpload, PrivateCloudAddressAndDownloadToken) {
  MediaFixture f(/*private_cloud=*/true);
  UploadReport r;
  const std::string bytes = pattern_bytes(40000);
  uploader(f, r, 4, bytes, "b c.txt")->start();
  ASSERT_TRUE(MediaFixture::pump([&] { return r.done(); }));
  ASSERT_TRUE(r.url);
  // The address on the file server itself, no engine request, the name escaped.
  EXPECT_EQ(f.url_requests.load(), 0);
  // The key part of a private upload is the original name, so the address can be built here from
  // the base and that name: "b c.txt" appears escaped both as the path and as the attname.
  EXPECT_EQ(*r.url, f.media.upload_base() + "b%20c.txt?attname=b%20c.txt");

  // The download asks for a token and sends it to the file server.
  DownloadReport d;
  const std::string local = KSFileUtility::getFileName("b.txt", 1, 4, "t");
  download(f, d, *r.url, local)->start();
  ASSERT_TRUE(MediaFixture::pump([&] { return d.done(); }));
  ASSERT_EQ(d.path, local);
  EXPECT_EQ(*base::Container::read_file(local), bytes);
  // Files are served from the upload address on a private cloud, so the last request there is now
  // the download. The token is the whole header value, with no scheme word before it.
  EXPECT_EQ(f.media.upload_peer().last_request()->header("authorization"), media_test::kToken);

  // Another host never sees it, even by another name of the same machine or another port.
  testkit::HttpPeer other({.tls = testkit::HttpPeer::Tls::kValid});
  other.on("GET", "/f.txt", testkit::PeerReply::text("elsewhere"));
  for (const std::string& url : {other.url("/f.txt"), other.named_url("/f.txt")}) {
    DownloadReport o;
    download(f, o, url, KSFileUtility::getFileName("o.txt", 1, 4, "t"))->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return o.done(); }));
    // The download from a foreign host still succeeds; it just goes out without the token.
    ASSERT_TRUE(o.path) << url;
    EXPECT_FALSE(other.last_request()->has_header("authorization")) << url;
  }
}

TEST(MediaDownload, PlainAndGzipBodiesRangesAndNameCollisions) {
  MediaFixture f;
  // Gzip shrinks the long run of one letter but not the pseudo-random tail, so the compressed
  // length differs clearly from the real one and a body saved without unpacking would not match.
  const std::string bytes = std::string(200000, 'a') + pattern_bytes(100000);
  ASSERT_TRUE(f.media.put("file-1", bytes));
  const std::string local = KSFileUtility::getFileName("x.jpg", 1, 1, "t");
  std::vector<std::string> paths;
  // The target is the same each time: the first round takes the name itself, and the later ones
  // find it taken and get "_1" and "_2".
  for (int round = 0; round < 3; ++round) {
    DownloadReport d;
    download(f, d, f.media.download_url("file-1"), local)->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return d.done(); }));
    ASSERT_TRUE(d.path);
    EXPECT_EQ(*base::Container::read_file(*d.path), bytes);
    paths.push_back(*d.path);
  }
  // Four characters are the length of ".jpg"; the number goes between stem and extension.
  const std::string stem = local.substr(0, local.size() - 4);
  EXPECT_EQ(paths, (std::vector<std::string>{local, stem + "_1.jpg", stem + "_2.jpg"}));
  EXPECT_EQ(strays_beside(local), std::vector<std::string>{});
  // The server sent the body compressed to this client, which asked for gzip.
  EXPECT_EQ(f.media.download_peer().last_request()->header("accept-encoding"), "gzip");

  // Without gzip the body comes plain; a 206 answer is taken like 200.
  testkit::MediaServer plain({.folder = f.home.path() / "plain",
                              .check_token = [](const std::string&) { return true; },
                              .gzip = false});
  ASSERT_TRUE(plain.put("file-2", bytes));
  plain.set_fault([&bytes](const testkit::RecordedRequest&) {
    testkit::PeerReply part;
    part.status = 206;
    part.content_type = "application/octet-stream";
    part.body = bytes;
    // The range spans the whole body: for these 300000 bytes it reads "bytes 0-299999/300000". The
    // last position is inclusive, hence the minus one.
    part.headers = {{"Content-Range", "bytes 0-" + std::to_string(bytes.size() - 1) + "/" +
                                          std::to_string(bytes.size())}};
    return std::optional(part);
  });
  DownloadReport d;
  download(f, d, plain.download_url("file-2"), KSFileUtility::getFileName("p.bin", 1, 4, "t"))
      ->start();
  ASSERT_TRUE(MediaFixture::pump([&] { return d.done(); }));
  ASSERT_TRUE(d.path);
  EXPECT_EQ(*base::Container::read_file(*d.path), bytes);
  ASSERT_FALSE(d.progress.empty());
  EXPECT_EQ(d.progress.back(), 100);
}

TEST(MediaDownload, ErrorAnswersAreNeverSavedAsTheFile) {
  MediaFixture f;
  ASSERT_TRUE(f.media.put("file-3", "real bytes"));
  struct Case {
    const char* name;
    testkit::PeerReply reply;
  };
  // A text reply without a status is saved as a file elsewhere in these tests, so it is the
  // text/html type that must get this one refused.
  testkit::PeerReply html = testkit::PeerReply::text("<html>sign in to the network</html>");
  html.content_type = "text/html";
  const Case cases[] = {
      {"404", testkit::PeerReply::json({{"error", "no"}}, 404)},
      {"503", testkit::PeerReply::text("busy", 503)},
      {"html", html},
      {"closed", testkit::PeerReply::closed()},
  };
  for (const Case& c : cases) {
    // The fault refers to the case, so the table has to live until the fault is cleared after the
    // loop.
    f.media.set_fault([&c](const testkit::RecordedRequest&) { return std::optional(c.reply); });
    DownloadReport d;
    const std::string local = KSFileUtility::getFileName(std::string(c.name) + ".jpg", 1, 1, "t");
    download(f, d, f.media.download_url("file-3"), local)->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return d.done(); })) << c.name;
    EXPECT_EQ(d.errors, std::vector<int>{30002}) << c.name;
    // Neither the target nor a hidden partial file may remain, or a later lookup could take an
    // error page for the picture.
    EXPECT_FALSE(KSFileUtility::isFileExist(local)) << c.name;
    EXPECT_EQ(strays_beside(local), std::vector<std::string>{}) << c.name;
  }
  f.media.set_fault(nullptr);
  {  // An empty address: 33003 at once.
    DownloadReport d;
    // As with an upload without content, the error comes inside start(), with no pumping.
    download(f, d, "", "/tmp/x")->start();
    EXPECT_EQ(d.errors, std::vector<int>{33003});
  }
  {  // A folder that cannot be made (a file holds its place): -1, no path.
    const std::string local = KSFileUtility::getFileName("w.jpg", 1, 1, "blocked");
    // The position is that of the slash before "blocked", and "/blocked" is 8 characters long, so
    // the cut drops the slash after it. A plain file is then written where the download needs a
    // folder.
    const std::string blocker = local.substr(0, local.find("/blocked/") + 8);
    ASSERT_TRUE(base::Container::write_file_atomically(blocker, "a file").ok());
    DownloadReport d;
    download(f, d, f.media.download_url("file-3"), local)->start();
    ASSERT_TRUE(MediaFixture::pump([&] { return d.done(); }));
    // The transfer itself was fine, so a local failure to save gets its own code and not 30002.
    EXPECT_EQ(d.errors, std::vector<int>{-1});
    EXPECT_FALSE(d.path.has_value());
  }
}

TEST(MediaDownload, CancelBeforeTheRequestAndMidBody) {
  MediaFixture f;
  ASSERT_TRUE(f.media.put("file-4", pattern_bytes(1000)));
  {
    DownloadReport d;
    auto down = download(f, d, f.media.download_url("file-4"),
                         KSFileUtility::getFileName("c.bin", 1, 4, "t"));
    // A cancel before start() must be remembered: the start that follows sends no request, and the
    // callback fires once.
    down->cancel();
    down->start();
    base::RunLoop::main().run_pending();
    EXPECT_EQ(d.cancels, 1);
    EXPECT_EQ(f.media.download_peer().request_count(), 0u);
  }
  {
    f.media.set_fault([](const testkit::RecordedRequest&) {
      testkit::PeerReply held = testkit::PeerReply::text("late");
      held.hold = true;
      return std::optional(held);
    });
    DownloadReport d;
    const std::string local = KSFileUtility::getFileName("m.bin", 1, 4, "t");
    auto down = download(f, d, f.media.download_url("file-4"), local);
    down->start();
    // Waiting for the server to count the request puts the cancel after sending. The block above
    // sent none, so the count begins at zero.
    ASSERT_TRUE(MediaFixture::pump([&] { return f.media.download_peer().request_count() == 1; }));
    down->cancel();
    // The second call must have no effect, which the count of one below checks.
    down->cancel();
    // The answer now arrives for a cancelled download, and it may neither be saved nor be reported
    // as an error.
    f.media.download_peer().release_held();
    base::RunLoop::main().run_pending();
    EXPECT_EQ(d.cancels, 1);
    EXPECT_TRUE(d.errors.empty());
    EXPECT_FALSE(KSFileUtility::isFileExist(local));
  }
}

TEST(MediaDownload, ExpectedLengthFromTheHeaders) {
  struct Case {
    net::Headers headers;
    int64_t length;
  };
  // The total in Content-Range wins over Content-Length: "bytes 0-99/1000" gives 1000, where the
  // length header counts just the 100 bytes of the part. Without a range the length header is
  // used. With neither, or with a total that is not a number, the result is 0, meaning unknown.
  for (const Case& c :
       {Case{{{"Content-Range", "bytes 0-99/1000"}, {"Content-Length", "100"}}, 1000},
        Case{{{"Content-Length", "250"}}, 250}, Case{{}, 0},
        Case{{{"Content-Range", "bytes 0-9/x"}}, 0}}) {
    net::Response response;
    response.headers = c.headers;
    EXPECT_EQ(KSDownload::expectedLength(response), c.length);
  }
}

}  // namespace
