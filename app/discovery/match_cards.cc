// Match finder cards and the information panel.
#include "app/discovery/match_cards.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/ui/image_view.h"
#include "app/ui/layouts.h"
#include "platform/ui/font.h"

namespace {

// The label every panel measures its tags with, made at the first measurement and dropped with
// any panel, so that it follows a change of the design scale.
std::shared_ptr<ui::Label>& sizingLabel() {
  // Handed out by reference so that tagTextWidth can fill the slot and the panel's destructor can
  // empty it. A returned copy would leave the static itself unchanged.
  static std::shared_ptr<ui::Label> label;
  return label;
}

double tagTextWidth(const std::string& text) {
  auto& label = sizingLabel();
  // Size and weight repeat those VLInterCell gives its own label. Change both together, or tags
  // are sized for a different text than the one they draw.
  if (!label) {
    label = ui::make<ui::Label>();
    label->setFont(ui::Font::system(S(10), ui::FontWeight::Medium));
  }
  label->setText(text);
  // The huge box leaves the text unconstrained, so the width is that of the whole title with no
  // wrapping or truncation.
  return label->sizeThatFits({1e6, 1e6}).width;
}

}  // namespace

// ---- card ----

VLInterUserView::VLInterUserView(const ui::Rect& frame) : ui::ImageView(frame) {}

void VLInterUserView::didBecomeShared() {
  ui::ImageView::didBecomeShared();
  // The photo is scaled to fill and can be larger than the card, so clipping is what keeps it
  // inside the rounded corners.
  setClipsToBounds(true);
  layer().setCornerRadius(S(22));
  setUserInteractionEnabled(true);
  setContentMode(ui::ContentMode::ScaleAspectFill);
  ver_iv = ui::make<ui::ImageView>(ui::Rect{S(10), S(10), S(30), S(30)});
  ver_iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  ver_iv->setImage(ui::Image::named("ver_s"));
  addSubview(ver_iv);
}

void VLInterUserView::setModel(std::shared_ptr<VLMatchModel> m) {
  model = std::move(m);
  // A null model is stored, but the card goes on showing the photo, badge and background it had.
  if (!model) return;
  // Dark backing shown while the photo loads. The callback below clears it only when an image
  // arrives without an error, so a failed load keeps it.
  setBackgroundColor(ui::Color::rgb(0x161936));
  ver_iv->setHidden(model->authStatus != 3);
  auto self = std::static_pointer_cast<ui::ImageView>(shared_from_this());
  // The load may finish after the card is gone. The weak pointer lets the callback find that out
  // without keeping the card alive.
  std::weak_ptr<VLInterUserView> weak = std::static_pointer_cast<VLInterUserView>(self);
  VLImageView::link(self, model->avatarImg, "large",
                    [weak](VLImageRef image, std::optional<std::string>,
                           std::optional<base::Error> error) {
                      auto card = weak.lock();
                      if (card && image && !error) card->setBackgroundColor(ui::Color::clear());
                    });
}

// ---- tag ----

void VLInterCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  show_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::white(), "");
  show_wrte->setTextAlignment(ui::TextAlignment::Center);
  show_wrte->layer().setCornerRadius(S(4));
  show_wrte->setClipsToBounds(true);
  contentView()->addSubview(show_wrte);
}

void VLInterCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  // The label fills the cell and centres its text, so the S(12) that sizeForItem adds becomes S(6)
  // on either side.
  show_wrte->setFrame(contentView()->bounds());
}

// ---- panel ----

VLInterView::VLInterView(const ui::Rect& frame) : ui::View(frame) {}

VLInterView::~VLInterView() { sizingLabel().reset(); }

void VLInterView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(ui::Color::white());
  layer().setCornerRadius(S(8));
  name_wrte = VLLable::font(19, ui::FontWeight::Semibold, ui::Color::rgb(0x545454), "");
  addSubview(name_wrte);
  sexes_vieu = ui::make<VLSexView>();
  // The cast is unchecked, so it relies on VLSexView being backed by a gradient layer.
  v_from(static_cast<ui::GradientLayer&>(sexes_vieu->layer()), ui::Color::rgb(0xFF7282),
         ui::Color::rgb(0xFFB14E));
  addSubview(sexes_vieu);
  addrs_vieu = ui::make<ui::ImageView>(ui::Rect{S(15), S(30), S(12), S(12)});
  addrs_vieu->setImage(ui::Image::named("addr"));
  addrs_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  addSubview(addrs_vieu);
  addr_wrte = VLLable::font(10, ui::FontWeight::Medium, ui::Color::rgb(0x8E8EC6), "");
  addr_wrte->setFrame({S(27), S(29), bounds().width() - S(32), S(14)});
  addSubview(addr_wrte);
  auto layout = std::make_shared<VLLeftLayout>();
  layout->minimumLineSpacing = 2;
  layout->minimumInteritemSpacing = 2;
  collections_vieu = ui::make<ui::CollectionView>(ui::Rect{}, layout);
  collections_vieu->setBackgroundColor(ui::Color::white());
  collections_vieu->registerClass<VLInterCell>("cell");
  // Taking a shared pointer to itself is why this set-up sits here and not in the constructor,
  // where no shared owner exists yet.
  auto self = std::static_pointer_cast<VLInterView>(shared_from_this());
  collections_vieu->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
  collections_vieu->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
  addSubview(collections_vieu);
}

void VLInterView::layoutSubviews() {
  ui::View::layoutSubviews();
  name_wrte->sizeToFit();
  const double nameW = name_wrte->frame().width();
  name_wrte->setFrame({S(14), S(5), nameW + S(5), S(25)});
  // Only the badge's position is worked out here; its current width and height are kept. It starts
  // at the name's right edge and is centred on the name's height.
  const ui::Rect badge = sexes_vieu->frame();
  sexes_vieu->setFrame({name_wrte->frame().maxX(),
                        name_wrte->frame().center().y - badge.height() / 2, badge.width(),
                        badge.height()});
  addr_wrte->setFrame({S(27), S(29), bounds().width() - S(32), S(14)});
  // S(60) is the S(50) above the grid plus S(10) below it. The lower bound of zero covers a panel
  // shorter than that, such as one built with the default empty frame.
  collections_vieu->setFrame(
      {S(16), S(50), bounds().width() - S(32), std::max(0.0, bounds().height() - S(60))});
}

void VLInterView::setModel(std::shared_ptr<VLMatchModel> m) {
  model = std::move(m);
  if (!model) return;
  name_wrte->setText(model->userName);
  addr_wrte->setText(model->vl_addr());
  sexes_vieu->config(model->gendr, model->age);
  name_wrte->setTextColor(ui::Color::rgb(model->isPremium ? 0xFFC236 : 0x545454));
  // The grid is laid out at the panel's width before its content height is read.
  const ui::Rect f = frame();
  collections_vieu->setFrame({S(16), S(50), f.width() - S(32), collections_vieu->frame().height()});
  collections_vieu->reloadData();
  const double content = collections_vieu->collectionViewLayout()->collectionViewContentSize().height;
  // The top edge stays put and the height follows the tags. If the content is 34 high and S leaves
  // numbers unchanged, the panel becomes 94 and layoutSubviews gives the grid 94 - 60 = 34 again.
  setFrame({f.x(), f.y(), f.width(), content + S(60)});
  setNeedsLayout();
  layoutIfNeeded();
}

int64_t VLInterView::numberOfItems(ui::CollectionView&, int64_t) {
  return model ? static_cast<int64_t>(model->vl_interests.size()) : 0;
}

std::shared_ptr<ui::CollectionViewCell> VLInterView::cellForItem(ui::CollectionView& c,
                                                                 const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLInterCell>(c.dequeueReusableCell("cell", path));
  const auto i = static_cast<size_t>(path.item());
  if (model && i < model->vl_interests.size()) {
    cell->show_wrte->setText(model->vl_interests[i].dealTitle());
  }
  // Colours repeat every three tags: item 4 gives 4 % 3 = 1, the second colour.
  cell->show_wrte->setBackgroundColor(ui::Color::rgb(kTagColours[i % 3]));
  return cell;
}

std::optional<ui::Size> VLInterView::sizeForItem(ui::CollectionView&, const ui::IndexPath& path) {
  const auto i = static_cast<size_t>(path.item());
  // Must be the same title that cellForItem shows, as the cell's width comes from it.
  const std::string text =
      model && i < model->vl_interests.size() ? model->vl_interests[i].dealTitle() : "";
  return ui::Size{tagTextWidth(text) + S(12), S(16)};
}
