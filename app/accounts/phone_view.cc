/*
 * Draws the phone number row and runs the list of calling codes, both of which take their entries
 * from VLFlagAt(). The row gives touches in the button's strip to the button before its subviews
 * are asked, and the button accepts the same height when asked about a point itself. In the sheet,
 * a tap on a table row only changes selectIndex and redraws; the host reads that index later.
 * Closing slides the sheet out first and removes it afterwards.
 */
#include "app/accounts/phone_view.h"

#include "app/accounts/regiseter_model.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/sources.h"
#include "app/foundation/vl_color.h"
#include "platform/ui/image.h"

// The point is in the button's own coordinates, where the row's top edge lies at minus the
// button's y. For a button at y 7 in a row 40 high, y from -7 to 33 counts as inside. Without a
// superview there is no row to measure, so the inherited test decides.
bool VLAreaButton::pointInside(ui::Point point) const {
  auto row = superview();
  if (!row) return VLTextImageButton::pointInside(point);
  const double top = -frame().origin.y;
  return point.x >= 0 && point.x <= bounds().width() && point.y >= top &&
         point.y <= top + row->bounds().height();
}

namespace {

constexpr double kAreaPadding = 4;

}  // namespace

ui::Rect VLAreaButton::titleRectForContentRect(const ui::Rect& content) const {
  ui::Rect r = VLTextImageButton::titleRectForContentRect(content);
  // Room for the title is the width less the image, `distance` on both sides and the padding at
  // both ends. With a width of 92, an image of 10 and a distance of 3, that is 92 - 10 - 6 - 8 =
  // 68.
  const double room = bounds().width() - imageW - 2 * distance - 2 * kAreaPadding;
  if (r.width() > room) {
    r.origin.x = kAreaPadding;
    r.size.width = room;
  }
  return r;
}

ui::Rect VLAreaButton::imageRectForContentRect(const ui::Rect& content) const {
  ui::Rect r = VLTextImageButton::imageRectForContentRect(content);
  // The furthest left edge that still keeps the padding free to the right of the image.
  const double limit = bounds().width() - kAreaPadding - r.width();
  if (r.origin.x > limit) r.origin.x = limit;
  return r;
}

VLPhoneView::VLPhoneView(const ui::Rect& frame) : ui::View(frame) {}

void VLPhoneView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width(), h = bounds().height();
  setBackgroundColor(ui::Color::white());
  layer().setCornerRadius(h / 2);
  area_butn = VLButton::font<VLAreaButton>(14, ui::FontWeight::Medium, "", VLColorRGB(0x8C8C8C),
                                           VLColorRGB(0xEEEEEE));
  area_butn->setFrame(VLScaledFrame(false, 5, 7, 92, 26));
  area_butn->setImage(ui::Image::named("tri"), ui::kStateNormal);
  area_butn->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  area_butn->layer().setCornerRadius(VLScaled(13));
  addSubview(area_butn);
  phone_txtfd = VLTextField::font(14, ui::FontWeight::Medium, "Phone number");
  phone_txtfd->traits().keyboardType = ui::KeyboardType::NumberPad;
  phone_txtfd->forbid = kVLForbidPaste | kVLForbidSelect | kVLForbidSelectAll;
  phone_txtfd->has_edge = true;
  phone_txtfd->addAccessoryView();
  phone_txtfd->setFrame({VLScaled(87), 0, w - VLScaled(82), h});
  // The button spans 5 to 97 units and the field starts at 87, so they overlap by 10; placing the
  // field below keeps the button drawn on top.
  insertSubviewBelow(phone_txtfd, area_butn.get());
}

void VLPhoneView::setArea(int64_t index) {
  area_butn->setTitle(VLFlagAt(index).show, ui::kStateNormal);
}

std::shared_ptr<ui::View> VLPhoneView::hitTest(ui::Point point) {
  const ui::Rect b = area_butn->frame();
  // Checked before the subviews, so a touch in the overlap goes to the button and not to the
  // field. A hidden or disabled row skips this and leaves the answer to the inherited test.
  if (!isHidden() && isUserInteractionEnabled() && point.x >= b.origin.x && point.x <= b.maxX() &&
      point.y >= 0 && point.y <= bounds().height()) {
    return area_butn;
  }
  return ui::View::hitTest(point);
}

void VLCountryView::didBecomeShared() {
  VLUseView::didBecomeShared();
  // At 50 units a row, the 200-unit table shows four entries at a time. takepics_vieu comes from
  // the base class, so the inherited call must run first.
  table_vieu = ui::make<ui::TableView>(
      ui::Rect{0, VLScaled(50), takepics_vieu->bounds().width(), VLScaled(200)});
  table_vieu->setBackgroundColor(ui::Color::white());
  auto self = std::dynamic_pointer_cast<VLCountryView>(shared_from_this());
  table_vieu->setDataSource(self);
  table_vieu->setDelegate(self);
  takepics_vieu->addSubview(table_vieu);
}

int64_t VLCountryView::numberOfSections(ui::TableView&) { return 1; }

int64_t VLCountryView::numberOfRows(ui::TableView&, int64_t) {
  return static_cast<int64_t>(VLSources::flags().size());
}

std::shared_ptr<ui::TableViewCell> VLCountryView::cellForRow(ui::TableView& t,
                                                             const ui::IndexPath& path) {
  auto cell = t.dequeueReusableCell("flag");
  if (!cell) cell = ui::make<ui::TableViewCell>(ui::CellStyle::Default, "flag");
  cell->textLabel()->setText(VLFlagAt(path.row).show);
  cell->textLabel()->setFont(ui::Font::system(VLScaled(17), ui::FontWeight::Bold));
  cell->textLabel()->setTextColor(ui::Color::black());
  // Reused cells keep their old look, so the accessory is set in both cases; otherwise a checkmark
  // could turn up on a wrong row.
  cell->setAccessoryType(path.row == selectIndex ? ui::CellAccessoryType::Checkmark
                                                 : ui::CellAccessoryType::None);
  return cell;
}

std::optional<double> VLCountryView::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return VLScaled(50);
}

void VLCountryView::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  selectIndex = path.row;
  // Redraws the visible rows, which takes the checkmark off the old entry and puts it on the new
  // one.
  t.reloadData();
}

// `gone` runs after the sheet has been removed, and also when the picker no longer exists by then.
// With a null picker nothing happens and `gone` is not called.
void VLCloseCountryView(const std::shared_ptr<VLCountryView>& picker, std::function<void()> gone) {
  if (!picker) return;
  std::weak_ptr<VLCountryView> weak = picker;
  picker->disappear([weak, gone = std::move(gone)] {
    if (auto p = weak.lock()) p->removeFromSuperview();
    if (gone) gone();
  });
}
