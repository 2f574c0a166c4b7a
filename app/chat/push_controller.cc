/*
 * Pages stored notices out of the messaging client into `messages` and shows them as a collection
 * view with one section per notice. History pages go on the back and live notices on the front, so
 * a section number is also the index into the vector, and the data source callbacks rely on that.
 * `last_message` is the paging cursor; it moves in getLocalChats and nowhere else here. Cards lay
 * themselves out from heights that the notice measures and caches, so the item size and the card's
 * own layout have to agree. Closing the list releases the label used for measuring.
 */
#include "app/chat/push_controller.h"

#include "app/chat/chat.h"
#include "app/foundation/date_format.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/uri.h"
#include "app/foundation/vl_color.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/image_view.h"
#include "app/ui/list_outcome.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/message.h"

namespace {

// Both the history read and the unread reset pass this type together with targetId, so they
// address the same conversation.
constexpr uint32_t kSystem = 6;

// An absent field and an empty one count alike: a notice with "pic":"" is laid out as one without
// a picture.
bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// The notice of a message, dated by its sent time; none for other contents.
std::shared_ptr<VLPushMessage> dated_notice(const KSMessage& m) {
  // The cast gives null for content of another type, which is how callers skip messages that are
  // not notices. The date is written into the message's own content object, not into a copy.
  auto notice = std::dynamic_pointer_cast<VLPushMessage>(m.content);
  // Sent times are in milliseconds and vl_date in seconds: 1700000000123 becomes 1700000000.
  if (notice) notice->vl_date = m.sentTime / 1000;
  return notice;
}

}  // namespace

// ---- card ----

void VLPushCell::didBecomeShared() {
  // The subviews are built here and not in the constructor because the tap recognizer below needs
  // shared_from_this(), which works once a shared pointer owns the cell.
  ui::CollectionViewCell::didBecomeShared();
  auto& content = *contentView();
  content.setBackgroundColor(VLColorRGB(0x161936));
  content.layer().setCornerRadius(VLScaled(5));
  icons_vieu = ui::make<ui::ImageView>();
  // The mask has the card's background colour and is added after the icon, so it lies on top of
  // it. This frame is provisional; layoutSubviews replaces it with the icon's.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{0, 0, 22, 22}, 11, VLColorRGB(0x161936));
  show_vieu = ui::make<ui::ImageView>();
  show_vieu->setUserInteractionEnabled(true);
  title_wrte = VLLable::font(15, ui::FontWeight::Medium, VLColorRGB(0x666666), "");
  value_wrte = VLLable::font(12, ui::FontWeight::Medium, VLColorRGB(0x666666), "");
  // Zero means no line limit, so the body can wrap to the full height measured by the notice.
  value_wrte->setNumberOfLines(0);
  for (const std::shared_ptr<ui::View>& v :
       {std::shared_ptr<ui::View>(icons_vieu), std::shared_ptr<ui::View>(covr_vieu),
        std::shared_ptr<ui::View>(show_vieu), std::shared_ptr<ui::View>(title_wrte),
        std::shared_ptr<ui::View>(value_wrte)})
    content.addSubview(v);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  auto me = std::static_pointer_cast<VLPushCell>(shared_from_this());
  // The cell is target and delegate at once: as delegate it decides whether a touch on the picture
  // belongs to this recognizer or is left to the list's selection.
  tap->addTarget(me, &VLPushCell::tapForShow);
  tap->setDelegate(me);
  show_vieu->addGestureRecognizer(tap);
}

// Cells are reused, so title, body, visibility and both images are set again on each call, also
// for a null notice. Without a body the label is hidden but keeps its old text, so the hidden flag
// is what layoutSubviews must test.
void VLPushCell::setModel(std::shared_ptr<VLPushMessage> notice) {
  model = std::move(notice);
  title_wrte->setText(model && model->title ? *model->title : "");
  const auto body = model ? model->valueAttr() : std::nullopt;
  if (body) value_wrte->setAttributedText(*body);
  value_wrte->setHidden(!body);
  const bool picture = model && has_text(model->pic);
  show_vieu->setHidden(!picture);
  VLImageView::link(icons_vieu, model && model->icon ? *model->icon : "", "place", nullptr);
  VLImageView::link(show_vieu, model && model->pic ? *model->pic : "", "place", nullptr);
  // Picture and body heights depend on the new notice, so the layout is redone at once.
  setNeedsLayout();
  layoutIfNeeded();
}

void VLPushCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  // The 50 is the 40 left of the text plus 10 on the right. On a card of 355 this gives 305, in
  // scaled units; vl_compute wraps the body at the screen width less 70, which is also 305 on a
  // screen 375 units wide. If the two widths drift apart, the body no longer fits its measured
  // height.
  const double p = contentView()->bounds().width() - VLScaled(50);
  const double text = model ? model->vl_text_height() : 0;
  icons_vieu->setFrame({VLScaled(10), VLScaled(11), VLScaled(22), VLScaled(22)});
  covr_vieu->setFrame(icons_vieu->frame());
  title_wrte->setFrame({VLScaled(40), VLScaled(12), p, VLScaled(20)});
  // Running top edge of the content under the title. With p = 305 a picture is 213.5 high and
  // moves the body from 40 to 258.5; vl_compute's totals then leave 10 below the body in both
  // cases.
  double y = VLScaled(40);
  if (!show_vieu->isHidden()) {
    show_vieu->setFrame({VLScaled(40), y, p, 0.7 * p});
    y += 0.7 * p + VLScaled(5);
  }
  if (!value_wrte->isHidden()) value_wrte->setFrame({VLScaled(40), y, p, text});
}

void VLPushCell::tapForShow(ui::TapGestureRecognizer&) {
  static const std::shared_ptr<ui::Window> window = VLFirstWindow();
  if (!window || !model || !has_text(model->pic)) return;
  show(*window, "pic", std::nullopt, kVLBrowserRecords, 0, {VLBrowserItem::ofRecord({{"pic", *model->pic}})});
  const auto& image = show_vieu->image();
  // Until the picture has loaded there is no image size, so the view's own size stands in.
  animation(*window, show_vieu, image ? image->size() : show_vieu->bounds().size);
  // The callback outlives this call, and a weak reference keeps it from holding the cell; once the
  // cell is gone it answers null.
  std::weak_ptr<VLPushCell> weak = std::static_pointer_cast<VLPushCell>(shared_from_this());
  disappear(*window, [weak](const ui::IndexPath&) -> std::shared_ptr<ui::View> {
    auto me = weak.lock();
    return me ? me->show_vieu : nullptr;
  });
}

// A notice with a link refuses the picture's tap, so that touching the picture selects the card
// and didSelectItem follows the link. Without a link the tap opens the picture.
bool VLPushCell::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch&) {
  return !model || !has_text(model->uri);
}

// ---- date head ----

void VLPushHeaderView::didBecomeShared() {
  ui::CollectionReusableView::didBecomeShared();
  setBackgroundColor(VLColorRGB(0x161936));
  title_wrte = VLLable::font(10, ui::FontWeight::Medium, VLColorRGB(0x8C8C8C), "");
  title_wrte->setTextAlignment(ui::TextAlignment::Center);
  title_wrte->layer().setBackgroundColor(VLColorRGB(0x545454));
  title_wrte->layer().setCornerRadius(VLScaled(2));
  addSubview(title_wrte);
}

void VLPushHeaderView::setModel(std::shared_ptr<VLPushMessage> notice) {
  model = std::move(notice);
  title_wrte->setText(model ? VLDateFormat::pushShow(static_cast<double>(model->vl_date)) : "");
  setNeedsLayout();
  layoutIfNeeded();
}

void VLPushHeaderView::layoutSubviews() {
  ui::CollectionReusableView::layoutSubviews();
  // The label must be fitted to its text first, because the width is read back from its frame. For
  // a text 60 wide at scale 1, w is 70, and in a head 50 high the label runs from 25 to 45,
  // leaving 5 above the card.
  title_wrte->sizeToFit();
  const double w = title_wrte->frame().width() + VLScaled(10);
  const double h = bounds().height();
  title_wrte->setFrame({(bounds().width() - w) / 2, h - VLScaled(25), w, VLScaled(20)});
}

// ---- list ----

VLPushController::~VLPushController() { VLPushMessage::vl_clear(); }

// targetId has to be set before the view loads, since the first page is fetched at the end of this
// method and skipped for an empty id.
void VLPushController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Notification");
  auto self = std::static_pointer_cast<VLPushController>(this->self());
  const double w = VLScreenWidth(), h = VLScreenHeight(), nav = VLNavigationHeight();
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->minimumLineSpacing = 10;
  layout->minimumInteritemSpacing = 10;
  layout->headerReferenceSize = {w - 30, VLScaled(50)};
  collections_vieu = ui::make<ui::CollectionView>(ui::Rect{0, nav, w, h - nav}, layout);
  collections_vieu->registerClass<VLPushCell>("push");
  collections_vieu->registerSupplementaryClass<VLPushHeaderView>(ui::kCollectionElementKindSectionHeader,
                                                                  "header");
  collections_vieu->setBackgroundColor(view()->backgroundColor());
  collections_vieu->setAlwaysBounceVertical(true);
  collections_vieu->setDataSource(self);
  collections_vieu->setDelegate(self);
  view()->addSubview(collections_vieu);
  vl_addLoadView(*collections_vieu);
  // The load view calls the same method as the first fetch; the cursor makes it continue with
  // older notices.
  vl_load_vieu(*collections_vieu)->addTarget(self, &VLPushController::getLocalChats);
  if (!targetId.empty()) getLocalChats();
}

// Fetches the page older than the cursor, or the newest page while there is no cursor, and appends
// its notices. The cursor is the last raw message even when that is not a notice, so skipped
// messages are not read again.
void VLPushController::getLocalChats() {
  const auto page = VLChat::client().getHistoryMessages(kSystem, targetId,
                                                        last_message ? last_message->messageId : 0, kPage);
  // A missing result counts as an empty page. The conditional yields a temporary, and binding it
  // to a const reference keeps it alive to the end of the method.
  const auto& list = page ? *page : std::vector<std::shared_ptr<KSMessage>>{};
  // The raw page size is compared, not the number of notices kept, so messages of other types do
  // not make a page look short. 50 messages give state 0 and 49 give state 3; a history of exactly
  // 50 gets state 3 on the next, empty read.
  vl_load_vieu(*collections_vieu)->setState(list.size() > kPage - 1 ? 0 : 3);
  for (const auto& m : list)
    if (auto notice = m ? dated_notice(*m) : nullptr) messages.push_back(notice);
  // Past the oldest notice the cursor stays: without one the next page would be the newest again.
  if (!list.empty()) last_message = list.back();
  suc(*collections_vieu, kNoneType, nullptr);
}

void VLPushController::receiveNewMessage(const std::shared_ptr<KSMessage>& message) {
  auto notice = message ? dated_notice(*message) : nullptr;
  if (!notice) return;
  // The notice is going straight into the open list, so it should not remain counted as unread.
  VLChat::client().clearMessagesUnreadStatus(kSystem, targetId);
  messages.insert(messages.begin(), notice);
  // The list view does not exist before viewDidLoad; until then storing the notice is enough.
  if (!collections_vieu) return;
  // Every notice is a section of its own; the list is redrawn with the new one on top.
  collections_vieu->reloadData();
  vl_removeNone(*collections_vieu);
}

int64_t VLPushController::numberOfSections(ui::CollectionView&) {
  return static_cast<int64_t>(messages.size());
}

// One card per section is what gives each notice its own date head.
int64_t VLPushController::numberOfItems(ui::CollectionView&, int64_t) { return 1; }

std::shared_ptr<ui::CollectionViewCell> VLPushController::cellForItem(ui::CollectionView& c,
                                                                      const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLPushCell>(c.dequeueReusableCell("push", path));
  const auto i = static_cast<size_t>(path.section);
  // An index past the end yields a blank card instead of an out-of-range read.
  if (cell) cell->setModel(i < messages.size() ? messages[i] : nullptr);
  return cell;
}

std::shared_ptr<ui::CollectionReusableView> VLPushController::viewForSupplementaryElement(
    ui::CollectionView& c, const std::string& kind, const ui::IndexPath& path) {
  if (kind != ui::kCollectionElementKindSectionHeader) return nullptr;
  auto head = std::static_pointer_cast<VLPushHeaderView>(
      c.dequeueReusableSupplementaryView(kind, "header", path));
  const auto i = static_cast<size_t>(path.section);
  if (head) head->setModel(i < messages.size() ? messages[i] : nullptr);
  return head;
}

// The height comes from the notice's cached measurement, so repeated layout passes do not measure
// the text again.
std::optional<ui::Size> VLPushController::sizeForItem(ui::CollectionView&, const ui::IndexPath& path) {
  const auto i = static_cast<size_t>(path.section);
  return ui::Size{VLScaled(355), i < messages.size() ? messages[i]->vl_cell_height() : 0};
}

// Cards without a link ignore selection; their picture is handled by the card's own recognizer.
void VLPushController::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  const auto i = static_cast<size_t>(path.section);
  if (i >= messages.size() || !has_text(messages[i]->uri)) return;
  VLURI::shared().parser(*messages[i]->uri);
}
