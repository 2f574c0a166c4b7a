// Launching velmora from a tapped notice, as a member meets it in the program composed by its
// start-up against a running velmora-sandbox: the member signed in on her phone earlier (her
// app has ended since), something happens that the sandbox tells her about, and the system
// launches the app with that notice's payload (what the sandbox sent, under "appData"). The
// launch opens the screen the notice's link names, or reloads the Me tab with the change in
// it; a launch without a notice opens the ordinary start, and a notice for a phone where nobody
// is signed in opens the entry screen. On both screen presets.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "app/accounts/entry_controller.h"
#include "app/chat/gift_list.h"
#include "app/discovery/match_result_controller.h"
#include "app/discovery/match_result_views.h"
#include "app/foundation/uri.h"
#include "app/moments/dynamic_controller.h"
#include "app/moments/square_model.h"
#include "app/profiles/center_model.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/mine_views.h"
#include "app/ui/navigation_controller.h"
#include "app/velmora/composed_app.h"
#include "platform/base/json.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "testkit/sandbox/sandbox_process.h"

namespace {

using velmora::ComposedApp;
using velmora::PeerProcess;
using velmora::ScreenPreset;

// The member's app in a process of its own, which follows "sign-in N".
constexpr char kMemberApp[] = "JourneyPeer.DISABLED_SecondMember";
constexpr char kNoticeSender[] = "velmora_notice";
constexpr char kNoticeKind[] = "Velmora:pushMsg";
// The requests of the Me tab's profile and album, as the sandbox logs them.
constexpr char kProfileAsked[] = "api: GET /api/v6/Qvuser/qvIndex 200";
constexpr char kAlbumAsked[] = "api: GET /api/v6/Qvphoto/qvGetPhoto 200";

const ScreenPreset kPresets[] = {{"classic", ui::Screen::classic375()},
                                 {"notched", ui::Screen::notched375()}};

// What the sandbox sent `member` as notices so far (the contents of its system conversation's
// messages), oldest first.
std::vector<std::string> noticesSent(const ComposedApp& app, const std::string& member) {
  std::vector<std::string> sent;
  for (const auto& row : app.sandboxRows(
           "SELECT content FROM messages WHERE owner = '" + member + "' AND sender = '" +
               kNoticeSender + "' AND object_name = '" + kNoticeKind + "' ORDER BY position",
           "messaging.sqlite"))
    sent.push_back(row.at(0));
  return sent;
}

// The launch options the system gives an app launched from a tap on the notice `content`.
base::Json tappedNotice(const std::string& content) {
  return base::Json{{"remoteNotification", base::Json{{"appData", content}}}};
}

// Whether the visible views of `screen` show `text` inside the window, once they do.
bool showsText(ComposedApp& app, ui::ViewController& screen, const std::string& text) {
  return app.pump([&] {
    app.advance(0.1);
    app.window().layoutIfNeeded();
    for (const auto& view : app.touch().findAllByText(text)) {
      bool inside = false;
      for (auto v = view; v && !inside; v = v->superview()) inside = v.get() == screen.view().get();
      const ui::Rect at = view->convertRectTo(view->bounds(), nullptr);
      const ui::Rect window = app.window().bounds();
      if (inside && at.width() > 0 && at.x() < window.width() && at.x() + at.width() > 0 &&
          at.y() < window.height() && at.y() + at.height() > 0)
        return true;
    }
    return false;
  });
}

// Amara signs in on her phone, whose container is the app's home(), in an app of a process of
// its own that then ends: what the app launched later starts from.
void signInOnHerPhone(ComposedApp& app, const char* preset) {
  ASSERT_TRUE(app.sandboxStarted());
  PeerProcess her_phone(app, kMemberApp, preset, "amara", app.home());
  ASSERT_TRUE(her_phone.started());
  ASSERT_EQ(her_phone.ask("sign-in 0"), "ok");
}

// Each tab's navigation stack holds its root alone.
bool nothingPushed(const VLTabBarController& bar) {
  for (const auto& tab : bar.viewControllers()) {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(tab);
    if (!nav || nav->viewControllers().size() != 1) return false;
  }
  return true;
}

class LaunchJourney;

// One notice a launch starts from: what brings it, its link's host, the tab it opens, what the
// member then sees (and the sandbox keeps), and how often the launch asks for her album.
struct Notice {
  const char* host;
  std::function<void(LaunchJourney&)> brings;
  size_t tab;
  std::function<void(LaunchJourney&)> shows;
  size_t album_asks = 1;
};
void PrintTo(const Notice& notice, std::ostream* out) { *out << notice.host; }

// Amara signed in on her phone, whose app then ended; Jonas signed in on his, his requests
// going over HTTP to the sandbox as his app sends them. Her app is launched by the test.
class LaunchJourney : public ::testing::TestWithParam<std::tuple<ScreenPreset, Notice>> {
 public:
  void SetUp() override {
    signInOnHerPhone(app, preset().name);
    if (HasFatalFailure()) return;
    token = testkit::sandbox_sign_in(app.sandbox().api_base, jonas());
    ASSERT_FALSE(token.empty());
  }

  const ScreenPreset& preset() const { return std::get<0>(GetParam()); }
  const Notice& notice() const { return std::get<1>(GetParam()); }
  const testkit::ApiSeedMember& amara() const { return app.seed().at(0); }
  const testkit::ApiSeedMember& jonas() const { return app.seed().at(1); }
  std::string shot(const std::string& name) const {
    return std::string("launch_") + name + "_" + preset().name;
  }

  // Jonas's request, expected to succeed.
  void jonasSends(const std::string& method, const std::string& path, const base::Json& body) {
    EXPECT_EQ(app.memberCall(token, method, path, body), 1) << method << " " << path;
  }

  // The sandbox's decision on what Amara has in review, as `velmora-sandbox --decide` makes it.
  void sandboxDecides(const std::string& verdict) {
    testkit::Sandbox decide({"--state", app.stateFolder().string(), "--decide", verdict},
                            app.home().parent_path() / "decide.err");
    ASSERT_TRUE(decide.started());
    const auto printed = decide.line(testkit::kSandboxCallLimit);
    const auto status = decide.wait(testkit::kSandboxCallLimit);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << decide.errors();
    ASSERT_TRUE(printed);
  }

  // The first photo of her album as the sandbox keeps it: its position.
  std::string firstPhoto() {
    const auto rows = app.sandboxRows("SELECT position FROM album_photos WHERE user_id = '" +
                                      amara().member.userId + "' ORDER BY position LIMIT 1");
    return rows.empty() ? "" : rows[0][0];
  }

  ComposedApp app{std::get<0>(GetParam()).screen, ComposedApp::Launch::kLater};
  std::string token;
};

// Her newest moment as the sandbox keeps it: its id and text.
std::vector<std::string> newestMoment(const ComposedApp& app, const std::string& member) {
  const auto rows = app.sandboxRows("SELECT verses_id, content FROM moments WHERE user_id = '" +
                                    member + "' AND deleted = 0 ORDER BY verses_id DESC LIMIT 1");
  return rows.empty() ? std::vector<std::string>{} : rows[0];
}

const Notice kNotices[] = {
    // His like: "Liked me" on the I-match tab, with him in it.
    {"like",
     [](LaunchJourney& j) {
       j.jonasSends("POST", "api/v6/Qvuser/qvAddConcern",
                    {{"concernUserId", j.amara().member.userId}});
     },
     VLURI::kIMatch,
     [](LaunchJourney& j) {
       auto likes = j.app.waitForScreen<VLMatchResultController>();
       ASSERT_TRUE(likes);
       ASSERT_TRUE(j.app.pump([&] {
         const auto& liked = likes->lm_vieu->data_sources;
         return !liked.empty() && liked.front()->userId == j.jonas().member.userId;
       }));
       EXPECT_TRUE(showsText(j.app, *likes, j.jonas().member.userName));
     }},
    // His gift: her received gifts on the Msg tab, his among them.
    {"gift",
     [](LaunchJourney& j) {
       j.jonasSends("POST", "api/v6/Gift/send",
                    {{"userId", j.amara().member.userId}, {"giftIndex", "1"}, {"number", 1}});
     },
     VLURI::kMsg,
     [](LaunchJourney& j) {
       auto gifts = j.app.waitForScreen<VLGiftListController>();
       ASSERT_TRUE(gifts);
       EXPECT_TRUE(showsText(j.app, *gifts, j.jonas().member.userName));
       EXPECT_EQ(j.app
                     .sandboxRows("SELECT COUNT(*) FROM gifts WHERE from_id = '" +
                                  j.jonas().member.userId + "' AND to_id = '" +
                                  j.amara().member.userId + "'")
                     .at(0)
                     .at(0),
                 "1");
     }},
    // His praise of her newest moment: her own moments, that one with his praise counted.
    {"moment",
     [](LaunchJourney& j) {
       const auto moment = newestMoment(j.app, j.amara().member.userId);
       ASSERT_EQ(moment.size(), 2u);
       j.jonasSends("PUT", "api/v6/Qvverses/qvPraise", {{"versesId", moment[0]}});
     },
     VLURI::kMe,
     [](LaunchJourney& j) {
       const auto moment = newestMoment(j.app, j.amara().member.userId);
       ASSERT_EQ(moment.size(), 2u);
       auto list = j.app.waitForScreen<VLDynamicController>();
       ASSERT_TRUE(list);
       EXPECT_EQ(list->model ? list->model->userId : "", j.amara().member.userId);
       std::shared_ptr<VLSquareModel> praised;
       ASSERT_TRUE(j.app.pump([&] {
         for (const auto& m : list->data_sources)
           if (m->versesId() == moment[0]) praised = m;
         return praised != nullptr;
       }));
       EXPECT_EQ(praised->likeCount, 1);
       EXPECT_TRUE(showsText(j.app, *list, moment[1]));
     }},
    // The sandbox refused her first album photo: the Me tab, its photo with the refused band.
    {"photo",
     [](LaunchJourney& j) {
       const std::string first = j.firstPhoto();
       ASSERT_FALSE(first.empty());
       ASSERT_TRUE(j.app.sandboxExec("UPDATE album_photos SET status = 1 WHERE user_id = '" +
                                     j.amara().member.userId + "' AND position = " + first));
       j.sandboxDecides("refuse");
     },
     VLURI::kMe,
     [](LaunchJourney& j) {
       auto me = std::dynamic_pointer_cast<VLMineController>(j.app.topScreen());
       ASSERT_TRUE(me);
       EXPECT_EQ(me, j.app.selectedRoot());
       ASSERT_TRUE(j.app.pump([&] {
         const auto& photos = me->photo_view->sources;
         return !photos.empty() && photos[0] && photos[0]->status == 2;
       }));
       me->photo_view->layoutIfNeeded();
       auto cell = std::dynamic_pointer_cast<VLMinePhotoCell>(
           static_cast<ui::CollectionView&>(*me->photo_view)
               .cellForItem(ui::IndexPath::forItem(0, 0)));
       ASSERT_TRUE(cell);
       EXPECT_TRUE(cell->state_imgV && !cell->state_imgV->isHidden());
       EXPECT_EQ(j.app
                     .sandboxRows("SELECT status FROM album_photos WHERE user_id = '" +
                                  j.amara().member.userId + "' AND position = " + j.firstPhoto())
                     .at(0)
                     .at(0),
                 "2");
     },
     2},
};

// The app launched from a tap on the notice opens what it is about, on the tab its link names,
// signed in as she left it.
TEST_P(LaunchJourney, ATappedNoticeOpensWhatItIsAbout) {
  const std::string her = amara().member.userId;
  ASSERT_TRUE(noticesSent(app, her).empty());
  notice().brings(*this);
  if (HasFatalFailure()) return;
  std::vector<std::string> sent;
  ASSERT_TRUE(app.pump([&] { return (sent = noticesSent(app, her)).size() == 1; }))
      << "the sandbox sent no notice";
  // What the sandbox sent is the notice it keeps for her, linking to what it is about.
  const base::Json content = base::parse_json(sent[0]);
  ASSERT_TRUE(content.is_object()) << sent[0];
  EXPECT_EQ(content.value("uri", ""), std::string("velmora://") + notice().host);
  const auto kept = app.sandboxRows("SELECT notice FROM notices WHERE member_id = '" + her + "'");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(base::parse_json(kept[0][0]), content);

  const size_t albums = app.logCount(kAlbumAsked), profiles = app.logCount(kProfileAsked);
  ASSERT_TRUE(app.launch(tappedNotice(sent[0])));
  auto bar = app.tabBar();
  ASSERT_TRUE(bar) << "the app did not open signed in";
  EXPECT_EQ(bar->selectedIndex(), notice().tab);
  // Her first start of the day shows the daily reward over it.
  ASSERT_TRUE(app.closeDailyReward());
  notice().shows(*this);
  EXPECT_EQ(app.tabBar(), bar);
  EXPECT_EQ(bar->selectedIndex(), notice().tab);
  app.advance(0.5);
  app.shoot(shot(notice().host));
  // The Me tab loads her profile and album once as it starts; a link that reloads the album
  // asks for it once more, and nothing else is asked again.
  EXPECT_TRUE(app.waitForLog(kAlbumAsked, albums + notice().album_asks));
  EXPECT_TRUE(app.waitForLog(kProfileAsked, profiles + 1));
  app.advance(2);
  EXPECT_EQ(app.logCount(kAlbumAsked), albums + notice().album_asks);
  EXPECT_EQ(app.logCount(kProfileAsked), profiles + 1);
}

INSTANTIATE_TEST_SUITE_P(Notices, LaunchJourney,
                         ::testing::Combine(::testing::ValuesIn(kPresets),
                                            ::testing::ValuesIn(kNotices)),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param).host) + "_" +
                                  std::get<0>(info.param).name;
                         });

class PlainLaunch : public ::testing::TestWithParam<ScreenPreset> {
 protected:
  std::string shot(const std::string& name) const {
    return std::string("launch_") + name + "_" + GetParam().name;
  }
  ComposedApp app{GetParam().screen, ComposedApp::Launch::kLater};
};

// Launched by its icon, her app opens as it always does: the tab bar on Browse, nothing pushed
// on any tab.
TEST_P(PlainLaunch, WithoutANoticeTheAppOpensTheOrdinaryStart) {
  signInOnHerPhone(app, GetParam().name);
  if (HasFatalFailure()) return;
  const size_t albums = app.logCount(kAlbumAsked), profiles = app.logCount(kProfileAsked);
  ASSERT_TRUE(app.launch(base::Json::object()));
  auto bar = app.tabBar();
  ASSERT_TRUE(bar) << "the app did not open signed in";
  ASSERT_TRUE(app.closeDailyReward());
  EXPECT_EQ(bar->selectedIndex(), static_cast<size_t>(VLURI::kBrowse));
  EXPECT_EQ(app.topScreen(), app.selectedRoot());
  EXPECT_TRUE(nothingPushed(*bar));
  app.advance(0.5);
  app.shoot(shot("plain"));
  // The Me tab loads her profile and album once as it starts.
  EXPECT_TRUE(app.waitForLog(kAlbumAsked, albums + 1));
  EXPECT_TRUE(app.waitForLog(kProfileAsked, profiles + 1));
  app.advance(2);
  EXPECT_EQ(app.logCount(kAlbumAsked), albums + 1);
  EXPECT_EQ(app.logCount(kProfileAsked), profiles + 1);
}

// A notice tapped on a phone where nobody is signed in (she signed in elsewhere) opens the
// entry screen and nothing else.
TEST_P(PlainLaunch, ANoticeWhileNobodyIsSignedInOpensTheEntryScreen) {
  ASSERT_TRUE(app.sandboxStarted());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  const std::string token = testkit::sandbox_sign_in(app.sandbox().api_base, app.seed().at(1));
  ASSERT_FALSE(token.empty());
  ASSERT_EQ(app.memberCall(token, "POST", "api/v6/Qvuser/qvAddConcern",
                           {{"concernUserId", amara.member.userId}}),
            1);
  std::vector<std::string> sent;
  ASSERT_TRUE(app.pump([&] { return (sent = noticesSent(app, amara.member.userId)).size() == 1; }));

  ASSERT_TRUE(app.launch(tappedNotice(sent[0])));
  auto root =
      std::dynamic_pointer_cast<ui::NavigationController>(app.window().rootViewController());
  ASSERT_TRUE(root);
  ASSERT_EQ(root->viewControllers().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<VLEntryController>(root->topViewController()));
  EXPECT_FALSE(app.tabBar());
  EXPECT_TRUE(app.waitForText("Sign In"));
  // A while later it is still so.
  app.advance(2);
  EXPECT_EQ(app.window().rootViewController(), root);
  EXPECT_EQ(root->viewControllers().size(), 1u);
  app.shoot(shot("signed_out"));
}

INSTANTIATE_TEST_SUITE_P(Presets, PlainLaunch, ::testing::ValuesIn(kPresets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
