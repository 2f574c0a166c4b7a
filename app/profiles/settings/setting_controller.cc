/*
 * A grouped settings table is driven by three parallel static tables, vcs(), titles() and icons(),
 * which share the same section and row indexes. Row counts come from vcs(), cellForRow() picks a
 * cell class from the row's position, and didSelectRow() turns the target string into either a
 * registered screen or a bundled page. VLInstallSettingScreens() has to run before a row is
 * tapped, or the class names have no factory behind them. Logging out goes from an alert to
 * callLogout(), which clears the session whether the request succeeds or fails.
 */
#include "app/profiles/settings/setting_controller.h"

#include "app/accounts/logout_view.h"
#include "app/accounts/logoff_controller.h"
#include "app/accounts/password_controller.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/profiles/other/photo_form_controller.h"
#include "app/profiles/profile_editor.h"
#include "app/profiles/settings/about_controller.h"
#include "app/profiles/settings/black_controller.h"
#include "app/profiles/settings/notice_set_controller.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "app/ui/web_controller.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/path.h"

namespace {

constexpr uint32_t kCellBackground = 0x161934;
constexpr uint32_t kCard = 0x262B5B;

// Does nothing without a navigation controller or with a null screen, so callers can pass on the
// result of a lookup unchecked.
void push(ui::ViewController& from, std::shared_ptr<ui::ViewController> screen) {
  if (auto nav = from.navigationController(); nav && screen) nav->pushViewController(screen, true);
}

}  // namespace

// ---- cells ----

void VLSettingCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(kCellBackground));
  contentView()->setBackgroundColor(VLColorRGB(kCellBackground));
  shape = std::make_shared<ui::ShapeLayer>();
  shape->setFillColor(VLColorRGB(kCard));
  // Index 0 puts the card behind the icon, the title and the arrow.
  contentView()->layer().insertSublayer(shape, 0);
  icons_vieu = ui::make<ui::ImageView>();
  icons_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  title_wrte = VLLable::font(14, ui::FontWeight::Medium, ui::Color::white(), "");
  arrows_vieu = ui::make<ui::ImageView>();
  contentView()->addSubview(icons_vieu);
  contentView()->addSubview(title_wrte);
  contentView()->addSubview(arrows_vieu);
}

// The card's path depends on the current size and on corners(), which the subclasses override, so
// it is rebuilt on each layout pass. At a row height of 45 the rounded ends get a radius of 22.5,
// and a middle row stays square.
void VLSettingCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double h = contentView()->bounds().height(), w = contentView()->bounds().width();
  const ui::Rect card{VLScaled(17), 0, w - VLScaled(34), h};
  // The layer covers the whole content view, so the card's rectangle can use the content view's
  // coordinates. The side margins of 17 come from the path, not from the frame.
  shape->setFrame(contentView()->bounds());
  shape->setPath(ui::Path::roundedRect(card, corners(h)));
  icons_vieu->setFrame({VLScaled(26), h / 2 - VLScaled(10), VLScaled(20), VLScaled(20)});
  title_wrte->setFrame({VLScaled(62), h / 2 - VLScaled(10), VLScaled(200), VLScaled(20)});
  arrows_vieu->setFrame({VLScaled(328), h / 2 - VLScaled(8), VLScaled(16), VLScaled(16)});
}

void VLSettingFooterView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGB(kCellBackground));
}

// ---- screen ----

const std::vector<std::vector<std::string>>& VLSettingController::vcs() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. An entry starting with "VL" is a screen's class name; the two VLURL values name bundled
  // pages. The Logout row needs an entry as well, because numberOfRows() counts what is listed
  // here.
  static const std::vector<std::vector<std::string>> t = {
      {"VLBlackController"},
      {"VLNoticeSetController", VLURL::policy(), VLURL::service(), "VLPasswordController"},
      {"VLAboutController", ""}};
  return t;
}

const std::vector<std::vector<std::string>>& VLSettingController::titles() {
  // Passed through VLLocalized() when shown, so these strings also serve as lookup keys. The shape
  // must match vcs(): cellForRow() indexes this table and icons() without a bounds check.
  static const std::vector<std::vector<std::string>> t = {
      {"Your Black List"},
      {"Notice Settings", "Privacy Policy", "Terms of Service", "Password"},
      {"About", "Logout"}};
  return t;
}

const std::vector<std::vector<std::string>>& VLSettingController::icons() {
  static const std::vector<std::vector<std::string>> t = {
      {"black"}, {"noti", "privacy", "terms", "lock"}, {"about", "logout"}};
  return t;
}

void VLSettingController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Settings");
  auto self = std::static_pointer_cast<VLSettingController>(this->self());
  auto logoff = ui::Image::named("logoff");
  // A missing image is passed on as null instead of being dereferenced.
  navi_item->setRightBarButtonItem(ui::BarButtonItem::withImage(
      logoff ? logoff->asOriginal() : nullptr, self, &VLSettingController::clickLogoff,
      ui::BarButtonItemStyle::Done));
  const double nav = VLNavigationHeight();
  table = ui::make<ui::TableView>(ui::Rect{0, nav, VLScreenWidth(), VLScreenHeight() - nav});
  table->setSeparatorsShown(false);
  table->setBackgroundColor(view()->backgroundColor());
  // These identifiers must equal the ones cellForRow() asks for, and each class must derive from
  // VLSettingCell, because the dequeued cell is cast to it without a check.
  table->registerClass<VLSettingUpCell>("up");
  table->registerClass<VLSettingCell>("set");
  table->registerClass<VLSettingDownCell>("down");
  table->registerClass<VLSettingWholeCell>("all");
  // An empty view that only adds space above the first card.
  table->setTableHeaderView(ui::make<ui::View>(ui::Rect{0, 0, VLScreenWidth(), VLScaled(70)}));
  auto footer = ui::make<ui::View>(ui::Rect{0, 0, VLScreenWidth(), VLScaled(100)});
  contact_butn = VLButton::font<VLGradientButton>(15, ui::FontWeight::Medium, "Contact Us",
                                                  ui::Color::white());
  contact_butn->setFrame(VLScaledFrame(false, 115, 40, 145, 40));
  contact_butn->layer().setCornerRadius(VLScaled(20));
  v_from(contact_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  contact_butn->addTarget(self, &VLSettingController::clickContact, ui::kTouchUpInside);
  footer->addSubview(contact_butn);
  table->setTableFooterView(footer);
  // Set after the cell classes are registered and before reloadData(), so the first load finds
  // both the rows and their classes.
  table->setDataSource(self);
  table->setDelegate(self);
  view()->addSubview(table);
  table->reloadData();
}

// This screen and the contact form are constructed directly, so neither needs a registered name.
void VLSettingController::clickLogoff() { push(*this, std::make_shared<VLLogoffController>()); }

void VLSettingController::clickContact() { push(*this, std::make_shared<VLContactController>()); }

// Only asks; the work is in callLogout(). The weak reference keeps the open alert from holding the
// screen.
void VLSettingController::logout() {
  std::weak_ptr<VLSettingController> weak = std::static_pointer_cast<VLSettingController>(self());
  vl_alert(*this, "Log Out", "Are you sure you want to log out?", {"Cancel", "Logout"},
           {[](ui::AlertAction&) {},
            [weak](ui::AlertAction&) {
              if (auto s = weak.lock()) s->callLogout();
            }});
}

void VLSettingController::callLogout() {
  vl_showRequestView(*this);
  // The phone signs out whatever the server says: a member who asked to leave is never kept
  // signed in because the request could not be sent or was refused.
  auto sign_out = [] {
    VLUserModel::clear();
    if (auto window = VLFirstWindow()) clickLogout(*window);
  };
  std::weak_ptr<VLSettingController> weak = std::static_pointer_cast<VLSettingController>(self());
  // Success and failure both lead to sign_out. The last callback only takes down the request view,
  // and needs the screen to be alive for that.
  VLRequest::shared().putB(
      VLURL::logout(), std::nullopt, [sign_out](const base::Json&) { sign_out(); },
      [sign_out](const base::Error&) { sign_out(); },
      [weak] {
        if (auto s = weak.lock()) vl_removeRequestView(*s);
      });
}

int64_t VLSettingController::numberOfSections(ui::TableView&) {
  return static_cast<int64_t>(vcs().size());
}

int64_t VLSettingController::numberOfRows(ui::TableView&, int64_t section) {
  // The range is checked before the cast, since a negative section would turn into a huge unsigned
  // index.
  if (section < 0 || section >= static_cast<int64_t>(vcs().size())) return 0;
  return static_cast<int64_t>(vcs()[static_cast<size_t>(section)].size());
}

std::shared_ptr<ui::TableViewCell> VLSettingController::cellForRow(ui::TableView& t,
                                                                   const ui::IndexPath& path) {
  const auto count = numberOfRows(t, path.section);
  // The single-row test comes first because a lone row is also row 0. In the section of four, row
  // 0 gets "up", rows 1 and 2 "set", and row 3 "down" since 3 + 1 == 4; a section of two has no
  // middle row.
  const char* id = count == 1               ? "all"
                   : path.row == 0          ? "up"
                   : path.row + 1 == count  ? "down"
                                            : "set";
  auto cell = std::static_pointer_cast<VLSettingCell>(t.dequeueReusableCell(id));
  const auto s = static_cast<size_t>(path.section), r = static_cast<size_t>(path.row);
  // A reused cell still carries the content of its former row, so both the icon and the title are
  // set each time.
  cell->icons_vieu->setImage(ui::Image::named(icons()[s][r]));
  cell->title_wrte->setText(VLLocalized(titles()[s][r]));
  cell->setNeedsLayout();
  return cell;
}

std::optional<double> VLSettingController::heightForRow(ui::TableView&, const ui::IndexPath&) {
  return VLScaled(45);
}

std::optional<double> VLSettingController::heightForFooter(ui::TableView&, int64_t section) {
  // The gap separates the cards: 12 scaled points after sections 0 and 1, and a single point after
  // the last one.
  return section < 2 ? VLScaled(12) : 1.0;
}

std::shared_ptr<ui::View> VLSettingController::viewForFooter(ui::TableView& t, int64_t) {
  auto footer = ui::make<VLSettingFooterView>();
  footer->setTintColor(t.backgroundColor());
  return footer;
}

void VLSettingController::didSelectRow(ui::TableView& t, const ui::IndexPath& path) {
  t.deselectRow(path, true);
  // Logout is recognised by position, before its target is read. Any further row added to section
  // 2 after "About" would also log out.
  if (path.section == 2 && path.row != 0) {
    logout();
    return;
  }
  const std::string& target =
      vcs()[static_cast<size_t>(path.section)][static_cast<size_t>(path.row)];
  // The prefix alone decides the route, so a bundled page whose name began with "VL" would be
  // looked up as a screen.
  if (target.starts_with("VL")) {
    push(*this, VLMakeScreen(target));
    return;
  }
  auto page = std::make_shared<VLBundleHtmlController>();
  // Set before the push, so the page knows its content by the time it is shown.
  page->bd_name = target;
  push(*this, page);
}

// The names must match the strings in vcs() exactly, as they are the only link between a row and
// its screen. Each factory makes a new controller, so a reopened screen starts afresh and reads
// its state again.
void VLInstallSettingScreens() {
  VLInstallProfileEditors();
  VLRegisterScreen("VLSettingController", [] { return std::make_shared<VLSettingController>(); });
  VLRegisterScreen("VLBlackController", [] { return std::make_shared<VLBlackController>(); });
  VLRegisterScreen("VLNoticeSetController",
                   [] { return std::make_shared<VLNoticeSetController>(); });
  VLRegisterScreen("VLPasswordController",
                   [] { return std::make_shared<VLPasswordController>(); });
  VLRegisterScreen("VLAboutController", [] { return std::make_shared<VLAboutController>(); });
}
