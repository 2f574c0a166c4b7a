/*
 * Shows the interest catalogue as a four-column grid and keeps the member's choice as a bit set in
 * interest, where bit n stands for the record at index n. setModel copies the set out of the
 * profile, cellForItem and didSelectItem read and flip single bits, and clickSave turns the set
 * into a list and hands it to the shared editor's saveEdit. The profile itself changes only inside
 * the apply closure, so leaving the screen without saving drops the choice. setModel has to run
 * before the grid asks for cells, or the marks would show an older set.
 */
#include "app/profiles/interest_controller.h"

#include <bit>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"
#include "platform/ui/animation.h"

namespace {

// The catalogue, read once and kept, so a cell's option is the very record at its index.
const std::vector<VLInterestModel>& catalogue() {
  static const std::vector<VLInterestModel> options = VLSources::interests();
  return options;
}

// Counts the set bits of the low 32 only, so the upper half of the 64-bit value never adds to the
// count: 0b1011 gives 3.
int chosen_count(int64_t set) { return std::popcount(static_cast<uint32_t>(set)); }

}  // namespace

// ---- option ----

void VLMyInterestCell::didBecomeShared() {
  ui::CollectionViewCell::didBecomeShared();
  icons_vieu = ui::make<ui::ImageView>();
  icons_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  show_wrte = VLLable::font(11, ui::FontWeight::Medium, ui::Color::white(), "");
  show_wrte->setTextAlignment(ui::TextAlignment::Center);
  show_wrte->setNumberOfLines(2);
  select_vieu = ui::make<ui::ImageView>();
  select_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  select_vieu->setImage(ui::Image::named("lookFor_s"));
  contentView()->addSubview(icons_vieu);
  contentView()->addSubview(show_wrte);
  // The mark goes in last so that it is drawn over the corner of the icon it overlaps.
  contentView()->addSubview(select_vieu);
}

void VLMyInterestCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const double w = contentView()->bounds().width();
  icons_vieu->setFrame({w / 2 - VLScaled(20), 0, VLScaled(40), VLScaled(40)});
  show_wrte->setFrame({0, VLScaled(45), w, VLScaled(30)});
  const ui::Rect icon = icons_vieu->frame();
  // Puts the mark in the icon's lower right corner. With a 40 unit icon and a 14 unit mark both
  // offsets are 26; the icon starts at y 0, so its height alone gives the bottom edge.
  select_vieu->setFrame({icon.origin.x + icon.width() - VLScaled(14),
                         icon.height() - VLScaled(14), VLScaled(14), VLScaled(14)});
}

// A null option blanks both title and picture, which clears what a reused cell showed before. The
// chosen mark is left alone here; cellForItem sets it.
void VLMyInterestCell::setModel(const VLInterestModel* option) {
  model = option;
  show_wrte->setText(option ? option->title : "");
  icons_vieu->setImage(option ? ui::Image::named(option->icon) : nullptr);
}

void VLMyInterestCell::addAnimation() {
  auto pop = ui::KeyframeAnimation::withKeyPath("transform.scale");
  // Over 0.8 seconds the mark reaches 1.2 at 0.2 s and 0.8 at 0.6 s, then ends at its resting
  // scale, so nothing jumps when the animation is over.
  pop->values = {1.0, 1.2, 0.8, 1.0};
  pop->keyTimes = {0, 0.25, 0.75, 1};
  pop->duration = 0.8;
  select_vieu->layer().addAnimation(*pop, "anim");
}

// ---- screen ----

void VLMyInterestController::setModel(std::shared_ptr<VLCenterModel> m) {
  // Read before the base call, because std::move leaves m empty afterwards.
  interest = m ? m->vl_interest : 0;
  VLProfileEditor::setModel(std::move(m));
}

void VLMyInterestController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("My Interests");
  // clickSave reads model without a null check, so a screen opened without a profile gets a blank
  // one.
  if (!model) setModel(std::make_shared<VLCenterModel>());
  auto self = std::static_pointer_cast<VLMyInterestController>(this->self());
  const double w = VLScreenWidth(), h = VLScreenHeight(), nav = VLNavigationHeight();
  auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
  layout->itemSize = {w / 4, VLScaled(75)};
  layout->minimumLineSpacing = VLScaled(15);
  layout->minimumInteritemSpacing = 0;
  collections_vieu = ui::make<ui::CollectionView>(ui::Rect{0, nav + VLScaled(10), w, h - nav - VLScaled(110)},
                                                  layout);
  collections_vieu->setBackgroundColor(view()->backgroundColor());
  collections_vieu->registerClass<VLMyInterestCell>("cell");
  collections_vieu->setDataSource(self);
  collections_vieu->setDelegate(self);
  view()->addSubview(collections_vieu);
  save_butn = VLButton::font<VLGradientButton>(18, ui::FontWeight::Semibold, "Save",
                                               ui::Color::white());
  save_butn->setFrame({VLScaled(50), h - VLScaled(80), VLScaled(275), VLScaled(50)});
  save_butn->layer().setCornerRadius(VLScaled(25));
  h_from(save_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  save_butn->addTarget(self, &VLMyInterestController::clickSave, ui::kTouchUpInside);
  view()->addSubview(save_butn);
  collections_vieu->reloadData();
}

int64_t VLMyInterestController::numberOfItems(ui::CollectionView&, int64_t) {
  return static_cast<int64_t>(catalogue().size());
}

std::shared_ptr<ui::CollectionViewCell> VLMyInterestController::cellForItem(
    ui::CollectionView& c, const ui::IndexPath& path) {
  auto cell = std::static_pointer_cast<VLMyInterestCell>(c.dequeueReusableCell("cell", path));
  const auto i = static_cast<size_t>(path.item());
  cell->setModel(i < catalogue().size() ? &catalogue()[i] : nullptr);
  // Set on every pass, since a reused cell may still carry another option's mark. The bound keeps
  // the lookup inside the 32 bits that can be chosen.
  cell->select_vieu->setHidden(!(path.item() < 32 && (interest >> path.item()) & 1));
  return cell;
}

void VLMyInterestController::didSelectItem(ui::CollectionView& c, const ui::IndexPath& path) {
  const int64_t i = path.item();
  if (i < 0 || i >= 32 || i >= static_cast<int64_t>(catalogue().size())) return;
  const bool was_chosen = (interest >> i) & 1;
  // The limit stops only additions: with eight chosen, a tap on one of them still goes through and
  // takes it off.
  if (chosen_count(interest) >= kMaxChosen && !was_chosen) {
    vl_showText(*this, "Select 8 items maximum");
    return;
  }
  // The cast through uint32_t keeps bit 31 from spreading into the upper half: 0x80000000 stays
  // 2147483648 instead of turning negative, so comparing with the stored set stays meaningful.
  interest = static_cast<uint32_t>(
      VLAlgorithm::int32_reverse(static_cast<int32_t>(interest), i));
  const VLInterestModel* option = &catalogue()[static_cast<size_t>(i)];
  // Only cells on screen are touched; the others get their mark from cellForItem when they scroll
  // in.
  for (const auto& visible : c.visibleCells()) {
    auto cell = std::static_pointer_cast<VLMyInterestCell>(visible);
    if (cell->model != option) continue;
    cell->select_vieu->setHidden(was_chosen);
    if (!was_chosen) cell->addAnimation();
  }
}

void VLMyInterestController::clickSave() {
  // Tested before the empty check, so an untouched empty set simply leaves the screen without the
  // message.
  if (interest == model->vl_interest) {
    gotoback();
    return;
  }
  base::Json chosen = base::Json::array();
  for (int32_t n : VLAlgorithm::int32_convert(static_cast<int32_t>(interest), 1)) chosen.push_back(n);
  if (chosen.empty()) {
    vl_showText(*this, "Please select 1 to 8 interests");
    return;
  }
  VLProfileEdit edit;
  edit.url = VLURL::updateInterest();
  edit.params = {{"interests", chosen}};
  edit.fields = {{"interests", chosen}};
  edit.posted = model;
  edit.needsScreen = true;
  auto profile = model;
  const int64_t set = interest;
  // Profile and set are captured by value, so a tap made while the request is running does not
  // change what gets stored.
  edit.apply = [profile, set] { profile->setVl_interest(set); };
  saveEdit(false, std::move(edit));
}
