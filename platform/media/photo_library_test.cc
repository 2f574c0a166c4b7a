/*
 * Exercises the folder-backed photo library on real image files in a temporary folder, and with it
 * the camera and its capture permission. The fixture fills the folder, grants access and leaves
 * one library over it; tests then list assets and hand them on to lookups, rendering or image
 * requests. Asynchronous answers come through a base::RunLoop that the test pumps itself, so those
 * callbacks run only while the test drives the loop. Capture permission lives in one shared
 * object, so the tests that use it first set the status they need. The last test lists the shipped
 * samples instead of generated files.
 */
#include "platform/media/photo_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/media/camera.h"
#include "platform/media/capture_authorization.h"
#include "platform/media/exif.h"
#include "platform/media/image_codec.h"

namespace media {
namespace {
namespace fs = std::filesystem;
using base::TempDir;

// How long a test waits at most in real time for work finishing on other threads; the waits end
// as soon as it is done. Drawing a camera frame under sanitizers took over 4 s on a loaded machine.
constexpr base::Nanos kWait = std::chrono::seconds(30);

Bitmap solid(int w, int h, Color c) {
  Bitmap b(w, h);
  b.fill(c);
  return b;
}

// Stores w × h pixels as given and adds orientation and date in an EXIF segment, so with a turned
// orientation the upright size differs from w and h. A failed ASSERT in here ends only this
// helper, not the test that called it.
void write_jpeg(const std::string& path, int w, int h, const std::string& date,
                Orientation o = Orientation::kUp) {
  auto jpeg = encode_jpeg(solid(w, h, Color{200, 80, 40, 255}), 0.8);
  auto bytes = insert_exif_segment(*jpeg, build_exif_segment(o, date));
  ASSERT_TRUE(write_file_atomic(path, bytes).ok());
}

void write_png(const std::string& path, int w, int h) {
  auto png = encode_png(solid(w, h, Color{10, 120, 220, 255}));
  ASSERT_TRUE(write_file_atomic(path, *png).ok());
}

class PhotoLibraryTest : public ::testing::Test {
 protected:
  // Writes six files, four of them photos: notes.txt is no image by name or content, and
  // broken.jpg has an image's name but not its content. A new library starts undecided and would
  // list nothing, hence the status set at the end.
  void SetUp() override {
    write_jpeg(dir.path().string() + "/beach.jpg", 640, 480, "2024:05:02 09:00:00");
    write_jpeg(dir.path().string() + "/portrait.jpg", 480, 360, "2023:01:15 12:30:00",
               Orientation::kRight);
    write_jpeg(dir.path().string() + "/same_time_b.jpg", 100, 50, "2024:05:02 09:00:00");
    write_png(dir.path().string() + "/drawing.png", 320, 480);
    std::ofstream(dir.path().string() + "/notes.txt") << "not a photo";
    std::ofstream(dir.path().string() + "/broken.jpg") << "neither is this";
    library.set_authorization_status(PhotoAuthorizationStatus::kAuthorized);
  }
  // Must stay declared before library: members are built in this order, and the library's
  // initialiser reads the path of dir. The library is built while the folder is still empty, so
  // the tests rely on it reading the folder at each listing.
  TempDir dir;
  PhotoLibrary library{dir.path().string()};
};

TEST_F(PhotoLibraryTest, ListsImageFilesOldestFirstWithUprightPixelSizes) {
  // The PNG carries no date: it takes the file's time, which is now, so it comes last.
  auto assets = library.fetch_assets();
  // Fatal on purpose: the loop below indexes expected by the number of assets, so a longer list
  // would read past the table.
  ASSERT_EQ(assets.size(), 4u);
  // portrait.jpg is stored as 480 × 360 and turned by its orientation, so it is listed as 360 ×
  // 480. beach.jpg and same_time_b.jpg share one date, so the name decides and beach comes first.
  struct {
    const char* name;
    int w, h;
  } expected[] = {{"portrait.jpg", 360, 480},
                  {"beach.jpg", 640, 480},
                  {"same_time_b.jpg", 100, 50},
                  {"drawing.png", 320, 480}};
  for (size_t i = 0; i < assets.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fs::path(assets[i].path).filename(), expected[i].name);
    EXPECT_EQ(assets[i].pixel_width, expected[i].w);
    EXPECT_EQ(assets[i].pixel_height, expected[i].h);
  }
  // 1714640400 is 2024-05-02 09:00:00 UTC: the EXIF text of beach.jpg names no zone and is
  // expected to be read as UTC.
  EXPECT_EQ(assets[1].creation_date, base::WallTime(std::chrono::seconds(1714640400)));
}

TEST_F(PhotoLibraryTest, IdentifiersAreStableAndDistinct) {
  auto first = library.fetch_assets();
  // A second library over the same folder shares no state with the first, so equal identifiers
  // must come from the files themselves. Limited access is used here to show that it lists as much
  // as full access.
  PhotoLibrary again(dir.path().string());
  again.set_authorization_status(PhotoAuthorizationStatus::kLimited);
  auto second = again.fetch_assets();
  ASSERT_EQ(first.size(), second.size());
  std::set<std::string> ids;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].local_identifier, second[i].local_identifier);
    EXPECT_TRUE(first[i] == second[i]);
    ids.insert(first[i].local_identifier);
  }
  // The set drops duplicates, so equal sizes mean that no two photos share an identifier.
  EXPECT_EQ(ids.size(), first.size());
  EXPECT_EQ(library.asset_with_identifier(first[2].local_identifier)->path, first[2].path);
  // With an empty identifier an asset does not even equal itself, so such assets cannot be found
  // by comparison.
  Asset anonymous;
  EXPECT_FALSE(anonymous == anonymous);
}

TEST_F(PhotoLibraryTest, NothingIsListedWithoutAccess) {
  for (auto s : {PhotoAuthorizationStatus::kNotDetermined, PhotoAuthorizationStatus::kDenied,
                 PhotoAuthorizationStatus::kRestricted}) {
    library.set_authorization_status(s);
    EXPECT_TRUE(library.fetch_assets().empty());
  }
}

// The request only queues its answer on the loop: nothing has arrived when it returns, and
// run_pending delivers it. The first answer is stored as the status, so the second request reports
// kLimited again without consulting the new prompt answer.
TEST_F(PhotoLibraryTest, AuthorisationRequestAnswersAsynchronouslyAndSticks) {
  base::RunLoop q;
  library.set_authorization_status(PhotoAuthorizationStatus::kNotDetermined);
  library.set_prompt_answer(PhotoAuthorizationStatus::kLimited);
  std::optional<PhotoAuthorizationStatus> answer;
  library.request_authorization(q, [&](PhotoAuthorizationStatus s) { answer = s; });
  EXPECT_FALSE(answer.has_value());
  q.run_pending();
  EXPECT_EQ(answer, PhotoAuthorizationStatus::kLimited);
  // Once decided, a new prompt answer changes nothing.
  library.set_prompt_answer(PhotoAuthorizationStatus::kDenied);
  library.request_authorization(q, [&](PhotoAuthorizationStatus s) { answer = s; });
  q.run_pending();
  EXPECT_EQ(answer, PhotoAuthorizationStatus::kLimited);
}

TEST_F(PhotoLibraryTest, ImageRequestsHonourTargetSizeAndOptions) {
  auto beach = *library.asset_with_identifier(library.fetch_assets()[1].local_identifier);
  // The photo is 640 × 480. Fitting takes the smaller ratio, 160/640, giving 160 × 120; filling
  // takes the larger, 160/480, giving 213 × 160, and only kExact brings that to the target itself.
  // A 4000 target would enlarge, so the size stays, and kNone ignores even a 10 × 10 target.
  struct {
    Size target;
    ImageContentMode mode;
    ImageResizeMode resize;
    int w, h;
  } cases[] = {
      {{160, 160}, ImageContentMode::kAspectFit, ImageResizeMode::kFast, 160, 120},
      {{160, 160}, ImageContentMode::kAspectFill, ImageResizeMode::kFast, 213, 160},
      {{160, 160}, ImageContentMode::kAspectFill, ImageResizeMode::kExact, 160, 160},
      {{4000, 4000}, ImageContentMode::kAspectFit, ImageResizeMode::kFast, 640, 480},
      {kMaximumImageSize, ImageContentMode::kAspectFit, ImageResizeMode::kFast, 640, 480},
      {{10, 10}, ImageContentMode::kAspectFit, ImageResizeMode::kNone, 640, 480},
  };
  for (const auto& c : cases) {
    ImageRequestOptions options;
    options.synchronous = true;
    options.resize_mode = c.resize;
    // The call needs an executor, but a synchronous request must not post to it; the pending count
    // checked at the end proves that.
    base::RunLoop unused;
    std::optional<ImageAnswer> got;
    library.request_image(beach, c.target, c.mode, options, unused,
                          [&](ImageAnswer a) { got = std::move(a); });
    ASSERT_TRUE(got.has_value());  // synchronous: answered before returning
    ASSERT_TRUE(got->image.ok()) << got->image.error().message;
    // The options keep the opportunistic default, yet a synchronous request is expected to end
    // with the full-quality picture.
    EXPECT_FALSE(got->degraded);
    EXPECT_EQ(got->image->width(), c.w);
    EXPECT_EQ(got->image->height(), c.h);
    EXPECT_EQ(unused.pending_count(), 0u);
  }
}

TEST_F(PhotoLibraryTest, AsynchronousOpportunisticRequestSendsQuickThenFinalPicture) {
  base::RunLoop q;
  auto asset = library.fetch_assets()[1];
  std::vector<ImageAnswer> answers;
  library.request_image(asset, {320, 320}, ImageContentMode::kAspectFit, ImageRequestOptions{}, q,
                        [&](ImageAnswer a) { answers.push_back(std::move(a)); });
  // The loop has to be pumped for the answers to arrive. They must come in order, first the quick
  // picture with no side over 64 pixels, then the final one.
  ASSERT_TRUE(q.run_until([&] { return answers.size() == 2; }, kWait));
  EXPECT_TRUE(answers[0].degraded);
  EXPECT_LE(std::max(answers[0].image->width(), answers[0].image->height()), 64);
  EXPECT_FALSE(answers[1].degraded);
  // 640 × 480 fitted into 320 × 320 is halved, so the width fills the target.
  EXPECT_EQ(answers[1].image->width(), 320);

  ImageRequestOptions hq;
  hq.delivery_mode = ImageDeliveryMode::kHighQualityFormat;
  answers.clear();
  library.request_image(asset, {320, 320}, ImageContentMode::kAspectFit, hq, q,
                        [&](ImageAnswer a) { answers.push_back(std::move(a)); });
  ASSERT_TRUE(q.run_until([&] { return answers.size() == 1; }, kWait));
  // The condition is never true, so this keeps the loop running for 30 ms and gives an unwanted
  // second answer time to show up before the count is checked.
  q.run_until([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(PhotoLibraryTest, RequestForAFileThatWentBadReportsTheFailure) {
  auto asset = library.fetch_assets()[0];
  // The asset was listed while the file was still good. Rendering reads the file again, so it must
  // report the new content instead of relying on the listed size.
  std::ofstream(asset.path, std::ios::trunc) << "overwritten";
  auto r = library.render(asset, kMaximumImageSize, ImageContentMode::kAspectFit,
                          ImageResizeMode::kFast);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("not an image"), std::string::npos) << r.error().message;
}

TEST_F(PhotoLibraryTest, SavedImageJoinsTheLibraryDatedNow) {
  // Declared before the ScopedClock that refers to it, so it is still alive when that scope ends.
  // The time stands still, which lets the creation date be compared exactly.
  base::ManualClock clock(
      base::WallTime(std::chrono::seconds(1924992000)));  // 2031, after every file time
  base::ScopedClock scoped(clock);
  auto saved = library.save_image(solid(50, 30, Color{0, 200, 0, 255}));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved->pixel_width, 50);
  EXPECT_EQ(saved->creation_date, clock.now());
  auto assets = library.fetch_assets();
  // Equality compares identifiers only, so this shows that the asset returned by the save is the
  // one a fresh listing puts last.
  EXPECT_EQ(assets.back(), *saved);
  // Saved at the same frozen instant as the first, so the file name cannot rest on the time alone
  // or this picture would replace the other.
  auto second = library.save_image(solid(5, 5, Color{0, 0, 0, 255}));
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->path, saved->path);

  // Saving needs access just as listing does.
  library.set_authorization_status(PhotoAuthorizationStatus::kDenied);
  EXPECT_FALSE(library.save_image(solid(5, 5, Color{})).ok());
}

TEST(Camera, CaptureDeliversConfiguredFileDrawnFrameOrCancel) {
  TempDir dir;
  write_png(dir.path().string() + "/shot.png", 30, 20);
  auto& auth = CaptureAuthorization::shared();
  auth.set_status(CaptureMediaType::kVideo, CaptureAuthorizationStatus::kAuthorized);
  base::RunLoop q;
  Camera camera;
  std::optional<CaptureResult> result;
  // Clears the previous result first, so that a true return means this capture answered and not an
  // earlier one. It says nothing about success: failures and cancellations also arrive as results.
  auto take = [&] {
    result.reset();
    camera.capture(q, [&](CaptureResult r) { result = std::move(r); });
    return q.run_until([&] { return result.has_value(); }, kWait);
  };

  ASSERT_TRUE(take());
  ASSERT_TRUE(result->image.ok());
  EXPECT_EQ(result->image->width(), 1080);
  EXPECT_NE(result->image->pixel(10, 10), result->image->pixel(10, 1430));  // a drawn scene

  // The configured file replaces the drawn scene for the captures that follow, until another file
  // is set.
  camera.set_capture_file(dir.path().string() + "/shot.png");
  ASSERT_TRUE(take());
  EXPECT_EQ(result->image->width(), 30);

  camera.cancel_next_capture();
  ASSERT_TRUE(take());
  EXPECT_TRUE(result->cancelled);
  ASSERT_TRUE(take());
  EXPECT_FALSE(result->cancelled);  // only the next one

  camera.set_capture_file(dir.path().string() + "/missing.png");
  ASSERT_TRUE(take());
  EXPECT_FALSE(result->image.ok());

  // The missing file is still configured, so the expected message shows that permission is checked
  // before the file is read.
  auth.set_status(CaptureMediaType::kVideo, CaptureAuthorizationStatus::kDenied);
  ASSERT_TRUE(take());
  EXPECT_NE(result->image.error().message.find("not authorised"), std::string::npos);

  // Permission is still denied here, so the "no camera" message shows that a missing source is
  // reported ahead of missing permission.
  camera.set_source_available(false);
  EXPECT_FALSE(camera.is_source_available());
  ASSERT_TRUE(take());
  EXPECT_NE(result->image.error().message.find("no camera"), std::string::npos);
}

TEST(CaptureAuthorization, UndecidedRequestTakesThePromptAnswer) {
  auto& auth = CaptureAuthorization::shared();
  base::RunLoop q;
  // The prompt counts only from the undecided state, where it also fixes the later status. The
  // denied and restricted rows have a granting prompt and must still refuse and keep their status.
  struct {
    CaptureAuthorizationStatus start;
    bool prompt;
    bool granted;
    CaptureAuthorizationStatus after;
  } cases[] = {
      {CaptureAuthorizationStatus::kNotDetermined, true, true,
       CaptureAuthorizationStatus::kAuthorized},
      {CaptureAuthorizationStatus::kNotDetermined, false, false,
       CaptureAuthorizationStatus::kDenied},
      {CaptureAuthorizationStatus::kDenied, true, false, CaptureAuthorizationStatus::kDenied},
      {CaptureAuthorizationStatus::kRestricted, true, false,
       CaptureAuthorizationStatus::kRestricted},
  };
  for (const auto& c : cases) {
    auth.set_status(CaptureMediaType::kAudio, c.start);
    auth.set_prompt_answer(CaptureMediaType::kAudio, c.prompt);
    std::optional<bool> granted;
    auth.request_access(CaptureMediaType::kAudio, q, [&](bool g) { granted = g; });
    EXPECT_FALSE(granted.has_value());
    q.run_pending();
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(auth.status(CaptureMediaType::kAudio), c.after);
  }
  // The shared object outlives this test, so it is left with a granting prompt whichever row ran
  // last.
  auth.set_prompt_answer(CaptureMediaType::kAudio, true);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Needs VELMORA_SOURCE_DIR to find the samples; the check on it is fatal because a std::string
// cannot be built from a null pointer.
TEST(PhotoLibrarySamples, ShippedSamplesListInTheirCreationOrder) {
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(src, nullptr) << "ctest sets VELMORA_SOURCE_DIR";
  PhotoLibrary library(std::string(src) + "/resources/samples");
  library.set_authorization_status(PhotoAuthorizationStatus::kAuthorized);
  auto assets = library.fetch_assets();
  ASSERT_EQ(assets.size(), 5u);
  struct {
    const char* name;
    int w, h;
  } expected[] = {{"sunset.png", 640, 480},
                  {"mountains.png", 480, 640},
                  {"garden.png", 600, 800},
                  {"city_night.png", 720, 540},
                  {"small_sticker.png", 200, 200}};
  for (size_t i = 0; i < assets.size(); ++i) {
    EXPECT_EQ(std::filesystem::path(assets[i].path).filename(), expected[i].name);
    EXPECT_EQ(assets[i].pixel_width, expected[i].w);
    EXPECT_EQ(assets[i].pixel_height, expected[i].h);
    auto image =
        library.render(assets[i], {100, 100}, ImageContentMode::kAspectFit, ImageResizeMode::kFast);
    ASSERT_TRUE(image.ok()) << image.error().message;
    // The samples are larger than 100 pixels, so the no-enlarging rule does not apply and the
    // longer side lands on 100: 640 × 480 becomes 100 × 75.
    EXPECT_EQ(std::max(image->width(), image->height()), 100);
  }
}

}  // namespace
}  // namespace media
