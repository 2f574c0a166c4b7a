// The photo-verification screen, its popups and the shared verification state.
#include "app/profiles/verify_controller.h"

#include "app/foundation/qiniu.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/album_entry.h"
#include "app/ui/alert.h"
#include "app/ui/image_view.h"
#include "app/ui/toast.h"
#include "platform/ui/animation.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace {

// Frames and corner radii below are literals passed through this, while font sizes go to the font
// calls unscaled. Keep new layout numbers inside it, or they will not line up with their
// neighbours on other screen sizes.
double s(double n) { return VLScaled(n); }

constexpr uint32_t kTitleColour = 0x3C3C3C;
// The getter, the setter and the clearing of the slot must use this same key, or a kept prompt is
// not found again.
constexpr char kPromptSlot[] = "_verV";

// Held by pointer so that reset() can swap in a new object; share() fills it on first use.
std::unique_ptr<VLVerifyModel>& sharedModel() {
  static std::unique_ptr<VLVerifyModel> model;
  return model;
}

// Callers pass 0 as `lines` for the long wrapped texts and a fixed count for captions and titles.
// Text too wide for its frame gets a smaller font.
std::shared_ptr<VLLable> label(double size, ui::FontWeight weight, uint32_t colour,
                               const std::string& text, const ui::Rect& frame,
                               ui::TextAlignment alignment, int64_t lines) {
  auto l = VLLable::font(size, weight, VLColorRGB(colour), text);
  l->setFrame(frame);
  l->setTextAlignment(alignment);
  l->setNumberOfLines(lines);
  l->setAdjustsFontSizeToFitWidth(true);
  return l;
}

// A gradient button as the verification popups draw them.
std::shared_ptr<VLGradientButton> gradientButton(double size, const std::string& title,
                                                 const ui::Rect& frame, double radius,
                                                 bool vertical) {
  auto b = VLButton::font<VLGradientButton>(size, ui::FontWeight::Medium, title,
                                            ui::Color::white());
  b->setFrame(frame);
  b->layer().setCornerRadius(radius);
  b->setClipsToBounds(true);
  if (vertical) v_from(b->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  else h_from(b->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  return b;
}

// The radius is a default: VLUploadAvView replaces it with 10 on its inner panel.
std::shared_ptr<ui::View> whiteCard(const ui::Rect& frame) {
  auto card = ui::make<ui::View>(frame);
  card->setBackgroundColor(ui::Color::white());
  card->layer().setCornerRadius(s(14));
  return card;
}

// The object must already be owned by a shared_ptr, so this cannot be called from a constructor.
// The cast is unchecked, so T has to be a type the object really has.
template <class T>
std::weak_ptr<T> weakOf(T& object) {
  return std::static_pointer_cast<T>(object.shared_from_this());
}

}  // namespace

// ---- VLVerifyModel ----

VLVerifyModel& VLVerifyModel::share() {
  auto& model = sharedModel();
  if (!model) model = std::make_unique<VLVerifyModel>();
  return *model;
}

// Replaces the object instead of resetting fields, so the defaults in the class declaration apply,
// including those of fields added later. A reference obtained from share() before this call
// dangles afterwards; fetch it anew at each use.
void VLVerifyModel::reset() { sharedModel() = std::make_unique<VLVerifyModel>(); }

// ---- popups ----

VLVerifyPopup::VLVerifyPopup(const ui::Rect& frame, double gone_scale)
    : ui::View(frame), gone_scale_(gone_scale) {
  // The backdrop starts transparent; animation() takes it to 0.6 black and disappear() back to 0.
  // `gone_scale_` is the size the card shrinks to on the way out, a quarter by default.
  setBackgroundColor(ui::Color::black().withAlpha(0));
}

// The start state is set outside the block and the end state inside it, so the change between them
// is what gets animated over 0.4 seconds. It needs the card that didBecomeShared() builds and does
// nothing without one.
void VLVerifyPopup::animation() {
  auto c = card();
  if (!c) return;
  c->setAlpha(0);
  c->setTransform(ui::AffineTransform::scale(0, 0));
  std::weak_ptr<VLVerifyPopup> weak = weakOf(*this);
  ui::animate(0.4, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->card()->setTransform(ui::AffineTransform::identity());
    self->setBackgroundColor(ui::Color::black().withAlpha(0.6));
    self->card()->setAlpha(1);
  });
}

// The popup is held weakly here, but `block` runs even if it has gone, and whether or not the
// animation finished. Callers capture the popup in `block`, which keeps it alive until the fade
// ends and lets them remove it there.
void VLVerifyPopup::disappear(std::function<void()> block) {
  std::weak_ptr<VLVerifyPopup> weak = weakOf(*this);
  const double scale = gone_scale_;
  ui::animate(
      0.4,
      [weak, scale] {
        auto self = weak.lock();
        if (!self) return;
        self->card()->setAlpha(0);
        self->setBackgroundColor(ui::Color::black().withAlpha(0));
        self->card()->setTransform(ui::AffineTransform::scale(scale, scale));
      },
      [block](bool) {
        if (block) block();
      });
}

VLVerConfirmView::VLVerConfirmView(const ui::Rect& frame) : VLVerifyPopup(frame) {}

void VLVerConfirmView::didBecomeShared() {
  VLVerifyPopup::didBecomeShared();
  const double w = frame().width(), h = frame().height();
  take = whiteCard({w / 2 - s(155), h / 2 - s(250), s(330), s(500)});
  addSubview(take);
  const double cw = take->frame().width();
  take->addSubview(label(20, ui::FontWeight::Bold, kTitleColour, "Confirm Your Photos",
                         {0, s(22), cw, s(23)}, ui::TextAlignment::Center, 1));
  // Both pictures share size and top edge and differ in x alone. On the 330-wide card they cover
  // 26 to 154 and 176 to 304, leaving 26 at either side and 22 between them.
  auto photo = [&](double x) {
    auto iv = ui::make<ui::ImageView>(ui::Rect{s(x), s(70), s(128), s(146)});
    iv->setContentMode(ui::ContentMode::ScaleAspectFill);
    iv->layer().setCornerRadius(s(5));
    iv->setClipsToBounds(true);
    iv->setBackgroundColor(VLColorRGB(0xEFEFF4));
    take->addSubview(iv);
    return iv;
  };
  av = photo(26);
  verIv = photo(176);
  // Without a signed-in member the avatar stays a grey box; the rest of the popup is built all the
  // same.
  if (auto member = VLUserModel::shared()) VLImageView::link(av, member->avatarImg, "", nullptr);
  const ui::Rect a = av->frame();
  // Captions are 20 wider than the pictures and centred under them: 128 + 20 = 148, so they run
  // from 16 to 164 and from 166 to 314. Widening them by more than 2 further units would make them
  // overlap.
  const double cap_w = a.width() + s(20);
  take->addSubview(label(13, ui::FontWeight::Medium, kTitleColour, "Your avatar",
                         {a.x() - s(10), a.maxY() + s(8), cap_w, s(18)},
                         ui::TextAlignment::Center, 1));
  take->addSubview(label(13, ui::FontWeight::Medium, kTitleColour, "Photo with gesture",
                         {verIv->frame().midX() - cap_w / 2, a.maxY() + s(8), cap_w, s(18)},
                         ui::TextAlignment::Center, 1));
  take->addSubview(label(13, ui::FontWeight::Medium, kTitleColour,
                         "It may take up to one business day to complete the verification. Once "
                         "your verification is completed，you will see the verification badge on "
                         "your profile",
                         {s(25), s(266), s(290), s(75)}, ui::TextAlignment::Center, 0));
  conBtn = gradientButton(18, "Confirm & Send to verify", {s(28), s(360), s(275), s(50)}, s(10),
                          false);
  take->addSubview(conBtn);
  cancelBtn = VLButton::font(18, ui::FontWeight::Medium, "Cancel", ui::Color::white(),
                             VLColorRGB(0x8D8D8D));
  cancelBtn->setFrame({s(28), s(426), s(275), s(50)});
  cancelBtn->layer().setCornerRadius(s(10));
  take->addSubview(cancelBtn);
}

VLVerifySucView::VLVerifySucView(const ui::Rect& frame) : VLVerifyPopup(frame) {}

void VLVerifySucView::didBecomeShared() {
  VLVerifyPopup::didBecomeShared();
  const double w = frame().width(), h = frame().height();
  // Half of 270 is 135 and half of 365 is about 182, which centres the card. A change of size
  // needs the matching offset changed too.
  take = whiteCard({w / 2 - s(135), h / 2 - s(182), s(270), s(365)});
  take->setClipsToBounds(true);
  addSubview(take);
  const double cw = take->frame().width();
  take->addSubview(label(20, ui::FontWeight::Bold, kTitleColour, "Success!", {0, s(20), cw, s(28)},
                         ui::TextAlignment::Center, 1));
  iv = ui::make<ui::ImageView>(ui::Rect{cw / 2 - s(50), s(75), s(100), s(100)});
  iv->setImage(ui::Image::named("verSuc"));
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  take->addSubview(iv);
  take->addSubview(label(13, ui::FontWeight::Medium, kTitleColour,
                         "Your verification photo was successfully uploaded. We will work on it "
                         "as soon as possible",
                         {s(20), s(190), s(230), s(55)}, ui::TextAlignment::Natural, 0));
  okBtn = gradientButton(18, "OK", {s(45), s(285), s(180), s(50)}, s(10), false);
  take->addSubview(okBtn);
}

VLUploadAvView::VLUploadAvView(const ui::Rect& frame) : VLVerifyPopup(frame, 0.1) {}

void VLUploadAvView::didBecomeShared() {
  VLVerifyPopup::didBecomeShared();
  const double w = frame().width(), h = frame().height();
  // The gradient label acts as a coloured border: the white panel inside it is inset by 9 at the
  // sides and 8 at top and bottom, giving 278 by 212 within 296 by 228.
  auto card = ui::make<VLGradientLabel>(ui::Rect{w / 2 - s(148), h / 2 - s(114), s(296), s(228)});
  v_from(card->gradient(), VLColorRGB(0xFF7281), VLColorRGB(0xFFAF50));
  card->layer().setCornerRadius(s(10));
  // The card is a label, and labels ignore touches by default; without this the button inside it
  // would get no taps.
  card->setUserInteractionEnabled(true);
  take = card;
  addSubview(take);
  const double cw = take->frame().width(), ch = take->frame().height();
  auto panel = whiteCard({s(9), s(8), cw - s(18), ch - s(16)});
  panel->layer().setCornerRadius(s(10));
  take->addSubview(panel);
  take->addSubview(label(15, ui::FontWeight::Medium, 0x414141, kMessage,
                         {cw / 2 - s(117), s(50), s(234), s(64)}, ui::TextAlignment::Center, 3));
  okBtn = gradientButton(15, "Yes，let's do it", {cw / 2 - s(93), s(142), s(186), s(42)}, s(16),
                         true);
  take->addSubview(okBtn);
  // Placed 10 below the card's bottom edge, so it covers 238 to 278 on a card 228 high. hitTest()
  // makes it reachable there.
  cancelBtn = ui::make<VLButton>(ui::Rect{cw / 2 - s(20), ch + s(10), s(40), s(40)});
  cancelBtn->setImage(ui::Image::named("cancelChat"), ui::kStateNormal);
  take->addSubview(cancelBtn);
}

// A normal hit test skips the children of a view whose bounds do not contain the point, so the
// close button outside the card would never be found. The point is converted to the card's
// coordinates, in which the button's frame is expressed, and tested before the normal search. A
// hidden popup must not catch touches, hence the isHidden() check.
std::shared_ptr<ui::View> VLUploadAvView::hitTest(ui::Point p) {
  if (take && cancelBtn && !isHidden()) {
    const ui::Point in_card = take->convertPointFrom(p, this);
    if (cancelBtn->frame().contains(in_card)) return cancelBtn;
  }
  return VLVerifyPopup::hitTest(p);
}

VLVerifyView::VLVerifyView(const ui::Rect& frame) : VLVerifyPopup(frame) {}

void VLVerifyView::didBecomeShared() {
  VLVerifyPopup::didBecomeShared();
  const double w = frame().width(), h = frame().height();
  // This picture is the card of this popup, returned by the card() override; `take` stays null.
  // Code shared by the popups must therefore go through card().
  iv = ui::make<ui::ImageView>(ui::Rect{w / 2 - s(148), h / 2 - s(284), s(296), s(568)});
  iv->setImage(ui::Image::named(VLLocalized("verBg")));
  // Image views ignore touches by default, which would leave the button on the picture dead.
  iv->setUserInteractionEnabled(true);
  addSubview(iv);
  const double iw = iv->frame().width(), ih = iv->frame().height();
  goBtn = gradientButton(15, "Go & Verify", {iw / 2 - s(93), ih - s(70), s(186), s(42)}, s(21),
                         true);
  iv->addSubview(goBtn);
}

// Gives null when no prompt is kept, which callers take as "not showing".
std::shared_ptr<VLVerifyView> _verV(ui::ViewController& screen) {
  auto* kept = screen.view()->findSlot<std::shared_ptr<VLVerifyView>>(kPromptSlot);
  return kept ? *kept : nullptr;
}

// Null clears the slot rather than storing an empty pointer; after that _showVerifyView() can show
// a new prompt.
void set_verV(ui::ViewController& screen, std::shared_ptr<VLVerifyView> prompt) {
  if (prompt) screen.view()->slot<std::shared_ptr<VLVerifyView>>(kPromptSlot) = std::move(prompt);
  else screen.view()->clearSlot(kPromptSlot);
}

void _showVerifyView(ui::ViewController& screen) {
  // The slot stays filled until the closing animation ends, so a request during the fade is
  // ignored as well.
  if (_verV(screen)) return;
  VLVerifyModel::share().goVer = false;
  auto prompt = ui::make<VLVerifyView>(screen.view()->bounds());
  set_verV(screen, prompt);
  screen.view()->addSubview(prompt);
  prompt->animation();
  // The screen's view holds the prompt, which holds the button and this action. A strong capture
  // of the screen would close that ring and none of them would be freed.
  prompt->goBtn->addAction(
      [weak = screen.weakSelf()](ui::Control&) {
        if (auto s = weak.lock()) _gotoVerify(*s);
      },
      ui::kTouchUpInside);
}

// Works without a prompt too: it then just pushes the screen. Without a navigation controller
// nothing is pushed, but a kept prompt is still dismissed.
void _gotoVerify(ui::ViewController& screen) {
  if (auto nav = screen.navigationController())
    nav->pushViewController(std::make_shared<VLVerifyController>(), true);
  auto prompt = _verV(screen);
  if (!prompt) return;
  prompt->disappear([weak = screen.weakSelf(), prompt] {
    prompt->removeFromSuperview();
    // The slot is cleared only if it still holds this prompt, so one put there during the fade is
    // not lost.
    if (auto s = weak.lock(); s && _verV(*s) == prompt) set_verV(*s, nullptr);
  });
}

// ---- VLVerifyController ----

void VLVerifyController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Verify Your Photo");
  view()->setBackgroundColor(ui::Color::white());
  auto self = std::static_pointer_cast<VLVerifyController>(this->self());
  std::weak_ptr<VLVerifyController> weak = self;
  // Registers this screen as receiver of the photo; the picture taken from clickVer() comes back
  // through vl_getAsset().
  setAsset_delegate(*this, std::static_pointer_cast<VLAssetProtocol>(self));
  // Black title and back arrow: white ones would not show on the white screen.
  navi_bar->configTitle(ui::Color::black());
  // An existing left item is replaced; a screen that has none does not gain a back arrow.
  if (navi_item->leftBarButtonItem()) {
    auto back = ui::Image::named("back_black");
    navi_item->setLeftBarButtonItem(ui::BarButtonItem::withImage(
        back ? back->asOriginal() : nullptr,
        [weak] {
          if (auto me = weak.lock()) me->gotoback();
        },
        ui::BarButtonItemStyle::Done));
  }
  sb_style = 0;  // dark status bar on the white screen
  const double W = VLScreenWidth(), H = VLScreenHeight(), N = VLNavigationHeight();
  scol = ui::make<ui::ScrollView>(ui::Rect{0, N, W, H - N});
  scol->setShowsVerticalScrollIndicator(false);
  scol->setAlwaysBounceVertical(true);
  view()->addSubview(scol);

  scol->addSubview(label(15, ui::FontWeight::Regular, 0x1CA638, "（Easy & 100% Secure）",
                         {0, s(10), W, s(20)}, ui::TextAlignment::Center, 1));
  take = ui::make<ui::View>(ui::Rect{s(85), s(70), s(225), s(250)});
  scol->addSubview(take);
  // The views are stacked from 3 down to 0, yet `ivs` is indexed by sample number, the same number
  // `now` holds. The counter has to be signed, since the loop ends when it drops below 0.
  for (int64_t i = kSamples - 1; i >= 0; --i) {
    auto iv = ui::make<ui::ImageView>(take->bounds());
    iv->setContentMode(ui::ContentMode::ScaleAspectFit);
    iv->setImage(ui::Image::named(VLLocalized("ver" + std::to_string(i))));
    ivs[static_cast<size_t>(i)] = iv;
    take->addSubview(iv);  // sample 0 added last, so on top
  }
  lBtn = ui::make<VLButton>(ui::Rect{s(20), s(189), s(36), s(36)});
  lBtn->setImage(ui::Image::named("verPre"), ui::kStateNormal);
  // Sample 0 is showing, so there is nothing to go back to yet.
  lBtn->setHidden(true);
  lBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->clickLeft();
      },
      ui::kTouchUpInside);
  scol->addSubview(lBtn);
  // The offset of 56 is the width of 36 plus a margin of 20, mirroring the left button.
  rBtn = ui::make<VLButton>(ui::Rect{W - s(56), s(189), s(36), s(36)});
  rBtn->setImage(ui::Image::named("verNext"), ui::kStateNormal);
  rBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->clickRight();
      },
      ui::kTouchUpInside);
  scol->addSubview(rBtn);

  scol->addSubview(label(15, ui::FontWeight::Regular, 0xA0A0A0,
                         "Take a photo of yourself with one of the gestures as shown above to get "
                         "your\nphoto verified",
                         {s(27), s(350), s(321), s(65)}, ui::TextAlignment::Center, 0));
  scol->addSubview(label(12, ui::FontWeight::Regular, 0xA0A0A0,
                         "Note: This photo will be used for verification only and will not be "
                         "shown in your profile photos",
                         {s(37), s(455), s(300), s(35)}, ui::TextAlignment::Natural, 0));
  verBtn = gradientButton(18, "Take verification photo", {s(22), s(500), s(330), s(50)}, s(10),
                          false);
  verBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->clickVer();
      },
      ui::kTouchUpInside);
  scol->addSubview(verBtn);
  auto example =
      ui::make<ui::ImageView>(ui::Rect{s(36), verBtn->frame().y() + s(80), s(302), s(86)});
  example->setContentMode(ui::ContentMode::ScaleAspectFit);
  example->setImage(ui::Image::named(VLLocalized("verBf")));
  scol->addSubview(example);
  // A width of 0 rules out sideways scrolling. The height follows from the chain of frames: 500 +
  // 80 puts the example at 580, it ends at 666, and 50 of space makes 716, all scaled.
  scol->setContentSize({0, example->frame().maxY() + s(50)});
}

// Going from 2 to 3 reaches the last sample and hides the right button; the left one is shown
// after any step. The literal 2 goes with kSamples being 4, so change both together.
void VLVerifyController::clickRight() {
  if (now >= kSamples - 1) return;
  ++now;
  lBtn->setHidden(false);
  rBtn->setHidden(now > 2);
  animation("fromLeft");
}

// The mirror of clickRight(): going from 1 to 0 hides the left button and brings the right one
// back.
void VLVerifyController::clickLeft() {
  if (now <= 0) return;
  --now;
  rBtn->setHidden(false);
  lBtn->setHidden(now < 1);
  animation("fromRight");
}

// `now` must already hold the new sample. The samples all stay in `take` and just change their
// stacking order; the transition on the layer makes that reordering appear as a turning page.
void VLVerifyController::animation(const std::string& subtype) {
  auto curl = ui::Transition::make("pageCurl", subtype);
  curl->duration = 0.5;
  take->layer().addAnimation(*curl, "tran");
  take->bringSubviewToFront(ivs[static_cast<size_t>(now)].get());
}

// The camera entry checks the camera and its permission and hands the photo back uncropped.
void VLVerifyController::clickVer() { vl_cameraAsset(*this); }

void VLVerifyController::vl_getAsset(VLImageRef image) {
  // One confirmation at a time: a photo arriving while the popup is up, or still fading out, is
  // dropped, as is a missing image.
  if (conV || !image) return;
  conV = ui::make<VLVerConfirmView>(view()->bounds());
  view()->addSubview(conV);
  conV->animation();
  conV->verIv->setImage(image);
  std::weak_ptr<VLVerifyController> weak =
      std::static_pointer_cast<VLVerifyController>(self());
  conV->conBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->clickSend();
      },
      ui::kTouchUpInside);
  conV->cancelBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->clickCancel();
      },
      ui::kTouchUpInside);
}

// The overlay sits on the first window, so nothing can be touched until the answer, and goes
// even when the screen has gone meanwhile.
void VLVerifyController::clickSend() {
  if (!conV) return;
  auto window = VLFirstWindow();
  if (window) vl_showRequestView(*window);
  std::weak_ptr<VLVerifyController> weak =
      std::static_pointer_cast<VLVerifyController>(self());
  // First of two steps: the image is uploaded for its key, then sendVer() posts that key. On
  // success the overlay is left up, since sendVer() takes it down at the end. On failure, or when
  // the screen has gone, it is removed here and nothing is posted.
  VLQiNiu::shared().image(conV->verIv->image(), [weak](std::optional<std::string> key,
                                                       std::optional<base::Error> error) {
    if (key && !error) {
      if (auto me = weak.lock()) {
        me->sendVer(*key);
        return;
      }
    }
    if (auto w = VLFirstWindow()) vl_removeRequestView(*w);
    if (auto me = weak.lock()) {
      // An answer with neither key nor error has no message to show, so an empty optional is
      // passed.
      vl_showText(*me, error ? std::optional<std::string>(error->domain) : std::nullopt);
    }
  });
}

void VLVerifyController::sendVer(const std::string& key) {
  base::ParamMap body;
  // The number of the sample showing at this moment, from 0 to 3; with the third gesture in front,
  // 2 is sent.
  body.set("type", now);
  body.set("img", key);
  std::weak_ptr<VLVerifyController> weak =
      std::static_pointer_cast<VLVerifyController>(self());
  VLRequest::shared().postB(
      VLURL::verify(), body,
      [weak](const base::Json&) {
        auto me = weak.lock();
        if (!me) return;
        // Closes the confirmation by the same path as Cancel, and the success popup grows in while
        // it fades. After a failed post the confirmation stays, so the member can send the same
        // photo again.
        me->clickCancel();
        me->showSuc();
      },
      [weak](const base::Error& error) {
        if (auto me = weak.lock()) vl_showText(*me, error.domain);
      },
      [] {
        // Captures nothing of the screen, so the overlay leaves the window even if the screen was
        // closed during the request.
        if (auto w = VLFirstWindow()) vl_removeRequestView(*w);
      });
}

// `conV` stays set until the fade is over, which is what keeps vl_getAsset() from opening a second
// popup meanwhile. The comparison in the block makes sure that only this popup is forgotten, not a
// later one.
void VLVerifyController::clickCancel() {
  auto popup = conV;
  if (!popup) return;
  std::weak_ptr<VLVerifyController> weak =
      std::static_pointer_cast<VLVerifyController>(self());
  popup->disappear([weak, popup] {
    popup->removeFromSuperview();
    if (auto me = weak.lock(); me && me->conV == popup) me->conV = nullptr;
  });
}

void VLVerifyController::showSuc() {
  // `sucV` is not cleared again, so a screen shows this popup once at most; its OK button leaves
  // the screen.
  if (sucV) return;
  sucV = ui::make<VLVerifySucView>(view()->bounds());
  view()->addSubview(sucV);
  sucV->animation();
  std::weak_ptr<VLVerifyController> weak =
      std::static_pointer_cast<VLVerifyController>(self());
  sucV->okBtn->addAction(
      [weak](ui::Control&) {
        if (auto me = weak.lock()) me->gotoback();
      },
      ui::kTouchUpInside);
  // Set as soon as the popup is shown, without waiting for OK, so it holds however the member
  // leaves.
  VLVerifyModel::share().scan = true;
}
