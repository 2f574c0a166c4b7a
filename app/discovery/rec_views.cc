// The highlights strip, its tiles, the "Highlight" list screen and its cards.
#include "app/discovery/rec_views.h"

#include <algorithm>
#include <cmath>

#include "app/discovery/feed_list.h"
#include "app/discovery/notifications.h"
#include "app/profiles/profile_route.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/ui/image_view.h"
#include "app/ui/refresh_view.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"
#include "platform/ui/screen.h"

namespace {

// Shows highlighted members as a sideways strip of tiles and as a full list screen of cards. In
// both, the collection view asks for a cell and gets one filled from data_sources through
// setModel, which sets the texts and photo and asks for a new layout. A tap on the strip goes out
// through a callback, while the list opens the profile itself. The list screen loads through a
// feed list that reads the current seek from it, and it listens for blocked members and for
// profile edits. Its cards share one background image, which is released with the screen.
constexpr char kRecCellId[] = "rec";
// Used by both the tile and the card, so premium names look the same in the strip and the list.
constexpr uint32_t kPremiumName = 0xFFC236;

// The card background every card shows, drawn by the first card at its size.
std::shared_ptr<ui::Image>& sharedBackground() {
  // Callers get a reference to the slot itself: layoutSubviews fills it and vl_clear empties it.
  // There is a single slot with no size attached, so the cards have to share one size.
  static std::shared_ptr<ui::Image> image;
  return image;
}

// Renders a small view tree once into a bitmap, so that the cards only have to show a finished
// image.
std::shared_ptr<ui::Image> drawBackground(ui::Size size) {
  const double scale = ui::Screen::main().scale;
  // The view is given a gradient layer here, which is what makes the cast on the next line valid.
  auto frame = ui::make<ui::View>(ui::Rect{{0, 0}, size}, std::make_shared<ui::GradientLayer>());
  auto& gradient = static_cast<ui::GradientLayer&>(frame->layer());
  gradient.setColors({ui::Color::rgb(0x2C2E88), ui::Color::rgb(0x595BCB)});
  // Equal x values and y from 0 to 1 run the gradient straight down.
  gradient.setStartPoint({0.5, 0});
  gradient.setEndPoint({0.5, 1});
  gradient.setCornerRadius(6);
  // Inset by 2 on each side, so the gradient stays visible as a thin border: a 350 by 145 card
  // gets a 346 by 141 panel.
  auto inner = ui::make<ui::View>(ui::Rect{2, 2, size.width - 4, size.height - 4});
  inner->setBackgroundColor(ui::Color::rgb(0x282866));
  inner->layer().setCornerRadius(6);
  frame->addSubview(inner);
  ui::Renderer renderer(scale);
  const ui::RenderSurface surface = renderer.renderView(*frame);
  const int w = surface.width(), h = surface.height();
  // Four bytes for each pixel; the cast comes first so that the product is computed in size_t, not
  // int.
  ui::Bitmap bitmap{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const ui::RenderPixel p = surface.pixel(x, y);
      // Rows follow each other without padding: at width 100, pixel (3, 2) starts at byte (2 * 100
      // + 3) * 4 = 812.
      uint8_t* out = bitmap.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      out[3] = p.a;
    }
  }
  // The bitmap was rendered at this scale, so the image must carry it to be shown at the card's
  // size in points.
  return ui::Image::fromBitmap(std::move(bitmap), scale);
}

}  // namespace

int64_t VLRecSeek() {
  const auto me = VLUserModel::shared();
  const int64_t seek = me ? me->seek : 0;
  // A saved choice of 1 or 2 wins. Otherwise gender 1 gives 2, and another gender or no signed-in
  // member gives 1.
  if (seek == 1 || seek == 2) return seek;
  return me && me->gendr == 1 ? 2 : 1;
}

// ---- strip tile ----

void VLRecCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  mainpic_vieu = ui::make<ui::ImageView>();
  mainpic_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  mainpic_vieu->setClipsToBounds(true);
  contentView()->addSubview(mainpic_vieu);
  // Added after the photo so that it lies on top of it; layoutSubviews gives both the same frame.
  covr_vieu = ui::make<VLGradientMask>();
  contentView()->addSubview(covr_vieu);
  name_wrte = VLLable::font(13, ui::FontWeight::Semibold, ui::Color::rgb(0xA098FF), "");
  name_wrte->setTextAlignment(ui::TextAlignment::Center);
  contentView()->addSubview(name_wrte);
}

void VLRecCell::setModel(std::shared_ptr<VLHomeModel> m) {
  model = std::move(m);
  if (!model) return;
  name_wrte->setText(model->userName);
  // Set for both cases because cells are reused: without the second colour, a tile last used for a
  // premium member would keep the premium one.
  name_wrte->setTextColor(ui::Color::rgb(model->isPremium ? kPremiumName : 0xA098FF));
  VLImageView::link(mainpic_vieu, model->avatarImgThumb, "place", nullptr);
  setNeedsLayout();
}

void VLRecCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const double w = contentView()->bounds().width();
  // Half the tile's width less half the photo's S(68) centres the photo.
  mainpic_vieu->setFrame({w / 2 - S(34), 0, S(68), S(68)});
  covr_vieu->setFrame(mainpic_vieu->frame());
  // Starts S(4) below the photo and ends at S(92), the height the strip gives its items.
  name_wrte->setFrame({0, S(72), w, S(20)});
}

// ---- strip ----

void VLRecView::didBecomeShared() {
  ui::View::didBecomeShared();
  // Read once, to place the button, so the strip needs its frame when it is made.
  const double width = bounds().width();
  title_wrte = VLLable::font(22, ui::FontWeight::Semibold, ui::Color::white(), "Highlight");
  title_wrte->setFrame({S(20), 0, S(200), S(32)});
  addSubview(title_wrte);
  more_butn = ui::make<VLButton>(ui::Rect{width - S(40), 0, S(32), S(32)});
  more_butn->setImage(ui::Image::named("more_rec"), ui::kStateNormal);
  addSubview(more_butn);
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->scrollDirection = ui::ScrollDirection::Horizontal;
  layout->itemSize = {S(84), S(92)};
  // No spacing is needed: a S(68) photo centred in a S(84) item already leaves S(16) between
  // neighbours.
  layout->minimumLineSpacing = 0;
  layout->minimumInteritemSpacing = 0;
  collections_vieu = ui::make<ui::CollectionView>(ui::Rect{0, S(44), S(375), S(92)}, layout);
  // S(12) here plus the S(8) beside the photo inside a tile puts the first photo at S(20), in line
  // with the title.
  collections_vieu->setContentInset({0, S(12), 0, S(12)});
  collections_vieu->setBackgroundColor(ui::Color::rgb(0x161936));
  collections_vieu->setShowsHorizontalScrollIndicator(false);
  collections_vieu->setAlwaysBounceHorizontal(true);
  collections_vieu->registerClass<VLRecCell>(kRecCellId);
  // shared_from_this needs an existing shared owner, so this wiring belongs here and not in a
  // constructor.
  auto self = std::static_pointer_cast<VLRecView>(shared_from_this());
  collections_vieu->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
  collections_vieu->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
  addSubview(collections_vieu);
}

int64_t VLRecView::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::shared_ptr<ui::CollectionViewCell> VLRecView::cellForItem(ui::CollectionView& c,
                                                               const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLRecCell>(c.dequeueReusableCell(kRecCellId, path));
  // at() throws when the index is past the end, so whoever changes data_sources must reload the
  // collection view to keep the two in step.
  cell->setModel(data_sources.at(static_cast<size_t>(path.item())));
  return cell;
}

void VLRecView::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  const auto i = static_cast<size_t>(path.item());
  // The callback may be unset, and a tap on an index that data_sources no longer has is ignored.
  if (selectItem && i < data_sources.size()) selectItem(data_sources[i]);
}

// ---- list card ----

void VLRecommendCell::vl_clear() { sharedBackground().reset(); }

void VLRecommendCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  bg_vieu = ui::make<ui::ImageView>();
  bg_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  contentView()->addSubview(bg_vieu);
  mainpic_vieu = ui::make<ui::ImageView>();
  mainpic_vieu->setContentMode(ui::ContentMode::ScaleAspectFill);
  mainpic_vieu->setClipsToBounds(true);
  contentView()->addSubview(mainpic_vieu);
  // The colour matches the inner panel in drawBackground; change the two together or the photo's
  // edges will stand out from the card.
  covr_vieu = ui::make<VLMaskView>(ui::Rect{}, S(5), ui::Color::rgb(0x282866));
  contentView()->addSubview(covr_vieu);
  name_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "");
  contentView()->addSubview(name_wrte);
  sexes_vieu = ui::make<VLSexView>();
  contentView()->addSubview(sexes_vieu);
  addrs_vieu = ui::make<ui::ImageView>(ui::Image::named("addr"));
  contentView()->addSubview(addrs_vieu);
  addr_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0x8E8EC6), "");
  contentView()->addSubview(addr_wrte);
  value_wrte = VLLable::font(13, ui::FontWeight::Semibold, ui::Color::white(), "");
  // Zero means no line limit; layoutSubviews caps the height instead.
  value_wrte->setNumberOfLines(0);
  contentView()->addSubview(value_wrte);
}

void VLRecommendCell::setModel(std::shared_ptr<VLHomeModel> m) {
  model = std::move(m);
  if (!model) return;
  name_wrte->setText(model->userName);
  name_wrte->setTextColor(model->isPremium ? ui::Color::rgb(kPremiumName) : ui::Color::white());
  // Has to come before the layout, which takes the badge's size from its frame.
  sexes_vieu->config(model->gendr, model->age);
  addr_wrte->setText(model->vl_addr());
  // A member without an introduction gets an empty text, so a reused card does not show the
  // previous member's.
  value_wrte->setText(model->info ? model->info->content : std::string());
  VLImageView::link(mainpic_vieu, model->avatarImgThumb, "place", nullptr);
  setNeedsLayout();
  // Lays out at once, as the name's width, the badge's place and the introduction's height all
  // depend on the texts just set.
  layoutIfNeeded();
}

void VLRecommendCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect c = contentView()->bounds();
  // The first layout decides the shared background's size, so a card without a size must not get
  // that far: its image would then serve every card.
  if (c.width() <= 0 || c.height() <= 0) return;
  // Held by reference, so the assignment below fills the shared slot and not a local copy.
  auto& background = sharedBackground();
  if (!background) background = drawBackground(c.size);
  bg_vieu->setImage(background);
  bg_vieu->setFrame(c);
  mainpic_vieu->setFrame({S(7), S(10), S(100), S(125)});
  covr_vieu->setFrame(mainpic_vieu->frame());
  name_wrte->sizeToFit();
  // Only the fitted width is kept, with 1 to spare; the height is fixed. The badge is placed from
  // this frame, so the name goes first.
  name_wrte->setFrame({S(123), S(15), name_wrte->frame().width() + 1, S(20)});
  const ui::Rect badge = sexes_vieu->frame();
  // Follows the end of the name and is centred on it: with the name's middle at 25, a badge 12
  // high starts at 19.
  sexes_vieu->setFrame({name_wrte->frame().maxX() + S(2),
                        name_wrte->frame().midY() - badge.height() / 2, badge.width(),
                        badge.height()});
  addrs_vieu->setFrame({S(123), S(38), S(12), S(12)});
  addr_wrte->setFrame({S(136), S(37), c.width() - S(153), S(14)});
  // The text starts at S(123), so this width leaves S(10) free on the right.
  const double width = c.width() - S(133);
  // The huge height lets the text report its full need, which the next line limits to S(60);
  // shorter texts keep their own height.
  const double fitted = value_wrte->sizeThatFits({width, 1e6}).height;
  value_wrte->setFrame({S(123), S(64), width, std::min(fitted, S(60))});
}

// ---- list screen ----

VLRecommendController::~VLRecommendController() { VLRecommendCell::vl_clear(); }

void VLRecommendController::viewDidLoad() {
  VLViewController::viewDidLoad();
  // Set before the list begins, because the request parameters are read from it.
  seek = VLRecSeek();
  setTitle("Highlight");
  // The callbacks hold the screen weakly. The list belongs to the screen, so a strong pointer in
  // its parameters would keep both alive for good.
  std::weak_ptr<VLRecommendController> weak =
      std::static_pointer_cast<VLRecommendController>(shared_from_this());
  block_token_ = base::NotificationCenter::shared().add_observer(
      kVLBlackUser, [weak](const base::Notification& n) {
        if (auto s = weak.lock()) s->blockUser(VLBlockedFrom(n.user_info));
      });
  info_token_ = base::NotificationCenter::shared().add_observer(
      kVLUpdateInformation, [weak](const base::Notification& n) {
        // Edits that carry no dictionary are ignored; one without "seek" counts as 0.
        if (auto s = weak.lock(); s && n.user_info.is_object())
          s->updateInfo(n.user_info.value("seek", int64_t{0}));
      });
  const double bar = VLNavigationHeight();
  const ui::Rect b = view()->bounds();
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->minimumLineSpacing = S(15);
  layout->minimumInteritemSpacing = 0;
  // The two side insets take S(24) and the card leaves S(25), so a single card fits in each row.
  layout->itemSize = {VLScreenWidth() - S(25), S(145)};
  collections_vieu =
      ui::make<ui::CollectionView>(ui::Rect{0, bar, b.width(), b.height() - bar}, layout);
  collections_vieu->setContentInset({0, S(12), 0, S(12)});
  collections_vieu->registerClass<VLRecommendCell>(kRecCellId);
  collections_vieu->setBackgroundColor(view()->backgroundColor());
  collections_vieu->setAlwaysBounceVertical(true);
  auto self = std::static_pointer_cast<VLRecommendController>(shared_from_this());
  collections_vieu->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
  collections_vieu->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
  view()->addSubview(collections_vieu);
  // The parameters come from a callback and not a fixed map, so that a later request can pick up a
  // changed seek.
  list = VLFeedList(self, collections_vieu,
                    {.url = VLURL::highlights(), .none_type = 11, .params = [weak] {
                       base::ParamMap p;
                       if (auto s = weak.lock()) p.set("seek", s->seek);
                       return p;
                     }});
  // Comes last, once the data source, the delegate and the list are in place.
  list->begin();
}

void VLRecommendController::blockUser(const std::string& user_id) {
  // Null entries are passed over, and only the first record with this id is removed.
  auto it = std::find_if(data_sources.begin(), data_sources.end(),
                         [&](const auto& m) { return m && m->userId == user_id; });
  if (it == data_sources.end()) return;
  data_sources.erase(it);
  // Runs after the erase, so that the view counts the shortened list; an id that is not listed
  // returns earlier and reloads nothing.
  collections_vieu->reloadData();
}

void VLRecommendController::updateInfo(int64_t new_seek) {
  // Saving a profile with the same seek needs no new request.
  if (new_seek == seek) return;
  // Stored before the refresh, whose parameters read this member.
  seek = new_seek;
  list->refresh();
}

int64_t VLRecommendController::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(data_sources.size());
}

std::shared_ptr<ui::CollectionViewCell> VLRecommendController::cellForItem(
    ui::CollectionView& c, const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLRecommendCell>(c.dequeueReusableCell(kRecCellId, path));
  cell->setModel(data_sources.at(static_cast<size_t>(path.item())));
  return cell;
}

void VLRecommendController::didSelectItem(ui::CollectionView&, const ui::IndexPath& path) {
  const auto i = static_cast<size_t>(path.item());
  // The profile gets a new model copied from the record, so changes to that model leave the list's
  // record alone.
  if (i < data_sources.size()) VLOpenProfile(*this, VLProfileModel(*data_sources[i]), -1);
}
