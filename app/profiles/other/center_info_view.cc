// The profile's details panel.
#include "app/profiles/other/center_info_view.h"

#include <algorithm>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"

namespace {

// Shared by the rows, the table and the solid end of the header's gradient, so the header runs
// into the list without a visible edge.
constexpr uint32_t kPage = 0x161934;
constexpr uint32_t kMuted = 0x8E8EC6;
constexpr char kOwnPlaceholder[] =
    "Introduction:Write a little about yourself and what you are looking for";

std::shared_ptr<ui::ImageView> icon(const std::string& name) {
  auto v = ui::make<ui::ImageView>(ui::Image::named(name));
  v->setContentMode(ui::ContentMode::ScaleAspectFit);
  return v;
}

// Returns the pointer by reference, so textHeight can create the label and VLScanInfoView::clear
// can drop it.
std::shared_ptr<VLLable>& measuring() {
  static std::shared_ptr<VLLable> label;
  return label;
}

// Measures with one reused label, built on the first call and again after a clear. Its font and
// unlimited line count must match show_wrte in VLScanInfoCell, otherwise the computed row height
// would not fit the text drawn. The height limit of 1e6 stands for no limit.
double textHeight(const std::string& text, double width) {
  auto& label = measuring();
  if (!label) {
    label = VLLable::font(12, ui::FontWeight::Medium, ui::Color::white(), "");
    label->setNumberOfLines(0);
  }
  label->setText(text);
  return label->sizeThatFits({width, 1e6}).height;
}

// The check for an empty id stops a user without an id from matching a model that has none either.
bool ownProfile(const VLCenterModel& model) {
  auto me = VLUserModel::shared();
  return me && !me->userId.empty() && me->userId == model.userId;
}

}  // namespace

// ---- header ----

VLScanInfoHeader::VLScanInfoHeader(const ui::Rect& frame)
    : ui::View(frame, std::make_shared<ui::GradientLayer>()) {}

void VLScanInfoHeader::didBecomeShared() {
  ui::View::didBecomeShared();
  // The cast holds because the constructor passes a GradientLayer to the base class.
  auto& g = static_cast<ui::GradientLayer&>(layer());
  g.setColors({VLColorRGB(kPage).withAlpha(0), VLColorRGB(kPage)});
  // Fully transparent at the top and solid page colour from 82% of the height down, so the picture
  // behind fades out beneath the text.
  g.setLocations({0, 0.82});
  name_wrte = VLLable::font(25, ui::FontWeight::Medium, ui::Color::white(), "");
  age_wrte = VLLable::font(15, ui::FontWeight::Regular, ui::Color::white(), "");
  age_wrte->setTextAlignment(ui::TextAlignment::Center);
  addr_wrte = VLLable::font(10, ui::FontWeight::Medium, VLColorRGB(kMuted), " Locating...");
  sexes_vieu = icon("female");
  addrs_vieu = icon("c_addr");
  ver_iv = icon("ver_s");
  ver_iv->setHidden(true);
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{name_wrte, age_wrte, addr_wrte,
                                                               sexes_vieu, addrs_vieu, ver_iv}) {
    addSubview(v);
  }
}

// Needs the subviews from didBecomeShared. A null model is stored and leaves the texts as they
// were. The new name and age change the widths, so the row is laid out again before returning.
void VLScanInfoHeader::setModel(const std::shared_ptr<VLCenterModel>& m) {
  model = m;
  if (!m) return;
  name_wrte->setText(m->userName);
  age_wrte->setText(std::to_string(m->age));
  sexes_vieu->setImage(ui::Image::named(m->gendr == 1 ? "male" : "female"));
  // The own profile keeps the device's place, which the profile screen writes in.
  if (!m->isSelf) addr_wrte->setText(m->vl_addr());
  name_wrte->setTextColor(m->isPremium ? VLColorRGB(0xFFC236) : ui::Color::white());
  ver_iv->setHidden(m->authStatus != 3);
  setNeedsLayout();
  layoutIfNeeded();
}

// Places name, age, sex icon and badge from left to right, each from the right edge of the one
// before, so this order of steps matters. The location line hangs from the bottom edge instead.
void VLScanInfoHeader::layoutSubviews() {
  ui::View::layoutSubviews();
  const double H = bounds().height();
  const double nameW = name_wrte->sizeThatFits({1e6, 36}).width + 1;
  // What the name may take once the left margin, gaps, an 18 point age, both icons and the right
  // margin are set aside. In a 375 point wide header that is 375 - 94 = 281, and a longer name is
  // cut to it.
  const double maxW = bounds().width() - 20 - 5 - 18 - 12 - 5 - 24 - 10;
  name_wrte->setFrame({20, 76, std::min(nameW, maxW), 36});
  const double right = name_wrte->frame().maxX();
  // 18 points wide as designed, wider when the number needs it (instead of shrinking it).
  // The measured width runs short of what the renderer draws, hence the margin.
  const double ageW = std::max(18.0, age_wrte->sizeThatFits({1e6, 20}).width * 1.4 + 2);
  age_wrte->setFrame({right + 5, 88, ageW, 20});
  sexes_vieu->setFrame({age_wrte->frame().maxX(), 92, 12, 12});
  ver_iv->setFrame({sexes_vieu->frame().maxX() + 5, name_wrte->frame().midY() - 12, 24, 24});
  addrs_vieu->setFrame({22, H - 13, 12, 12});
  addr_wrte->setFrame({37, H - 14, 330, 14});
}

// ---- rows ----

void VLScanInfoCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setBackgroundColor(VLColorRGB(kPage));
  contentView()->setBackgroundColor(VLColorRGB(kPage));
  setSelectionStyle(ui::CellSelectionStyle::None);
  icons_vieu = icon("");
  contentView()->addSubview(icons_vieu);
  show_wrte = VLLable::font(12, ui::FontWeight::Medium, VLColorRGB(kMuted),
                            "Associate's / 2-Year Degree");
  // No line limit, because the last row of a section may wrap. heightForRow makes the room for it.
  show_wrte->setNumberOfLines(0);
  contentView()->addSubview(show_wrte);
}

void VLScanInfoCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double H = contentView()->bounds().height();
  icons_vieu->setFrame({20, H / 2 - 8, 16, 16});
  // The 3 points above and below are the 6 that heightForRow adds to the measured text, and the
  // width is the one it measures with. Change them together.
  show_wrte->setFrame({40, 3, VLScanInfoView::kTextWidth, H - 6});
}

// Runs the base layout first, then moves the icon. At the plain row height this gives the same
// centred position as the base class. In a taller row the icon stays up by the first line.
void VLScanMulCell::layoutSubviews() {
  VLScanInfoCell::layoutSubviews();
  // The icon sits on the first line of the text.
  icons_vieu->setFrame({20, 3 + (VLScanInfoView::kRowHeight - 6) / 2 - 8, 16, 16});
}

// The height equals what heightForHeader reserves for section 1.
VLScanInfoHead::VLScanInfoHead() : ui::View(ui::Rect{0, 0, VLScreenWidth(), 75}) {}

void VLScanInfoHead::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGB(kPage));
  title_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "My dating criteria");
  title_wrte->setFrame({23, 30, 200, 20});
  addSubview(title_wrte);
  show_wrte = VLLable::font(12, ui::FontWeight::Medium, VLColorRGB(kMuted), "");
  show_wrte->setFrame({23, 57, 300, 16});
  addSubview(show_wrte);
}

// ---- table ----

VLScanInfoView::VLScanInfoView(const ui::Rect& frame) : ui::TableView(frame) {}

void VLScanInfoView::didBecomeShared() {
  ui::TableView::didBecomeShared();
  setBackgroundColor(VLColorRGB(kPage));
  setSeparatorsShown(false);
  // The surrounding VLCenterInfoView does the scrolling and stretches this table to its full
  // content height.
  setScrollEnabled(false);
  registerClass<VLScanInfoCell>("info");
  registerClass<VLScanMulCell>("mul");
  auto me = std::static_pointer_cast<VLScanInfoView>(self());
  setDataSource(std::weak_ptr<ui::TableViewDataSource>(me));
  setDelegate(std::weak_ptr<ui::TableViewDelegate>(me));
}

// The number of sections and rows comes from this table, and its order must match the texts in
// rowText. The last name in each group gets the wrapping cell, so adding a row at the end changes
// which text may wrap.
const std::vector<std::vector<std::string>>& VLScanInfoView::icons() const {
  static const std::vector<std::vector<std::string>> names = {
      {"c_height", "c_weight", "c_marital", "c_religion", "c_edu", "c_drink", "c_smoke",
       "c_interest"},
      {"c_distance", "c_search"}};
  return names;
}

void VLScanInfoView::setModel(const std::shared_ptr<VLCenterModel>& m) {
  model = m;
  // The header view may be needed here before the table has asked for it, so whichever of setModel
  // and viewForHeader runs first creates it.
  if (!head_vieu) head_vieu = ui::make<VLScanInfoHead>();
  // Values of `seek` other than 1, and a null model, give "Woman".
  const bool man = m && m->seek == 1;
  head_vieu->show_wrte->setText(VLLocalized("I am interested in:") +
                                VLLocalized(man ? "Man" : "Woman"));
  reloadData();
}

// Used for both the cell and its height, so the two agree on the text. Without a model, or for a
// row past the end of section 0, it is empty. In section 1 rows after the first give the look-for
// text.
std::string VLScanInfoView::rowText(const ui::IndexPath& path) const {
  if (!model) return "";
  const VLCenterModel& m = *model;
  if (path.section == 0) {
    const std::string* texts[] = {&m.vl_heightTxt,   &m.vl_weightTxt, &m.vl_maritalTxt,
                                  &m.vl_religionTxt, &m.vl_eduTxt,    &m.vl_drinkTxt,
                                  &m.vl_smokeTxt,    &m.vl_interestTxt};
    const auto row = static_cast<size_t>(path.row);
    return row < std::size(texts) ? *texts[row] : "";
  }
  return path.row == 0 ? m.vl_distanceTxt : m.vl_lookForTxt;
}

// Drops the shared measuring label. If another panel is still in use, its next measurement builds
// a new one.
void VLScanInfoView::clear() { measuring().reset(); }

int64_t VLScanInfoView::numberOfSections(ui::TableView&) {
  return static_cast<int64_t>(icons().size());
}

int64_t VLScanInfoView::numberOfRows(ui::TableView&, int64_t section) {
  return static_cast<int64_t>(icons()[static_cast<size_t>(section)].size());
}

std::shared_ptr<ui::TableViewCell> VLScanInfoView::cellForRow(ui::TableView& t,
                                                              const ui::IndexPath& path) {
  const auto& group = icons()[static_cast<size_t>(path.section)];
  const bool last = path.row + 1 == static_cast<int64_t>(group.size());
  // Both registered classes derive from VLScanInfoCell, which the cast relies on. The last row of
  // each section takes the wrapping kind.
  auto cell = std::static_pointer_cast<VLScanInfoCell>(t.dequeueReusableCell(last ? "mul" : "info"));
  cell->icons_vieu->setImage(ui::Image::named(group[static_cast<size_t>(path.row)]));
  cell->show_wrte->setText(rowText(path));
  if (last) {
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
  }
  return cell;
}

// Rows before the last have a fixed height. The last is measured and gets 6 points of margin, so a
// text 44 points high asks for 50, but it never falls below kRowHeight.
std::optional<double> VLScanInfoView::heightForRow(ui::TableView&, const ui::IndexPath& path) {
  const auto& group = icons()[static_cast<size_t>(path.section)];
  if (path.row + 1 != static_cast<int64_t>(group.size())) return kRowHeight;
  const std::string text = rowText(path);
  if (text.empty()) return kRowHeight;
  return std::max(textHeight(text, kTextWidth) + 6, kRowHeight);
}

std::optional<double> VLScanInfoView::heightForHeader(ui::TableView&, int64_t section) {
  return section == 1 ? 75.0 : 0.0;
}

// Returns the same view each time, so the text written by setModel survives a reload.
std::shared_ptr<ui::View> VLScanInfoView::viewForHeader(ui::TableView&, int64_t section) {
  if (section != 1) return nullptr;
  if (!head_vieu) head_vieu = ui::make<VLScanInfoHead>();
  head_vieu->setBackgroundColor(backgroundColor());
  return head_vieu;
}

// ---- footer ----

VLCenterFooterView::VLCenterFooterView(const ui::Rect& frame) : ui::View(frame) {}

// Frames are computed once from the height chosen in addFooterView. For text 30 points high H is
// 126: the introduction gets 31 points from y 15, the title sits at 61 and the button at 86.
void VLCenterFooterView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(ui::Color::clear());
  const double H = bounds().height();
  intro_wrte = VLLable::font(12, ui::FontWeight::Medium, VLColorRGB(kMuted), "");
  intro_wrte->setNumberOfLines(0);
  intro_wrte->setFrame({23, 15, 335, H - 95});
  addSubview(intro_wrte);
  moment_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), "My Moments");
  moment_wrte->setFrame({23, H - 65, 200, 20});
  addSubview(moment_wrte);
  takepics_vieu = ui::make<ui::View>(ui::Rect{23, H - 40, 146, 36});
  takepics_vieu->setBackgroundColor(VLColorRGB(0x262B5B));
  // Half of the 36 point height, which makes the ends round.
  takepics_vieu->layer().setCornerRadius(18);
  addSubview(takepics_vieu);
  moment_imgV = icon("c_moment");
  moment_imgV->setFrame({7, 5, 25, 25});
  takepics_vieu->addSubview(moment_imgV);
  arrows_imgV = icon("c_arrow");
  arrows_imgV->setFrame({118, 9, 18, 18});
  takepics_vieu->addSubview(arrows_imgV);
}

// ---- container ----

VLCenterInfoView::VLCenterInfoView(const ui::Rect& frame) : ui::ScrollView(frame) {}

// The measuring label is static and would otherwise outlive the panel.
VLCenterInfoView::~VLCenterInfoView() { VLScanInfoView::clear(); }

// The table must exist before addFooterView, which attaches a footer to it. That first footer has
// no model and so no introduction.
void VLCenterInfoView::didBecomeShared() {
  ui::ScrollView::didBecomeShared();
  // The header sits at a negative y, above the content's origin, so clipping would cut it off when
  // the panel is not pulled down.
  setClipsToBounds(false);
  setShowsVerticalScrollIndicator(false);
  setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(
      std::static_pointer_cast<VLCenterInfoView>(self())));
  const double W = bounds().width();
  headr_vieu = ui::make<VLScanInfoHeader>(ui::Rect{0, -kHeaderHeight, W, kHeaderHeight});
  infos_vieu = ui::make<VLScanInfoView>(ui::Rect{0, 0, W, 100});
  addSubview(headr_vieu);
  addSubview(infos_vieu);
  // The furthest the panel can be pulled down. A header 100 points high would give -18.
  distance = -0.18 * headr_vieu->frame().height();
  scrollViewDidScroll(*this);
  addFooterView();
}

// The footer and the rows are replaced before the layout pass, because layoutSubviews takes the
// panel's height from the table's content size.
void VLCenterInfoView::setModel(const std::shared_ptr<VLCenterModel>& m) {
  model = m;
  addFooterView();
  infos_vieu->setModel(m);
  headr_vieu->setModel(m);
  setNeedsLayout();
  layoutIfNeeded();
}

// The owner sees the text whatever its status, or the placeholder when there is none. Other
// members see it at status 3 and otherwise get an empty string. At status 2 the owner's text is
// struck through.
ui::AttributedString VLCenterInfoView::introduction() const {
  if (!model) return {};
  const bool own = ownProfile(*model);
  const auto& info = model->info();
  std::string text = info->content;
  if (!own && info->status != 3) text.clear();
  if (own && text.empty()) text = kOwnPlaceholder;
  // Quotes are added after the empty check, so a missing introduction does not turn into a bare
  // pair of quotation marks.
  if (!text.empty()) text = "\" " + text + " \"";
  ui::TextAttributes a;
  a.font = ui::Font::system(VLScaled(12), ui::FontWeight::Medium);
  a.color = VLColorRGB(kMuted);
  if (own && info->status == 2) a.strikethrough = ui::LineStyle::Single;
  return text.empty() ? ui::AttributedString() : ui::AttributedString(text, a);
}

// Builds a new footer each time, since a footer does not lay itself out again after it is made.
// The text is measured first because the footer's height depends on it.
void VLCenterInfoView::addFooterView() {
  const ui::AttributedString text = model ? introduction() : ui::AttributedString();
  double height = 0;
  if (!text.empty()) {
    auto probe = ui::make<ui::Label>();
    probe->setNumberOfLines(0);
    probe->setAttributedText(text);
    // 335 must equal the width of intro_wrte in the footer, or the text would wrap differently
    // from how it was measured.
    height = probe->sizeThatFits({335, 1e6}).height;
  }
  footr_vieu = ui::make<VLCenterFooterView>(ui::Rect{0, 0, bounds().width(), 95 + height + 1});
  footr_vieu->intro_wrte->setAttributedText(text);
  footr_vieu->intro_wrte->setHidden(text.empty());
  // The tap handler is owned by a footer inside this view, so a strong pointer would keep the view
  // alive through itself.
  std::weak_ptr<VLCenterInfoView> weak = std::static_pointer_cast<VLCenterInfoView>(self());
  footr_vieu->takepics_vieu->addGestureRecognizer(
      ui::make<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
        if (g.state() != ui::GestureRecognizer::Recognized) return;
        if (auto s = weak.lock()) s->tapForMoment();
      }));
  infos_vieu->setTableFooterView(footr_vieu);
}

void VLCenterInfoView::tapForMoment() {
  if (call) call();
}

// Stops a downward pull at `distance` and leaves scrolling the other way alone. Once the offset
// equals the limit the test fails, so a repeated call caused by setContentOffset ends there.
void VLCenterInfoView::scrollViewDidScroll(ui::ScrollView&) {
  if (contentOffset().y < distance) setContentOffset({contentOffset().x, distance});
}

// Asks the table and the header directly, because the header can lie outside this view's bounds,
// where an ordinary hit test finds nothing. Their frames and `p` share this view's coordinates. If
// neither part claims the point, the normal test decides.
std::shared_ptr<ui::View> VLCenterInfoView::hitTest(ui::Point p) {
  if (isHidden() || !isUserInteractionEnabled()) return nullptr;
  for (const auto& part : std::vector<std::shared_ptr<ui::View>>{infos_vieu, headr_vieu}) {
    if (part->frame().contains(p)) {
      if (auto hit = part->hitTest(convertPointTo(p, part.get()))) return hit;
    }
  }
  return ui::ScrollView::hitTest(p);
}

// Gives the table its full content height, footer included, so this view can scroll it as one
// piece. The content width of 0 leaves nothing to scroll sideways.
void VLCenterInfoView::layoutSubviews() {
  ui::ScrollView::layoutSubviews();
  const ui::Size content = infos_vieu->contentSize();
  infos_vieu->setFrame({infos_vieu->frame().x(), infos_vieu->frame().y(), bounds().width(),
                        content.height});
  setContentSize({0, content.height});
}
