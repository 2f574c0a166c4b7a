// Photo verification from the "Me" tab against the API server, driven by touch: choosing the
// gesture sample, the camera photo, the confirmation and the submission with its refusals, and
// the Me tab's button through review, approval and refusal (decided as the sandbox's command
// decides); the approved-avatar prompt for a rejected avatar; screenshots on two screens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/discovery/internal/test_env.h"
#include "app/foundation/qiniu.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/verify_controller.h"
#include "app/ui/image_picker.h"
#include "app/ui/navigation_controller.h"
#include "platform/base/bundle.h"
#include "platform/media/camera.h"
#include "platform/media/capture_authorization.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/pango_text.h"
#include "testkit/storage/upload_token.h"

namespace {

using vl_discovery_test::kMe;

constexpr char kSubmit[] = "api/v6/Auth/submit";

class VerifyScreens : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    with_photos = true;
    DiscoveryTest::SetUp();
    VLVerifyModel::reset();
    setenv(VLQiNiu::kHostEnvironment, storage.base().c_str(), 1);
    VLQiNiu::shared().resetForTesting();
    testkit::install_upload_token_endpoint(api, storage, 3600);
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kAuthorized);
    media::Camera::shared().set_source_available(true);
    media::Camera::shared().set_capture_file(
        (base::Bundle::main().resource_path() / "samples" / "garden.png").string());
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    media::Camera::shared().set_capture_file("");
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kNotDetermined);
    VLQiNiu::shared().resetForTesting();
    unsetenv(VLQiNiu::kHostEnvironment);
    VLVerifyModel::reset();
    DiscoveryTest::TearDown();
  }
  std::shared_ptr<VLMineController> openMe() {
    me = std::make_shared<VLMineController>();
    nav = VLNavigationController::build<VLNavigationController>(me);
    window_->setRootViewController(nav);
    advance(0.1);
    reload();
    return me;
  }
  // The Me tab's profile as the server answers it now.
  void reload() {
    auto fresh = std::make_shared<VLCenterModel>();
    me->setModel(fresh);
    me->getInfo();
    ASSERT_TRUE(pump_until([&] { return !fresh->userId.empty(); }));
    advance(0.5);
  }
  std::shared_ptr<VLVerifyController> verifyScreen() {
    return std::dynamic_pointer_cast<VLVerifyController>(nav->topViewController());
  }
  // The Me tab's verify button tapped: the verification screen it pushed, or none.
  std::shared_ptr<VLVerifyController> tapVerify() {
    EXPECT_TRUE(driver_->tap(me->ver_btn));
    advance(0.8);
    return verifyScreen();
  }
  // Takes the photo on the verification screen: the confirmation shows it.
  void takePhoto(VLVerifyController& screen) {
    ASSERT_TRUE(driver_->tap(screen.verBtn));
    advance(0.5);
    auto camera =
        std::dynamic_pointer_cast<VLDeviceImagePicker>(screen.presentedViewController());
    ASSERT_TRUE(camera);
    ASSERT_TRUE(driver_->tap(camera->shutter));
    ASSERT_TRUE(pump_until([&] {
      advance(0.1);
      return screen.conV && !screen.presentedViewController();
    }));
    advance(0.5);
    ASSERT_TRUE(screen.conV->verIv->image());
  }
  // Sends the photo of the sample in front; true once "Success!" shows.
  bool send(VLVerifyController& screen) {
    const size_t before = api.count(kSubmit);
    EXPECT_TRUE(driver_->tap(screen.conV->conBtn));
    EXPECT_TRUE(pump_until([&] { return api.count(kSubmit) > before; }));
    EXPECT_TRUE(pump_until([&] {
      return screen.sucV != nullptr || driver_->findByText("Try again later") != nullptr;
    }));
    advance(0.6);
    return screen.sucV != nullptr;
  }

  std::shared_ptr<VLMineController> me;
  std::shared_ptr<VLNavigationController> nav;
};

TEST_F(VerifyScreens, SamplesTurnWithTheArrowsAndThePhotoGoesWithTheOneInFront) {
  auto mine = openMe();
  ASSERT_EQ(mine->model()->authStatus, 0);
  EXPECT_FALSE(VLVerifyModel::share().scan);
  auto screen = tapVerify();
  ASSERT_TRUE(screen);
  auto front = [&] { return screen->take->subviews().back(); };
  EXPECT_EQ(screen->now, 0);
  EXPECT_TRUE(screen->lBtn->isHidden());
  EXPECT_FALSE(screen->rBtn->isHidden());
  EXPECT_EQ(front(), screen->ivs[0]);
  // Three taps on the next arrow: sample 3 with the next arrow gone; one back and forth again.
  const struct {
    bool right;
    int64_t now;
    bool left_shown, right_shown;
  } steps[] = {{true, 1, true, true},  {true, 2, true, true},  {true, 3, true, false},
               {false, 2, true, true}, {false, 1, true, true}, {false, 0, false, true},
               {true, 1, true, true},  {true, 2, true, true},  {true, 3, true, false}};
  for (const auto& step : steps) {
    ASSERT_TRUE(driver_->tap(step.right ? screen->rBtn : screen->lBtn));
    advance(0.6);
    EXPECT_EQ(screen->now, step.now);
    EXPECT_EQ(!screen->lBtn->isHidden(), step.left_shown) << step.now;
    EXPECT_EQ(!screen->rBtn->isHidden(), step.right_shown) << step.now;
    EXPECT_EQ(front(), screen->ivs[static_cast<size_t>(step.now)]) << step.now;
  }

  takePhoto(*screen);
  // A second photo while the confirmation shows changes nothing.
  auto first = screen->conV;
  const auto picture = first->verIv->image();
  screen->vl_getAsset(ui::Image::named("verSuc"));
  EXPECT_EQ(screen->conV, first);
  EXPECT_EQ(first->verIv->image(), picture);

  // A refused submission: the server's message, the confirmation stays with its photo.
  api.script("POST", kSubmit, {testkit::ApiServer::envelope(5, "Try again later")});
  EXPECT_FALSE(send(*screen));
  EXPECT_EQ(screen->conV, first);
  EXPECT_FALSE(api.verification(kMe));
  api.restore("POST", kSubmit);
  advance(3);

  // Sent: the request holds sample 3 and the photo's key, which cloud storage has.
  ASSERT_TRUE(send(*screen));
  EXPECT_FALSE(screen->conV);
  EXPECT_TRUE(VLVerifyModel::share().scan);
  const auto request = api.verification(kMe);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->type, 3);
  EXPECT_EQ(request->status, 1);
  EXPECT_TRUE(storage.has(request->img)) << request->img;
  ASSERT_TRUE(driver_->findByText("Success!"));
  ASSERT_TRUE(driver_->tap(screen->sucV->okBtn));
  advance(0.8);
  EXPECT_EQ(nav->topViewController(), mine);
}

TEST_F(VerifyScreens, CancelClosesTheConfirmationAndAnotherPhotoOpensANewOne) {
  auto mine = openMe();
  auto screen = tapVerify();
  ASSERT_TRUE(screen);
  takePhoto(*screen);
  auto first = screen->conV;
  ASSERT_TRUE(driver_->tap(first->cancelBtn));
  advance(0.5);
  EXPECT_FALSE(screen->conV);
  EXPECT_FALSE(first->superview());
  takePhoto(*screen);
  EXPECT_NE(screen->conV, first);
  // Sending right after opening carries sample 0.
  ASSERT_TRUE(send(*screen));
  EXPECT_EQ(api.verification(kMe)->type, 0);
}

TEST_F(VerifyScreens, TheMeTabShowsReviewApprovalAndRefusal) {
  for (bool approve : {true, false}) {
    api.set_member_extras(kMe, 0, 0);
    VLVerifyModel::reset();
    auto mine = openMe();
    auto screen = tapVerify();
    ASSERT_TRUE(screen);
    takePhoto(*screen);
    ASSERT_TRUE(send(*screen));
    ASSERT_TRUE(driver_->tap(screen->sucV->okBtn));
    advance(0.8);
    ASSERT_EQ(nav->topViewController(), mine);

    // In review: still the grey " Verify Photo >", and nothing opens by itself.
    reload();
    EXPECT_EQ(mine->model()->authStatus, 1);
    EXPECT_FALSE(mine->ver_btn->isSelected());
    EXPECT_TRUE(VLVerifyModel::share().scan);

    ASSERT_EQ(api.decide_reviews(approve), 1u);
    reload();
    if (approve) {
      // " Photo Verified" in gold; a tap opens nothing.
      EXPECT_EQ(mine->model()->authStatus, 3);
      EXPECT_TRUE(mine->ver_btn->isSelected());
      EXPECT_EQ(mine->ver_btn->currentTitle().value_or(""), " Photo Verified");
      ASSERT_TRUE(driver_->tap(mine->ver_btn));
      advance(0.8);
      EXPECT_EQ(nav->topViewController(), mine);
    } else {
      // Refused: not verified, and the next appearance opens verification by itself, once.
      EXPECT_EQ(mine->model()->authStatus, 2);
      EXPECT_FALSE(mine->ver_btn->isSelected());
      EXPECT_FALSE(VLVerifyModel::share().scan);
      for (int round = 0; round < 2; ++round) {
        nav->pushViewController(std::make_shared<VLViewController>(), true);
        advance(0.8);
        nav->popViewController(true);
        advance(0.8);
        if (round == 0) {
          ASSERT_TRUE(verifyScreen()) << "opened by itself";
          nav->popViewController(true);
          advance(0.8);
        } else {
          EXPECT_EQ(nav->topViewController(), mine) << "only once";
        }
      }
    }
    window_->setRootViewController(nullptr);
  }
}

TEST_F(VerifyScreens, ARejectedAvatarAsksForAnApprovedOneFirst) {
  api.set_avatar_status(kMe, 2);
  auto mine = openMe();
  EXPECT_FALSE(mine->state_iv->isHidden());
  ASSERT_TRUE(driver_->tap(mine->ver_btn));
  advance(0.5);
  auto prompt = mine->upAvV;
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(driver_->findByText(VLUploadAvView::kMessage));
  EXPECT_EQ(nav->topViewController(), mine);
  // A second tap adds nothing (the prompt covers the button, so it is asked directly).
  mine->gotoVerify();
  EXPECT_EQ(mine->upAvV, prompt);
  // The close button lies below the card and still takes the tap.
  ASSERT_GT(prompt->cancelBtn->frame().y(), prompt->take->bounds().height());
  ASSERT_TRUE(driver_->tap(prompt->cancelBtn));
  advance(0.5);
  EXPECT_FALSE(mine->upAvV);
  EXPECT_FALSE(prompt->superview());
  // "Yes, let's do it" starts the avatar change and closes the prompt.
  ASSERT_TRUE(driver_->tap(mine->ver_btn));
  advance(0.5);
  ASSERT_TRUE(mine->upAvV);
  ASSERT_TRUE(driver_->tap(mine->upAvV->okBtn));
  advance(0.5);
  ASSERT_TRUE(driver_->visibleAlert());
  EXPECT_EQ(driver_->visibleAlert()->message(), "Upload/Change Avatar Photo");
  EXPECT_FALSE(mine->upAvV);
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
}

TEST_F(VerifyScreens, AFreshStateAndOneAfterSignOutOpenNothingByThemselves) {
  VLVerifyModel::share().scan = false;
  VLVerifyModel::share().goVer = true;
  VLVerifyModel::reset();
  EXPECT_TRUE(VLVerifyModel::share().scan);
  EXPECT_FALSE(VLVerifyModel::share().goVer);
}

TEST_F(VerifyScreens, GoAndVerifyPromptIsShownOnceAndLeadsToTheScreen) {
  auto mine = openMe();
  VLVerifyModel::share().goVer = true;
  _showVerifyView(*mine);
  auto prompt = _verV(*mine);
  ASSERT_TRUE(prompt);
  EXPECT_FALSE(VLVerifyModel::share().goVer);
  _showVerifyView(*mine);
  EXPECT_EQ(_verV(*mine), prompt);
  advance(0.5);
  ASSERT_TRUE(driver_->tap(prompt->goBtn));
  advance(0.8);
  EXPECT_TRUE(verifyScreen());
  EXPECT_FALSE(_verV(*mine));
  EXPECT_FALSE(prompt->superview());
}

TEST_F(VerifyScreens, ScreenshotsOfVerification) {
  // Laid out with the fonts the pictures are drawn with.
  ui::ScopedTextMeasurer real{std::make_shared<ui::PangoTextMeasurer>()};
  useProgramLook();
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                         {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    api.set_member_extras(kMe, 0, 0);
    api.set_avatar_status(kMe, 3);
    VLVerifyModel::reset();
    auto mine = openMe();
    auto screen = tapVerify();
    ASSERT_TRUE(screen);
    shoot(std::string("verify_") + preset);
    takePhoto(*screen);
    shoot(std::string("verify_confirm_") + preset);
    ASSERT_TRUE(send(*screen));
    shoot(std::string("verify_success_") + preset);
    ASSERT_TRUE(driver_->tap(screen->sucV->okBtn));
    advance(0.8);
    reload();
    shoot(std::string("me_pending_") + preset);
    api.decide_reviews(true);
    reload();
    shoot(std::string("me_verified_") + preset);
    api.set_member_extras(kMe, 0, 2);
    api.set_avatar_status(kMe, 2);
    reload();
    shoot(std::string("me_refused_") + preset);
    ASSERT_TRUE(driver_->tap(mine->ver_btn));
    advance(0.6);
    shoot(std::string("me_upload_avatar_") + preset);
    window_->setRootViewController(nullptr);
  }
}

}  // namespace
