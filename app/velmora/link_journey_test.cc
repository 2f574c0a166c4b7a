// Every link a notice carries, as a member follows it in velmora composed by its start-up against
// a running velmora-sandbox: another member likes, winks at, visits, favours, sends a gift to,
// comments on the moment of and praises the signed-in member, and the sandbox's review decisions
// (`velmora-sandbox --decide`) come in; each reaches her system conversation, the bell counts it,
// and a tap on its card opens the screen its link names with what the notice is about in view, or
// reloads the Me tab with the decision in it, on both screen presets.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/chat/chat_controller.h"
#include "app/chat/gift_list.h"
#include "app/chat/push_controller.h"
#include "app/discovery/activity_screens.h"
#include "app/discovery/match_result_controller.h"
#include "app/moments/comment_controller.h"
#include "app/moments/dynamic_controller.h"
#include "app/moments/square_model.h"
#include "app/profiles/center_model.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/mine_views.h"
#include "app/ui/lable.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/view_controller.h"
#include "app/velmora/composed_app.h"
#include "platform/base/application_notifications.h"
#include "platform/base/json.h"
#include "platform/base/notification_center.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/label.h"
#include "platform/ui/tab_bar_controller.h"
#include "testkit/sandbox/sandbox_process.h"

namespace {

using velmora::badgeText;
using velmora::ComposedApp;
using velmora::ScreenPreset;

// A label under `root` showing `text` (in part) that is on screen: not hidden and inside the
// window.
std::shared_ptr<ui::Label> shownLabel(const std::shared_ptr<ui::View>& root,
                                      const std::string& text, const ui::Window& window) {
  if (!root || root->isHidden() || root->alpha() < 0.01) return nullptr;
  if (auto label = std::dynamic_pointer_cast<ui::Label>(root);
      label && label->text().find(text) != std::string::npos) {
    const ui::Rect at = label->convertRectTo(label->bounds(), nullptr);
    const ui::Rect screen = window.bounds();
    if (at.width() > 0 && at.x() < screen.width() && at.x() + at.width() > 0 &&
        at.y() < screen.height() && at.y() + at.height() > 0)
      return label;
  }
  for (const auto& child : root->subviews())
    if (auto found = shownLabel(child, text, window)) return found;
  return nullptr;
}

// Amara signed in on the message tab, and Jonas, who has had nothing to do with her, signed in
// on his phone: what he does goes over HTTP to the sandbox as his app sends it.
class LinkJourney : public ::testing::TestWithParam<ScreenPreset> {
 public:
  void SetUp() override {
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.signIn(amara()));
    ASSERT_TRUE(app.closeDailyReward());
    token = testkit::sandbox_sign_in(app.sandbox().api_base, jonas());
    ASSERT_FALSE(token.empty());
    tab = backToTheBell();
    ASSERT_TRUE(tab);
    // Connected, with the seed's conversations listed and no notice yet.
    ASSERT_TRUE(app.pump([&] { return tab->data_sources && !tab->data_sources->empty(); }));
    ASSERT_EQ(badgeText(*tab->bell_butn), "");
  }

  const testkit::ApiSeedMember& amara() const { return app.seed().at(0); }
  const testkit::ApiSeedMember& jonas() const { return app.seed().at(1); }
  std::string shot(const std::string& name) const {
    return std::string("link_") + name + "_" + GetParam().name;
  }

  // Jonas's request; its envelope's code.
  int64_t jonasSends(const std::string& method, const std::string& path, const base::Json& body) {
    return app.memberCall(token, method, path, body);
  }

  // Taps back to the shown tab's root, where the tab bar shows again; false when it cannot.
  bool backToTheRoot() {
    while (app.topScreen() != app.selectedRoot()) {
      if (!app.goBack()) {
        auto top = std::dynamic_pointer_cast<VLViewController>(app.topScreen());
        ADD_FAILURE() << "no way back from " << (top ? top->className() : "?");
        return false;
      }
    }
    return true;
  }

  // The message tab's root, reached as the member taps back and then the tab.
  std::shared_ptr<VLChatController> backToTheBell() {
    if (!backToTheRoot()) return nullptr;
    auto root = app.tabRoot<VLChatController>("Msg");
    return root && backToTheRoot() ? root : nullptr;
  }

  // Waits for the bell to count one new notice, opens the list and answers its newest card once
  // it is the `count`th notice, titled `title`.
  std::shared_ptr<VLPushCell> newestNotice(size_t count, const std::string& title) {
    if (!app.pump([&] {
          app.settle();
          return badgeText(*tab->bell_butn) == "1";
        })) {
      ADD_FAILURE() << "the bell never counted \"" << title << "\"";
      return nullptr;
    }
    if (!app.touch().tap(*tab->bell_butn)) return nullptr;
    auto list = app.waitForScreen<VLPushController>();
    if (!list || !app.pump([&] { return list->messages.size() == count; })) {
      ADD_FAILURE() << "the list does not hold " << count << " notices";
      return nullptr;
    }
    EXPECT_EQ(badgeText(*tab->bell_butn), "");
    app.window().layoutIfNeeded();
    auto card = std::dynamic_pointer_cast<VLPushCell>(
        list->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0)));
    if (!card) return nullptr;
    EXPECT_EQ(card->title_wrte->text(), title);
    return card;
  }

  // The top screen once it is a `Screen` showing `text` in view.
  template <class Screen>
  std::shared_ptr<Screen> landsOn(const std::string& text) {
    auto screen = app.waitForScreen<Screen>();
    if (!screen) {
      ADD_FAILURE() << "the link opened another screen";
      return nullptr;
    }
    std::shared_ptr<ui::Label> shown;
    app.pump([&] {
      app.advance(0.1);
      app.window().layoutIfNeeded();
      return (shown = shownLabel(screen->view(), text, app.window())) != nullptr;
    });
    EXPECT_TRUE(shown) << "\"" << text << "\" is not in view";
    return shown ? screen : nullptr;
  }

  ComposedApp app{GetParam().screen};
  std::string token;
  std::shared_ptr<VLChatController> tab;
};

// One thing Jonas does, the notice it brings and where its link lands.
struct Deed {
  const char* name;  // of the screenshot
  std::function<int64_t(LinkJourney&)> does;
  const char* title;
  size_t tab;
  // Finds what the notice is about on the screen reached.
  std::function<bool(LinkJourney&)> shows;
};

// Each of his deeds reaches Amara behind the bell, and its card opens the screen that shows it.
TEST_P(LinkJourney, WhatAnotherMemberDoesOpensFromItsNotice) {
  const std::string amara_id = amara().member.userId;
  const std::string him = jonas().member.userName;
  const auto moments =
      app.sandboxRows("SELECT verses_id, content FROM moments WHERE user_id = '" + amara_id +
                      "' AND deleted = 0 ORDER BY verses_id DESC LIMIT 1");
  ASSERT_EQ(moments.size(), 1u);
  const std::string verses = moments[0][0], moment_text = moments[0][1];
  const std::string comment = "The light on the river is perfect";
  const std::string phrase = "Coffee by the harbour sometime?";

  const std::vector<Deed> deeds = {
      {"visit",
       [&](LinkJourney& j) {
         return j.jonasSends(
             "GET",
             "api/v6/Qvuser/qvIndex?userId=" + amara_id + "&visitUserId=" + jonas().member.userId,
             nullptr);
       },
       "New visitor", 1,
       [&](LinkJourney& j) { return j.landsOn<VLViewMeController>(him) != nullptr; }},
      {"favorite",
       [&](LinkJourney& j) {
         return j.jonasSends("POST", "api/v6/Qvuser/qvAddCollection",
                             {{"collectionUserId", amara_id}});
       },
       "New favorite", 1,
       [&](LinkJourney& j) { return j.landsOn<VLFavourController>(him) != nullptr; }},
      {"wink",
       [&](LinkJourney& j) {
         return j.jonasSends("POST", "api/v6/Qvwink/qvSend",
                             {{"toUserId", amara_id}, {"wink", phrase}});
       },
       "New wink", 1, [&](LinkJourney& j) { return j.landsOn<VLWinksController>(him) != nullptr; }},
      {"gift",
       [&](LinkJourney& j) {
         return j.jonasSends("POST", "api/v6/Gift/send",
                             {{"userId", amara_id}, {"giftIndex", "1"}, {"number", 1}});
       },
       "New gift", 1,
       [&](LinkJourney& j) { return j.landsOn<VLGiftListController>(him) != nullptr; }},
      {"like",
       [&](LinkJourney& j) {
         return j.jonasSends("POST", "api/v6/Qvuser/qvAddConcern", {{"concernUserId", amara_id}});
       },
       "New like", 2,
       [&](LinkJourney& j) { return j.landsOn<VLMatchResultController>(him) != nullptr; }},
      {"reply",
       [&](LinkJourney& j) {
         return j.jonasSends("POST", "api/v6/Qvverses/qvMoment",
                             {{"versesId", verses}, {"content", comment}});
       },
       "New comment", 3,
       [&](LinkJourney& j) { return j.landsOn<VLCommentController>(comment) != nullptr; }},
      {"moment",
       [&](LinkJourney& j) {
         return j.jonasSends("PUT", "api/v6/Qvverses/qvPraise", {{"versesId", verses}});
       },
       "New praise", 4,
       [&](LinkJourney& j) {
         // Her own moments, the praised one with his praise counted.
         auto list = j.landsOn<VLDynamicController>(moment_text.substr(0, 20));
         if (!list) return false;
         EXPECT_EQ(list->model ? list->model->userId : "", amara_id);
         for (const auto& m : list->data_sources)
           if (m->versesId() == verses) return m->likeCount == 1;
         ADD_FAILURE() << "the praised moment is not listed";
         return false;
       }},
  };

  size_t received = 0;
  for (const Deed& deed : deeds) {
    SCOPED_TRACE(deed.name);
    tab = backToTheBell();
    ASSERT_TRUE(tab);
    ASSERT_EQ(deed.does(*this), 1);
    auto card = newestNotice(++received, deed.title);
    ASSERT_TRUE(card);
    EXPECT_NE(card->value_wrte->text().find(him), std::string::npos) << card->value_wrte->text();
    EXPECT_EQ(card->model->uri.value_or(""), std::string("velmora://") + deed.name);
    if (deed.tab == 1) app.shoot(shot(std::string(deed.name) + "_notice"));
    ASSERT_TRUE(app.touch().tap(*card->title_wrte));
    EXPECT_TRUE(deed.shows(*this));
    EXPECT_EQ(app.tabBar()->selectedIndex(), deed.tab);
    app.advance(0.5);
    app.shoot(shot(deed.name));
  }
  // Each came once, in the order he did them.
  const auto kept =
      app.sandboxRows("SELECT COUNT(*) FROM notices WHERE member_id = '" + amara_id + "'");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0][0], std::to_string(deeds.size()));
}

// What one review decision is about: the state put in review (as the member's submissions leave
// it), the verdict, the link of its notice and what the Me tab shows once it reloaded.
struct Decision {
  const char* host;
  std::string in_review;  // statements on the sandbox's state
  const char* verdict;
  const char* says;
  // Holds once the Me tab shows the state in review, then once it shows the decision.
  std::function<bool(VLMineController&)> before, after;
  bool reloads_info, reloads_album;
};

// The sandbox's decisions on what Amara sent for review reach her behind the bell; each card
// takes her to the Me tab, which reloads what the decision changed.
TEST_P(LinkJourney, AReviewDecisionReloadsTheMeTabFromItsNotice) {
  const std::string id = amara().member.userId;
  const std::string who = "user_id = '" + id + "'";
  auto me = app.openMe();
  ASSERT_TRUE(me);
  const auto positions =
      app.sandboxRows("SELECT position FROM album_photos WHERE " + who + " ORDER BY position");
  ASSERT_FALSE(positions.empty());
  ASSERT_TRUE(app.pump([&] { return me->photo_view->sources.size() == positions.size(); }));
  const std::string first = positions[0][0];
  const std::string added = std::to_string(std::stoi(positions.back()[0]) + 1);
  const size_t added_at = positions.size();
  auto photo_status = [](VLMineController& m, size_t i) {
    return i < m.photo_view->sources.size() && m.photo_view->sources[i]
               ? m.photo_view->sources[i]->status
               : int64_t{-1};
  };
  // The new avatars are pictures of hers the image host keeps: first her album's, then her
  // avatar again.
  const std::string avatar = id + "_album_1.jpg", avatar2 = id + "_avatar.jpg";
  auto avatar_in_review = [&](const std::string& key) {
    return "INSERT INTO avatar_reviews (user_id, avatar, thumb, status) VALUES ('" + id + "', '" +
           key + "', '" + key +
           "', 1) ON CONFLICT(user_id) DO UPDATE SET avatar = excluded.avatar,"
           " thumb = excluded.thumb, status = 1";
  };
  auto shows_avatar = [](VLMineController& m, const std::string& key, int64_t status) {
    const auto& p = *m.model();
    return p.avatarImgStatus == status && p.avatarImg.size() >= key.size() &&
           p.avatarImg.compare(p.avatarImg.size() - key.size(), key.size(), key) == 0;
  };
  const std::vector<Decision> decisions = {
      {"photo", "UPDATE album_photos SET status = 1 WHERE " + who + " AND position = " + first,
       "refuse", "Some of your album photos were not approved.",
       [&](VLMineController& m) { return photo_status(m, 0) == 1; },
       [&](VLMineController& m) {
         if (photo_status(m, 0) != 2) return false;
         // Its rejected band shows on the album's first photo.
         m.photo_view->layoutIfNeeded();
         auto cell = std::dynamic_pointer_cast<VLMinePhotoCell>(
             static_cast<ui::CollectionView&>(*m.photo_view)
                 .cellForItem(ui::IndexPath::forItem(0, 0)));
         return cell && cell->state_imgV && !cell->state_imgV->isHidden();
       },
       false, true},
      {"introduce",
       "INSERT INTO profile_details (user_id, details) VALUES ('" + id +
           "', '{\"infoStatus\":1}') ON CONFLICT(user_id) DO UPDATE SET"
           " details = json_set(details, '$.infoStatus', 1)",
       "approve", "Your introduction was approved.",
       [](VLMineController& m) { return m.model()->info() && m.model()->info()->status == 1; },
       [](VLMineController& m) { return m.model()->info() && m.model()->info()->status == 3; },
       true, false},
      {"avatar", avatar_in_review(avatar), "approve", "Your new avatar was approved.",
       [&](VLMineController& m) { return shows_avatar(m, avatar, 1); },
       [&](VLMineController& m) { return shows_avatar(m, avatar, 3); }, true, false},
      {"verify",
       "INSERT INTO verifications (user_id, type, img, status, time) VALUES ('" + id +
           "', 1, 'verify.jpg', 1, 0) ON CONFLICT(user_id) DO UPDATE SET status = 1;"
           "INSERT INTO member_extras (user_id, auth_status) VALUES ('" +
           id + "', 1) ON CONFLICT(user_id) DO UPDATE SET auth_status = 1",
       "approve", "Your photo is verified.",
       [](VLMineController& m) { return m.model()->authStatus == 1; },
       [](VLMineController& m) {
         return m.model()->authStatus == 3 && m.ver_btn->isSelected() &&
                m.ver_btn->currentTitle().value_or("") == " Photo Verified";
       },
       true, false},
      // Two kinds at once: the notice reloads the whole profile and album.
      {"exam",
       // A photo added to the album is in review from its upload.
       avatar_in_review(avatar2) +
           "; INSERT INTO album_photos (user_id, position, photo, thumb, status) VALUES ('" + id +
           "', " + added + ", '" + id + "_album_1.jpg', '" + id + "_album_1_thumb.jpg', 1)",
       "approve", "Your album photos were approved. Your new avatar was approved.",
       [&](VLMineController& m) {
         return shows_avatar(m, avatar2, 1) && photo_status(m, added_at) == 1;
       },
       [&](VLMineController& m) {
         return shows_avatar(m, avatar2, 3) && photo_status(m, added_at) == 3;
       },
       true, true},
  };

  const std::string info_line = "api: GET /api/v6/Qvuser/qvIndex 200";
  const std::string album_line = "api: GET /api/v6/Qvphoto/qvGetPhoto 200";
  size_t received = 0;
  for (const Decision& d : decisions) {
    SCOPED_TRACE(d.host);
    // Sent for review: she sees it so once she comes back to the app.
    ASSERT_TRUE(app.sandboxExec(d.in_review));
    const size_t info_seen = app.logCount(info_line), album_seen = app.logCount(album_line);
    base::NotificationCenter::shared().post(base::kApplicationWillEnterForegroundNotification);
    ASSERT_TRUE(app.waitForLog(info_line, info_seen + 1));
    ASSERT_TRUE(app.waitForLog(album_line, album_seen + 1));
    ASSERT_TRUE(app.pump([&] { return d.before(*me); }));

    tab = backToTheBell();
    ASSERT_TRUE(tab);
    testkit::Sandbox decide({"--state", app.stateFolder().string(), "--decide", d.verdict},
                            app.home().parent_path() / (std::string("decide-") + d.host + ".err"));
    ASSERT_TRUE(decide.started());
    const auto printed = decide.line(testkit::kSandboxCallLimit);
    const auto status = decide.wait(testkit::kSandboxCallLimit);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << decide.errors();
    ASSERT_TRUE(printed);
    EXPECT_NE(printed->find(d.verdict[0] == 'a' ? " approved" : " refused"), std::string::npos)
        << *printed;

    auto card = newestNotice(++received, "Profile review");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->value_wrte->text(), std::string(d.says) + " Tap here to check the details >>");
    EXPECT_EQ(card->model->uri.value_or(""), std::string("velmora://") + d.host);
    if (received == 1) app.shoot(shot("review_notice"));
    const size_t infos = app.logCount(info_line), albums = app.logCount(album_line);
    ASSERT_TRUE(app.touch().tap(*card->title_wrte));
    EXPECT_TRUE(app.pump([&] { return app.tabBar()->selectedIndex() == 4u; }));
    EXPECT_TRUE(app.pump([&] { return d.after(*me); }));
    // Only what the link names is asked for again.
    if (d.reloads_info) {
      EXPECT_TRUE(app.waitForLog(info_line, infos + 1));
    }
    if (d.reloads_album) {
      EXPECT_TRUE(app.waitForLog(album_line, albums + 1));
    }
    app.advance(0.5);
    EXPECT_EQ(app.logCount(info_line), infos + (d.reloads_info ? 1 : 0));
    EXPECT_EQ(app.logCount(album_line), albums + (d.reloads_album ? 1 : 0));
    EXPECT_EQ(app.topScreen(), me);
    app.shoot(shot(std::string("me_") + d.host));
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, LinkJourney,
                         ::testing::Values(ScreenPreset{"classic", ui::Screen::classic375()},
                                           ScreenPreset{"notched", ui::Screen::notched375()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
