// Image views loading from the loopback image host over real HTTP: the placeholder and then the
// picture in rendered screenshots, the order memory, local file, disk, network seen in the host's
// hit counts, late answers for a reused or destroyed view dropped, assets, and a grid of member
// avatars written as a PNG beside the test for a person to look at.
#include "app/ui/image_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/image.h"
#include "app/foundation/photo.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/kit_test_env.h"
#include "platform/base/container.h"
#include "platform/media/image_codec.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"
#include "testkit/api/api_server.h"
#include "testkit/storage/member_photos.h"
#include "testkit/storage/storage_server.h"

namespace {

// A wait ends as soon as its condition holds, so this generous limit costs time only when
// something fails.
constexpr auto kLimit = std::chrono::seconds(30);
// Colours are 0xRRGGBB. Green is 46, 184, 92 and red is 210, 60, 60, far enough apart that the
// tolerance in near() cannot confuse them with each other or with the dark background.
constexpr uint32_t kGreen = 0x2EB85C;
constexpr uint32_t kRed = 0xD23C3C;
constexpr uint32_t kBackground = 0x161934;

// Records the latest answer and counts the calls. The block captures this object by address, so an
// Answer has to outlive any load that can still call it.
struct Answer {
  int calls = 0;
  VLImageRef image;
  std::optional<std::string> key;
  std::optional<base::Error> error;
  VLImageView::Callback block() {
    return [this](VLImageRef i, std::optional<std::string> k, std::optional<base::Error> e) {
      ++calls;
      image = i;
      key = k;
      error = e;
    };
  }
};

// Each cast keeps the low eight bits: green shifted right by 8 is 0x2EB8, which becomes 0xB8 or
// 184. A failed encoding gives an empty string. JPEG is lossy, so pixels made from this are
// compared with a tolerance.
std::string jpeg_of(uint32_t rgb, int w, int h) {
  media::Bitmap b(w, h);
  b.fill({static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
          static_cast<uint8_t>(rgb), 255});
  auto jpeg = media::encode_jpeg(b, 0.95);
  return jpeg.ok() ? std::string(jpeg->begin(), jpeg->end()) : "";
}

::testing::AssertionResult near(const ui::RenderPixel& p, uint32_t rgb, int tol = 16) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  // Each channel is compared separately and alpha is ignored. With the default of 16, a pixel of
  // 50, 180, 100 passes for green because its largest difference is 8.
  if (std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << int(p.r) << "," << int(p.g) << "," << int(p.b)
                                       << " is not " << std::hex << rgb;
}

// Loads go through shared singletons for the cache, the downloader and the photo library, so the
// fixture gives each test its own container folder and image host and clears the shared state
// around it.
class ImageViewTest : public KitTest {
 protected:
  // The members below are already built when this body runs, so the test's container folder is in
  // place. Emptying memory matters because a picture left there would be answered before disk or
  // host is tried.
  ImageViewTest() {
    window_->setBackgroundColor(ui::Color::rgb(kBackground));
    VLCache::shared().removeAllObjects();
    view_ = ui::make<ui::ImageView>(ui::Rect{20, 100, 120, 120});
    window_->addSubview(view_);
  }
  // Replies still on hold are let go so that no request is left waiting while the host shuts down.
  // The photo library is detached because the asset test hands over a pointer to a local one.
  ~ImageViewTest() override {
    storage_.peer().release_held();
    VLPhoto::shared().setLibrary(nullptr);
    VLCache::shared().removeAllObjects();
  }

  // Answers arrive on the main queue, so this has to run the main loop; simply sleeping would hold
  // them back.
  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }
  // A picture of one colour on the host.
  std::string picture(const std::string& key, uint32_t rgb, int w = 60, int h = 60) {
    // A stored file is served by the host's own handler, so its requests show up in hits(), unlike
    // those for held pictures.
    EXPECT_TRUE(storage_.put(key, jpeg_of(rgb, w, h)));
    return storage_.url(key);
  }
  // A picture the host answers only once the test lets it go.
  std::string held_picture(const std::string& key, uint32_t rgb) {
    // The picture lives in this route alone and is not put into the storage folder. Tests use it
    // to look at a view while its download is still open.
    storage_.peer().on("GET", "/" + key,
                       testkit::PeerReply{.status = 200,
                                          .body = jpeg_of(rgb, 60, 60),
                                          .content_type = "image/jpeg",
                                          .hold = true});
    return storage_.url(key);
  }
  // Requests for a held picture (its route answers them, not the host's counted fallback).
  size_t asked(const std::string& key) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. Requests are counted over the host's
    // whole life, so a name used twice would include the earlier ones.
    for (const auto& r : storage_.peer().requests()) n += r.path == "/" + key;
    return n;
  }
  // Lets the held picture go once its request is at the host (a release before it arrives
  // would not reach it).
  bool release(const std::string& key) {
    const bool arrived = pump_until([&] { return asked(key) > 0; });
    // Takes no name, so every reply on hold is let go, not just the one for this key.
    storage_.peer().release_held();
    return arrived;
  }
  bool in_flight(const std::string& link) {
    // The downloader keeps an entry under the link's cache key while it works on it. This lets a
    // test wait for the end of a download whose answer is meant to be dropped.
    return VLImage::shared().key_values.count(VLCacheKey(link)) != 0;
  }
  bool on_disk(const std::string& link) {
    return base::Container::exists(VLCache::shared().fileName(link));
  }
  // The window drawn by the platform renderer, written to `name`.png beside the test and read
  // back, so what is checked is what a person sees in the file.
  ui::RenderSurface shoot(const std::string& name,
                          const std::shared_ptr<ui::View>& root = nullptr) {
    const auto dir = std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    // Drawn at scale 2, so the tests double a position in points to find its pixel.
    ui::Renderer renderer(2);
    std::string error;
    // The cast gives both arms the same type, so the reference binds to the existing view or
    // window and nothing is copied.
    const ui::View& shown = root ? *root : static_cast<const ui::View&>(*window_);
    EXPECT_TRUE(renderer.writePng(shown, path, &error)) << error;
    auto back = ui::RenderSurface::load_png(path, &error);
    EXPECT_TRUE(back) << error;
    // With no readable file the failure is already recorded, and a one-pixel surface lets the
    // function return a value.
    return back ? std::move(*back) : ui::RenderSurface(1, 1);
  }
  ui::RenderPixel centre(const ui::RenderSurface& s) const {
    // For the default view at 20, 100 with sides of 120 this is pixel 160, 320.
    const ui::Rect f = view_->frame();
    return s.pixel(static_cast<int>(f.midX() * 2), static_cast<int>(f.midY() * 2));
  }

  // The order counts: root_ is built from the path of home_, so home_ comes first, and on the way
  // out root_ goes before the folder is removed. The storage host depends on its folder in the
  // same way.
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  base::TempDir storage_dir_;
  testkit::StorageServer storage_{{.folder = storage_dir_.path()}};
  std::shared_ptr<ui::ImageView> view_;
};

TEST_F(ImageViewTest, PlaceholderShowsUntilTheDownloadedPictureFadesIn) {
  const std::string link = held_picture("held.jpg", kGreen);
  Answer answer;
  VLImageView::link(view_, link, "none_data", answer.block());

  // Checked before the main loop runs: with nothing in memory or on disk, link() sets the
  // placeholder and the tag before it returns.
  EXPECT_EQ(view_->image(), ui::Image::named("none_data"));
  EXPECT_EQ(view_->contentMode(), ui::ContentMode::ScaleAspectFit);
  EXPECT_EQ(VLImageView::MD5(*view_), VLCacheKey(link));
  ASSERT_TRUE(storage_.peer().wait_for_requests(1, std::chrono::seconds(30)));
  const ui::RenderSurface before = shoot("image_view_placeholder");
  // The middle of the placeholder is its pink box: neither the picture nor the background.
  const ui::Bitmap& place = ui::Image::named("none_data")->bitmap();
  // Four bytes a pixel: the row in the middle times the width, plus half a row, gives the central
  // pixel. The expected colour is read from the placeholder itself, and the wider tolerance of 24
  // allows for its being scaled into the view.
  const uint8_t* mid = place.rgba.data() + (place.height / 2 * place.width + place.width / 2) * 4;
  EXPECT_TRUE(near(centre(before), (mid[0] << 16) | (mid[1] << 8) | mid[2], 24));
  EXPECT_FALSE(near(centre(before), kGreen));
  EXPECT_EQ(answer.calls, 0);

  ASSERT_TRUE(release("held.jpg"));
  ASSERT_TRUE(pump_until([&] { return answer.calls == 1; }));
  EXPECT_TRUE(answer.image);
  EXPECT_EQ(view_->image(), answer.image);
  EXPECT_EQ(answer.key, VLCacheKey(link));
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(view_->contentMode(), ui::ContentMode::ScaleAspectFill);
  EXPECT_TRUE(view_->clipsToBounds());
  // The fade is looked up by its key on the layer; its presence shows that the download took the
  // animated path, which a memory hit does not.
  auto fade = view_->layer().animationForKey(VLImageView::kFadeKey);
  ASSERT_TRUE(fade);
  EXPECT_DOUBLE_EQ(fade->duration, 0.1);
  const ui::RenderSurface after = shoot("image_view_picture");
  EXPECT_TRUE(near(centre(after), kGreen));
  // Aspect fill covers the whole square: its corner is the picture too.
  const ui::Rect f = view_->frame();
  EXPECT_TRUE(
      near(after.pixel(static_cast<int>(f.x() * 2) + 2, static_cast<int>(f.y() * 2) + 2), kGreen));
  // A held picture is served by its route, so the single request is counted with asked() and not
  // with hits().
  EXPECT_EQ(asked("held.jpg"), 1u);
}

TEST_F(ImageViewTest, SourcesAreTriedMemoryThenDiskThenNetwork) {
  const std::string link = picture("p.jpg", kGreen);
  Answer first;
  VLImageView::link(view_, link, "none_data", first.block());
  // The answer alone is not enough to wait for, since the file may be written after it and the
  // disk part below needs that file.
  ASSERT_TRUE(pump_until([&] { return first.calls == 1 && on_disk(link); }));
  EXPECT_EQ(storage_.hits("p.jpg"), 1u);

  // Memory: answered before the call returns, without a fade.
  auto cell = ui::make<ui::ImageView>(ui::Rect{0, 0, 50, 50});
  Answer memory;
  VLImageView::link(cell, link, "none_data", memory.block());
  // Nothing runs the main loop between the call and this check, so the answer can only have come
  // from within link().
  EXPECT_EQ(memory.calls, 1);
  EXPECT_EQ(cell->image(), first.image);
  EXPECT_FALSE(cell->layer().animationForKey(VLImageView::kFadeKey));

  // Disk: the previous picture stays (no placeholder) until the read answers with a fade; the
  // fade is left out where the view turned it off.
  for (bool fade_off : {false, true}) {
    SCOPED_TRACE(fade_off);
    // Memory is emptied on each pass, otherwise the link would be answered there and the disk
    // would not be reached.
    VLCache::shared().removeAllObjects();
    auto reused = ui::make<ui::ImageView>(ui::Rect{0, 0, 50, 50});
    VLImageView::setNeed_not_animation(*reused, fade_off);
    const auto previous = ui::Image::named("fish");
    reused->setImage(previous);
    Answer disk;
    VLImageView::link(reused, link, "none_data", disk.block());
    // The file is found, so link() sets no placeholder, and the old picture has to stay until the
    // read answers.
    EXPECT_EQ(reused->image(), previous);
    ASSERT_TRUE(pump_until([&] { return disk.calls == 1; }));
    ASSERT_TRUE(disk.image);
    EXPECT_EQ(reused->image(), disk.image);
    EXPECT_EQ(static_cast<bool>(reused->layer().animationForKey(VLImageView::kFadeKey)), !fade_off);
  }
  // Still the one request of the first load, so neither the memory hit nor the two disk reads went
  // to the host.
  EXPECT_EQ(storage_.hits("p.jpg"), 1u);
}

TEST_F(ImageViewTest, DiskCacheServesAfterARestartWithoutTheNetwork) {
  const std::string link = picture("p.jpg", kGreen);
  Answer first;
  VLImageView::link(view_, link, "none_data", first.block());
  ASSERT_TRUE(pump_until([&] { return first.calls == 1 && on_disk(link); }));

  // A new start: nothing in memory, nothing in flight, the caches folder found again by name.
  VLCache::shared().removeAllObjects();
  // A download still open could answer the new view and hide a failing disk read, so the table
  // must be empty first.
  ASSERT_TRUE(VLImage::shared().key_values.empty());
  VLCache::shared().setImageDir((base::Container::caches() / VLCache::kFolderName).string());
  auto fresh = ui::make<ui::ImageView>(ui::Rect{200, 100, 120, 120});
  window_->addSubview(fresh);
  Answer again;
  VLImageView::link(fresh, link, "none_data", again.block());
  ASSERT_TRUE(pump_until([&] { return again.calls == 1; }));
  VLCache::shared().setImageDir("");
  ASSERT_TRUE(again.image);
  EXPECT_EQ(again.key, VLCacheKey(link));
  EXPECT_EQ(storage_.hits("p.jpg"), 1u);
  const ui::Rect f = fresh->frame();
  EXPECT_TRUE(near(shoot("image_view_after_restart")
                       .pixel(static_cast<int>(f.midX() * 2), static_cast<int>(f.midY() * 2)),
                   kGreen));
}

TEST_F(ImageViewTest, LateAnswersNeverReachAViewThatMovedOn) {
  enum class Then { kReusedForAnotherLink, kTagCleared, kViewDestroyed };
  for (Then then : {Then::kReusedForAnotherLink, Then::kTagCleared, Then::kViewDestroyed}) {
    SCOPED_TRACE(static_cast<int>(then));
    VLCache::shared().removeAllObjects();
    // A fresh name for each pass. With a shared one, the earlier pass's request would satisfy
    // release() too soon, and its file on disk would answer without any download.
    const std::string held = held_picture("late" + std::to_string(int(then)) + ".jpg", kRed);
    auto cell = ui::make<ui::ImageView>(ui::Rect{0, 0, 50, 50});
    Answer late, second;
    VLImageView::link(cell, held, "none_data", late.block());
    std::weak_ptr<ui::ImageView> weak = cell;
    const std::string other = picture("other.jpg", kGreen);
    switch (then) {
      case Then::kReusedForAnotherLink:
        // The second link replaces the tag on the cell, so the held answer, which carries the
        // first link's key, no longer matches it.
        VLImageView::link(cell, other, "none_data", second.block());
        ASSERT_TRUE(pump_until([&] { return second.calls == 1; }));
        break;
      case Then::kTagCleared:
        // Without a tag no key can match, so the fixed picture set next is not overwritten by the
        // pending answer.
        VLImageView::setMD5(*cell, std::nullopt);
        cell->setImage(ui::Image::named("fish"));
        break;
      case Then::kViewDestroyed:
        cell.reset();
        // The pending load must hold the view weakly; a strong reference in its callback would
        // keep it alive here.
        EXPECT_TRUE(weak.expired());
        break;
    }
    ASSERT_TRUE(release("late" + std::to_string(int(then)) + ".jpg"));
    // The callback is expected not to run, so it cannot be waited for. The end of the download is
    // awaited instead, which gives the zero below its meaning.
    ASSERT_TRUE(pump_until([&] { return !in_flight(held); }));
    EXPECT_EQ(late.calls, 0);
    // The early download still filled the cache for whoever asks next.
    EXPECT_TRUE(VLCache::shared().objectForKey(held));
    if (then == Then::kReusedForAnotherLink) {
      EXPECT_EQ(cell->image(), second.image);
      EXPECT_EQ(second.key, VLCacheKey(other));
    }
    if (then == Then::kTagCleared) {
      EXPECT_EQ(cell->image(), ui::Image::named("fish"));
    }
  }
}

TEST_F(ImageViewTest, MissingLinkAnswersAtOnceWithTheEmptyError) {
  struct {
    const char* place;
    bool shows_placeholder;
  } cases[] = {{"none_data", true}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    // A known picture and an old tag go in first, so it shows whether the view keeps its picture
    // for an empty placeholder name and loses the tag in both cases.
    view_->setImage(ui::Image::named("fish"));
    VLImageView::setMD5(*view_, "earlier");
    Answer answer;
    VLImageView::link(view_, "", c.place, answer.block());
    // The missing link is answered inside the call, so no loop is run. An error is present even
    // though its code is 0 and its domain empty, which tells this answer from a success.
    ASSERT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.image);
    EXPECT_FALSE(answer.key);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, 0);
    EXPECT_EQ(answer.error->domain, "");
    EXPECT_FALSE(VLImageView::MD5(*view_));
    EXPECT_EQ(view_->image(), ui::Image::named(c.shows_placeholder ? "none_data" : "fish"));
  }
}

TEST_F(ImageViewTest, ThumbnailInMemoryStandsInUntilTheFullSizePictureArrives) {
  const std::string thumb = picture("t.jpg", kRed, 20, 20);
  // The stored bytes are read directly and not requested from the host, so the thumbnail's hit
  // count stays at 0.
  const auto small = VLDecodeImage(*storage_.get("t.jpg"));
  VLCache::shared().setObject(small, thumb);
  const std::string full = held_picture("full.jpg", kGreen);

  // The completion runs twice here, once for the thumbnail and once for the full picture, so the
  // answers are collected in order.
  std::vector<std::pair<VLImageRef, std::optional<std::string>>> answers;
  VLImageView::thumb(view_, thumb, full, "none_data",
                     [&](VLImageRef i, std::optional<std::string> k, std::optional<base::Error>) {
                       answers.emplace_back(i, k);
                     });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, small);
  EXPECT_EQ(answers[0].second, VLCacheKey(thumb));
  // The thumbnail answers under its own key, but the tag must name the full picture, or the later
  // download would be dropped as late.
  EXPECT_EQ(VLImageView::MD5(*view_), VLCacheKey(full));
  EXPECT_TRUE(near(centre(shoot("image_view_thumbnail")), kRed));

  ASSERT_TRUE(release("full.jpg"));
  ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[1].second, VLCacheKey(full));
  EXPECT_EQ(view_->image(), answers[1].first);
  EXPECT_TRUE(near(centre(shoot("image_view_full_size")), kGreen));
  EXPECT_EQ(storage_.hits("t.jpg"), 0u);
}

TEST_F(ImageViewTest, LocalFilesAreReadOnlyInsideTheContainer) {
  const std::string inside = (base::Container::documents() / "mine.jpg").string();
  ASSERT_TRUE(base::Container::write_file_atomically(inside, jpeg_of(kGreen, 30, 30)).ok());
  Answer mine;
  // Uses thumb() and not link(), because the step that reads a local file belongs to that chain
  // alone.
  VLImageView::thumb(view_, "", inside, "none_data", mine.block());
  ASSERT_TRUE(pump_until([&] { return mine.calls == 1; }));
  ASSERT_TRUE(mine.image);
  EXPECT_EQ(mine.key, VLCacheKey(inside));
  EXPECT_TRUE(view_->layer().animationForKey(VLImageView::kFadeKey));

  // A path outside the container is never opened: it goes on to the network, where it is no
  // link, and the placeholder stays.
  base::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "theirs.jpg").string();
  ASSERT_TRUE(base::Container::write_file_atomically(outside, jpeg_of(kRed, 30, 30)).ok());
  Answer theirs;
  // local() turns the path down and the disk cache has nothing under it, so the chain reaches the
  // network step, which reports an error and leaves the placeholder in place.
  VLImageView::thumb(view_, "", outside, "none_data", theirs.block());
  ASSERT_TRUE(pump_until([&] { return theirs.calls == 1; }));
  EXPECT_FALSE(theirs.image);
  ASSERT_TRUE(theirs.error);
  EXPECT_EQ(theirs.error->code, 0);
  EXPECT_EQ(view_->image(), ui::Image::named("none_data"));
  EXPECT_FALSE(VLCache::shared().objectForKey(outside));
}

TEST_F(ImageViewTest, DiskFileThatIsNoPictureIsDownloadedInstead) {
  const std::string link = picture("p.jpg", kGreen);
  ASSERT_TRUE(
      base::Container::write_file_atomically(VLCache::shared().fileName(link), "<html>").ok());
  Answer answer;
  VLImageView::link(view_, link, "none_data", answer.block());
  ASSERT_TRUE(pump_until([&] { return answer.calls == 1; }));
  ASSERT_TRUE(answer.image);
  EXPECT_EQ(view_->image(), answer.image);
  EXPECT_EQ(storage_.hits("p.jpg"), 1u);
}

TEST_F(ImageViewTest, AssetsRenderIntoTheViewAndOnlyTheLastAskedIsShown) {
  base::TempDir photos;
  media::PhotoLibrary library(photos.path().string());
  library.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
  VLPhoto::shared().setLibrary(&library);
  // The two photos differ in colour and in orientation, so both the pixel and the size checked at
  // the end tell which one is shown.
  media::Bitmap red(400, 300), green(300, 400);
  red.fill({210, 60, 60, 255});
  green.fill({46, 184, 92, 255});
  auto first = library.save_image(red);
  auto second = library.save_image(green);
  ASSERT_TRUE(first.ok() && second.ok());

  int first_calls = 0;
  std::optional<std::string> tag;
  VLImageRef shown;
  VLImageView::asset(view_, *first, [&](VLImageRef, std::optional<std::string>) { ++first_calls; });
  // Asked for before the first can be delivered. The view's tag now names the second asset, so the
  // first rendering is dropped whichever finishes first.
  VLImageView::asset(view_, *second, [&](VLImageRef i, std::optional<std::string> t) {
    shown = i;
    tag = t;
  });
  // Both renderings end (every background permit back) and their answers are delivered.
  ASSERT_TRUE(pump_until(
      [&] { return shown && VLThread::shared().available_permits() == VLThread::kMaxConcurrent; }));
  // All permits being back means that both renderings ended, but an answer may still be queued.
  // Running what is pending gives the first one its chance to arrive before its count is checked.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(first_calls, 0);
  EXPECT_EQ(tag, VLCacheKey(second->local_identifier));
  EXPECT_EQ(view_->image(), shown);
  EXPECT_EQ(view_->contentMode(), ui::ContentMode::ScaleAspectFill);
  EXPECT_EQ(shown->size().width, 300);
  EXPECT_EQ(shown->size().height, 400);
  EXPECT_TRUE(near(centre(shoot("image_view_asset")), kGreen));
}

TEST_F(ImageViewTest, EveryPictureAssignmentClipsTheViewToItsBounds) {
  const auto picture = ui::Image::named("none_data");
  auto assigned = ui::make<ui::ImageView>(ui::Rect{0, 0, 10, 10});
  EXPECT_FALSE(assigned->clipsToBounds());
  // This goes straight to the platform view and not through nowSetImage(), so it shows that
  // setting a picture turns clipping on by itself; the constructor below is checked for the same.
  assigned->setImage(picture);
  auto made_with = ui::make<ui::ImageView>(picture);
  auto loaded = ui::make<ui::ImageView>(ui::Rect{0, 0, 10, 10});
  VLImageView::setDefault(*loaded, "none_data");
  for (const auto& view : {assigned, made_with, loaded}) EXPECT_TRUE(view->clipsToBounds());
  // What lies outside the bounds is not drawn: a 10-point view of a large placeholder leaves
  // the window's background right beside it.
  window_->addSubview(assigned);
  // Centred content is drawn unscaled, so the large placeholder would spill over the edge if the
  // view did not clip.
  assigned->setContentMode(ui::ContentMode::Center);
  const ui::RenderSurface shot = shoot("image_view_clipped");
  // At scale 2 this pixel is the point 15, 5: level with the view, but 5 points beyond its right
  // edge.
  EXPECT_TRUE(near(shot.pixel(30, 10), kBackground, 6));
}

TEST_F(ImageViewTest, RoundSnapshotIsThePictureInsideTheOvalOnly) {
  const std::string link = picture("p.jpg", kGreen);
  Answer answer;
  VLImageView::link(view_, link, "", answer.block());
  ASSERT_TRUE(pump_until([&] { return answer.calls == 1; }));
  const VLImageRef round = VLImageView::cicleAvatar(*view_);
  ASSERT_TRUE(round);
  const ui::Bitmap& b = round->bitmap();
  // The view's 120 points at a screen scale of 2 give 240 pixels a side.
  ASSERT_EQ(b.width, 240);
  ASSERT_EQ(b.height, 240);
  auto at = [&](int x, int y) {
    return b.rgba.data() + (static_cast<size_t>(y) * b.width + x) * 4;
  };
  // For pixel 2 the distance from the centre is (2.5 - 120) / 120, about -0.98 on both axes. The
  // squares add up to about 1.92, above 1, so it lies outside the oval and stays transparent;
  // pixel 237 mirrors it.
  EXPECT_EQ(at(2, 2)[3], 0);
  EXPECT_EQ(at(237, 237)[3], 0);
  const uint8_t* mid = at(120, 120);
  EXPECT_EQ(mid[3], 255);
  EXPECT_TRUE(near(ui::RenderPixel{mid[0], mid[1], mid[2], mid[3]}, kGreen));
}

TEST_F(ImageViewTest, GridOfMemberAvatarsFromTheImageHost) {
  testkit::ApiServer api;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    testkit::ApiMember member;
    member.userId = std::to_string(20001 + i);
    member.userName = "Member " + member.userId;
    member.gender = i % 2 + 1;
    api.add_member(member);
    ids.push_back(member.userId);
  }
  // Has to run after the members are added and before their links are read below, since it
  // supplies their photos on the host.
  testkit::seed_member_photos(api, storage_);

  // Four columns and three rows at a pitch of 90, plus a margin of 10, make 370 by 280.
  auto grid = ui::make<ui::View>(ui::Rect{0, 0, 4 * 90 + 10, 3 * 90 + 10});
  grid->setBackgroundColor(ui::Color::rgb(kBackground));
  window_->addSubview(grid);
  std::vector<std::shared_ptr<ui::ImageView>> cells;
  int answered = 0, pictures = 0;
  for (const testkit::ApiMember& member : api.members()) {
    const int n = static_cast<int>(cells.size());
    // Columns come from the remainder and rows from the quotient: cell 5 is in column 1 of row 1,
    // at 100, 100.
    auto cell = ui::make<ui::ImageView>(ui::Rect{10.0 + n % 4 * 90, 10.0 + n / 4 * 90, 80, 80});
    // Half of the side of 80, which makes the cell a circle.
    cell->layer().setCornerRadius(40);
    grid->addSubview(cell);
    cells.push_back(cell);
    VLImageView::link(
        cell, member.avatarImgThumb, "none_data",
        [&](VLImageRef image, std::optional<std::string>, std::optional<base::Error>) {
          // Failed loads are counted here as well, so the wait below ends even if some fail, and
          // the separate count of pictures then reveals them.
          ++answered;
          if (image) ++pictures;
        });
  }
  ASSERT_EQ(cells.size(), 12u);
  ASSERT_TRUE(pump_until([&] { return answered == 12; }));
  EXPECT_EQ(pictures, 12);
  // The grid is drawn as the root, so cell frames can be used as positions in the shot without
  // converting them to the window.
  const ui::RenderSurface shot = shoot("member_avatar_grid", grid);
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    // The corner sample is 1.5 points inside each edge, about 54 points from the centre of a
    // circle of radius 40, and so must show the background.
    const ui::Rect f = cells[i]->frame();
    // Round avatars: the corner of each cell shows the grid's background, its middle a face.
    EXPECT_TRUE(near(shot.pixel(static_cast<int>(f.x() * 2) + 3, static_cast<int>(f.y() * 2) + 3),
                     kBackground, 6));
    EXPECT_FALSE(near(shot.pixel(static_cast<int>(f.midX() * 2), static_cast<int>(f.midY() * 2)),
                      kBackground, 6));
    // Twelve loads start together, and each thumbnail must still be requested exactly once.
    EXPECT_EQ(storage_.hits(testkit::member_photo_keys(ids[i]).avatar_thumb), 1u);
  }
}

}  // namespace
