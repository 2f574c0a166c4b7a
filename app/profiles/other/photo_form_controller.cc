// The report and contact forms.
#include "app/profiles/other/photo_form_controller.h"

#include "app/foundation/authorize.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/ui/album.h"
#include "app/ui/alert.h"
#include "app/ui/layouts.h"
#include "app/ui/toast.h"
#include "platform/ui/navigation_controller.h"

namespace {

constexpr uint32_t kBox = 0x262B5B;
constexpr char kReported[] = "Report successfully. We will deal with the report within 24 hours";
constexpr char kContacted[] = "Successfully";

// Puts a text view inside a rounded box of the same colour, so the two look like one field with a
// margin. The text frame is relative to the box and 5 in from each side: a 323 by 180 box gives a
// 313 by 170 text. Only the text view is returned; the box stays with its parent.
std::shared_ptr<VLTextView> boxedText(ui::View& parent, const ui::Rect& box_frame,
                                      const std::string& placeholder) {
  auto box = ui::make<ui::View>(box_frame);
  box->setBackgroundColor(VLColorRGB(kBox));
  box->layer().setCornerRadius(8);
  parent.addSubview(box);
  auto text = VLTextView::font(13, ui::FontWeight::Medium, placeholder);
  text->setBackgroundColor(VLColorRGB(kBox));
  text->setFrame({5, 5, box_frame.width() - 10, box_frame.height() - 10});
  box->addSubview(text);
  return text;
}

// True for an empty text and for one made of spaces alone. Any other character, a line break
// included, counts as text.
bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

// ---- shared form ----

const std::shared_ptr<VLUpload>& VLPhotoFormController::upload() {
  if (!upload_) upload_ = VLUpload::shared();
  return upload_;
}

// Three cells and two gaps take 3 * 80 + 2 * 5 = 250 of the 323 design width, so kMaxPhotos photos
// fit in one row.
void VLPhotoFormController::buildGrid(double y) {
  const double w = VLScaled(1);
  auto layout = std::make_shared<VLLeftLayout>();
  layout->itemSize = {80 * w, 80 * w};
  layout->minimumInteritemSpacing = 5 * w;
  layout->minimumLineSpacing = 0;
  asseting_vieu = VLAssetsView::max(kMaxPhotos, {}, layout, VLScaledFrame(true, 26, y, 323, 80));
  // The pointer goes down to this class first and then up to the protocol, which is a separate
  // base class. shared_from_this() needs a shared_ptr that already owns the form, so this belongs
  // in viewDidLoad(), not in a constructor.
  asseting_vieu->weak_delegate = std::static_pointer_cast<VLAssetsViewProtocol>(
      std::static_pointer_cast<VLPhotoFormController>(shared_from_this()));
  view()->addSubview(asseting_vieu);
  asseting_vieu->reloadData();
}

void VLPhotoFormController::buildSend(double x, double width) {
  send_butn = VLButton::font<VLGradientButton>(18, ui::FontWeight::Medium, "Send",
                                               ui::Color::white());
  send_butn->setFrame(VLScaledFrame(true, x, 550, width, 50));
  // The title spans the button and is centred in it, so its measured width cannot cut it short.
  send_butn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Fill);
  send_butn->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
  // Half of the design height of 50, which makes the button's ends round.
  send_butn->layer().setCornerRadius(VLScaled(25));
  h_from(send_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  send_butn->addTarget(std::static_pointer_cast<VLPhotoFormController>(shared_from_this()),
                       &VLPhotoFormController::clickSend, ui::kTouchUpInside);
  view()->addSubview(send_butn);
}

// Chooses between two ways to send. With photos chosen, uploadAssets() runs first and then calls
// sendRequest() with their keys; without photos, sendRequest() is called directly with no keys.
void VLPhotoFormController::clickSend() {
  // One send at a time: a second tap while photos go up or the answer is awaited does nothing.
  if (sending_) return;
  if (!VLManager::shared().network()) {
    vl_showText(*this, kVLNetworkUnavailable);
    return;
  }
  const std::vector<VLAssetRef> photos = asseting_vieu->getAssets();
  if (!photos.empty()) {
    uploadAssets(photos);
    return;
  }
  // Reached only without photos, so a blank text is accepted as long as at least one photo goes
  // with it.
  if (blank(text())) {
    vl_showText(*this, kVLNoDescription);
    return;
  }
  sendRequest(std::nullopt);
}

void VLPhotoFormController::uploadAssets(const std::vector<VLAssetRef>& assets) {
  // Set before the upload starts, so that a further tap on "Send" finds it and returns.
  sending_ = true;
  vl_showRequestView(*this);
  std::vector<media::Asset> items;
  for (const auto& a : assets) items.push_back(a->asset);
  std::weak_ptr<VLPhotoFormController> weak =
      std::static_pointer_cast<VLPhotoFormController>(shared_from_this());
  auto uploader = upload();
  // The callback holds the uploader and its own copy of the items. The keys it asks for later
  // therefore belong to the photos that were uploaded, even if the grid's selection has changed by
  // then.
  uploader->upload(items, [weak, uploader, items](std::optional<base::Error> error) {
    auto s = weak.lock();
    if (!s) return;
    vl_removeRequestView(*s);
    // Both the flag and the waiting view are cleared for the failure case; on success
    // sendRequest() sets them again straight away.
    s->sending_ = false;
    if (error) {
      vl_showText(*s, error->domain);
      return;
    }
    s->sendRequest(uploader->getAllKeys(items));
  });
}

// Sends the one request that ends both ways. Keys "k1" and "k2" become a "reportPhoto" array of
// two strings; with no keys the field is left out altogether.
void VLPhotoFormController::sendRequest(const std::optional<std::vector<std::string>>& keys) {
  // Reads the text at this moment, after any upload has finished, and not when "Send" was tapped.
  base::ParamMap param = body();
  if (keys && !keys->empty()) {
    base::Json list = base::Json::array();
    for (const auto& k : *keys) list.push_back(k);
    param.set("reportPhoto", std::move(list));
  }
  sending_ = true;
  vl_showRequestView(*this);
  std::weak_ptr<VLPhotoFormController> weak =
      std::static_pointer_cast<VLPhotoFormController>(shared_from_this());
  VLRequest::shared().postB(
      endpoint(), param,
      [weak](const base::Json&) {
        auto s = weak.lock();
        if (!s) return;
        vl_removeRequestView(*s);
        s->sending_ = false;
        // Must come before gotoback(): the report form shows its message on the navigation
        // controller's view, which it can no longer reach once it has been popped.
        s->confirm();
        s->gotoback();
      },
      [weak](const base::Error& error) {
        // Nothing is lost: the text, the photos and their keys stay for another try.
        auto s = weak.lock();
        if (!s) return;
        vl_removeRequestView(*s);
        s->sending_ = false;
        vl_showText(*s, error.domain);
      },
      [weak] {
        // A forced sign-out calls no fail block; the form must not stay blocked.
        auto s = weak.lock();
        // If the success or failure block has already run, sending_ is false and there is nothing
        // left to undo.
        if (!s || !s->sending_) return;
        vl_removeRequestView(*s);
        s->sending_ = false;
      });
}

// Opens the album from the authorization callback, which may come when the form is gone or no
// longer in a navigation stack; either way nothing opens.
void VLPhotoFormController::asset_gotoSelectAssets() {
  std::weak_ptr<VLPhotoFormController> weak =
      std::static_pointer_cast<VLPhotoFormController>(shared_from_this());
  VLAuthorize::shared().album([weak] {
    auto s = weak.lock();
    if (!s) return;
    auto nav = s->navigationController();
    if (!nav) return;
    auto album = std::make_shared<VLAlbumController>();
    album->max_assets = kMaxPhotos;
    // The album starts from the current selection, because hasSelectAssets() replaces the grid's
    // photos with the list it gets instead of adding to them.
    album->setSelected_assets(s->asseting_vieu->getAssets());
    album->weak_delegate = std::static_pointer_cast<VLAlbumProtocol>(s);
    nav->pushViewController(album, true);
  });
}

void VLPhotoFormController::hasSelectAssets(const std::vector<VLAssetRef>& assets) {
  asseting_vieu->setAssets(assets);
  asseting_vieu->reloadData();
}

// ---- report ----

VLReportController::VLReportController(std::string n, std::string id)
    : name(std::move(n)), ID(std::move(id)) {}

// Lays the form out from top to bottom in design units: the text box spans 180 to 360, the photo
// grid 380 to 460, and "Send" starts at 550.
void VLReportController::viewDidLoad() {
  VLPhotoFormController::viewDidLoad();
  setTitle("Report reason");
  name_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "Username");
  name_wrte->setFrame(VLScaledFrame(true, 34, 75, 200, 20));
  view()->addSubview(name_wrte);
  name_txtfd = VLTextField::font(15, ui::FontWeight::Medium, std::nullopt);
  name_txtfd->setFrame(VLScaledFrame(true, 26, 104, 323, 40));
  name_txtfd->setBackgroundColor(VLColorRGB(kBox));
  name_txtfd->layer().setCornerRadius(VLScaled(20));
  name_txtfd->setTextColor(VLColorRGB(0xEBEBF5));
  name_txtfd->has_edge = true;
  // The name is for display only. The report identifies the member by ID, so editing the name
  // would change nothing in the request.
  name_txtfd->setUserInteractionEnabled(false);
  name_txtfd->setText(name);
  view()->addSubview(name_txtfd);
  reason_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "Reason");
  reason_wrte->setFrame(VLScaledFrame(true, 34, 155, 200, 20));
  view()->addSubview(reason_wrte);
  reason_txtvieu = boxedText(*view(), VLScaledFrame(true, 26, 180, 323, 180),
                             "Describe your report reason here");
  reason_txtvieu->setTextColor(VLColorRGB(0xEBEBF5));
  buildGrid(380);
  buildSend(52, 270);
}

std::string VLReportController::text() const { return reason_txtvieu->text(); }
std::string VLReportController::endpoint() const { return VLURL::reportUser(); }
base::ParamMap VLReportController::body() const {
  return {{"content", reason_txtvieu->text()}, {"beReportUserId", ID}};
}
// The toast goes on the navigation controller's view, which stays when the form is popped right
// after. Without a navigation controller no message is shown.
void VLReportController::confirm() {
  if (auto nav = navigationController()) vl_showText(*nav->view(), std::string(kReported));
}

// ---- contact ----

void VLContactController::viewDidLoad() {
  VLPhotoFormController::viewDidLoad();
  setTitle("Contact Us");
  value_txtvieu = boxedText(*view(), VLScaledFrame(true, 26, 115, 323, 180),
                            "Please send us your feedback or report bugs by this form. We will "
                            "reply to you as early as possible");
  buildGrid(325);
  buildSend(50, 275);
}

std::string VLContactController::text() const { return value_txtvieu->text(); }
std::string VLContactController::endpoint() const { return VLURL::contactUs(); }
base::ParamMap VLContactController::body() const { return {{"content", value_txtvieu->text()}}; }
// Shown on the window, so the message outlives the form that is popped next and needs no
// navigation controller.
void VLContactController::confirm() {
  if (auto window = VLFirstWindow()) vl_showText(*window, std::string(kContacted));
}
