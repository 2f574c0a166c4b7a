// Ranged, resumable downloads over HTTPS from the loopback media server, across restarts of
// the downloader.
#include "messaging/model/media/resumeable_downloader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "messaging/infra/local_configuration.h"
#include "messaging/model/file_message.h"
#include "messaging/model/media/file_utility.h"
#include "messaging/model/media/media_test_support.h"
#include "messaging/model/message.h"
#include "messaging/model/text_message.h"
#include "platform/base/bundle.h"
#include "platform/base/digest.h"
#include "platform/base/keyed_archive.h"

namespace {

using media_test::MediaFixture;
using media_test::pattern_bytes;
namespace fs = std::filesystem;

// Delegate that writes down what an item reports. Delegate calls arrive on the main queue, which
// the tests pump themselves, so the plain fields need no lock. An item keeps only a weak pointer
// to its delegate, so the test has to hold the shared pointer until the download ends. Otherwise
// nothing is recorded and the wait for `completions` runs out.
struct Recorder : KSDownloadItemDelegate {
  std::vector<int64_t> states;
  std::vector<float> progress;
  int completions = 0;
  std::optional<base::Error> error;
  std::optional<std::string> path;
  void downloadItemState(KSDownloadItem&, int64_t state) override { states.push_back(state); }
  void downloadItemProgress(KSDownloadItem&, float p) override { progress.push_back(p); }
  void downloadItemDidComplete(KSDownloadItem&, const std::optional<base::Error>& e,
                               const std::optional<std::string>& p) override {
    ++completions;
    error = e;
    path = p;
  }
};

// Ties the shared downloader to this fixture's environment. An instance keeps the environment it
// was made with, so setting a new one has no effect until free() drops the old instance and the
// next defaultInstance() builds another.
struct Resumable : MediaFixture {
  Resumable() {
    KSResumeableDownloader::setEnvironment(env);
    KSResumeableDownloader::free();
  }
  // The reverse order of the constructor: the instance goes first, while the fixture's environment
  // and home folder still exist, and only then is the process default put back.
  ~Resumable() {
    KSResumeableDownloader::free();
    KSResumeableDownloader::setEnvironment(nullptr);
  }
  // Range headers of the requests the server has recorded since the fixture was made, in order of
  // arrival. Tests that run several downloads in one fixture therefore look at `back()` rather
  // than at the full list.
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& r : media.download_peer().requests()) out.push_back(r.header("range"));
    return out;
  }
  // Takes the relative paths that items and delegates hand out. The file must exist, since the
  // result is dereferenced directly.
  std::string home_file(const std::string& relative) {
    return *base::Container::read_file(base::Container::root() / relative);
  }
};

constexpr int64_t kUnit = 1048576;

// Follows one download from an unknown length to the finished file, then checks what is left
// behind in the item map, the archive and the partial folder.
TEST(ResumableDownload, RangesOfOneUnitFromTheFirstTwoBytes) {
  ASSERT_EQ(KSLocalConfiguration::sharedInstance().maxRangeUnit(), kUnit);
  Resumable f;
  const std::string bytes = pattern_bytes(2500000);
  ASSERT_TRUE(f.media.put("doc-1", bytes));
  auto& downloader = KSResumeableDownloader::defaultInstance();
  auto recorder = std::make_shared<Recorder>();
  auto item = downloader.itemWithIdentify("doc-1", f.media.download_url("doc-1"), "report.pdf");
  // The identifier alone is the key: a second call with a known one gives back the existing item
  // and ignores the new URL and name. The download below still uses the first URL and ends as
  // report.pdf.
  ASSERT_EQ(downloader.itemWithIdentify("doc-1", "https://other/x", "x"), item);
  item->setDelegate(recorder);
  item->downLoad();
  ASSERT_TRUE(MediaFixture::pump([&] { return recorder->completions == 1; }));
  ASSERT_FALSE(recorder->error) << recorder->error->message;
  EXPECT_EQ(recorder->path, "Documents/MyFile/report.pdf");
  EXPECT_EQ(base::md5_hex(f.home_file(*recorder->path)), base::md5_hex(bytes));
  // With the length unknown, the first request asks for two bytes only, and its answer supplies
  // the total. After that each range starts at the partial file's size and ends at min(start +
  // unit, total) - 1: 2 + 1048576 - 1 = 1048577, then 2097153. The last one is cut to 2499999,
  // leaving 402846 bytes to fetch.
  EXPECT_EQ(f.ranges(), (std::vector<std::string>{"bytes=0-1", "bytes=2-1048577",
                                                  "bytes=1048578-2097153",
                                                  "bytes=2097154-2499999"}));
  EXPECT_EQ(item->state, KSDownloadItemStateFinished);
  EXPECT_EQ(recorder->states.front(), KSDownloadItemStateStarted);
  EXPECT_FLOAT_EQ(recorder->progress.back(), 1.0f);
  // A finished item leaves the downloader's map. `item` stays usable here only because the test
  // holds its own reference.
  EXPECT_EQ(downloader.item("doc-1"), nullptr);
  // Never archived once finished; the partial file is gone.
  auto archive = base::KeyedArchive::read_file(downloader.archiveFileFullPath(),
                                               KSResumeableDownloader::kArchiveClass);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->contains("doc-1"));
  EXPECT_TRUE(base::Container::list(base::Container::root() / "tmp" / "u1").empty());

  // The same name again lands beside it, numbered; then the next number.
  for (const char* expected : {"Documents/MyFile/report(1).pdf", "Documents/MyFile/report(2).pdf"}) {
    auto again = std::make_shared<Recorder>();
    // A fresh identifier makes a separate item. The saved name comes from "report.pdf", not from
    // the identifier, so the collision is with the files already in the folder.
    auto second = downloader.itemWithIdentify(std::string("doc-") + expected,
                                              f.media.download_url("doc-1"), "report.pdf");
    second->setDelegate(again);
    second->downLoad();
    ASSERT_TRUE(MediaFixture::pump([&] { return again->completions == 1; }));
    EXPECT_EQ(again->path, expected);
  }
}

// Checks nextRange() alone, without any transfer, by setting the fields it depends on.
TEST(ResumableDownload, RangeArithmetic) {
  Resumable f;
  auto item = KSResumeableDownloader::defaultInstance().itemWithIdentify("r", "https://x/r", "r");
  item->totalLength = 2500000;
  // Total known and no partial file: the range starts at 0 and spans one full unit, 0 to 1048575.
  EXPECT_EQ(item->nextRange(), "bytes=0-1048575");
  // The start comes from the size of the file on disk, not from `currentLength`, which this test
  // never sets. Two units are there, so the range starts at 2097152; a full unit would end at
  // 3145727, past the total, so the end is clamped to 2499999.
  item->localPath = "tmp/part";
  ASSERT_TRUE(base::Container::write_file_atomically(base::Container::root() / "tmp/part",
                                                     std::string(2097152, 'x'))
                  .ok());
  EXPECT_EQ(item->nextRange(), "bytes=2097152-2499999");
  // A total of 0 means unknown, so the request shrinks to two bytes even when part of the file is
  // already present.
  item->totalLength = 0;
  EXPECT_EQ(item->nextRange(), "bytes=2097152-2097153");
}

// Stops a download during its third range in two ways, rebuilds the downloader from its archive
// and finishes the file from where it stood.
TEST(ResumableDownload, CutOrStoppedMidFileResumesAfterARestart) {
  Resumable f;
  const std::string bytes = pattern_bytes(3300000, 11);
  ASSERT_TRUE(f.media.put("big", bytes));
  struct Case {
    const char* name;
    bool cut;  // the connection drops; otherwise the process stops while a range is out
    int64_t restored_state;
  };
  for (const Case& c : {Case{"cut", true, KSDownloadItemStateFailed},
                        Case{"restart", false, KSDownloadItemStateSuspended}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> seen{0};
    // The first two requests, two bytes and one unit, are served normally in both cases. The third
    // is either dropped or held open. The hook refers to `seen` and `c`, so it has to be removed
    // before the loop body ends.
    f.media.set_fault([&seen, &c](const testkit::RecordedRequest&) -> std::optional<testkit::PeerReply> {
      // A dropped connection is tried again once by the transport: it stays down from here.
      if (c.cut) {
        if (++seen < 3) return std::nullopt;
        return testkit::PeerReply::closed();
      }
      if (++seen != 3) return std::nullopt;
      testkit::PeerReply held = testkit::PeerReply::text("never");
      held.hold = true;
      return held;
    });
    auto recorder = std::make_shared<Recorder>();
    auto item = KSResumeableDownloader::defaultInstance().itemWithIdentify(
        c.name, f.media.download_url("big"), std::string(c.name) + ".bin");
    item->setDelegate(recorder);
    item->downLoad();
    if (c.cut) {
      ASSERT_TRUE(MediaFixture::pump([&] { return recorder->completions == 1; }));
      ASSERT_TRUE(recorder->error);
      EXPECT_EQ(item->state, KSDownloadItemStateFailed);
    } else {
      // Ranges go out one after another, so the arrival of the third request means the first two
      // pieces are already on disk. The held answer adds nothing, which makes the size read below
      // stable.
      ASSERT_TRUE(MediaFixture::pump([&] { return seen.load() == 3; }));
    }
    const int64_t partial = item->downloadedLength();
    EXPECT_EQ(partial, 2 + kUnit);
    // free() archives the item and stops its transfer before the held answer is let go, so the
    // "never" text cannot reach the partial file.
    KSResumeableDownloader::free();
    f.media.download_peer().release_held();
    f.media.set_fault(nullptr);

    auto restored = KSResumeableDownloader::defaultInstance().item(c.name);
    ASSERT_NE(restored, nullptr);
    // A failed item comes back as failed, while one that was caught downloading comes back as
    // suspended, because no transfer survives the restart.
    EXPECT_EQ(restored->state, c.restored_state);
    EXPECT_EQ(restored->downloadedLength(), partial);
    EXPECT_EQ(restored->totalLength, static_cast<int64_t>(bytes.size()));
    auto after = std::make_shared<Recorder>();
    // The restored item is a new object without a delegate, so it needs its own recorder before
    // resume().
    restored->setDelegate(after);
    restored->resume();
    ASSERT_TRUE(MediaFixture::pump([&] { return after->completions == 1; }));
    ASSERT_FALSE(after->error) << after->error->message;
    EXPECT_EQ(base::md5_hex(f.home_file(*after->path)), base::md5_hex(bytes));
    // Resuming at 1048578 takes two full units, up to 2097153 and 3145729. The last range
    // therefore starts at 3 * 1048576 + 2 = 3145730 and ends at the final byte, 3299999.
    EXPECT_EQ(f.ranges().back(), "bytes=" + std::to_string(3 * kUnit + 2) + "-3299999");
  }
}

// Two bytes are on disk when the answer to the second range brings the entire file. Appending it
// would give 1500002 bytes with the first two repeated, so the partial content must be replaced,
// not extended.
TEST(ResumableDownload, WholeFileAnswerToARangeRestartsTheFileCleanly) {
  Resumable f;
  const std::string bytes = pattern_bytes(1500000, 3);
  ASSERT_TRUE(f.media.put("whole", bytes));
  // The server honours the first range, then ignores ranges and sends the whole file.
  std::atomic<int> seen{0};
  f.media.set_fault([&](const testkit::RecordedRequest&) -> std::optional<testkit::PeerReply> {
    if (++seen == 1) return std::nullopt;
    testkit::PeerReply whole;
    whole.content_type = "application/octet-stream";
    whole.body = bytes;
    return whole;
  });
  auto recorder = std::make_shared<Recorder>();
  auto item = KSResumeableDownloader::defaultInstance().itemWithIdentify(
      "w", f.media.download_url("whole"), "whole.bin");
  item->setDelegate(recorder);
  item->downLoad();
  ASSERT_TRUE(MediaFixture::pump([&] { return recorder->completions == 1; }));
  ASSERT_FALSE(recorder->error);
  EXPECT_EQ(f.home_file(*recorder->path), bytes);
  // The whole body completes the file at once, so no third request follows, and the item is marked
  // as not resumable.
  EXPECT_EQ(seen.load(), 2);
  EXPECT_FALSE(item->resumable);
}

// The two-byte request succeeds and the next one gets an HTML error page. The page must neither be
// appended to the partial file nor be moved into the file folder.
TEST(ResumableDownload, ErrorAnswersNeverBecomeTheFile) {
  Resumable f;
  const std::string bytes = pattern_bytes(200000, 5);
  ASSERT_TRUE(f.media.put("e", bytes));
  struct Case {
    const char* name;
    int status;
    bool keeps_partial;
  };
  for (const Case& c : {Case{"refused", 403, false}, Case{"busy", 503, true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> seen{0};
    f.media.set_fault([&](const testkit::RecordedRequest&) -> std::optional<testkit::PeerReply> {
      if (++seen == 1) return std::nullopt;
      testkit::PeerReply page = testkit::PeerReply::text("<html>error</html>", c.status);
      page.content_type = "text/html";
      return page;
    });
    auto recorder = std::make_shared<Recorder>();
    auto item = KSResumeableDownloader::defaultInstance().itemWithIdentify(
        c.name, f.media.download_url("e"), std::string(c.name) + ".bin");
    item->setDelegate(recorder);
    item->downLoad();
    ASSERT_TRUE(MediaFixture::pump([&] { return recorder->completions == 1; }));
    EXPECT_TRUE(recorder->error);
    EXPECT_FALSE(recorder->path);
    EXPECT_EQ(item->state, KSDownloadItemStateFailed);
    // A 403 discards the partial file, so its length reads 0. A 503 keeps the two bytes already
    // fetched, and a later attempt can go on from them.
    EXPECT_EQ(item->downloadedLength(), c.keeps_partial ? 2 : 0);
    EXPECT_FALSE(KSFileUtility::isFileExist(
        (base::Container::root() / "Documents/MyFile" / (std::string(c.name) + ".bin")).string()));
    // The hook refers to this round's `seen` and `c`, so it is cleared before they go out of
    // scope.
    f.media.set_fault(nullptr);
  }
}

// Uses encoded and plain parent-folder steps both as identifier and as file name, plus a harmless
// encoded space.
TEST(ResumableDownload, HostileNamesStayInTheirFolders) {
  Resumable f;
  ASSERT_TRUE(f.media.put("h", "payload"));
  for (const char* name : {"..%2F..%2F..%2Fevil.sh", "../../evil.sh", "a%20b.txt"}) {
    auto recorder = std::make_shared<Recorder>();
    auto item = KSResumeableDownloader::defaultInstance().itemWithIdentify(
        name, f.media.download_url("h"), name);
    item->setDelegate(recorder);
    item->downLoad();
    ASSERT_TRUE(MediaFixture::pump([&] { return recorder->completions == 1; })) << name;
    ASSERT_TRUE(recorder->path) << name;
    EXPECT_TRUE(recorder->path->starts_with("Documents/MyFile/")) << *recorder->path;
    // "Documents/MyFile/" is 17 characters long, so the search starts at the first character of
    // the name and proves that the file lies directly in the folder.
    EXPECT_EQ(recorder->path->find('/', 17), std::string::npos) << *recorder->path;
  }
  // Names are percent-decoded before use: "a%20b.txt" is stored as "a b.txt".
  EXPECT_TRUE(KSFileUtility::isFileExist((base::Container::root() / "Documents/MyFile/a b.txt").string()));
  // From Documents/MyFile, two steps up reach the home folder and three reach its parent, the
  // places the two "evil.sh" names point at.
  EXPECT_FALSE(KSFileUtility::isFileExist((base::Container::root() / "evil.sh").string()));
  EXPECT_FALSE(KSFileUtility::isFileExist((base::Container::root().parent_path() / "evil.sh").string()));
}

// Downloads by message id: the item is built from the message's file content, and the finished
// path is written back through the environment's setContent.
TEST(ResumableDownload, MessageItemsUpdateTheStoredContent) {
  Resumable f;
  const std::string bytes = pattern_bytes(5000, 9);
  ASSERT_TRUE(f.media.put("m42", bytes));
  auto file = std::make_shared<KSFileMessage>();
  file->setFileUrl(f.media.download_url("m42"));
  file->setName("notes.txt");
  file->size = static_cast<int64_t>(bytes.size());
  auto text = KSTextMessage::messageWithContent("hello");
  std::map<int64_t, std::shared_ptr<KSMessage>> messages = {
      {42, KSMessage::initWithType(1, "peer", 2, 42, file)},
      {43, KSMessage::initWithType(1, "peer", 2, 43, text)}};
  std::vector<std::pair<int64_t, std::string>> stored;
  f.env->getMessage = [&](int64_t id) {
    auto it = messages.find(id);
    return it == messages.end() ? nullptr : it->second;
  };
  f.env->setContent = [&](int64_t id, const std::string& json, const std::string& name) {
    EXPECT_EQ(name, "");
    stored.emplace_back(id, json);
    return true;
  };
  // Ensures that the instance used below is made only after both hooks are in place.
  KSResumeableDownloader::free();
  auto& downloader = KSResumeableDownloader::defaultInstance();
  // A text message gives no item, and the failed lookup leaves no entry under its id either.
  EXPECT_EQ(downloader.itemWithMessageId(43), nullptr);
  EXPECT_EQ(downloader.item("43"), nullptr);
  auto item = downloader.itemWithMessageId(42);
  ASSERT_NE(item, nullptr);
  // The identifier is the message id in decimal. The total comes from the message's own size, so
  // it is known before any request is sent.
  EXPECT_EQ(item->identify, "42");
  EXPECT_EQ(item->totalLength, 5000);
  auto recorder = std::make_shared<Recorder>();
  item->setDelegate(recorder);
  item->downLoad();
  ASSERT_TRUE(MediaFixture::pump([&] { return recorder->completions == 1; }));
  // One finished download causes exactly one content update, and the stored path is relative to
  // the home folder.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, 42);
  EXPECT_EQ(base::Json::parse(stored[0].second)["localPath"], "Documents/MyFile/notes.txt");
}

// Runs the same half-finished download under different policies and shipped certificates. Policy 2
// accepts only the server certificate found in the bundle; the other settings ignore that file.
TEST(ResumableDownload, PinnedDownloadsNeedTheShippedCertificate) {
  Resumable f;
  const testkit::TestCertificates& certs = testkit::HttpPeer::certificates();
  const std::string leaf = *testkit::TestCertificates::der(certs.localhost.cert);
  const std::string other = *testkit::TestCertificates::der(certs.wrong_host.cert);
  const std::string bytes = pattern_bytes(30000, 13);
  ASSERT_TRUE(f.media.put("pin", bytes));
  // The configuration is read before the bundle is swapped for one holding only certificates.
  ASSERT_EQ(KSLocalConfiguration::sharedInstance().pinnedCertificateName(), "KeshCloudDownload");
  const fs::path bundle = f.home.path() / "bundle";
  fs::create_directories(bundle);
  base::Bundle::set_main_path(bundle);
  // Puts the normal bundle back on every way out of the test, including an early return from a
  // failed ASSERT.
  struct RestoreBundle {
    ~RestoreBundle() { base::Bundle::set_main_path({}); }
  } restore;

  struct Case {
    const char* name;
    std::optional<int64_t> policy;
    std::optional<std::string> shipped;  // KeshCloudDownload.cer; none: not in the bundle
    bool completes;
  };
  const Case cases[] = {
      {"pinned, the server's leaf shipped", 2, leaf, true},
      {"pinned, another certificate shipped", 2, other, false},
      {"pinned, nothing shipped", 2, std::nullopt, false},
      {"pinned, empty file shipped", 2, std::string(), false},
      {"standard, another certificate shipped", 0, other, true},
      {"no policy set, nothing shipped", std::nullopt, std::nullopt, true},
  };
  constexpr int64_t kPartial = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes the certificate of the previous round, so that a "nothing shipped" case really has
    // none. The error code absorbs the first round, when there is nothing to remove.
    fs::remove(bundle / "KeshCloudDownload.cer", ec);
    if (c.shipped) {
      ASSERT_TRUE(base::Container::write_file_atomically(bundle / "KeshCloudDownload.cer",
                                                         *c.shipped)
                      .ok());
    }
    KSResumeableDownloader::free();
    // The policy is captured by value: `f` outlives `cases`, so a reference into the array would
    // dangle while the fixture is torn down.
    f.env->selfSecurityPolicyType = [policy = c.policy] { return policy; };
    // Half way there already: the first bytes are on disk from an earlier run.
    const std::string file = std::to_string(&c - cases) + ".bin";
    auto item = KSResumeableDownloader::defaultInstance().itemWithIdentify(
        file, f.media.download_url("pin"), file);
    item->localPath = "tmp/u1/" + file + ".part";
    ASSERT_TRUE(base::Container::write_file_atomically(base::Container::root() / item->localPath,
                                                       bytes.substr(0, kPartial))
                    .ok());
    // With the total set, the next range is not a two-byte one: it runs from 1000 to min(1000 +
    // 1048576, 30000) - 1 = 29999 and finishes the file in one request.
    item->totalLength = static_cast<int64_t>(bytes.size());
    // The server's count covers earlier rounds too, so a refused round is judged against the value
    // taken just before it starts.
    const size_t served = f.media.download_peer().request_count();
    auto recorder = std::make_shared<Recorder>();
    item->setDelegate(recorder);
    item->downLoad();
    ASSERT_TRUE(MediaFixture::pump([&] { return recorder->completions == 1; }));
    if (c.completes) {
      ASSERT_FALSE(recorder->error) << recorder->error->message;
      ASSERT_EQ(recorder->path, "Documents/MyFile/" + file);
      EXPECT_EQ(f.home_file(*recorder->path), bytes);
      EXPECT_EQ(f.ranges().back(), "bytes=1000-29999");
    } else {
      ASSERT_TRUE(recorder->error);
      EXPECT_EQ(recorder->error->domain, "NSURLErrorDomain");
      // -1202 is the platform's code for an untrusted server certificate. A missing or empty
      // certificate file ends in the same error as a wrong one, with no fallback to standard
      // trust.
      EXPECT_EQ(recorder->error->code, -1202) << recorder->error->message;
      EXPECT_FALSE(recorder->path);
      EXPECT_EQ(item->state, KSDownloadItemStateFailed);
      // Refused before a byte of the body: no request got through, the partial file is as it was.
      EXPECT_EQ(f.media.download_peer().request_count(), served);
      EXPECT_EQ(item->downloadedLength(), kPartial);
      EXPECT_EQ(f.home_file(item->localPath), bytes.substr(0, kPartial));
      EXPECT_FALSE(KSFileUtility::isFileExist(
          (base::Container::root() / "Documents/MyFile" / file).string()));
    }
  }
}

// Sets states by hand, without any transfer, to see which items survive a restart and in what
// state. Then it feeds the downloader an archive with irregular entries.
TEST(ResumableDownload, ArchiveRestoresStatesAndIdentifiers) {
  Resumable f;
  {
    // The reference lives in its own block because free() below destroys the instance it refers
    // to.
    auto& downloader = KSResumeableDownloader::defaultInstance();
    const std::pair<const char*, int64_t> items[] = {
        {"new", 0}, {"going", 2}, {"done", 5}, {"stopped", 3}};
    for (const auto& [id, state] : items) {
      downloader.itemWithIdentify(id, "https://x/" + std::string(id), "")->state = state;
    }
    auto plain = downloader.itemWithIdentify("plain", "https://x/p", "");
    plain->state = 2;
    // An interrupted item that cannot continue by range is restored as failed, whereas the
    // resumable "going" in the same state becomes suspended.
    plain->resumable = false;
    downloader.archiveItems();
  }
  KSResumeableDownloader::free();
  auto& restored = KSResumeableDownloader::defaultInstance();
  // New and finished items are gone after the restart; only the unfinished ones that had begun
  // come back.
  EXPECT_EQ(restored.item("new"), nullptr);
  EXPECT_EQ(restored.item("done"), nullptr);
  ASSERT_NE(restored.item("going"), nullptr);
  EXPECT_EQ(restored.item("going")->state, KSDownloadItemStateSuspended);
  EXPECT_EQ(restored.item("stopped")->state, KSDownloadItemStateSuspended);
  EXPECT_EQ(restored.item("plain")->state, KSDownloadItemStateFailed);

  // An identifier written as a number, or missing, and a partial path out of its folder.
  base::Json root = {{"a", {{"URL", "https://x/a"}, {"identify", 77}, {"state", 3}}},
                     {"b", {{"URL", "https://x/b"}, {"messageId", 9}, {"state", 3},
                            {"localPath", "../../etc/passwd"}}}};
  // The path is copied out first, since `restored` is no longer valid after free().
  const std::string archive = restored.archiveFileFullPath();
  KSResumeableDownloader::free();  // writes its own items first
  ASSERT_TRUE(
      base::KeyedArchive::write_file(archive, KSResumeableDownloader::kArchiveClass, root).ok());
  auto& again = KSResumeableDownloader::defaultInstance();
  ASSERT_NE(again.item("77"), nullptr);
  ASSERT_NE(again.item("9"), nullptr);
  // The entry itself is kept, but a partial path outside the download folder is dropped, so the
  // item has no partial file to continue from.
  EXPECT_EQ(again.item("9")->localPath, "");
}

}  // namespace
