// Two members on the square, driven by touch against the loopback API server and the storage
// host: Ava posts a moment with a photo picked in the album grid (uploaded to storage, then
// served by the image host to her list and to others' feeds); Noah, signed in on the device in
// turn, praises and comments on it; Ava sees both and replies; Noah reads the reply.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/foundation/cache.h"
#include "app/foundation/manager.h"
#include "app/foundation/photo.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/vl_thread.h"
#include "app/moments/comment_controller.h"
#include "app/moments/detail_controller.h"
#include "app/moments/dynamic_controller.h"
#include "app/moments/internal/test_env.h"
#include "app/moments/release_controller.h"
#include "app/moments/square_controller.h"
#include "app/ui/album_entry.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/base/bundle.h"
#include "platform/media/photo_library.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/appearance.h"
#include "platform/ui/image.h"
#include "platform/ui/pango_text.h"
#include "testkit/api/moment_routes.h"
#include "testkit/storage/member_photos.h"
#include "testkit/storage/upload_token.h"

namespace {

using vl_moments_test::kMe;
using vl_moments_test::kOther;

constexpr char kIssuePath[] = "api/v6/Qvverses/qvIssue";
constexpr char kUnexpected[] = "An unexpected error occurred, please try again";

// The library's photos, oldest first.
const char* const kLibrary[] = {"garden", "mountains", "city_night", "sunset"};

class MomentMembersTest : public vl_moments_test::MomentsTest {
 protected:
  MomentMembersTest() {
    VLManager::shared().storeInteger(0, VLReleaseController::kAgreeKey);
    saved_title_ = ui::appearance().navigationBarTitle;
    ui::appearance().navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold),
                                           ui::Color::white()};
    setenv(VLQiNiu::kHostEnvironment, storage.base().c_str(), 1);
    VLQiNiu::shared().resetForTesting();
    testkit::install_upload_token_endpoint(api, storage, 3600);
    api.set_image_host(storage.base());
    testkit::seed_member_photos(api, storage);  // avatars on the image host
    namespace fs = std::filesystem;
    const fs::path samples = base::Bundle::main().resource_path() / "samples";
    const auto now = fs::file_time_type::clock::now();
    fs::create_directories(library.folder());
    int age = 10;
    for (const char* name : kLibrary) {
      const fs::path to = fs::path(library.folder()) / (std::string(name) + ".png");
      fs::copy_file(samples / (std::string(name) + ".png"), to);
      fs::last_write_time(to, now - std::chrono::hours(age--));
    }
    library.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kAuthorized);
    VLPhoto::shared().setLibrary(&library);
  }
  ~MomentMembersTest() override {
    window_->setRootViewController(nullptr);
    // Renders still running must not answer into the next test.
    base::RunLoop::main().run_until(
        [] { return VLThread::shared().available_permits() == VLThread::kMaxConcurrent; },
        std::chrono::seconds(10));
    VLPhoto::shared().setLibrary(nullptr);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kNotDetermined);
    VLQiNiu::shared().resetForTesting();
    unsetenv(VLQiNiu::kHostEnvironment);
    ui::appearance().navigationBarTitle = saved_title_;
  }

  // Signs the member on the device out (caches emptied) and `id` in with a token of its own.
  void switchTo(const std::string& id) {
    window_->setRootViewController(nullptr);
    base::RunLoop::main().discard_all();
    VLUserModel::clear();
    sign_in(id);
    feed.reset();
  }

  std::shared_ptr<ui::ViewController> top() const { return nav->viewControllers().back(); }
  template <class T>
  std::shared_ptr<T> topAs() const {
    return std::dynamic_pointer_cast<T>(top());
  }
  void show(const std::shared_ptr<ui::ViewController>& root) {
    nav = VLNavigationController::build(root);
    window_->setRootViewController(nav);
    window_->layoutIfNeeded();
  }
  std::shared_ptr<VLSquareController> openFeed(size_t rows) {
    feed = std::make_shared<VLSquareController>();
    show(feed);
    EXPECT_TRUE(pump_until(
        [&] { return feed->list()->pending() == 0 && feed->data_sources.size() == rows; }));
    return feed;
  }
  std::shared_ptr<VLSquareCell> row(size_t i) {
    feed->table->layoutIfNeeded();
    return std::static_pointer_cast<VLSquareCell>(
        feed->table->cellForRow(ui::IndexPath::forRow(static_cast<int64_t>(i), 0)));
  }
  // The pictures of the views are loaded: neither empty nor a placeholder.
  bool pictures(const std::vector<std::shared_ptr<ui::ImageView>>& views) {
    return pump_until([&] {
      for (const auto& v : views) {
        auto img = v->image();
        if (!img || img == ui::Image::named("place") || img == ui::Image::named("avatar"))
          return false;
      }
      return !views.empty();
    });
  }
  std::vector<std::shared_ptr<ui::ImageView>> rowPictures(size_t i) {
    auto cell = row(i);
    std::vector<std::shared_ptr<ui::ImageView>> views{cell->infos_vieu->avatar};
    cell->posts_vieu->layoutIfNeeded();
    for (const auto& item : cell->posts_vieu->visibleCells())
      views.push_back(std::static_pointer_cast<VLVersesCell>(item)->show_vieu);
    return views;
  }

  // Opens the posting screen from `button` and agrees to the terms when they are shown.
  std::shared_ptr<VLReleaseController> openPosting(const std::shared_ptr<ui::View>& button) {
    EXPECT_TRUE(driver_->tap(button));
    advance(0.6);
    auto release = topAs<VLReleaseController>();
    EXPECT_TRUE(release);
    if (release && release->protocollections_vieu) {
      EXPECT_TRUE(driver_->tap(release->protocollections_vieu->sure_butn));
      advance(0.6);
    }
    return release;
  }
  // The photo slot's "Library" opens the album grid; a tap on its `item` picks that photo.
  VLImageRef pick(VLReleaseController& release, int64_t item) {
    release.asset.reset();
    EXPECT_TRUE(driver_->tap(release.photos_vieu));
    advance(0.3);
    auto sheet = driver_->visibleAlert();
    EXPECT_TRUE(sheet);
    if (!sheet) return nullptr;
    EXPECT_EQ(sheet->actions().size(), 3u);  // "Camera", "Library", "Cancel"
    EXPECT_TRUE(driver_->answerAlert("Library"));
    advance(0.6);  // the sheet's action runs once it has gone
    std::shared_ptr<VLPickerImageController> grid;
    EXPECT_TRUE(pump_until([&] {
      grid = topAs<VLPickerImageController>();
      return grid && grid->data_sources.size() == std::size(kLibrary);
    }));
    if (!grid) return nullptr;
    advance(0.6);
    grid->collections_vieu->layoutIfNeeded();
    const media::Asset& asset = grid->data_sources[static_cast<size_t>(item)]->asset;
    picked = {static_cast<double>(asset.pixel_width), static_cast<double>(asset.pixel_height)};
    EXPECT_TRUE(driver_->tap(grid->collections_vieu->cellForItem(ui::IndexPath::forItem(item, 0))));
    EXPECT_TRUE(pump_until([&] { return release.asset != nullptr; }));
    advance(0.6);
    EXPECT_EQ(top().get(), &release);
    // The tapped photo at its full size.
    if (release.asset) {
      EXPECT_EQ(release.asset->size(), picked);
    }
    return release.asset;
  }
  void typeText(VLReleaseController& release, const std::string& text) {
    ASSERT_TRUE(driver_->tap(release.value_txtvieu));
    ASSERT_TRUE(driver_->type(text));
    driver_->hideKeyboard();
    advance(0.5);
  }
  void toastsGone() {
    advance(kVLToastSeconds);
    advance(1);
  }
  // "Post Now" until the screen has gone: one upload, and the post request's body.
  base::Json postWithOneUpload(VLReleaseController& release) {
    const size_t uploads = storage.upload_count();
    EXPECT_TRUE(driver_->tap(release.post_butn));
    EXPECT_TRUE(pump_until([&] { return nav->viewControllers().size() == 1; }));
    advance(0.6);
    EXPECT_EQ(storage.upload_count(), uploads + 1);
    const auto posts = api.requests_to(kIssuePath);
    return posts.empty() ? base::Json::object() : posts.back().json();
  }
  static std::string keyOf(const std::string& link) { return link.substr(link.rfind('/') + 1); }

  ui::Size picked;  // the pixel size of the photo last tapped in the grid
  media::PhotoLibrary library{(home.path() / "library").string()};
  std::shared_ptr<VLSquareController> feed;
  std::shared_ptr<VLNavigationController> nav;
  decltype(ui::appearance().navigationBarTitle) saved_title_;
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
};

TEST_F(MomentMembersTest, APhotoPickedInTheAlbumIsUploadedPostedAndShownInFeedAndList) {
  for (const auto& [name, screen] : std::vector<std::pair<std::string, ui::Screen>>{
           {"classic375", ui::Screen::classic375()}, {"notched375", ui::Screen::notched375()}}) {
    SCOPED_TRACE(name);
    useScreen(screen);
    for (int64_t id : testkit::moments_of(api, kMe)) testkit::remove_moment(api, id);
    openFeed(0);
    auto release = openPosting(feed->release_butn);
    ASSERT_TRUE(release);

    // A second pick replaces the first; the delete button empties the slot again.
    auto first = pick(*release, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(release->photos_vieu->image(), first);
    EXPECT_EQ(release->photos_vieu->contentMode(), ui::ContentMode::ScaleAspectFill);
    EXPECT_FALSE(release->del_butn->isHidden());
    auto second = pick(*release, 1);
    ASSERT_TRUE(second);
    EXPECT_NE(second->size(), first->size());  // another photo
    EXPECT_EQ(release->photos_vieu->image(), second);
    ASSERT_TRUE(driver_->tap(release->del_butn));
    EXPECT_FALSE(release->asset);
    EXPECT_TRUE(release->del_butn->isHidden());
    EXPECT_EQ(release->photos_vieu->image(), ui::Image::named("camera"));
    EXPECT_EQ(release->photos_vieu->contentMode(), ui::ContentMode::ScaleAspectFit);

    auto photo = pick(*release, 3);
    ASSERT_TRUE(photo);
    const std::string size = std::to_string(static_cast<int>(picked.width)) + "x" +
                             std::to_string(static_cast<int>(picked.height));
    typeText(*release, "Tonight from the pier, worth every step of the long walk");
    EXPECT_TRUE(shoot("moments_posting_photo_" + name));

    // One upload; the post carries its key and the text as typed.
    const base::Json body = postWithOneUpload(*release);
    EXPECT_EQ(body.value("content", ""),
              "Tonight from the pier, worth every step of the long walk");
    ASSERT_TRUE(body.contains("photo") && body["photo"].is_array());
    ASSERT_EQ(body["photo"].size(), 1u);
    const std::string key = body["photo"][0].get<std::string>();
    EXPECT_TRUE(key.ends_with("_" + size + "_")) << key;
    const auto bytes = storage.get(key);
    ASSERT_TRUE(bytes);
    const auto stored = VLDecodeImage(*bytes);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), picked);

    // On top of the feed with the photo link on the image host, shown from the cache at once.
    ASSERT_EQ(feed->data_sources.size(), 1u);
    auto mine = feed->data_sources[0];
    EXPECT_EQ(mine->content, body.value("content", ""));
    ASSERT_EQ(mine->versesPhoto().size(), 1u);
    EXPECT_EQ(mine->versesPhoto()[0]->photo, storage.url(key));
    EXPECT_EQ(testkit::moments_of(api, kMe).size(), 1u);
    ASSERT_TRUE(pictures(rowPictures(0)));
    EXPECT_EQ(storage.hits(key), 0u);
    EXPECT_TRUE(shoot("moments_feed_posted_" + name));

    // With the caches emptied, the member's own list gets the photo from the image host.
    VLCache::shared().removeEverything();
    auto list = std::make_shared<VLDynamicController>();
    list->model = std::make_shared<VLCenterModel>();
    list->model->setUserId(kMe);
    show(list);
    ASSERT_TRUE(pump_until([&] { return list->data_sources.size() == 2; }));
    EXPECT_TRUE(list->data_sources[0]->vl_isToday);
    EXPECT_EQ(list->data_sources[1]->versesId(), mine->versesId());
    list->table->layoutIfNeeded();
    auto cell = std::static_pointer_cast<VLDynamicCell>(
        list->table->cellForRow(ui::IndexPath::forRow(1, 0)));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(pictures({cell->iv}));
    EXPECT_GE(storage.hits(key), 1u);
    window_->setRootViewController(nullptr);
    base::RunLoop::main().discard_all();
  }
}

TEST_F(MomentMembersTest, AFailedUploadPostsNothingAndAPhotoAloneGoesWithAnEmptyText) {
  // From the member's own list, whose posting row opens the posting screen.
  auto list = std::make_shared<VLDynamicController>();
  list->model = std::make_shared<VLCenterModel>();
  list->model->setUserId(kMe);
  show(list);
  ASSERT_TRUE(pump_until([&] { return list->start == 2; }));  // the first page answered
  ASSERT_EQ(list->data_sources.size(), 1u);
  list->table->layoutIfNeeded();
  auto release = openPosting(list->table->cellForRow(ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(release);
  auto photo = pick(*release, 0);
  ASSERT_TRUE(photo);

  // The storage refuses: the toast of the upload error, nothing posted, the photo kept. The
  // refusal is held at the server while the screen is looked at: the driver runs the main loop,
  // where the answer could land.
  testkit::PeerReply refused = testkit::ApiServer::http_status(500);
  refused.hold = true;
  api.answer("GET", testkit::kUploadTokenPath, refused);
  const size_t tokens = api.count(testkit::kUploadTokenPath);
  ASSERT_TRUE(driver_->tap(release->post_butn));
  ASSERT_TRUE(pump_until([&] { return api.count(testkit::kUploadTokenPath) == tokens + 1; }));
  EXPECT_TRUE(vl_request_vieu(*release->view()));  // blocks the screen while it uploads
  EXPECT_FALSE(driver_->findByText(kUnexpected));
  api.release_held();
  ASSERT_TRUE(pump_until([&] { return driver_->findByText(kUnexpected) != nullptr; }));
  EXPECT_FALSE(vl_request_vieu(*release->view()));
  EXPECT_EQ(api.count(kIssuePath), 0u);
  EXPECT_EQ(release->asset, photo);
  EXPECT_EQ(top(), release);
  testkit::install_upload_token_endpoint(api, storage, 3600);
  toastsGone();

  // Offline: the network sentence and nothing sent.
  network.set(net::NetworkStatus::kNone);
  const size_t before = storage.upload_count();
  ASSERT_TRUE(driver_->tap(release->post_butn));
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_FALSE(vl_request_vieu(*release->view()));  // no upload started
  EXPECT_EQ(storage.upload_count(), before);
  EXPECT_EQ(api.count(kIssuePath), 0u);
  toastsGone();

  // Again, with no text: the photo alone is a post with an empty "content".
  network.set(net::NetworkStatus::kWifi);
  const base::Json body = postWithOneUpload(*release);
  EXPECT_EQ(body.value("content", "(none)"), "");
  ASSERT_TRUE(body.contains("photo") && body["photo"].is_array());
  ASSERT_EQ(body["photo"].size(), 1u);
  // The list put it under its posting row.
  ASSERT_EQ(list->data_sources.size(), 2u);
  EXPECT_TRUE(list->data_sources[0]->vl_isToday);
  ASSERT_EQ(list->data_sources[1]->versesPhoto().size(), 1u);
  EXPECT_EQ(list->data_sources[1]->versesPhoto()[0]->photo,
            storage.url(body["photo"][0].get<std::string>()));
  EXPECT_EQ(api.count(kIssuePath), 1u);
}

TEST_F(MomentMembersTest, AnotherMembersPraiseAndCommentReachTheAuthorWhoseReplyReachesThem) {
  const std::string photo = photo_link("ava_lake", 640, 480, 2);
  const int64_t id = testkit::add_moment(api, {.userId = kMe,
                                               .content = "Evening swim at the lake",
                                               .photos = {{photo, thumb_link("ava_lake")}}});
  const std::string verses = std::to_string(id);

  // Noah, signed in on the device: the photo comes from the image host; he praises in the feed
  // and comments on the detail.
  switchTo(kOther);
  openFeed(1);
  ASSERT_TRUE(pictures(rowPictures(0)));
  EXPECT_GE(storage.hits(keyOf(thumb_link("ava_lake"))), 1u);
  ASSERT_TRUE(driver_->tap(row(0)->handle_vieu->praise_butn));
  ASSERT_TRUE(pump_until([&] { return testkit::praise_count(api, id) == 1; }));
  ASSERT_TRUE(driver_->tap(row(0)->value_wrte));
  advance(0.6);
  auto detail = topAs<VLSquareDetailController>();
  ASSERT_TRUE(detail);
  ASSERT_TRUE(pump_until([&] { return vl_load_vieu(*detail->table)->state == 3; }));
  ASSERT_TRUE(driver_->tap(detail->handle_vieu->eva_butn));
  ASSERT_TRUE(driver_->type("What a view! Which lake is it?"));
  ASSERT_TRUE(driver_->tap(detail->i_inputView->send_butn));
  ASSERT_EQ(detail->data_sources.size(), 1u);
  auto noahs = detail->data_sources[0];
  ASSERT_TRUE(pump_until([&] { return noahs->momentId().size() < 36; }));  // the server's id
  // His comment counts at once, on the detail and on the feed row he comes back to.
  EXPECT_EQ(detail->handle_vieu->eva_butn->titleForState(ui::kStateNormal), " 1");
  ASSERT_TRUE(driver_->tap(detail->navi_item->leftBarButtonItem()->view()));
  advance(0.6);
  ASSERT_EQ(topAs<VLSquareController>(), feed);
  EXPECT_EQ(row(0)->handle_vieu->eva_butn->titleForState(ui::kStateNormal), " 1");

  // Ava: the feed row counts both, the comments screen has Noah's comment unread, and the
  // detail opened from it lists it; she answers it.
  switchTo(kMe);
  openFeed(1);
  EXPECT_FALSE(row(0)->handle_vieu->praise_butn->isSelected());  // Noah's praise, not hers
  EXPECT_EQ(row(0)->handle_vieu->praise_butn->titleForState(ui::kStateNormal), " 1");
  EXPECT_EQ(row(0)->handle_vieu->eva_butn->titleForState(ui::kStateNormal), " 1");
  ASSERT_TRUE(pump_until([&] {
    return feed->reply_butn->badge_wrte() && feed->reply_butn->badge_wrte()->text() == "1";
  }));
  ASSERT_TRUE(driver_->tap(feed->reply_butn));
  advance(0.6);
  auto comments = topAs<VLCommentController>();
  ASSERT_TRUE(comments);
  ASSERT_TRUE(pump_until([&] {
    return comments->rm_list()->pending() == 0 && comments->rm_vieu->data_sources.size() == 1;
  }));
  EXPECT_EQ(comments->rm_vieu->data_sources[0]->content, "What a view! Which lake is it?");
  EXPECT_EQ(comments->rm_vieu->data_sources[0]->momentId, noahs->momentId());
  comments->rm_vieu->layoutIfNeeded();
  auto message = std::static_pointer_cast<VLReplyCell>(
      comments->rm_vieu->cellForRow(ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->name_wrte->text(), "Noah");
  EXPECT_FALSE(message->cicle->isHidden());
  ASSERT_TRUE(driver_->tap(message->value_wrte));
  advance(0.6);
  detail = topAs<VLSquareDetailController>();
  ASSERT_TRUE(detail);
  ASSERT_TRUE(pump_until(
      [&] { return detail->table->tableHeaderView() && detail->data_sources.size() == 1; }));
  EXPECT_EQ(detail->model->versesId(), verses);
  EXPECT_EQ(detail->model->likeCount, 1);
  detail->table->layoutIfNeeded();
  auto cell = std::static_pointer_cast<VLSquareDetailCell>(
      detail->table->cellForRow(ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->name_wrte->text(), "Noah");
  EXPECT_EQ(cell->value_wrte->text(), "What a view! Which lake is it?");
  ASSERT_TRUE(driver_->tap(cell->reply_butn));
  EXPECT_EQ(detail->i_inputView->place_wrte->text(), "@Noah");
  ASSERT_TRUE(driver_->type("Lake Nerra! Come along next time"));
  ASSERT_TRUE(driver_->type("\n"));
  ASSERT_EQ(detail->data_sources.size(), 2u);
  auto reply = detail->data_sources[1];
  ASSERT_TRUE(pump_until([&] { return reply->momentId().size() < 36; }));

  // Noah again: Ava's answer is among the comments written to him, and on the moment.
  switchTo(kOther);
  openFeed(1);
  EXPECT_TRUE(row(0)->handle_vieu->praise_butn->isSelected());
  EXPECT_EQ(row(0)->handle_vieu->eva_butn->titleForState(ui::kStateNormal), " 2");
  ASSERT_TRUE(driver_->tap(feed->reply_butn));
  advance(0.6);
  comments = topAs<VLCommentController>();
  ASSERT_TRUE(comments);
  ASSERT_TRUE(pump_until([&] {
    return comments->rm_list()->pending() == 0 && comments->rm_vieu->data_sources.size() == 1;
  }));
  EXPECT_EQ(comments->rm_vieu->data_sources[0]->userName, "Ava");
  EXPECT_EQ(comments->rm_vieu->data_sources[0]->content, "Lake Nerra! Come along next time");
  EXPECT_EQ(comments->rm_vieu->data_sources[0]->momentId, reply->momentId());
}

}  // namespace
