// The posting screen and its terms popup.
#include "app/moments/release_controller.h"

#include "app/foundation/manager.h"
#include "app/foundation/photo.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/moments/notifications.h"
#include "app/ui/album_entry.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "app/ui/web_controller.h"
#include "platform/base/notification_center.h"
#include "platform/base/utf16.h"
#include "platform/ui/animation.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"

namespace {

// Builds the screen that posts a moment and the warning popup laid over it. viewDidLoad lays out
// the views and adds the popup while kAgreeKey reads 0. The asset member decides the path of a
// post: with a photo, clickPost goes through uploadAsset and then sendRequest with the storage
// key; a text alone goes straight to sendRequest. The reply reaches dealWithModel, which announces
// the new moment and leaves the screen. Request callbacks hold the controller weakly, so it may be
// gone before they run.
constexpr char kWarning[] =
    "Please note that the abusive, threatening, obscene, defamatory or\u00A0libellous contents are "
    "prohibited. The violator's account will be blocked and removed from our database "
    "immediately after the review. For more detail, please read the \"Section 5\" in our Terms "
    "of Service";

ui::Font warningFont() { return ui::Font::bold(S(11)); }

ui::AttributedString warningText() {
  const std::string text = VLLocalized(kWarning);
  ui::TextAttributes all;
  // Light on the dark card: the card's own grey would leave the warning unreadable.
  all.color = VLColorRGB(kVLProtocolTextColor);
  all.font = warningFont();
  return ui::AttributedString(text, all);
}

}  // namespace

// ---- terms popup ----

void VLProtocolView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGBA(0x333333, 0));
  const ui::Rect F = bounds();
  takepics_vieu = ui::make<ui::View>();
  takepics_vieu->setBackgroundColor(VLColorRGB(kVLProtocolCardColor));
  takepics_vieu->layer().setCornerRadius(S(8));
  addSubview(takepics_vieu);
  logos_vieu = ui::make<ui::ImageView>(ui::Image::named("logo"));
  logos_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  title_wrte =
      VLLable::font(18, ui::FontWeight::Bold, VLColorRGB(kVLProtocolTitleColor), "Warning Notice");
  title_wrte->setTextAlignment(ui::TextAlignment::Center);
  value_tw = ui::make<VLContentView>();
  value_tw->setBackgroundColor(VLColorRGB(kVLProtocolCardColor));
  const ui::AttributedString text = warningText();
  // The view lays out its lines and finds its link in its own font: the text's, or the lines
  // it makes room for are too few and the link's end is cut.
  value_tw->setFont(warningFont());
  value_tw->setAttributedText(text);
  // The link sits on the last "Terms of Service" of the text, underlined.
  const std::string plain = text.string();
  const std::string phrase = VLLocalized("Terms of Service");
  if (const size_t at = plain.rfind(phrase); at != std::string::npos) {
    // rfind counts UTF-8 bytes while the link range counts UTF-16 units. The no-break space in the
    // English text is two bytes but one unit, so a byte offset would start the link one character
    // late. A text without the phrase keeps the plain version set above and gets no link.
    const size_t start = base::to_utf16(plain.substr(0, at)).size();
    const size_t length = base::to_utf16(phrase).size();
    ui::AttributedString linked = text;
    ui::TextAttributes underline;
    underline.underline = ui::LineStyle::Single;
    linked.addAttributes(underline, start, length);
    value_tw->setAttributedText(linked);
    value_tw->addLink({start, length}, VLURL::service());
  }
  // A throwaway label measures the full text height at S(234), the width value_tw gets below; zero
  // lines means no limit, and the 1 added is slack.
  auto probe = ui::make<ui::Label>();
  probe->setNumberOfLines(0);
  probe->setAttributedText(text);
  const double textH = probe->sizeThatFits({S(234), 1e9}).height + 1;
  // S(170) is everything but the text: S(90) above it, a gap of S(20), the S(40) buttons and S(20)
  // below them. With a text of S(100) the card is S(270) high, the text ends at S(190) and the
  // buttons begin at S(210).
  const double cardH = textH + S(170);
  takepics_vieu->setFrame({F.width() / 2 - S(145), F.height() / 2 - cardH / 2, S(290), cardH});
  // Centred on the card's top edge, so half of the logo stands above the card, which therefore
  // must not clip its subviews.
  logos_vieu->setFrame({S(145) - S(39), -S(39), S(78), S(78)});
  title_wrte->setFrame({0, S(50), S(290), S(20)});
  value_tw->setFrame({S(28), S(90), S(234), textH});
  cancel_butn = VLButton::font(16, ui::FontWeight::Medium, "Disagree", ui::Color::white(),
                               VLColorRGB(0x8C8C8C));
  cancel_butn->layer().setCornerRadius(S(10));
  cancel_butn->setFrame({S(30), cardH - S(60), S(100), S(40)});
  sure_butn =
      VLButton::font(16, ui::FontWeight::Medium, "Agree", ui::Color::white(), VLColorRGB(0x2A3B73));
  sure_butn->layer().setCornerRadius(S(10));
  sure_butn->setFrame({S(160), cardH - S(60), S(100), S(40)});
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{logos_vieu, title_wrte, value_tw,
                                                              cancel_butn, sure_butn})
    takepics_vieu->addSubview(v);
}

void VLProtocolView::animation() {
  takepics_vieu->setAlpha(0);
  takepics_vieu->setTransform(ui::AffineTransform::scale(0, 0));
  std::weak_ptr<VLProtocolView> weak = std::static_pointer_cast<VLProtocolView>(self());
  ui::animate(0.5, [weak] {
    auto s = weak.lock();
    if (!s) return;
    s->takepics_vieu->setAlpha(1);
    s->setBackgroundColor(VLColorRGBA(0x333333, 0.5));
    s->takepics_vieu->setTransform(ui::AffineTransform::scale(1, 1));
  });
}

// Shrinks the card to a fifth while fading it out, then runs done, even if the animation was
// interrupted. The view stays in its parent; taking it out is left to done, as in clickAgree.
void VLProtocolView::disappear(std::function<void()> done) {
  std::weak_ptr<VLProtocolView> weak = std::static_pointer_cast<VLProtocolView>(self());
  ui::animate(
      0.5,
      [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->takepics_vieu->setAlpha(0);
        s->setBackgroundColor(VLColorRGBA(0x333333, 0));
        s->takepics_vieu->setTransform(ui::AffineTransform::scale(0.2, 0.2));
      },
      [done = std::move(done)](bool) {
        if (done) done();
      });
}

// ---- posting ----

void VLReleaseController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Release");
  auto self = std::static_pointer_cast<VLReleaseController>(shared_from_this());
  std::weak_ptr<VLReleaseController> weak = self;
  setAsset_delegate(*this, std::static_pointer_cast<VLAssetProtocol>(self));
  vl_keyboard_noti = true;

  photos_vieu = ui::make<ui::ImageView>(ui::Image::named("camera"));
  photos_vieu->setFrame(VLScaledFrame(true, 15, 90, 75, 75));
  photos_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  photos_vieu->layer().setCornerRadius(S(8));
  photos_vieu->setClipsToBounds(true);
  photos_vieu->setUserInteractionEnabled(true);
  photos_vieu->addGestureRecognizer(
      ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::GestureRecognizer::Recognized) return;
        if (auto s = weak.lock()) s->tapForPhoto();
      }));
  view()->addSubview(photos_vieu);
  // Centred on the photo's top right corner: it starts S(15) before that corner and is S(30) wide
  // and high. The photo's frame must be set before this reads it.
  del_butn = ui::make<VLButton>(ui::Rect{photos_vieu->frame().maxX() - S(15),
                                         photos_vieu->frame().minY() - S(15), S(30), S(30)});
  del_butn->setImage(ui::Image::named("c_del"), ui::kStateNormal);
  // Visible only while a photo is chosen: vl_getAsset reveals it and clickDel hides it again.
  del_butn->setHidden(true);
  del_butn->addAction(
      [weak](ui::Control&) {
        if (auto s = weak.lock()) s->clickDel();
      },
      ui::kTouchUpInside);
  view()->addSubview(del_butn);
  auto box = ui::make<ui::View>(VLScaledFrame(true, 15, 180, 345, 140));
  box->setBackgroundColor(VLColorRGB(0x262B5B));
  box->layer().setCornerRadius(S(8));
  view()->addSubview(box);
  value_txtvieu = VLTextView::font(
      13, ui::FontWeight::Medium,
      "Share your hot photos or wonderful moments here. More ADs you posted, more chances you "
      "will get!");
  value_txtvieu->setFrame(
      {S(10), S(10), box->bounds().width() - S(20), box->bounds().height() - S(20)});
  value_txtvieu->setBackgroundColor(VLColorRGB(0x262B5B));
  value_txtvieu->words = kMaxWords;
  box->addSubview(value_txtvieu);
  auto note =
      ui::make<ui::Label>(ui::Rect{S(15), box->frame().maxY(), VLScreenWidth() - S(30), S(20)});
  note->setAttributedText(getAttr());
  view()->addSubview(note);
  post_butn = VLButton::font(16, ui::FontWeight::Semibold, "Post Now", ui::Color::white(),
                             VLColorRGB(0x01D5D8));
  post_butn->setFrame({S(63), VLScaledHeight(578), S(250), S(46)});
  post_butn->layer().setCornerRadius(S(23));
  post_butn->addAction(
      [weak](ui::Control&) {
        if (auto s = weak.lock()) s->clickPost();
      },
      ui::kTouchUpInside);
  view()->addSubview(post_butn);
  // Comes last so that the popup lies above the views added before it.
  if (VLManager::shared().getInteger(kAgreeKey) == 0) addProtocolView();
}

ui::AttributedString VLReleaseController::getAttr() const {
  const std::string text = VLLocalized("* Note: Your post will be shown after approval.");
  ui::TextAttributes rest;
  rest.color = VLColorRGB(0x606060);
  rest.font = ui::Font::bold(S(10));
  ui::AttributedString out(text, rest);
  ui::TextAttributes star;
  star.color = ui::Color::rgb(0xFF3B30);
  star.font = ui::Font::bold(S(20));
  // Overrides the base style for the first character alone, so the star is red and twice as large
  // as the S(10) text. A translation has to keep the star in front.
  out.addAttributes(star, 0, 1);
  return out;
}

void VLReleaseController::tapForPhoto() {
  std::weak_ptr<VLReleaseController> weak =
      std::static_pointer_cast<VLReleaseController>(shared_from_this());
  vl_sheet(*this, std::nullopt, std::nullopt, {"Camera", "Library"},
           {[weak](ui::AlertAction&) {
              if (auto s = weak.lock()) vl_cameraAsset(*s);
            },
            [weak](ui::AlertAction&) {
              if (auto s = weak.lock()) vl_albumAsset(*s);
            }});
}

void VLReleaseController::vl_getAsset(VLImageRef image) {
  if (!image) return;
  photos_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  photos_vieu->setImage(image);
  del_butn->setHidden(false);
  // A non-null asset is what makes clickPost upload. It is moved last because the image view above
  // still needs the pointer; a null image returned early, so an earlier choice stays.
  asset = std::move(image);
}

void VLReleaseController::clickDel() {
  asset.reset();
  del_butn->setHidden(true);
  photos_vieu->setImage(ui::Image::named("camera"));
  photos_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
}

// The order of the checks matters: a photo is enough by itself, so the text is tested only when
// there is none. Three spaces then count as no text, since the search finds no other character.
void VLReleaseController::clickPost() {
  if (!VLManager::shared().network()) {
    vl_showText(*view(), "Network Unavailable");
    return;
  }
  if (asset) {
    uploadAsset();
    return;
  }
  if (value_txtvieu->text().find_first_not_of(' ') == std::string::npos) {
    vl_showText(*view(), "Please add your Description or Photos");
    return;
  }
  sendRequest(std::nullopt);
}

// Gets the storage key that the post has to carry. On success the request view is left up, as
// sendRequest goes on and its third callback removes it; on failure it is removed here and nothing
// is posted.
void VLReleaseController::uploadAsset() {
  vl_showRequestView(*view());
  std::weak_ptr<VLReleaseController> weak =
      std::static_pointer_cast<VLReleaseController>(shared_from_this());
  VLQiNiu::shared().image(asset,
                          [weak](std::optional<std::string> key, std::optional<base::Error> error) {
                            auto s = weak.lock();
                            if (!s) return;
                            if (key) {
                              s->sendRequest(key);
                              return;
                            }
                            vl_showText(*s->view(), error ? error->domain : std::string());
                            vl_removeRequestView(*s->view());
                          });
}

// The text is read here and not in clickPost, so a post with a photo carries what the field holds
// when the upload ends.
void VLReleaseController::sendRequest(const std::optional<std::string>& key) {
  vl_showRequestView(*view());
  base::ParamMap param{{"content", value_txtvieu->text()}};
  // One photo still goes out as a list: key "a1" becomes ["a1"]. Without a key the parameter is
  // left out.
  if (key) param.set("photo", base::Json::array({*key}));
  std::weak_ptr<VLReleaseController> weak =
      std::static_pointer_cast<VLReleaseController>(shared_from_this());
  VLRequest::shared().postB(
      VLURL::releaseSquare(), param,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        auto m = std::make_shared<VLSquareModel>();
        m->fill(result);
        // The raw reply later becomes the notification's user_info, so a reply that isn't an
        // object is replaced by an empty one.
        s->dealWithModel(m, result.is_object() ? result : base::Json::object());
      },
      [weak](const base::Error& error) {
        if (auto s = weak.lock()) vl_showText(*s->view(), error.domain);
      },
      [weak] {
        if (auto s = weak.lock()) vl_removeRequestView(*s->view());
      });
}

// If the reply names both the photo and its thumbnail, the picture already on the device is stored
// under those names and finish is handed on as the completion. Otherwise finish runs at once.
void VLReleaseController::dealWithModel(const std::shared_ptr<VLSquareModel>& m,
                                        const base::Json& result) {
  std::weak_ptr<VLReleaseController> weak =
      std::static_pointer_cast<VLReleaseController>(shared_from_this());
  // Holds the reply by value because it may run after this method has returned. The notification
  // goes out even if the screen is gone by then; only the pop needs the controller.
  auto finish = [weak, result] {
    base::NotificationCenter::shared().post(kVLBuildNewSquare, nullptr, result);
    if (auto s = weak.lock()) {
      if (auto nav = s->navigationController()) nav->popViewController(true);
    }
  };
  const auto& photos = m->versesPhoto();
  if (asset && !photos.empty() && !photos.front()->photo.empty() &&
      !photos.front()->photoThumb.empty()) {
    VLPhoto::shared().storeImage(asset, photos.front()->photo, photos.front()->photoThumb, finish);
    return;
  }
  finish();
}

void VLReleaseController::keyboardAppear(const base::Notification& noti) {
  vl_keyboardAppear(*view(), *value_txtvieu, noti, 0);
}

void VLReleaseController::keyboardDisappear(const base::Notification& noti) {
  vl_keyboardDisappear(*view(), ui::Screen::main().bounds(), noti);
}

void VLReleaseController::addProtocolView() {
  protocollections_vieu = ui::make<VLProtocolView>(view()->bounds());
  auto self = std::static_pointer_cast<VLReleaseController>(shared_from_this());
  // value_tw exists by now because didBecomeShared builds the card within ui::make. Taps on its
  // link come back to shouldInteractWithURL.
  protocollections_vieu->value_tw->setDelegate(std::weak_ptr<ui::TextViewDelegate>(self));
  view()->addSubview(protocollections_vieu);
  protocollections_vieu->animation();
  std::weak_ptr<VLReleaseController> weak = self;
  // The controller owns the popup and the popup owns its buttons, so a strong capture here would
  // close a cycle and keep them alive.
  protocollections_vieu->cancel_butn->addAction(
      [weak](ui::Control&) {
        if (auto s = weak.lock()) s->clickDisagree();
      },
      ui::kTouchUpInside);
  protocollections_vieu->sure_butn->addAction(
      [weak](ui::Control&) {
        if (auto s = weak.lock()) s->clickAgree();
      },
      ui::kTouchUpInside);
}

// The consent is stored before the animation, so it holds even if the popup doesn't finish
// closing.
void VLReleaseController::clickAgree() {
  VLManager::shared().storeInteger(1, kAgreeKey);
  // This copy, captured below, keeps the view alive through the animation. The member is cleared
  // at the end only if it still points to the same popup.
  auto popup = protocollections_vieu;
  if (!popup) return;
  std::weak_ptr<VLReleaseController> weak =
      std::static_pointer_cast<VLReleaseController>(shared_from_this());
  popup->disappear([weak, popup] {
    popup->removeFromSuperview();
    if (auto s = weak.lock(); s && s->protocollections_vieu == popup)
      s->protocollections_vieu.reset();
  });
}

// Stores nothing, so the check in viewDidLoad shows the popup again on the next visit.
void VLReleaseController::clickDisagree() {
  if (auto nav = navigationController()) nav->popViewController(true);
}

// Returning false keeps the text view from opening the link itself; the page is pushed here
// instead, with the link's url as its name.
bool VLReleaseController::shouldInteractWithURL(ui::TextView&, const std::string& url,
                                                ui::TextRange) {
  auto page = std::make_shared<VLBundleHtmlController>();
  page->bd_name = url;
  if (auto nav = navigationController()) nav->pushViewController(page, true);
  return false;
}
