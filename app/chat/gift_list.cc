/*
 * Builds a screen of received gifts: a header with the member's own details and gift total over a
 * paged grid of tiles. Pages and total come by two independent requests, both started at the end
 * of viewDidLoad(), so either can arrive first. Each page is parsed through the record table and
 * put into `sources`, which the grid's count, tiles and taps all read by row. A tap sends the item
 * back through the same table to fill a profile model. Callbacks hold the screen weakly, so an
 * answer that comes after it has closed does nothing.
 */
#include "app/chat/gift_list.h"

#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/string_additions.h"
#include "app/foundation/uri.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_date.h"
#include "app/foundation/vl_thread.h"
#include "app/profiles/center_model.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/profile_route.h"
#include "app/ui/image_view.h"
#include "app/ui/none_view.h"
#include "platform/base/utf16.h"
#include "platform/ui/image.h"

namespace {

// Used for the tile's lower strip and also for the mask over the sender's picture; the two have to
// stay equal for the mask to blend into the strip.
constexpr uint32_t kPlate = 0x282E60;
constexpr uint32_t kYellow = 0xF6D723;
constexpr uint32_t kGrey = 0x909090;

}  // namespace

// ---- item ----

const base::RecordTable<VLGiftListModel>& VLGiftListModel::table() {
  using M = VLGiftListModel;
  // Built on the first call and kept. It works in both directions: parser() reads items with it
  // and didSelectItem() writes one out, so a key changed here also changes what the profile
  // receives.
  static const auto t = base::RecordTable<M>()
                            .field("userId", &M::userId, base::TextMode::kNumberAsText)
                            .field("userName", &M::userName)
                            .field("avatarImg", &M::avatarImg)
                            .field("avatarImgThumb", &M::avatarImgThumb)
                            .field("gender", &M::gender)
                            .field("age", &M::age)
                            .field("total", &M::total)
                            .field("giftIndex", &M::giftIndex)
                            .field("createTime", &M::createTime)
                            .field("isPremium", &M::isPremium)
                            .alias("isVip");
  return t;
}

// Entries that are not objects are dropped, and a value that is not an array gives an empty list.
// Each record moves into a shared pointer, so a tile and `sources` hold the same item and its
// cached picture name and day outlast the tile's reuse.
std::vector<std::shared_ptr<VLGiftListModel>> VLGiftListModel::parser(const base::Json& array) {
  std::vector<std::shared_ptr<VLGiftListModel>> out;
  for (auto& item : table().parse(array)) {
    out.push_back(std::make_shared<VLGiftListModel>(std::move(item)));
  }
  return out;
}

const std::string& VLGiftListModel::vl_icon() {
  // An index of 4 gives "l_gift4". Changing giftIndex after this first read no longer changes the
  // name.
  if (!icon_) icon_ = "l_gift" + std::to_string(giftIndex);
  return *icon_;
}

const std::string& VLGiftListModel::vl_dateT() {
  if (!date_)
    date_ = VLDate::shared().stringFromDate(static_cast<double>(createTime), "yyyy-MM-dd");
  return *date_;
}

// ---- tile ----

void VLGiftListCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  iv = ui::make<ui::ImageView>();
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  num_des = VLLable::font(13, ui::FontWeight::Medium, VLColorRGB(kYellow), "");
  num_des->setTextAlignment(ui::TextAlignment::Right);
  take = ui::make<ui::View>();
  take->setBackgroundColor(VLColorRGB(kPlate));
  take->layer().setCornerRadius(S(10));
  avatar = ui::make<ui::ImageView>();
  mask_view = ui::make<VLMaskView>(ui::Rect{}, S(13), VLColorRGB(kPlate));
  name_des = VLLable::font(12, ui::FontWeight::Medium, ui::Color::white(), "");
  date_des = VLLable::font(10, ui::FontWeight::Regular, VLColorRGB(0xABABAB), "");
  for (const std::shared_ptr<ui::View>& v :
       std::initializer_list<std::shared_ptr<ui::View>>{iv, num_des, take}) {
    contentView()->addSubview(v);
  }
  // These four sit inside `take`, so their frames count from its corner, not the tile's. The mask
  // is added after the picture in order to lie above it.
  for (const std::shared_ptr<ui::View>& v :
       std::initializer_list<std::shared_ptr<ui::View>>{avatar, mask_view, name_des, date_des}) {
    take->addSubview(v);
  }
}

void VLGiftListCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const double W = contentView()->bounds().width(), H = contentView()->bounds().height();
  // The height left above the strip. A tile of 136 by 135 units leaves 100, so the 120 by 94
  // picture lands at x = 68 - 60 = 8 and y = 50 - 47 = 3.
  const double B = H - S(35);
  iv->setFrame({W / 2 - S(60), B / 2 - S(47), S(120), S(94)});
  num_des->setFrame({0, 0, W, S(18)});
  take->setFrame({0, B, W, S(35)});
  avatar->setFrame({S(10), S(5), S(26), S(26)});
  mask_view->setFrame(avatar->frame());
  name_des->setFrame({S(46), S(3), W - S(52), S(16)});
  date_des->setFrame({S(46), S(18), W - S(52), S(14)});
}

void VLGiftListCell::setModel(std::shared_ptr<VLGiftListModel> item) {
  model = std::move(item);
  if (!model) return;
  // Names and dates are shown as they are, never looked up in the localisation table.
  name_des->ui::Label::setText(model->userName);
  date_des->ui::Label::setText(model->vl_dateT());
  std::string total = "X";
  total += std::to_string(model->total);
  num_des->ui::Label::setText(total);
  // Set on every call, both ways, because a reused tile may have had its count hidden by the last
  // item: a total of 1 hides it, 2 shows "X2".
  num_des->setHidden(model->total < 2);
  iv->setImage(ui::Image::named(model->vl_icon()));
  VLImageView::link(avatar, model->avatarImgThumb, "avatar", nullptr);
}

// ---- header ----

VLGiftListHeadView::VLGiftListHeadView(const ui::Rect& frame) : ui::View(frame) {}

VLGiftListHeadView::~VLGiftListHeadView() = default;

// The subviews and the observer are set up here and not in the constructor, since
// shared_from_this() works only once a shared pointer owns the view.
void VLGiftListHeadView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double W = bounds().width();
  setClipsToBounds(true);
  bg_iv = ui::make<ui::ImageView>(ui::Rect{0, 0, W, S(144)});
  bg_iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  bg_iv->setClipsToBounds(true);
  bg_iv->setImage(ui::Image::named("glh"));
  avatar = ui::make<ui::ImageView>(ui::Rect{W / 2 - S(30), S(92), S(60), S(60)});
  avatar->layer().setCornerRadius(S(30));
  avatar->setClipsToBounds(true);
  name_des = VLLable::font(20, ui::FontWeight::Medium, ui::Color::white(), "");
  name_des->setFrame({0, S(156), W, S(28)});
  name_des->setTextAlignment(ui::TextAlignment::Center);
  gift_des = ui::make<VLLable>(ui::Rect{0, S(187), W, S(18)});
  for (const std::shared_ptr<ui::View>& v :
       std::initializer_list<std::shared_ptr<ui::View>>{bg_iv, avatar, name_des, gift_des}) {
    addSubview(v);
  }
  // The observer holds the header weakly; a strong pointer in the callback would let the
  // registration keep the header alive.
  std::weak_ptr<VLGiftListHeadView> weak =
      std::static_pointer_cast<VLGiftListHeadView>(shared_from_this());
  avatar_token_ = base::NotificationCenter::shared().add_observer(
      kVLUpdateAvatar, [weak](const base::Notification&) {
        if (auto me = weak.lock()) me->changeInfo();
      });
  // The notification tells only of later changes, so the first name and picture are filled in
  // here. The zero stands until the controller passes the received total.
  changeInfo();
  setTotal(0);
}

void VLGiftListHeadView::changeInfo() {
  auto member = VLUserModel::shared();
  name_des->ui::Label::setText(member ? member->userName : "");
  VLImageView::link(avatar, member ? member->avatarImgThumb : "", "avatar", nullptr);
}

void VLGiftListHeadView::setTotal(int64_t total) {
  const std::string have = VLLocalized("You have");
  const std::string number = std::to_string(total);
  const std::string received = VLLocalized(total == 1 ? "gift received" : "gifts received");
  // The lengths split the line into three coloured runs, counted in UTF-16 units because
  // translated words may hold non-ASCII text; digits are one byte and one unit each. Each space
  // belongs to the grey run beside it. For 36 in English the runs are 8 + 1, 2 and 14 + 1, which
  // together cover all 26 units.
  ui::AttributedString text = attribute(
      have + " " + number + " " + received,
      {static_cast<int64_t>(base::utf16_length(have)) + 1, static_cast<int64_t>(number.size()),
       static_cast<int64_t>(base::utf16_length(received)) + 1},
      {0, 0, 0}, {13, 13, 13}, std::vector<uint32_t>{kGrey, kYellow, kGrey});
  ui::ParagraphStyle centred;
  centred.alignment = ui::TextAlignment::Center;
  ui::TextAttributes paragraph;
  paragraph.paragraph = centred;
  text.addAttributes(paragraph, 0, text.length());
  gift_des->setAttributedText(text);
}

// ---- screen ----

void VLGiftListController::viewDidLoad() {
  VLViewController::viewDidLoad();
  navi_bar->setTranslucent(true);
  const double W = VLScreenWidth();
  head_view = ui::make<VLGiftListHeadView>(ui::Rect{0, 0, W, S(kHeadHeight)});
  view()->addSubview(head_view);

  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  // Two tiles and the gap take 136 + 45 + 136 = 317 units and the side insets 56 more, 373 in all.
  // Widening any of them can push the second tile off the row.
  layout->itemSize = {S(136), S(135)};
  layout->minimumInteritemSpacing = S(45);
  layout->minimumLineSpacing = S(20);
  const double y = S(kHeadHeight);
  col = ui::make<ui::CollectionView>(ui::Rect{0, y, W, VLScreenHeight() - y}, layout);
  col->setContentInset({0, S(28), 0, S(28)});
  // The tiles start inside the inset, not under it.
  col->setContentOffset({-S(28), 0});
  col->setBackgroundColor(view()->backgroundColor());
  col->setAlwaysBounceVertical(true);
  // The name has to match the one cellForItem() dequeues.
  col->registerClass<VLGiftListCell>("cell");
  auto self = std::static_pointer_cast<VLGiftListController>(shared_from_this());
  col->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
  col->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
  view()->addSubview(col);

  // The screen owns `list`, and `list` is given the callback below, so a strong capture would form
  // a cycle and the screen would never be freed.
  std::weak_ptr<VLGiftListController> weak = self;
  list =
      VLPagedList::attach(col, {.url = VLURL::getGifts(),
                                .none_type = kVLNoneGift,
                                .apply = [weak](const base::Json& items, bool replace) {
                                  auto s = weak.lock();
                                  if (!s) return;
                                  auto models = VLGiftListModel::parser(items);
                                  // A reload from the first page replaces the items; a later page
                                  // is added behind them, so an empty last page leaves the grid as
                                  // it was.
                                  if (replace) s->sources.clear();
                                  s->sources.insert(s->sources.end(), models.begin(), models.end());
                                }});
  list->begin();
  getTotalGiftNumbers();
}

// Needs head_view, so viewDidLoad() calls it after the header is made. An answer without a numeric
// "receivedTotal" counts as 0 and is not asked again; only a failed request is.
void VLGiftListController::getTotalGiftNumbers() {
  std::weak_ptr<VLGiftListController> weak =
      std::static_pointer_cast<VLGiftListController>(shared_from_this());
  VLRequest::shared().get(
      VLURL::totalGifts(), std::nullopt, false,
      [weak](const base::Json& result) {
        auto s = weak.lock();
        if (!s) return;
        int64_t total = 0;
        if (result.is_object()) {
          if (auto it = result.find("receivedTotal"); it != result.end() && it->is_number()) {
            total = it->get<int64_t>();
          }
        }
        s->head_view->setTotal(total);
      },
      [weak](const base::Error&) {
        // Each failure schedules one further try, and a success schedules none, which ends the
        // chain. The weak pointer is locked again after the wait, because the screen may have
        // closed meanwhile.
        VLThread::shared().delay_main(kTotalRetrySeconds, [weak] {
          if (auto s = weak.lock()) s->getTotalGiftNumbers();
        });
      },
      nullptr);
}

int64_t VLGiftListController::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(sources.size());
}

std::shared_ptr<ui::CollectionViewCell> VLGiftListController::cellForItem(
    ui::CollectionView& c, const ui::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<VLGiftListCell>(c.dequeueReusableCell("cell", path));
  if (cell && path.row >= 0 && static_cast<size_t>(path.row) < sources.size()) {
    cell->setModel(sources[static_cast<size_t>(path.row)]);
  }
  return cell;
}

void VLGiftListController::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= sources.size()) return;
  const auto& item = *sources[static_cast<size_t>(path.row)];
  // The profile gets every field the item shares with it, by key.
  auto model = std::make_shared<VLCenterModel>();
  // Going through JSON keeps the two models independent: a field reaches the profile when both
  // sides use the same key for it.
  model->setValuesForKeys(VLGiftListModel::table().to_json(item));
  VLOpenProfile(*this, model, kFromCode);
}

void VLInstallGiftList() {
  // The maker runs when the link is opened, so each opening gets a new screen with its own paging
  // and total. It has to be installed before a "gift" link is parsed.
  VLURI::shared().setMaker("gift", [](ui::ViewController&) -> std::shared_ptr<ui::ViewController> {
    return std::make_shared<VLGiftListController>();
  });
}
