// A member's journey through velmora as its start-up composes it, against a running
// velmora-sandbox, driven by touch: each step checks what the member sees and what the sandbox
// stored. The screenshots go to $VELMORA_SHOTS_DIR, one set per screen preset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/accounts/base_info_controller.h"
#include "app/accounts/detail_info_controller.h"
#include "app/accounts/entry_controller.h"
#include "app/accounts/sign_up_controller.h"
#include "app/chat/chat.h"
#include "app/chat/chat_cell.h"
#include "app/chat/chat_controller.h"
#include "app/chat/gift.h"
#include "app/chat/gift_message.h"
#include "app/chat/gift_sheet.h"
#include "app/chat/reword.h"
#include "app/chat/room/conv_controller.h"
#include "app/chat/room/conv_input_view.h"
#include "app/chat/room/message_cells.h"
#include "app/chat/room/voice.h"
#include "app/discovery/filter_controller.h"
#include "app/discovery/home_controller.h"
#include "app/discovery/interest_controller.h"
#include "app/discovery/match_result_controller.h"
#include "app/discovery/match_result_views.h"
#include "app/discovery/matched_view.h"
#include "app/foundation/date_format.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_common.h"
#include "app/moments/comment_views.h"
#include "app/moments/detail_controller.h"
#include "app/moments/dynamic_controller.h"
#include "app/moments/release_controller.h"
#include "app/moments/square_controller.h"
#include "app/moments/square_views.h"
#include "app/profiles/basic_info_controller.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/mine_views.h"
#include "app/profiles/other/other_controller.h"
#include "app/profiles/settings/setting_controller.h"
#include "app/profiles/upload_photo_controller.h"
#include "app/profiles/verify_controller.h"
#include "app/ui/album.h"
#include "app/ui/album_entry.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/tailor.h"
#include "app/ui/use_view.h"
#include "app/ui/window_overlays.h"
#include "app/velmora/composed_app.h"
#include "messaging/model/image_message.h"
#include "messaging/model/text_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/json.h"
#include "platform/media/wav.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/bar_button_item.h"
#include "testkit/api/api_server.h"

namespace {

using velmora::ComposedApp;

TEST(Journey, ASeededMemberSignsInFromTheEntryScreen) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.waitForText("Create an Account"));
  app.shoot("journey_entry_classic");
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  ASSERT_TRUE(app.signIn(amara));
  EXPECT_TRUE(app.waitForLog("api: POST /api/v6/Qvlogin/qvIndex 200"));
  ASSERT_TRUE(app.closeDailyReward());
  ASSERT_TRUE(app.selectTab("Msg"));
  EXPECT_TRUE(app.waitForLog("api: GET /api/v6/Qvhot/qvMessageCount 200"));
  app.shoot("journey_signed_in_classic");
}

// One value of a query's first row ("" when it has none), on one of the sandbox's databases.
std::string one_in(const ComposedApp& app, const std::string& sql, const std::string& database) {
  const auto rows = app.sandboxRows(sql, database);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}
std::string one(const ComposedApp& app, const std::string& sql) {
  return one_in(app, sql, "api.sqlite");
}

// Each journey runs once on each screen preset, in a process of its own.
class JourneyOn : public ::testing::TestWithParam<std::string> {
 protected:
  static ui::Screen screen() {
    return GetParam() == "notched" ? ui::Screen::notched375() : ui::Screen::classic375();
  }
  std::string shot(const std::string& name) const { return "journey_" + name + "_" + GetParam(); }
};

// Picks the photo library's first picture as the sign-up's avatar: "Continue" without one asks
// for it, "Library" opens the album grid, a tap opens the cropper, "done" crops.
void pick_avatar(ComposedApp& app, VLSignUpController& form, const std::string& shot) {
  ASSERT_TRUE(app.touch().tap(*form.next_butn));
  app.settle();
  auto sheet = app.touch().visibleAlert();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->message().value_or(""), "Please add photo to your profile");
  ASSERT_TRUE(app.touch().answerAlert("Library"));
  std::shared_ptr<VLPickerImageController> grid;
  ASSERT_TRUE(app.pump([&] {
    app.advance(0.1);
    grid = std::dynamic_pointer_cast<VLPickerImageController>(app.topScreen());
    return grid && !grid->data_sources.empty();
  }));
  app.advance(0.5);
  app.shoot(shot);
  auto cell = grid->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
  ASSERT_TRUE(cell && app.touch().tap(*cell));
  auto cropper = app.waitForScreen<VLTailorController>();
  ASSERT_TRUE(cropper);
  ASSERT_TRUE(app.touch().tap(*cropper->done));
  ASSERT_TRUE(app.pump([&] {
    app.advance(0.1);
    return form.img != nullptr && app.topScreen().get() == &form;
  }));
  app.advance(0.5);
}

// A new member signs up through every step (avatar, account, basic information, details), takes
// the daily reward, browses and filters the members, opens a profile and its photos full screen,
// favourites and winks at that member and likes the first card of the match tab.
TEST_P(JourneyOn, ANewMemberSignsUpBrowsesAndReachesOut) {
  ComposedApp app(screen());
  ASSERT_TRUE(app.started());
  const std::string email = "nadia." + GetParam() + "@journey.velmora.test";

  // The account: avatar, name, e-mail and password.
  ASSERT_TRUE(app.tapText("Create an Account"));
  auto form = app.waitForScreen<VLSignUpController>();
  ASSERT_TRUE(form);
  pick_avatar(app, *form, shot("signup_album"));
  ASSERT_TRUE(app.fill(form->email_vieu->name_txtfd, "Nadia Rose"));
  ASSERT_TRUE(app.fill(form->email_vieu->email_txtfd, email));
  ASSERT_TRUE(app.fill(form->email_vieu->password_txtfd, "secret99"));
  app.shoot(shot("signup_account"));
  app.advance(0.5);
  ASSERT_TRUE(app.touch().tap(*form->next_butn));
  auto base = app.waitForScreen<VLBaseInfoController>();
  ASSERT_TRUE(base);
  EXPECT_TRUE(app.waitForLog("api: GET /api/v6/Qvreg/qvCheckEmailRegistered 200"));

  // Basic information: a woman seeking a man, married, the fourth height.
  ASSERT_TRUE(app.touch().tap(*base->mySexx_vieu->ti_butn));
  app.settle();
  ASSERT_TRUE(app.touch().answerAlert("Woman"));
  app.advance(0.5);
  ASSERT_TRUE(app.tapText("Married"));
  auto height_row = base->table_vieu->cellForRow({0, 1});
  ASSERT_TRUE(height_row && app.touch().tap(*height_row));
  app.advance(0.5);
  ASSERT_TRUE(base->pickr_vieu);
  base->pickr_vieu->picker->selectRow(3, 0, true);
  ASSERT_TRUE(app.touch().tap(*base->pickr_vieu->accessory->sure_butn));
  app.advance(0.5);
  base->table_vieu->setContentOffset(
      {0, base->table_vieu->contentSize().height - base->table_vieu->bounds().height()});
  app.advance(0.5);
  app.shoot(shot("signup_basic_information"));
  ASSERT_TRUE(app.tapText("Next Step"));
  auto details = app.waitForScreen<VLDetailInfoController>();
  ASSERT_TRUE(details);

  // Details: two interests and an introduction.
  for (const char* title : {"Music", "Cooking"}) {
    auto tile = app.waitForText(VLLocalized(title));
    ASSERT_TRUE(tile && app.touch().tap(*tile)) << title;
    app.settle();
  }
  details->scorol_vieu->setContentOffset(
      {0, VLScaled(960) - details->scorol_vieu->bounds().height()});
  app.advance(0.5);
  ASSERT_TRUE(app.fill(details->value_txtvieu, "Loves rainy museums"));
  app.shoot(shot("signup_details"));
  ASSERT_TRUE(app.touch().tap(*details->sign_butn));
  ASSERT_TRUE(app.pump([&] { return app.tabBar() != nullptr; }));
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvreg/qvIndex 200"));
  const std::string id = VLUserModel::shared()->userId;
  ASSERT_FALSE(id.empty());
  const auto stored = app.sandboxRows(
      "SELECT m.user_name, m.gender, s.email, m.avatar_img <> '' FROM members m"
      " JOIN sign_ins s USING (user_id) WHERE m.user_id = '" +
      id + "'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (std::vector<std::string>{"Nadia Rose", "2", email, "1"}));
  const auto answers = app.sandboxRows(
      "SELECT json_extract(answers, '$.height'), json_extract(answers, '$.maritalStatus'),"
      " json_extract(answers, '$.seek'), json_extract(answers, '$.interests'), m.info"
      " FROM registrations JOIN members m USING (user_id) WHERE user_id = '" +
      id + "'");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (std::vector<std::string>{"4", "2", "1", "[2,5]", "Loves rainy museums"}));

  // The first start of the day: the daily reward, taken, then closed.
  auto reward = app.waitForDailyReward();
  ASSERT_TRUE(reward);
  app.shoot(shot("daily_reward"));
  ASSERT_TRUE(app.touch().tap(*reward->handle_btn));
  ASSERT_TRUE(app.pump([&] { return reward->handle_btn->isSelected(); }));
  EXPECT_EQ(one(app, "SELECT days FROM rewards WHERE user_id = '" + id + "'"), "1");
  ASSERT_TRUE(app.closeDailyReward());

  // Browse: the active members, then only those aged 25 to 36.
  auto home = app.tabRoot<VLHomeController>(
      "Browse", [](VLHomeController& h) { return !h.a_vieu->data_sources.empty(); });
  ASSERT_TRUE(home);
  app.advance(1);
  app.shoot(shot("browse"));
  const size_t actives = app.logCount("api: POST /api/v6/Qvhome/qvIndex 200");
  ASSERT_TRUE(app.touch().tap(*home->a_filter_butn));
  auto filter = app.waitForScreen<VLFilterController>();
  ASSERT_TRUE(filter);
  ASSERT_TRUE(app.touch().tap(filter->table->cellForRow({0, VLFilterController::kAge})));
  app.advance(0.5);
  ASSERT_TRUE(filter->therange_vieu);
  filter->therange_vieu->picker->userSelect(7, 0);
  filter->therange_vieu->picker->userSelect(10, 1);
  ASSERT_TRUE(app.touch().tap(*filter->therange_vieu->accessory->sure_butn));
  app.advance(0.5);
  EXPECT_EQ(filter->valueText(VLFilterController::kAge), "25~36");
  app.shoot(shot("browse_filter"));
  ASSERT_TRUE(app.touch().tap(*filter->filter_butn));
  ASSERT_TRUE(app.pump([&] { return app.topScreen() == home; }));
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvhome/qvIndex 200", actives + 1));
  ASSERT_TRUE(app.pump([&] {
    if (home->a_vieu->data_sources.empty()) return false;
    for (const auto& m : home->a_vieu->data_sources)
      if (m->age < 25 || m->age > 36) return false;
    return true;
  }));
  app.advance(1);
  app.shoot(shot("browse_filtered"));

  // A profile, and its photos full screen.
  const std::shared_ptr<VLHomeModel> member = home->a_vieu->data_sources.front();
  auto tile = home->a_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
  ASSERT_TRUE(tile && app.touch().tap(*tile));
  auto profile = app.waitForScreen<VLOtherController>();
  ASSERT_TRUE(profile);
  ASSERT_TRUE(app.pump([&] {
    return profile->model() && profile->model()->userName == member->userName &&
           !profile->photos_vieu->data_sources().empty() && profile->handleeView;
  }));
  app.advance(1);
  app.shoot(shot("profile"));
  app.window().layoutIfNeeded();
  auto photo = profile->photos_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
  ASSERT_TRUE(photo && app.touch().tap(*photo));
  std::shared_ptr<VLImagePickerView> browser;
  ASSERT_TRUE(app.pump([&] { return (browser = VLOpenBrowser(app.window())) != nullptr; }));
  app.advance(1);
  app.shoot(shot("profile_photo_full_screen"));
  app.touch().tapAt({VLScreenWidth() / 2, VLScreenHeight() / 2});
  app.advance(1);
  EXPECT_FALSE(VLOpenBrowser(app.window())) << "a tap closes the browser";

  // Favourite and wink: the sandbox keeps one of each.
  ASSERT_TRUE(app.touch().tap(*profile->handleeView->favour_butn));
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvuser/qvAddCollection 200"));
  app.advance(3);
  if (app.touch().visibleAlert()) app.touch().answerAlert("Later");
  ASSERT_TRUE(app.touch().tap(*profile->handleeView->wink_butn));
  app.advance(0.5);
  ASSERT_TRUE(profile->winkPopView);
  app.shoot(shot("profile_wink_phrases"));
  auto phrase = profile->winkPopView->table->cellForRow({0, 0});
  ASSERT_TRUE(phrase && app.touch().tap(*phrase));
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvwink/qvSend 200"));
  app.advance(1);  // the phrases leave
  EXPECT_FALSE(profile->winkPopView);
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM favourites WHERE user_id = '" + id +
                         "' AND member_id = '" + member->userId + "'"),
            "1");
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM winks WHERE from_id = '" + id + "' AND to_id = '" +
                         member->userId + "'"),
            "1");
  EXPECT_TRUE(profile->handleeView->favour_butn->isSelected());
  EXPECT_FALSE(profile->handleeView->wink_butn->isEnabled());

  // The match tab: the first card liked.
  ASSERT_TRUE(app.goBack());
  ASSERT_TRUE(app.selectTab("I-match"));
  auto cards = std::dynamic_pointer_cast<VLInterestController>(app.topScreen());
  ASSERT_TRUE(cards);
  ASSERT_TRUE(app.pump([&] { return !cards->data_sources.empty() && cards->top_vieu; }));
  app.advance(1);
  app.shoot(shot("match_cards"));
  const std::string liked = cards->data_sources.front()->userId;
  ASSERT_TRUE(app.touch().tap(*cards->likee_butn));
  app.advance(1);
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvuser/qvAddConcern 200"));
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM likes WHERE user_id = '" + id + "' AND member_id = '" +
                         liked + "'"),
            "1");
}

// Picks the library's first photo in the single-pick album grid a "Library" answer opens.
bool pick_first_library_photo(ComposedApp& app) {
  std::shared_ptr<VLPickerImageController> grid;
  app.pump([&] {
    app.advance(0.1);
    grid = std::dynamic_pointer_cast<VLPickerImageController>(app.topScreen());
    return grid && !grid->data_sources.empty();
  });
  if (!grid) return false;
  app.advance(0.5);
  auto cell = grid->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
  return cell && app.touch().tap(*cell);
}

// A seeded member's own profile and album on the Me tab; one field of Basic Information
// changed while the server keeps the others; a photo added to the album; a moment posted with a
// photo, then praised and commented on.
TEST_P(JourneyOn, TheMeTabKeepsTheMembersEditsPhotosAndMoments) {
  ComposedApp app(screen());
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& mateo = app.seed().at(3);
  const std::string id = mateo.member.userId;
  ASSERT_TRUE(app.signIn(mateo));
  ASSERT_TRUE(app.closeDailyReward());
  auto me = app.openMe();
  ASSERT_TRUE(me);
  ASSERT_TRUE(app.waitForLog("api: GET /api/v6/Qvphoto/qvGetPhoto 200"));
  const std::string album_sql = "SELECT COUNT(*) FROM album_photos WHERE user_id = '" + id + "'";
  const size_t photos = std::stoul(one(app, album_sql));
  ASSERT_TRUE(app.pump([&] { return me->photo_view->sources.size() == photos; }));
  EXPECT_EQ(me->model()->userName, mateo.member.userName);
  EXPECT_EQ(me->name_des->text().rfind(mateo.member.userName, 0), 0u) << me->name_des->text();
  app.advance(1);
  app.shoot(shot("me_tab"));

  // Basic Information: only the drinking row changes; the server keeps the rest.
  const VLCenterModel before = *me->model();
  ASSERT_TRUE(app.tapMeRow(*me, "Basic Information"));
  auto basic = app.waitForScreen<VLBasicInfoController>();
  ASSERT_TRUE(basic);
  auto drinking = basic->table->cellForRow({0, 6});
  ASSERT_TRUE(drinking && app.touch().tap(*drinking));
  app.advance(0.5);
  ASSERT_TRUE(basic->pickr_vieu);
  const int64_t drink = before.drink == 2 ? 3 : 2;
  basic->pickr_vieu->picker->selectRow(drink - 1, 0, false);
  ASSERT_TRUE(app.touch().tap(*basic->pickr_vieu->accessory->sure_butn));
  app.advance(0.5);
  app.shoot(shot("me_basic_information"));
  ASSERT_TRUE(app.touch().tap(*basic->save_butn));
  ASSERT_TRUE(app.waitForLog("api: PUT /api/v6/Qvuser/qvUpdateBasicInfo 200"));
  ASSERT_TRUE(app.pump([&] { return app.topScreen() == me; }));
  app.advance(1);
  const base::Json details = base::parse_json(
      one(app, "SELECT details FROM profile_details WHERE user_id = '" + id + "'"));
  EXPECT_EQ(details.value("drink", -1), drink);
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, int64_t>>{{"height", before.height},
                                                    {"weight", before.bodykg},
                                                    {"maritalStatus", before.marryStatus},
                                                    {"religion", before.religion},
                                                    {"education", before.educates},
                                                    {"smoke", before.smoke}})
    EXPECT_EQ(details.value(key, int64_t{-1}), value) << key;
  EXPECT_EQ(me->model()->drink, drink);

  // The album: the add tile, one library photo ticked, "Done"; the sandbox keeps it.
  me->scol->setContentOffset({0, 0});
  app.advance(0.5);
  me->photo_view->layoutIfNeeded();
  auto add = static_cast<ui::CollectionView&>(*me->photo_view)
                 .cellForItem(ui::IndexPath::forItem(static_cast<int64_t>(photos), 0));
  ASSERT_TRUE(add && app.touch().tap(*add));
  auto upload = app.waitForScreen<VLUploadPhotoController>();
  ASSERT_TRUE(upload);
  ASSERT_TRUE(app.pump([&] { return !upload->data_sources.empty(); }));
  app.advance(0.5);
  auto pick = std::static_pointer_cast<VLAlbumCell>(
      upload->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0)));
  ASSERT_TRUE(pick);
  // Every thumbnail in view is drawn off the main thread; the grid is whole once all are in.
  ASSERT_TRUE(app.pump([&] {
    app.window().layoutIfNeeded();
    for (const auto& cell : upload->collections_vieu->visibleCells()) {
      auto album_cell = std::dynamic_pointer_cast<VLAlbumCell>(cell);
      if (album_cell && !album_cell->image_vieu->image()) return false;
    }
    return true;
  }));
  ASSERT_TRUE(app.touch().tap(*pick->select_butn));
  app.advance(0.5);
  app.shoot(shot("me_album_pick"));
  auto done = upload->navi_item->rightBarButtonItem();
  ASSERT_TRUE(done && app.touch().tap(done->view()));
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvphoto/qvUploadPhoto 200"));
  ASSERT_TRUE(app.pump([&] { return me->photo_view->sources.size() == photos + 1; }));
  EXPECT_EQ(one(app, album_sql), std::to_string(photos + 1));
  ASSERT_TRUE(app.pump([&] { return app.topScreen() == me; }));
  app.advance(1);
  app.shoot(shot("me_album_added"));

  // A moment with a photo: the posting terms agreed, the library's photo, a text, "Post".
  ASSERT_TRUE(app.selectTab("Moments"));
  auto feed = std::dynamic_pointer_cast<VLSquareController>(app.topScreen());
  ASSERT_TRUE(feed);
  ASSERT_TRUE(app.touch().tap(*feed->release_butn));
  auto release = app.waitForScreen<VLReleaseController>();
  ASSERT_TRUE(release);
  if (release->protocollections_vieu) {
    ASSERT_TRUE(app.touch().tap(*release->protocollections_vieu->sure_butn));
    app.advance(0.6);
  }
  ASSERT_TRUE(app.touch().tap(*release->photos_vieu));
  app.settle();
  ASSERT_TRUE(app.touch().answerAlert("Library"));
  ASSERT_TRUE(pick_first_library_photo(app));
  ASSERT_TRUE(app.pump([&] {
    app.advance(0.1);
    return release->asset != nullptr && app.topScreen() == release;
  }));
  const std::string text = "Harbour walk at dusk";
  ASSERT_TRUE(app.fill(release->value_txtvieu, text));
  app.shoot(shot("moment_post"));
  ASSERT_TRUE(app.touch().tap(*release->post_butn));
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvverses/qvIssue 200"));
  ASSERT_TRUE(app.pump([&] { return app.topScreen() == feed; }));
  const auto posted = app.sandboxRows(
      "SELECT verses_id, content, photos FROM moments"
      " WHERE user_id = '" +
      id + "' AND content = '" + text + "'");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0][2], "[]");
  const std::string moment = posted[0][0];
  ASSERT_TRUE(app.pump(
      [&] { return !feed->data_sources.empty() && feed->data_sources.front()->content == text; }));
  app.advance(1);
  app.shoot(shot("moment_feed"));

  // Praised and commented on from its detail.
  feed->table->layoutIfNeeded();
  auto row = std::dynamic_pointer_cast<VLSquareCell>(feed->table->cellForRow({0, 0}));
  ASSERT_TRUE(row && app.touch().tap(*row->value_wrte));
  auto detail = app.waitForScreen<VLSquareDetailController>();
  ASSERT_TRUE(detail);
  ASSERT_TRUE(app.touch().tap(*detail->handle_vieu->praise_butn));
  ASSERT_TRUE(app.waitForLog("api: PUT /api/v6/Qvverses/qvPraise 200"));
  ASSERT_TRUE(app.touch().tap(*detail->handle_vieu->eva_butn));
  ASSERT_TRUE(app.touch().type("Worth the climb"));
  ASSERT_TRUE(app.touch().tap(*detail->i_inputView->send_butn));
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvverses/qvMoment 200"));
  app.touch().hideKeyboard();
  app.advance(1);
  app.shoot(shot("moment_detail"));
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM moment_praises WHERE verses_id = " + moment +
                         " AND user_id = '" + id + "'"),
            "1");
  EXPECT_EQ(one(app, "SELECT content FROM moment_comments WHERE verses_id = " + moment +
                         " AND user_id = '" + id + "'"),
            "Worth the climb");
  ASSERT_TRUE(app.goBack());
  EXPECT_TRUE(feed->data_sources.front()->isLikee);
}

// The text of a text message, or "".
std::string text_of(const KSMessage& message) {
  auto text = std::dynamic_pointer_cast<KSTextMessage>(message.content);
  return text ? text->content.value_or("") : "";
}

// The open conversation, when it is the top screen.
std::shared_ptr<VLConvController> open_conversation(ComposedApp& app) {
  return std::dynamic_pointer_cast<VLConvController>(app.topScreen());
}

// Types `text` into the open conversation and sends it with the return key; true once it is
// sent.
bool send_text(ComposedApp& app, VLConvController& conv, const std::string& text) {
  app.window().layoutIfNeeded();
  const auto& field = conv.i_inputView->takepics_vieu;
  const ui::Rect r = field->convertRectTo(field->bounds(), nullptr);
  app.touch().tapAt({r.minX() + 2, r.center().y});
  app.advance(0.3);
  if (!app.touch().type(text) || !app.touch().type("\n")) return false;
  return app.pump([&] {
    for (const auto& m : conv.data_sources)
      if (m && text_of(*m) == text && m->sentStatus == VLConvController::kSent) return true;
    return false;
  });
}

// Waits until the open conversation holds a message matching `is`.
std::shared_ptr<KSMessage> wait_message(
    ComposedApp& app, VLConvController& conv, const std::function<bool(const KSMessage&)>& is,
    std::chrono::milliseconds limit = velmora::PeerProcess::kStepLimit) {
  std::shared_ptr<KSMessage> found;
  app.pump(
      [&] {
        for (const auto& m : conv.data_sources)
          if (m && is(*m)) found = m;
        return found != nullptr;
      },
      limit);
  return found;
}

// The open conversation's cell showing `message`, brought into view.
template <class Cell>
std::shared_ptr<Cell> cell_of(ComposedApp& app, VLConvController& conv,
                              const std::shared_ptr<KSMessage>& message) {
  conv.scrolToBottom(false);
  app.advance(0.1);
  app.window().layoutIfNeeded();
  for (const auto& cell : conv.table->visibleCells()) {
    auto row = std::dynamic_pointer_cast<Cell>(cell);
    if (row && row->message == message) return row;
  }
  return nullptr;
}

// Sends the photo library's first picture from the open conversation: the more panel's album,
// the picture ticked, "Send"; the sent row once it is through, or null.
std::shared_ptr<KSMessage> send_library_photo(ComposedApp& app, VLConvController& conv) {
  if (!app.touch().tap(*conv.i_inputView->more_butn)) return nullptr;
  app.advance(0.5);
  auto panel = conv.i_moreView.lock();
  if (!panel || !app.touch().tap(*panel->album_butn)) return nullptr;
  auto album = app.waitForScreen<VLAlbumController>();
  if (!album || !app.pump([&] { return !album->data_sources.empty(); })) return nullptr;
  app.window().layoutIfNeeded();
  auto first = std::static_pointer_cast<VLAlbumCell>(
      album->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0)));
  if (!first || !app.pump([&] { return first->image_vieu->image() != nullptr; }) ||
      !app.touch().tap(*first->select_butn))
    return nullptr;
  app.settle();
  if (!app.tapText("Send") || !app.pump([&] { return app.topScreen().get() == &conv; }))
    return nullptr;
  app.advance(0.5);
  return wait_message(app, conv, [](const KSMessage& m) {
    return m.messageDirection == KSMessage::kDirectionSend &&
           std::dynamic_pointer_cast<KSImageMessage>(m.content) &&
           m.sentStatus == VLConvController::kSent;
  });
}

// The received picture opens in the full-size browser: its bubble tapped, the full picture
// downloaded and shown; then a tap closes it.
std::string open_picture(ComposedApp& app, VLConvController& conv,
                         const std::function<void(const std::string&)>& shoot) {
  auto picture = wait_message(
      app, conv,
      [](const KSMessage& m) {
        return m.messageDirection == KSMessage::kDirectionReceive &&
               std::dynamic_pointer_cast<KSImageMessage>(m.content);
      },
      std::chrono::seconds(40));
  if (!picture) return "no picture came";
  // Within the host's step limit: a shot of what he sees when the picture does not open.
  const auto failed = [&](const std::string& why) {
    shoot("peer_chat_picture_failed");
    return why;
  };
  auto cell = cell_of<VLImageCell>(app, conv, picture);
  if (!cell || !app.touch().tap(*cell->bg_vieu))
    return failed("the picture's row cannot be tapped");
  std::shared_ptr<VLImagePickerView> browser;
  if (!app.pump([&] { return (browser = VLOpenBrowser(app.window())) != nullptr; }))
    return failed("a tap on the picture opened no browser");
  app.advance(1);
  auto image = std::static_pointer_cast<KSImageMessage>(picture->content);
  std::shared_ptr<VLImagePickerCell> page;
  // The full picture, downloaded from the image host and kept on the message, is what the
  // page shows: larger than the inline thumbnail.
  const auto thumb = image->thumbnailImage();
  const bool full = app.pump(
      [&] {
        app.window().layoutIfNeeded();
        for (const auto& c : browser->collections_vieu->visibleCells())
          if (auto p = std::dynamic_pointer_cast<VLImagePickerCell>(c)) page = p;
        if (!page || !page->ind->isHidden() || !page->image_vieu->image() ||
            !image->originalImage || !thumb)
          return false;
        const ui::Size shown = page->image_vieu->image()->size();
        return shown.width == image->originalImage->width() &&
               shown.height == image->originalImage->height() &&
               image->originalImage->width() > thumb->width();
      },
      std::chrono::seconds(40));
  if (!full) {
    const auto shown =
        page && page->image_vieu->image() ? page->image_vieu->image()->size() : ui::Size{};
    return failed(std::string("the browser shows no full picture (indicator ") +
                  (page && page->ind->isHidden() ? "hidden" : "shown") + ", kept " +
                  (image->originalImage ? std::to_string(image->originalImage->width()) + "x" +
                                              std::to_string(image->originalImage->height())
                                        : "none") +
                  ", shown " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
                  ")");
  }
  app.advance(0.5);
  shoot("peer_chat_picture_full_size");
  app.touch().tapAt({VLScreenWidth() / 2, VLScreenHeight() / 2});
  app.advance(1.5);
  return VLOpenBrowser(app.window()) ? "a tap does not close the browser" : "ok";
}

// The member's own picture in the open conversation shows as the picture itself, larger than
// its thumbnail: "ok", or what its row shows.
std::string own_picture(ComposedApp& app, VLConvController& conv,
                        const std::function<void(const std::string&)>& shoot) {
  auto picture = wait_message(app, conv, [](const KSMessage& m) {
    return m.messageDirection == KSMessage::kDirectionSend &&
           std::dynamic_pointer_cast<KSImageMessage>(m.content);
  });
  if (!picture) return "no picture of hers";
  auto cell = cell_of<VLImageCell>(app, conv, picture);
  if (!cell) return "her picture has no row";
  const auto thumb = std::static_pointer_cast<KSImageMessage>(picture->content)->thumbnailImage();
  if (!thumb) return "her picture has no thumbnail";
  const bool full = app.pump([&] {
    const auto shown = cell->iv->image();
    return shown && shown->size().width > thumb->width();
  });
  app.advance(0.5);
  shoot("own_picture");
  if (full) return "ok";
  const auto shown = cell->iv->image();
  return shown ? "her row shows a picture " + std::to_string(shown->size().width) + " wide, as " +
                     "its thumbnail (" + std::to_string(thumb->width()) + ")"
               : "her row shows no picture";
}

// Records a voice note of about two seconds from the voice panel and sends it; true once sent.
bool send_voice(ComposedApp& app, VLConvController& conv) {
  if (!app.touch().tap(*conv.i_inputView->voice_butn)) return false;
  app.advance(0.5);
  auto panel = conv.i_voiceView.lock();
  if (!panel || !app.touch().tap(*panel->micro_butn)) return false;
  app.advance(1.2);
  app.advance(1.5);
  if (!app.touch().tap(*panel->send_butn)) return false;
  app.advance(0.3);
  return wait_message(app, conv, [](const KSMessage& m) {
           return m.messageDirection == KSMessage::kDirectionSend &&
                  std::dynamic_pointer_cast<KSVoiceMessage>(m.content) &&
                  m.sentStatus == VLConvController::kSent;
         }) != nullptr;
}

// What the open conversation shows, one entry per message in order: "me" or "them", then its
// kind with its text, duration or gift name ("me text Hello", "them voice 2", "me picture").
std::vector<std::string> shown_messages(const VLConvController& conv) {
  std::vector<std::string> shown;
  for (const auto& m : conv.data_sources) {
    if (!m) continue;
    std::string entry = m->messageDirection == KSMessage::kDirectionSend ? "me " : "them ";
    if (auto text = std::dynamic_pointer_cast<KSTextMessage>(m->content))
      entry += "text " + text->content.value_or("");
    else if (std::dynamic_pointer_cast<KSImageMessage>(m->content))
      entry += "picture";
    else if (auto voice = std::dynamic_pointer_cast<KSVoiceMessage>(m->content))
      entry += "voice " + std::to_string(voice->duration);
    else if (auto gift = std::dynamic_pointer_cast<VLGiftMessage>(m->content))
      entry += "gift " + gift->name;
    else
      entry += m->objectName.value_or("?");
    shown.push_back(std::move(entry));
  }
  return shown;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string all;
  for (const auto& e : entries) all += (all.empty() ? "" : " | ") + e;
  return all;
}

// The same conversation as the other member sees it.
std::vector<std::string> mirrored(std::vector<std::string> entries) {
  for (auto& e : entries) e = e.rfind("me ", 0) == 0 ? "them " + e.substr(3) : "me " + e.substr(5);
  return entries;
}

// Opens the Msg tab's conversation with `member`: "ok", or what is wrong (no such row, or a
// member whose conversation shows twice).
std::string open_conversation_with(ComposedApp& app, const std::string& member,
                                   const std::function<void(const std::string&)>& shoot) {
  auto list = app.tabRoot<VLChatController>("Msg", [&](VLChatController& c) {
    if (!c.data_sources) return false;
    for (const auto& conv : *c.data_sources)
      if (conv && conv->targetId == member) return true;
    return false;
  });
  if (!list) return "the Msg tab lists no conversation with " + member;
  app.advance(1);
  shoot("msg_tab");
  std::set<std::string> members;
  size_t row = 0;
  for (size_t i = 0; i < list->data_sources->size(); ++i) {
    const std::string& id = (*list->data_sources)[i]->targetId;
    if (!members.insert(id).second) return "the Msg tab lists " + id + " twice";
    if (id == member) row = i;
  }
  app.window().layoutIfNeeded();
  list->table->scrollToRow({0, static_cast<int64_t>(row)}, ui::ScrollPosition::Middle, false);
  app.window().layoutIfNeeded();
  auto cell = list->table->cellForRow({0, static_cast<int64_t>(row)});
  if (!cell || !app.touch().tap(*cell)) return "the row of " + member + " cannot be tapped";
  return app.waitForScreen<VLConvController>() ? "ok" : "the row opens no conversation";
}

// Waits until the open conversation shows exactly `expected` (joined entries), then lets a few
// seconds pass and looks again, so that a copy arriving late shows too: "ok", or what it shows.
std::string conversation_shows(ComposedApp& app, VLConvController& conv,
                               const std::string& expected) {
  app.pump([&] { return joined(shown_messages(conv)) == expected; });
  app.advance(3);
  const std::string shown = joined(shown_messages(conv));
  return shown == expected ? "ok" : "the conversation shows: " + shown;
}

// Goes back to the first screen of the selected tab, as the back buttons lead; false when a
// screen has no way back.
bool back_to_tab_root(ComposedApp& app) {
  app.touch().hideKeyboard();
  while (app.topScreen() != app.selectedRoot())
    if (!app.goBack()) return false;
  return true;
}

// The Me tab's album once it holds `photos` photos; its first photo opened full size (the
// browser's page shows the downloaded picture, larger than the album's thumbnail); "ok" or what
// is wrong.
std::string open_album_photo(ComposedApp& app, size_t photos,
                             const std::function<void(const std::string&)>& shoot) {
  auto me = app.openMe();
  if (!me) return "the Me tab does not load";
  if (!app.pump([&] { return me->photo_view->sources.size() == photos; }))
    return "the album shows " + std::to_string(me->photo_view->sources.size()) + " photos";
  app.window().layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<VLMinePhotoCell>(
      static_cast<ui::CollectionView&>(*me->photo_view).cellForItem(ui::IndexPath::forItem(0, 0)));
  if (!cell || !app.pump([&] { return cell->iv->image() != nullptr; }))
    return "the album's first thumbnail does not load";
  app.advance(1);
  shoot("me_tab");
  const ui::Size thumb = cell->iv->image()->size();
  if (!app.touch().tap(*cell)) return "the album's first photo cannot be tapped";
  std::shared_ptr<VLImagePickerView> browser;
  if (!app.pump([&] { return (browser = VLOpenBrowser(app.window())) != nullptr; }))
    return "the album photo opens no browser";
  std::shared_ptr<VLImagePickerCell> page;
  const bool full = app.pump([&] {
    app.window().layoutIfNeeded();
    for (const auto& c : browser->collections_vieu->visibleCells())
      if (auto p = std::dynamic_pointer_cast<VLImagePickerCell>(c)) page = p;
    return page && page->ind->isHidden() && page->image_vieu->image() &&
           page->image_vieu->image()->size().width > thumb.width;
  });
  if (!full) return "the browser shows no full-size album photo";
  app.advance(1);
  shoot("album_photo_full_size");
  app.touch().tapAt({VLScreenWidth() / 2, VLScreenHeight() / 2});
  app.advance(1.5);
  return VLOpenBrowser(app.window()) ? "a tap does not close the browser" : "ok";
}

// The ids of the moments "My Moments" lists, newest first, comma-separated; "" when the list
// does not load.
std::string my_moments(ComposedApp& app, const std::function<void(const std::string&)>& shoot) {
  auto me = app.openMe();
  if (!me || !app.tapMeRow(*me, "My Moments")) return "";
  auto list = app.waitForScreen<VLDynamicController>();
  std::string ids;
  if (!list || !app.pump([&] {
        for (const auto& m : list->data_sources)
          if (!m->vl_isToday) return true;
        return false;
      }))
    return "";
  app.advance(1);
  for (const auto& m : list->data_sources)
    if (!m->vl_isToday) ids += (ids.empty() ? "" : ",") + m->versesId();
  shoot("my_moments");
  app.goBack();
  return ids;
}

// The members on "Matched" of the match tab's results, in id order, comma-separated; "" when
// none load.
std::string matched_members(ComposedApp& app,
                            const std::function<void(const std::string&)>& shoot) {
  auto cards = app.tabRoot<VLInterestController>("I-match");
  if (!cards || !app.touch().tap(*cards->msg_butn)) return "";
  auto results = app.waitForScreen<VLMatchResultController>();
  if (!results || !app.touch().tap(*results->match_butn)) return "";
  if (!app.pump([&] { return results->m_vieu && !results->m_vieu->data_sources.empty(); }))
    return "";
  app.advance(1);
  std::vector<std::string> members;
  for (const auto& m : results->m_vieu->data_sources) members.push_back(m->userId);
  std::sort(members.begin(), members.end());
  std::string ids;
  for (const auto& m : members) ids += (ids.empty() ? "" : ",") + m;
  shoot("matched");
  app.goBack();
  return ids;
}

// A member's app in a child process (the second member's, or a member's app launched again on
// its container): follows the host's steps, answering "ok" or what went wrong, or for a question
// ("messages", "moments", "matched") what it shows. Runs only in a PeerProcess.
TEST(JourneyPeer, DISABLED_SecondMember) {
  auto channel = velmora::PeerChannel::fromEnvironment();
  if (!channel) GTEST_SKIP() << "the second member of a journey only";
  ComposedApp app(
      channel->state(),
      channel->preset() == "notched" ? ui::Screen::notched375() : ui::Screen::classic375(),
      channel->home());
  ASSERT_TRUE(app.started());
  // The first child's shots keep their plain names; a relaunched app's carry its name.
  const std::string prefix = channel->name() == "peer" ? "" : channel->name() + "_";
  const auto shot = [&](const std::string& name) {
    app.shoot("journey_" + prefix + name + "_" + channel->preset());
  };
  const std::set<std::string> questions{"messages", "moments", "matched"};
  while (auto step = channel->next()) {
    if (*step == "quit") break;
    const auto space = step->find(' ');
    const std::string verb = step->substr(0, space);
    const std::string arg = space == std::string::npos ? "" : step->substr(space + 1);
    std::string answer = "ok";
    if (verb == "sign-in") {
      if (!app.signIn(app.seed().at(std::stoul(arg))) || !app.closeDailyReward())
        answer = "cannot sign in";
    } else if (verb == "launch") {
      // An app launched on the container of a signed-in member opens on the tab bar.
      if (!app.pump([&] { return app.tabBar() != nullptr; }))
        answer = "the app does not open signed in";
      else if (!app.closeDailyReward())
        answer = "no daily reward to close";
    } else if (verb == "conversation") {
      answer = open_conversation_with(app, arg, shot);
      if (answer == "ok") {
        app.advance(1);
        shot("conversation");
      }
    } else if (verb == "messages") {
      auto conv = open_conversation(app);
      answer = conv ? joined(shown_messages(*conv)) : "no conversation";
    } else if (verb == "messages-are") {
      auto conv = open_conversation(app);
      answer = conv ? conversation_shows(app, *conv, arg) : "no conversation";
      if (conv) {
        app.touch().hideKeyboard();
        app.advance(1);
        shot("chat");
      }
    } else if (verb == "album") {
      answer = back_to_tab_root(app) ? open_album_photo(app, std::stoul(arg), shot) : "no way back";
    } else if (verb == "moments") {
      answer = back_to_tab_root(app) ? my_moments(app, shot) : "no way back";
    } else if (verb == "matched") {
      answer = back_to_tab_root(app) ? matched_members(app, shot) : "no way back";
    } else if (verb == "open-chat") {
      // The message tab's row shows the newest message; it opens the conversation.
      if (!app.selectTab("Msg") ||
          !app.tapText(arg, std::chrono::milliseconds(velmora::PeerProcess::kStepLimit)) ||
          !app.waitForScreen<VLConvController>()) {
        shot("peer_msg_tab");
        answer = "no conversation shows " + arg;
      } else {
        shot("peer_conversation");
      }
    } else if (verb == "wait-text") {
      auto conv = open_conversation(app);
      if (!conv || !wait_message(app, *conv, [&](const KSMessage& m) { return text_of(m) == arg; }))
        answer = "no message " + arg;
    } else if (verb == "reply") {
      auto conv = open_conversation(app);
      if (!conv || !send_text(app, *conv, arg)) answer = "cannot send " + arg;
    } else if (verb == "own-picture") {
      auto conv = open_conversation(app);
      answer = conv ? own_picture(app, *conv, shot) : "no conversation";
    } else if (verb == "open-picture") {
      auto conv = open_conversation(app);
      answer = conv ? open_picture(app, *conv, shot) : "no conversation";
    } else if (verb == "send-voice") {
      auto conv = open_conversation(app);
      if (!conv || !send_voice(app, *conv)) answer = "cannot send a voice note";
    } else if (verb == "wait-gift") {
      // The gift's row, as a received gift cell with its name.
      auto conv = open_conversation(app);
      auto gift = conv
                      ? wait_message(app, *conv,
                                     [&](const KSMessage& m) {
                                       auto g = std::dynamic_pointer_cast<VLGiftMessage>(m.content);
                                       return g && g->name == arg &&
                                              m.messageDirection == KSMessage::kDirectionReceive;
                                     })
                      : nullptr;
      auto cell = gift ? cell_of<VLGiftMessageCell>(app, *conv, gift) : nullptr;
      if (!cell || cell->name_wrte->text() != arg || cell->isSend) {
        answer = "no gift " + arg;
      } else {
        app.advance(0.5);
        shot("peer_chat_all");
      }
    } else {
      answer = "unknown step " + *step;
    }
    if (answer != "ok" && !questions.count(verb)) ADD_FAILURE() << *step << ": " << answer;
    channel->answer(answer);
  }
}

// The child test a member's app runs in (PeerProcess).
constexpr char kPeerTest[] = "JourneyPeer.DISABLED_SecondMember";

// Two seconds of a tone, as the second member's microphone hears it.
std::string microphone_tone(const std::filesystem::path& folder) {
  media::PcmAudio audio;
  audio.sample_rate = 8000;
  audio.channels = 1;
  for (int i = 0; i < 8000 * 10; ++i)
    audio.samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 8000)));
  const std::string path = (folder / "microphone.wav").string();
  EXPECT_TRUE(media::write_wav_file(path, audio).ok());
  return path;
}

// The sandbox's stored messages from `sender` in the box of `to`, of one kind and with contents
// `like` that pattern, counted.
std::string stored_messages(const ComposedApp& app, const std::string& sender,
                            const std::string& to, const std::string& kind,
                            const std::string& like = "%") {
  return one_in(app,
                "SELECT COUNT(*) FROM messages WHERE owner = '" + to + "' AND sender = '" + sender +
                    "' AND object_name = '" + kind + "' AND content LIKE '" + like + "'",
                "messaging.sqlite");
}

// Two members, each in a composed app of their own (the second in a child process), on one
// sandbox: Jonas liked Amara, she likes him back from "Liked me" and the match opens the chat;
// texts cross both ways, then her photo (which he opens full size), his voice note and her gift,
// each seen on both sides and stored by the sandbox.
TEST_P(JourneyOn, TwoMembersMatchAndChat) {
  ComposedApp app(screen());
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  const testkit::ApiSeedMember& jonas = app.seed().at(1);
  const std::string a = amara.member.userId, b = jonas.member.userId;
  ASSERT_TRUE(app.sandboxExec("INSERT OR REPLACE INTO likes (user_id, member_id, time) VALUES ('" +
                              b + "', '" + a + "', strftime('%s', 'now'));"));
  // His app's recorder reads the device's microphone setting when it starts.
  setenv("VELMORA_MIC_SOURCE", microphone_tone(app.home().parent_path()).c_str(), 1);
  auto peer = std::make_unique<velmora::PeerProcess>(app, kPeerTest, GetParam());
  unsetenv("VELMORA_MIC_SOURCE");
  ASSERT_TRUE(peer->started());
  ASSERT_TRUE(app.signIn(amara));
  ASSERT_TRUE(app.closeDailyReward());
  ASSERT_EQ(peer->ask("sign-in 1"), "ok");

  // "Liked me" on the match tab's results: Jonas, with a heart that likes him back.
  ASSERT_TRUE(app.selectTab("I-match"));
  auto cards = std::dynamic_pointer_cast<VLInterestController>(app.topScreen());
  ASSERT_TRUE(cards);
  ASSERT_TRUE(app.touch().tap(*cards->msg_butn));
  auto results = app.waitForScreen<VLMatchResultController>();
  ASSERT_TRUE(results);
  ASSERT_TRUE(app.pump([&] {
    const auto& liked = results->lm_vieu->data_sources;
    return !liked.empty() && liked.front()->userId == b;
  }));
  app.advance(1);
  app.shoot(shot("liked_me"));
  app.window().layoutIfNeeded();
  auto row = std::dynamic_pointer_cast<VLMatchResultCell>(
      static_cast<ui::TableView&>(*results->lm_vieu).cellForRow({0, 0}));
  ASSERT_TRUE(row && app.touch().tap(*row->like_btn));
  ASSERT_TRUE(app.pump([&] { return results->match_vieu() != nullptr; }));
  app.advance(1.5);
  app.shoot(shot("match_popup"));
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM likes WHERE (user_id = '" + a + "' AND member_id = '" +
                         b + "') OR (user_id = '" + b + "' AND member_id = '" + a + "')"),
            "2");

  // The match's chat: texts both ways.
  ASSERT_TRUE(app.touch().tap(*results->match_vieu()->chat_butn));
  auto conv = app.waitForScreen<VLConvController>();
  ASSERT_TRUE(conv);
  ASSERT_TRUE(send_text(app, *conv, "Hello Jonas"));
  ASSERT_EQ(peer->ask("open-chat Hello Jonas"), "ok");
  ASSERT_EQ(peer->ask("wait-text Hello Jonas"), "ok");
  ASSERT_EQ(peer->ask("reply Hi Amara, nice to match"), "ok");
  ASSERT_TRUE(wait_message(app, *conv, [](const KSMessage& m) {
    return m.messageDirection == KSMessage::kDirectionReceive &&
           text_of(m) == "Hi Amara, nice to match";
  }));
  app.touch().hideKeyboard();
  app.advance(1);
  app.shoot(shot("chat_texts"));
  EXPECT_EQ(stored_messages(app, a, b, KSTextMessage::kObjectName, "%Hello Jonas%"), "1");
  EXPECT_EQ(stored_messages(app, b, a, KSTextMessage::kObjectName, "%nice to match%"), "1");

  // A photo from her library; he opens it full size.
  auto photo = send_library_photo(app, *conv);
  ASSERT_TRUE(photo);
  const auto sent = std::static_pointer_cast<KSImageMessage>(photo->content);
  ASSERT_TRUE(sent->originalImage && !sent->originalImage->empty());
  EXPECT_EQ(stored_messages(app, a, b, KSImageMessage::kObjectName), "1");
  app.advance(1);
  app.shoot(shot("chat_photo"));
  ASSERT_EQ(peer->ask("open-picture"), "ok");

  // His voice note: two seconds, as her chat shows it.
  ASSERT_EQ(peer->ask("send-voice"), "ok");
  auto voice = wait_message(app, *conv, [](const KSMessage& m) {
    return m.messageDirection == KSMessage::kDirectionReceive &&
           std::dynamic_pointer_cast<KSVoiceMessage>(m.content);
  });
  ASSERT_TRUE(voice);
  EXPECT_EQ(std::static_pointer_cast<KSVoiceMessage>(voice->content)->duration, 2);
  EXPECT_EQ(stored_messages(app, b, a, KSVoiceMessage::kObjectName), "1");
  auto voice_row = cell_of<VLVoiceCell>(app, *conv, voice);
  ASSERT_TRUE(voice_row);
  EXPECT_FALSE(voice_row->isSend);

  // Her gift from the more panel's gift sheet: the sandbox charges it and keeps it, and he sees
  // it in his chat.
  // A member never charged holds the starting purse.
  const std::string purse = "SELECT COALESCE((SELECT coin FROM coins WHERE user_id = '" + a +
                            "'), " + std::to_string(testkit::ApiServer::kStartingCoins) + ")";
  const int64_t coins = std::stoll(one(app, purse));
  // The more panel stays up after the photo went; the more button would close it.
  if (!conv->i_moreView.lock()) {
    ASSERT_TRUE(app.touch().tap(*conv->i_inputView->more_butn));
    app.advance(0.5);
  }
  auto panel = conv->i_moreView.lock();
  ASSERT_TRUE(panel && app.touch().tap(*panel->gift_butn));
  app.advance(VLSelectGiftView::kSlideSeconds + 0.3);
  auto sheet = VLGiftSheetOf(*conv);
  ASSERT_TRUE(sheet);
  const auto& catalogue = VLGiftModel::models();
  ASSERT_GT(catalogue.size(), 2u);
  const VLGiftModel gift = *catalogue[2];
  auto gift_cell =
      static_cast<ui::CollectionView&>(*sheet->gift_view).cellForItem(ui::IndexPath::forItem(2, 0));
  ASSERT_TRUE(gift_cell && app.touch().tap(*gift_cell));
  app.advance(0.3);
  app.shoot(shot("chat_gift_sheet"));
  ASSERT_TRUE(app.touch().tap(*sheet->send_btn));
  auto given = wait_message(app, *conv, [](const KSMessage& m) {
    return m.messageDirection == KSMessage::kDirectionSend &&
           std::dynamic_pointer_cast<VLGiftMessage>(m.content) &&
           m.sentStatus == VLConvController::kSent;
  });
  ASSERT_TRUE(given);
  app.touch().tapAt({VLScreenWidth() / 2, VLNavigationHeight() + 40});
  app.advance(VLSelectGiftView::kSlideSeconds + 0.3);
  EXPECT_FALSE(VLGiftSheetOf(*conv));
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM gifts WHERE from_id = '" + a + "' AND to_id = '" + b +
                         "' AND gift_index = " + gift.ID + " AND number = 1"),
            "1");
  EXPECT_EQ(one(app, purse), std::to_string(coins - std::stoll(gift.coin)));
  EXPECT_EQ(stored_messages(app, a, b, VLGiftMessage::kObjectName), "1");
  ASSERT_EQ(peer->ask("wait-gift " + gift.name), "ok");
  auto gift_row = cell_of<VLGiftMessageCell>(app, *conv, given);
  ASSERT_TRUE(gift_row);
  EXPECT_EQ(gift_row->name_wrte->text(), gift.name);
  app.advance(1);
  app.shoot(shot("chat_all"));

  // Every message of the conversation shows once on both sides. (A seeded line shows only to
  // the member it was seeded to: the seed fills the receivers' boxes alone.)
  const auto entries = shown_messages(*conv);
  const std::string hers = joined(entries);
  const auto once_each = [&](const std::vector<std::string>& shown,
                             const std::vector<std::string>& sent) {
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), shown.size())
        << joined(shown);
    for (const std::string& m : sent)
      EXPECT_EQ(std::count(shown.begin(), shown.end(), m), 1) << m << " in " << joined(shown);
  };
  const std::vector<std::string> journey{"me text Hello Jonas", "them text Hi Amara, nice to match",
                                         "me picture", "them voice 2", "me gift " + gift.name};
  once_each(entries, journey);
  const std::string his = peer->ask("messages").value_or("");
  {
    std::vector<std::string> his_entries;
    for (size_t from = 0; from < his.size();) {
      const size_t end = std::min(his.find(" | ", from), his.size());
      his_entries.push_back(his.substr(from, end - from));
      from = end + 3;
    }
    once_each(his_entries, mirrored(journey));
  }

  // She signs out from the Me tab's settings, confirmed, and signs in again: the conversation
  // shows once, with each message once.
  ASSERT_TRUE(back_to_tab_root(app));
  auto me = app.openMe();
  ASSERT_TRUE(me);
  ASSERT_TRUE(app.touch().tap(*me->set_btn));
  auto settings = app.waitForScreen<VLSettingController>();
  ASSERT_TRUE(settings);
  app.window().layoutIfNeeded();
  auto logout = settings->table->cellForRow({2, 1});
  ASSERT_TRUE(logout && app.touch().tap(*logout));
  app.settle();
  auto confirm = app.touch().visibleAlert();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->message().value_or(""), "Are you sure you want to log out?");
  app.shoot(shot("logout_confirm"));
  ASSERT_TRUE(app.touch().answerAlert("Logout"));
  // The answer's action runs once the alert's dismissal is over, on the app's clock.
  app.advance(0.6);
  if (!app.waitForLog("api: PUT /api/v6/Qvinit/qvLogOut 200")) {
    app.shoot(shot("logout_failed"));
    std::string tail;
    const auto log = app.sandboxLog();
    for (size_t i = log.size() > 15 ? log.size() - 15 : 0; i < log.size(); ++i)
      tail += log[i] + "\n";
    FAIL() << "no sign-out reached the sandbox; its last requests:\n" << tail;
  }
  ASSERT_TRUE(app.pump([&] {
    auto root =
        std::dynamic_pointer_cast<ui::NavigationController>(app.window().rootViewController());
    return root && std::dynamic_pointer_cast<VLEntryController>(root->topViewController());
  }));
  app.advance(1);
  app.shoot(shot("signed_out"));
  const auto shoot_here = [&](const std::string& name) { app.shoot(shot("again_" + name)); };
  ASSERT_TRUE(app.signIn(amara));
  ASSERT_TRUE(app.closeDailyReward());
  ASSERT_EQ(open_conversation_with(app, b, shoot_here), "ok");
  auto again = open_conversation(app);
  ASSERT_TRUE(again);
  EXPECT_EQ(conversation_shows(app, *again, hers), "ok");
  // Signing out emptied her image cache: her picture shows from the copy her phone kept.
  EXPECT_EQ(own_picture(app, *again, shoot_here), "ok");
  app.touch().hideKeyboard();
  app.advance(1);
  app.shoot(shot("again_chat"));

  // The sandbox and both apps start again, each on what it stored: her app and his are launched
  // anew on their containers (in processes of their own, as the app's stores are the process's).
  const std::filesystem::path his_home = peer->home();
  peer.reset();
  app.endApp();
  ASSERT_TRUE(app.restartSandbox());
  velmora::PeerProcess her_app(app, kPeerTest, GetParam(), "amara_relaunched", app.home());
  velmora::PeerProcess his_app(app, kPeerTest, GetParam(), "jonas_relaunched", his_home);
  ASSERT_TRUE(her_app.started() && his_app.started());
  ASSERT_EQ(her_app.ask("launch"), "ok");
  ASSERT_EQ(his_app.ask("launch"), "ok");
  ASSERT_EQ(her_app.ask("conversation " + b), "ok");
  EXPECT_EQ(her_app.ask("messages-are " + hers), "ok");
  // Her own picture, sent before she signed out (which emptied her image cache), shows as
  // itself from the copy her phone kept, not as its thumbnail.
  EXPECT_EQ(her_app.ask("own-picture"), "ok");
  ASSERT_EQ(his_app.ask("conversation " + a), "ok");
  EXPECT_EQ(his_app.ask("messages-are " + his), "ok");
  // Her picture, sent before the restart, opens full size from the image host again.
  EXPECT_EQ(his_app.ask("open-picture"), "ok");
  // The sandbox still keeps each of them once.
  for (const auto& [sender, to, kind, like] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {a, b, KSTextMessage::kObjectName, "%Hello Jonas%"},
           {b, a, KSTextMessage::kObjectName, "%nice to match%"},
           {a, b, KSImageMessage::kObjectName, "%"},
           {b, a, KSVoiceMessage::kObjectName, "%"},
           {a, b, VLGiftMessage::kObjectName, "%"}})
    EXPECT_EQ(stored_messages(app, sender, to, kind, like), "1") << kind << " " << like;

  // The match, the gift, her album and her moments are still there.
  const auto ids = [&](const std::string& sql) {
    std::string all;
    for (const auto& row : app.sandboxRows(sql)) all += (all.empty() ? "" : ",") + row.at(0);
    return all;
  };
  // Her matches as the sandbox keeps them (likes both ways), and as "Matched" lists them.
  const std::string matched =
      ids("SELECT l.member_id FROM likes l JOIN likes r ON r.user_id = l.member_id"
          " AND r.member_id = l.user_id WHERE l.user_id = '" +
          a + "' ORDER BY l.member_id");
  EXPECT_NE(("," + matched + ",").find("," + b + ","), std::string::npos) << matched;
  EXPECT_EQ(her_app.ask("matched"), matched);
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM gifts WHERE from_id = '" + a + "' AND to_id = '" + b +
                         "' AND gift_index = " + gift.ID),
            "1");
  EXPECT_EQ(her_app.ask("album " +
                        one(app, "SELECT COUNT(*) FROM album_photos WHERE user_id = '" + a + "'")),
            "ok");
  const std::string moments =
      ids("SELECT verses_id FROM moments WHERE user_id = '" + a + "' ORDER BY time DESC");
  EXPECT_FALSE(moments.empty());
  EXPECT_EQ(her_app.ask("moments"), moments);
}

// The message tab's row of the conversation with `member`, the tab shown; null when none.
std::shared_ptr<VLChatCell> tab_row(ComposedApp& app, const std::string& member) {
  auto tab = app.tabRoot<VLChatController>(
      "Msg", [](VLChatController& t) { return t.data_sources.has_value(); });
  if (!tab) return nullptr;
  app.window().layoutIfNeeded();
  const auto& list = *tab->data_sources;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->targetId != member) continue;
    const ui::IndexPath path = ui::IndexPath::forRow(static_cast<int64_t>(i), 0);
    tab->table->scrollToRow(path, ui::ScrollPosition::None, false);
    app.window().layoutIfNeeded();
    return std::dynamic_pointer_cast<VLChatCell>(tab->table->cellForRow(path));
  }
  return nullptr;
}

// Whether the row shows `preview` with the conversation time of `sent_ms`, as the tab writes it.
::testing::AssertionResult row_shows(const std::shared_ptr<VLChatCell>& row,
                                     const std::string& preview, int64_t sent_ms) {
  if (!row) return ::testing::AssertionFailure() << "no row";
  const std::string time =
      VLDateFormat::chat_conv(static_cast<double>(sent_ms / 1000)).value_or("");
  if (row->value_wrte->text() != preview || row->time_wrte->text() != time || time.empty())
    return ::testing::AssertionFailure()
           << "the row shows \"" << row->value_wrte->text() << "\" at \""
           << row->time_wrte->text() << "\", not \"" << preview << "\" at \"" << time << "\"";
  return ::testing::AssertionSuccess();
}

// Amara's own messages as the message tab shows them, through the program as it is composed:
// a text she sends in a conversation is its row's preview with its time once she is back on the
// tab; a gift from the chat's sheet shows there as its digest with its time; a text sent while
// the server is away shows failed, and a tap on its mark sends it again once the app is back,
// kept once by the sandbox.
TEST_P(JourneyOn, OwnMessagesAreTheirRowsPreviewAndAFailedOneIsSentAgain) {
  ComposedApp app(screen());
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& amara = app.seed().at(0);
  const std::string a = amara.member.userId;
  ASSERT_TRUE(app.signIn(amara));
  ASSERT_TRUE(app.closeDailyReward());
  KSIMClient& client = VLChat::client();
  ASSERT_TRUE(app.pump([&] {
    return client.getConnectionStatus() == KSIMClient::kStatusConnected;
  })) << client.getConnectionStatus();
  auto tab = app.tabRoot<VLChatController>("Msg", [](VLChatController& t) {
    return t.data_sources.has_value() && !t.data_sources->empty();
  });
  ASSERT_TRUE(tab);
  const std::string b = (*tab->data_sources)[0]->targetId;
  const auto open_chat = [&]() -> std::shared_ptr<VLConvController> {
    auto row = tab_row(app, b);
    if (!row || !app.touch().tap(*row)) return nullptr;
    return app.waitForScreen<VLConvController>();
  };

  // Her text: the row's preview and time, back on the tab.
  auto conv = open_chat();
  ASSERT_TRUE(conv);
  ASSERT_TRUE(send_text(app, *conv, "On my way, ten minutes"));
  const int64_t text_at = conv->data_sources.back()->sentTime;
  ASSERT_TRUE(app.goBack());
  auto row = tab_row(app, b);
  EXPECT_TRUE(row_shows(row, "On my way, ten minutes", text_at));
  app.advance(0.5);
  app.shoot(shot("tab_own_text"));

  // Her gift from the chat's sheet: its digest and time.
  conv = open_chat();
  ASSERT_TRUE(conv);
  ASSERT_TRUE(app.touch().tap(*conv->i_inputView->more_butn));
  app.advance(0.5);
  auto panel = conv->i_moreView.lock();
  ASSERT_TRUE(panel && app.touch().tap(*panel->gift_butn));
  app.advance(VLSelectGiftView::kSlideSeconds + 0.3);
  auto sheet = VLGiftSheetOf(*conv);
  ASSERT_TRUE(sheet);
  const VLGiftModel gift = *VLGiftModel::models().at(0);
  auto gift_cell =
      static_cast<ui::CollectionView&>(*sheet->gift_view).cellForItem(ui::IndexPath::forItem(0, 0));
  ASSERT_TRUE(gift_cell && app.touch().tap(*gift_cell));
  app.advance(0.3);
  ASSERT_TRUE(app.touch().tap(*sheet->send_btn));
  auto given = wait_message(app, *conv, [](const KSMessage& m) {
    return m.messageDirection == KSMessage::kDirectionSend &&
           std::dynamic_pointer_cast<VLGiftMessage>(m.content) &&
           m.sentStatus == VLConvController::kSent;
  });
  ASSERT_TRUE(given);
  app.advance(3);  // the sheet's notice goes
  app.touch().tapAt({VLScreenWidth() / 2, VLNavigationHeight() + 40});
  app.advance(VLSelectGiftView::kSlideSeconds + 0.3);
  ASSERT_FALSE(VLGiftSheetOf(*conv));
  ASSERT_TRUE(app.goBack());
  row = tab_row(app, b);
  EXPECT_TRUE(row_shows(row, "[Gift] " + gift.name + " x1", given->sentTime));
  EXPECT_EQ(stored_messages(app, a, b, VLGiftMessage::kObjectName), "1");
  app.advance(0.5);
  app.shoot(shot("tab_own_gift"));

  // A text while the server is away: it fails, and its mark sends it again once the app is
  // connected again.
  conv = open_chat();
  ASSERT_TRUE(conv);
  const std::string late = "Sorry, the tunnel ate my signal";
  std::shared_ptr<KSMessage> failed;
  ASSERT_TRUE(app.restartSandbox([&] {
    ASSERT_TRUE(app.pump([&] {
      return client.getConnectionStatus() != KSIMClient::kStatusConnected;
    }));
    app.window().layoutIfNeeded();
    const auto& field = conv->i_inputView->takepics_vieu;
    const ui::Rect r = field->convertRectTo(field->bounds(), nullptr);
    app.touch().tapAt({r.minX() + 2, r.center().y});
    app.advance(0.3);
    ASSERT_TRUE(app.touch().type(late) && app.touch().type("\n"));
    failed = wait_message(app, *conv, [&](const KSMessage& m) {
      return text_of(m) == late && m.sentStatus == VLConvController::kFailed;
    });
  }));
  ASSERT_TRUE(failed);
  app.touch().hideKeyboard();
  auto cell = cell_of<VLBaseCell>(app, *conv, failed);
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->failed_vieu->isHidden());
  app.shoot(shot("chat_failed"));
  ASSERT_TRUE(app.reconnected(client)) << client.getConnectionStatus();
  // On the tab the row shows the failed text with the chat's mark too, not as sent.
  ASSERT_TRUE(app.goBack());
  row = tab_row(app, b);
  EXPECT_TRUE(row_shows(row, late, failed->sentTime));
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->failed_vieu->isHidden());
  app.advance(0.5);
  app.shoot(shot("tab_failed_text"));
  // The chat opened again shows the stored copy, whose mark sends it.
  conv = open_chat();
  ASSERT_TRUE(conv);
  failed = wait_message(app, *conv, [&](const KSMessage& m) {
    return text_of(m) == late && m.sentStatus == VLConvController::kFailed;
  });
  ASSERT_TRUE(failed);
  cell = cell_of<VLBaseCell>(app, *conv, failed);
  ASSERT_TRUE(cell);
  ASSERT_TRUE(app.touch().tap(*cell->failed_vieu));
  ASSERT_TRUE(app.pump([&] { return failed->sentStatus == VLConvController::kSent; }));
  cell = cell_of<VLBaseCell>(app, *conv, failed);
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->failed_vieu->isHidden());
  EXPECT_FALSE(cell->date_wrte->isHidden());
  size_t rows = 0;
  for (const auto& m : conv->data_sources) rows += m && text_of(*m) == late;
  EXPECT_EQ(rows, 1u);
  EXPECT_TRUE(app.pump([&] {
    return stored_messages(app, a, b, KSTextMessage::kObjectName, "%tunnel ate my signal%") == "1";
  }));
  app.advance(1);
  app.shoot(shot("chat_resent"));
  ASSERT_TRUE(app.goBack());
  row = tab_row(app, b);
  EXPECT_TRUE(row_shows(row, late, failed->sentTime));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->failed_vieu->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Presets, JourneyOn, ::testing::Values("classic", "notched"),
                         [](const auto& info) { return info.param; });

}  // namespace
