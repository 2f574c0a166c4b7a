// The moment's author line, photo grid, action bar and feed row.
#include "app/moments/square_views.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/date_format.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/sources.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/moments/notifications.h"
#include "app/ui/image_view.h"
#include "app/ui/layouts.h"
#include "app/ui/toast.h"
#include "platform/base/notification_center.h"
#include "platform/ui/image.h"

namespace {

// Cells of S(90) from sizeForItem with S(10) between them repeat every S(100), so three of them
// take S(290): 90 + 10 + 90 + 10 + 90.
std::shared_ptr<ui::CollectionViewFlowLayout> gridLayout() {
  auto layout = std::make_shared<VLLeftLayout>();
  layout->minimumLineSpacing = S(10);
  layout->minimumInteritemSpacing = S(10);
  return layout;
}

}  // namespace

// ---- author line ----

void VLSquareInfoView::didBecomeShared() {
  ui::View::didBecomeShared();
  avatar = ui::make<ui::ImageView>();
  avatar->setContentMode(ui::ContentMode::ScaleAspectFill);
  avatar->setClipsToBounds(true);
  avatar->setUserInteractionEnabled(true);
  addSubview(avatar);
  // The mask is added after the avatar and so lies over it. It is filled with the page colour and
  // its radius S(20) is half of the S(40) side, which is what makes the square picture look round
  // on that page. A different background behind the row would need the same colour here.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{0, 0, S(40), S(40)}, S(20), VLColorRGB(kPageBackground));
  addSubview(covr_vieu);
  name_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "");
  addSubview(name_wrte);
  time_wrte = VLLable::font(13, ui::FontWeight::Medium, VLColorRGBA(0xEBEBF5, 0.3), "");
  addSubview(time_wrte);
  ver_iv = ui::make<ui::ImageView>(ui::Image::named("ver_s"));
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(ver_iv);
}

// Everything is placed around the vertical middle. With H = S(40) the avatar and name start at 0,
// the time at S(20), and the badge at S(2), because the name's centre is at S(10) and the badge is
// S(16) high.
void VLSquareInfoView::layoutSubviews() {
  ui::View::layoutSubviews();
  const double H = bounds().height();
  avatar->setFrame({S(20), H / 2 - S(20), S(40), S(40)});
  covr_vieu->setFrame(avatar->frame());
  // The name has to be measured before its frame is set, as the fitted width is read on the next
  // line and the badge then starts at the resulting right edge. The extra S(5) of width keeps the
  // badge off the last letter.
  name_wrte->sizeToFit();
  name_wrte->setFrame({S(67), H / 2 - S(20), name_wrte->frame().width() + S(5), S(20)});
  ver_iv->setFrame({name_wrte->frame().maxX(), name_wrte->frame().center().y - S(8), S(16), S(16)});
  time_wrte->setFrame({S(67), H / 2, S(200), S(20)});
}

// A null model is shown through a default one, so every label and flag is still written and a
// reused row keeps nothing of the moment it showed before.
void VLSquareInfoView::setModel(std::shared_ptr<VLSquareModel> m) {
  model = std::move(m);
  const VLSquareModel empty;
  const VLSquareModel& v = model ? *model : empty;
  name_wrte->setText(v.userName);
  name_wrte->setTextColor(ui::Color::rgb(v.isPremium ? 0xFFC236 : 0xFFFFFF));
  ver_iv->setHidden(v.authStatus != 3);
  time_wrte->setText(VLDateFormat::common(v.time));
  VLImageView::link(avatar, v.avatarImgThumb, "avatar", nullptr);
  // The badge's place depends on the width of the new name, so the layout is run again at once
  // instead of waiting for the next pass.
  setNeedsLayout();
  layoutIfNeeded();
}

// ---- photo grid ----

void VLVersesCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  show_vieu = ui::make<ui::ImageView>();
  show_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  show_vieu->setClipsToBounds(true);
  contentView()->addSubview(show_vieu);
}

void VLVersesCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  show_vieu->setFrame(contentView()->bounds());
}

void VLVersesCell::setPhoto(std::shared_ptr<VLVersesPhoto> p) {
  photo = std::move(p);
  VLImageView::link(show_vieu, photo ? photo->photoThumb : std::string(), "place", nullptr);
}

// The key must match the one didSelectItem passes to bind. Any other key gets null.
std::shared_ptr<ui::ImageView> VLVersesCell::imageViewNamed(const std::string& key) {
  return key == "show_vieu" ? show_vieu : nullptr;
}

VLVersesView::VLVersesView(const ui::Rect& frame) : ui::CollectionView(frame, gridLayout()) {}

void VLVersesView::didBecomeShared() {
  ui::CollectionView::didBecomeShared();
  setBackgroundColor(VLColorRGB(kPageBackground));
  setScrollEnabled(false);
  registerClass<VLVersesCell>(kCellIdentifier);
  auto me = std::static_pointer_cast<VLVersesView>(self());
  // The grid is its own data source and delegate. Both are handed over as weak pointers, and
  // self() needs the shared owner, which is why this is done here and not in the constructor.
  setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(me));
  setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(me));
  std::weak_ptr<VLVersesView> weak = me;
  // The view holds the recognizer and the recognizer holds this closure, so a strong pointer here
  // would keep the grid alive for ever.
  auto tap = ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureRecognizer::Recognized) return;
    if (auto self = weak.lock()) self->tapForSelf();
  });
  tap->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(me));
  addGestureRecognizer(tap);
}

// The model and key are stored before the reload because the data source and size methods read
// them. The grid must also have its final height by now, since a single photo is sized from its
// bounds.
void VLVersesView::config(std::shared_ptr<VLSquareModel> m, const std::string& key) {
  model = std::move(m);
  keyName = key;
  reloadData();
}

void VLVersesView::tapForSelf() {
  if (block && model) block(model);
}

double VLVersesView::singleWidth() const {
  if (!model) return 0;
  // The only field a grid is given by name; any other name has no width to read.
  return keyName == "s_imageW" ? model->s_imageW() : 0;
}

// A null model counts as no photos, so the grid is simply empty.
int64_t VLVersesView::numberOfItems(ui::CollectionView&, int64_t) {
  return model ? static_cast<int64_t>(model->versesPhoto().size()) : 0;
}

std::shared_ptr<ui::CollectionViewCell> VLVersesView::cellForItem(ui::CollectionView& c,
                                                                 const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLVersesCell>(c.dequeueReusableCell(kCellIdentifier, path));
  const auto i = static_cast<size_t>(path.item());
  // The index is checked against the current photo list, so a path beyond it gives back a cell
  // without a new photo and does not read past the end.
  if (cell && model && i < model->versesPhoto().size()) cell->setPhoto(model->versesPhoto()[i]);
  return cell;
}

// One photo takes the model's width and the full height of the grid; two or more are S(90) squares
// whatever their shape. The choice rests on the photo count alone.
std::optional<ui::Size> VLVersesView::sizeForItem(ui::CollectionView&, const ui::IndexPath&) {
  if (model && model->versesPhoto().size() == 1) return ui::Size{singleWidth(), bounds().height()};
  return ui::Size{S(90), S(90)};
}

// The browser gets the whole list in grid order, so the tapped item's index is also the page to
// open: tapping the third photo opens page 2. The grid and path are then bound with the key under
// which VLVersesCell hands out its image view.
void VLVersesView::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  auto window = VLFirstWindow();
  if (!window || !model) return;
  std::vector<VLBrowserItem> pages;
  for (const auto& p : model->versesPhoto())
    pages.push_back(VLBrowserItem::ofRecord({{"photo", p->photo}, {"photoThumb", p->photoThumb}}));
  // The full picture pages in the browser; its thumbnail stands in while it loads.
  show(*window, "photo", "photoThumb", kVLBrowserRecords, path.item(), std::move(pages));
  ::bind(*window, "show_vieu", std::static_pointer_cast<ui::CollectionView>(self()), path);
}

// A touch belongs to the grid itself only when it lands between cells. A touch on a photo has a
// view inside the cell, so this tap stays out and selection opens the browser; without the check
// one touch could do both.
bool VLVersesView::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& t) {
  return t.view().get() == this;
}

// ---- praise requests ----

VLPraiseQueue& VLPraiseQueue::shared() {
  // Built on first use and kept until the program ends, so the callbacks that hold a plain pointer
  // to the queue can still use it after the row that sent the praise is gone.
  static VLPraiseQueue queue;
  return queue;
}

// The front of a moment's deque is the request now out, and it stays there until its callback
// runs. A size of 1 after the push therefore means nothing was out and this one can go. A praise
// followed quickly by its withdrawal makes the size 2, and the second waits. Other moments have
// their own deques and are not held up.
void VLPraiseQueue::send(const std::string& versesId, bool praise) {
  auto& q = queues_[versesId];
  q.push_back(praise);
  if (q.size() == 1) next(versesId);
}

size_t VLPraiseQueue::pending(const std::string& versesId) const {
  // Looked up with find, so asking about a moment adds no empty deque for it.
  auto it = queues_.find(versesId);
  return it == queues_.end() ? 0 : it->second.size();
}

void VLPraiseQueue::next(const std::string& versesId) {
  auto it = queues_.find(versesId);
  if (it == queues_.end() || it->second.empty()) return;
  const bool praise = it->second.front();
  // The id is copied because the callback runs after this call has returned. It looks the deque up
  // afresh, as reset() may have emptied the map in the meantime, and only then drops the front and
  // starts the one behind it.
  auto done = [this, versesId] {
    auto found = queues_.find(versesId);
    if (found == queues_.end() || found->second.empty()) return;
    found->second.pop_front();
    // An emptied deque is removed, so the map holds only moments with requests still waiting or
    // out.
    if (found->second.empty()) {
      queues_.erase(found);
    } else {
      next(versesId);
    }
  };
  const base::ParamMap param{{"versesId", versesId}};
  if (praise) {
    VLRequest::shared().putB(VLURL::praiseSquare(), param, nullptr, nullptr, done);
  } else {
    VLRequest::shared().delB(VLURL::unPraiseSquare(), param, nullptr, nullptr, done);
  }
}

// ---- action bar ----

void VLSquareHandleView::didBecomeShared() {
  ui::View::didBecomeShared();
  // Titles start empty and are filled by setModel. Delete and report get no action here; the row
  // that owns the bar adds them.
  auto make = [this](const std::string& image) {
    auto b = VLButton::font(12, ui::FontWeight::Medium, "", ui::Color::rgb(0xEBEBEB));
    b->setImage(ui::Image::named(image), ui::kStateNormal);
    b->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Left);
    addSubview(b);
    return b;
  };
  praise_butn = make("s_praise_n");
  praise_butn->setImage(ui::Image::named("s_praise_s"), ui::kStateSelected);
  std::weak_ptr<VLSquareHandleView> weak =
      std::static_pointer_cast<VLSquareHandleView>(shared_from_this());
  praise_butn->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->clickPraise();
      },
      ui::kTouchUpInside);
  eva_butn = make("s_eva");
  // A tap on the count goes to what lies below: in the feed, the row that opens the detail.
  eva_butn->setUserInteractionEnabled(false);
  del_butn = make("s_del");
  report_butn = make("report");
}

// Delete and report share one square of side H, since setModel hides one of the two. The columns
// start at S(67), in line with the name and text above, and are S(75) apart: S(65) of button and
// S(10) of gap.
void VLSquareHandleView::layoutSubviews() {
  ui::View::layoutSubviews();
  const double H = bounds().height();
  praise_butn->setFrame({S(67), 0, S(65), H});
  eva_butn->setFrame({S(142), 0, S(65), H});
  report_butn->setFrame({S(217), 0, H, H});
  del_butn->setFrame({S(217), 0, H, H});
}

void VLSquareHandleView::setModel(std::shared_ptr<VLSquareModel> m) {
  model = std::move(m);
  const VLSquareModel empty;
  const VLSquareModel& v = model ? *model : empty;
  praise_butn->setSelected(v.isLikee);
  // The leading space sets the digits off from the icon, so a count of 4 is titled " 4".
  std::string praises = " ", comments = " ";
  praises += std::to_string(v.likeCount);
  comments += std::to_string(v.commentCount);
  praise_butn->setTitle(praises, ui::kStateNormal);
  eva_butn->setTitle(comments, ui::kStateNormal);
  // Both flags come from the same test, so exactly one of the two buttons shows.
  del_butn->setHidden(!v.isSelf());
  report_butn->setHidden(v.isSelf());
  setNeedsLayout();
  layoutIfNeeded();
}

// The model is left as it is; the new state is only announced, and an observer has to store it and
// call setModel again. With 7 praises and none from the member the announcement says praised and
// 8; from praised and 8 it says not praised and 7. Offline, neither a request nor an announcement
// goes out.
void VLSquareHandleView::clickPraise() {
  if (!model) return;
  if (!VLManager::shared().network()) {
    if (auto window = VLFirstWindow()) vl_showText(*window, "Network Unavailable");
    return;
  }
  // This must come before the post. sendRequest reads isLikee to choose between praise and
  // withdrawal, and an observer may change the same model while the post runs, which would turn
  // the request round.
  sendRequest();
  const int64_t count = model->isLikee ? model->likeCount - 1 : model->likeCount + 1;
  const VLValueModel change = VLValueModel::make(model->versesId(), !model->isLikee, count);
  base::NotificationCenter::shared().post(kVLUpdatePraiseState, nullptr, VLPraiseInfo(change));
}

void VLSquareHandleView::sendRequest() {
  if (model) VLPraiseQueue::shared().send(model->versesId(), !model->isLikee);
}

// ---- feed row ----

void VLSquareCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kPageBackground));
  contentView()->setBackgroundColor(VLColorRGB(kPageBackground));
  auto& content = *contentView();
  std::weak_ptr<VLSquareCell> weak = std::static_pointer_cast<VLSquareCell>(shared_from_this());

  infos_vieu = ui::make<VLSquareInfoView>();
  // The avatar already exists here because making the view has run its didBecomeShared. The
  // closures below hold the row weakly, as the row owns the views that hold them.
  infos_vieu->avatar->addGestureRecognizer(
      ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::GestureRecognizer::Recognized) return;
        if (auto self = weak.lock()) self->tapForAvatar();
      }));
  content.addSubview(infos_vieu);

  handle_vieu = ui::make<VLSquareHandleView>();
  handle_vieu->del_butn->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->clickDel();
      },
      ui::kTouchUpInside);
  handle_vieu->report_butn->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->clickReport();
      },
      ui::kTouchUpInside);
  content.addSubview(handle_vieu);

  value_wrte = VLLable::font(13, ui::FontWeight::Medium, ui::Color::white(), "");
  // Zero lines means no limit; the height given in layoutSubviews decides how much text shows.
  value_wrte->setNumberOfLines(0);
  content.addSubview(value_wrte);

  posts_vieu = ui::make<VLVersesView>();
  posts_vieu->block = [weak](const std::shared_ptr<VLSquareModel>& m) {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->weak_delegate.lock()) d->s_gotoDetail(m);
  };
  content.addSubview(posts_vieu);

  line = ui::make<ui::View>();
  line->setBackgroundColor(VLColorRGB(0x303030));
  content.addSubview(line);
}

// The bar, line and grid are placed up from the bottom edge and the text gets what remains below
// S(60). At scale 1 with H = 300 and a grid 90 high, the bar starts at 255, the grid at 165, and
// the text runs from 60 to 160. The row height must therefore agree with the model's own sizes.
void VLSquareCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double W = contentView()->bounds().width();
  const double H = contentView()->bounds().height();
  infos_vieu->setFrame({0, S(20), W, S(40)});
  line->setFrame({0, H - 1, W, 1});
  handle_vieu->setFrame({0, H - S(45), W, S(45)});
  const double imageW = model ? model->s_imageW() : 0;
  const double imageH = model ? model->s_imageH() : 0;
  posts_vieu->setFrame({S(67), H - S(45) - imageH, imageW, imageH});
  const double bottom = posts_vieu->isHidden() ? H - S(45) : posts_vieu->frame().minY() - 5;
  // With no text the grid may start right at S(60), so the space left is 60 - 5 - 60 = -5; the
  // clamp turns that into a height of 0.
  value_wrte->setFrame({S(67), S(60), S(300), std::max(0.0, bottom - S(60))});
}

// The order matters. The grid's hidden flag is set before the layout, which reads it to find where
// the text ends, and config comes last because its reload sizes a single photo from the grid's new
// height.
void VLSquareCell::setModel(std::shared_ptr<VLSquareModel> m) {
  model = std::move(m);
  infos_vieu->setModel(model);
  handle_vieu->setModel(model);
  const std::string text = model ? model->content : std::string();
  value_wrte->setText(text);
  value_wrte->setHidden(text.empty());
  posts_vieu->setHidden(!model || model->versesPhoto().empty());
  setNeedsLayout();
  layoutIfNeeded();
  posts_vieu->config(model, "s_imageW");
}

// The delegate is held weakly, so it is locked for the call. With no delegate or no model the tap
// does nothing, and the same holds for delete and report below.
void VLSquareCell::tapForAvatar() {
  if (auto d = weak_delegate.lock(); d && model) d->s_gotoCenter(model);
}

void VLSquareCell::clickDel() {
  if (auto d = weak_delegate.lock(); d && model) d->s_delModel(model);
}

void VLSquareCell::clickReport() {
  if (auto d = weak_delegate.lock(); d && model) d->s_reportModel(model);
}
