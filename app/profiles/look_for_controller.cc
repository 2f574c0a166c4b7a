/*
 * Lets the member set two genders, a distance and a set of looking-for options, all held in
 * modelCopy while model stays as it was handed in. Each choice follows the same path: a tap opens
 * a sheet, its confirm handler writes to modelCopy, and a config or decide method redraws the row
 * from there. clickSave compares the two models to tell whether anything changed and builds the
 * edit from the copy. setModel makes the copy, so it must have run before a row is filled;
 * viewDidLoad sees to that with a blank profile if needed.
 */
#include "app/profiles/look_for_controller.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/sources.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/text_input.h"
#include "app/ui/alert.h"
#include "platform/base/run_loop.h"
#include "platform/ui/gesture.h"

namespace {

// What "OK" on an empty looking-for sheet stands for: the first five options.
constexpr int64_t kDefaultLookFor = 31;

// Only 1 gives the first title; every other value, 0 included, gives the second.
std::string gender_title(int64_t gender) { return gender == 1 ? " Man " : "Woman"; }

// Puts each entry of a comma-separated text on its own line. The replacement is as long as what it
// replaces, so at + 2 lands right behind it: "A, B, C" becomes three lines in two steps.
std::string lines_of(std::string text) {
  for (size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 2)) {
    text.replace(at, 2, ",\n");
  }
  return text;
}

// In a later turn of the main queue, once the row is in place: the button puts its image after
// the title width of its previous layout, so a new title needs a second pass.
void relayout(const std::shared_ptr<VLSelectSexView>& sex_row) {
  // Held weakly, so a queued pass does not keep the row alive after its screen has gone.
  std::weak_ptr<VLSelectSexView> row = sex_row;
  base::RunLoop::main().post([row] {
    auto r = row.lock();
    if (!r) return;
    // The row first, which gives the button its frame.
    r->setNeedsLayout();
    r->layoutIfNeeded();
    for (int pass = 0; pass < 2; ++pass) {
      r->ti_butn->setNeedsLayout();
      r->ti_butn->layoutIfNeeded();
    }
  });
}

// Starts from an explicit array so that an empty list is sent as [] and not as null.
base::Json positions(const std::vector<int64_t>& list) {
  base::Json a = base::Json::array();
  for (int64_t p : list) a.push_back(p);
  return a;
}

}  // namespace

// ---- value row ----

void VLCenterLookForView::didBecomeShared() {
  ui::View::didBecomeShared();
  line = ui::make<ui::View>();
  line->setBackgroundColor(VLColorRGB(0x979797));
  title_wrte = VLLable::font(15, ui::FontWeight::Medium, VLColorRGB(0x5B5C70), "");
  value_wrte = VLLable::font(14, ui::FontWeight::Medium, ui::Color::white(), "");
  value_wrte->setNumberOfLines(0);
  iv = ui::make<ui::ImageView>();
  iv->setImage(ui::Image::named("w_arrow"));
  iv->setContentMode(ui::ContentMode::ScaleAspectFit);
  // The element type is spelled out because the four views have different types, and a plain
  // braced list could not deduce a common one.
  for (const auto& v : std::vector<std::shared_ptr<ui::View>>{line, title_wrte, value_wrte, iv}) {
    addSubview(v);
  }
}

void VLCenterLookForView::layoutSubviews() {
  ui::View::layoutSubviews();
  const double h = bounds().height(), w = bounds().width();
  // Measured on every layout, so the value starts right after the title whatever length its
  // localized text has.
  const double title_w = title_wrte->sizeThatFits({0, 0}).width + 10;
  title_wrte->setFrame({VLScaled(20), h / 2 - VLScaled(10), title_w, VLScaled(20)});
  const double x = VLScaled(20) + title_w;
  // Takes 8 units off the top and 8 off the bottom. configLookFor adds 17 to the text height it
  // measures, which covers these 16 and leaves one to spare.
  value_wrte->setFrame({x, VLScaled(8), w - VLScaled(30) - x, h - VLScaled(16)});
  const double title_centre = h / 2;
  iv->setFrame({w - VLScaled(36), title_centre - VLScaled(8), VLScaled(16), VLScaled(16)});
  line->setFrame({VLScaled(20), h - 1, w - VLScaled(40), 1});
}

// ---- screen ----

void VLLookForController::setModel(std::shared_ptr<VLCenterModel> m) {
  // Copied before m is moved away. Edits go to the copy, which leaves model as the reference
  // judgeEqual compares with.
  modelCopy = m ? m->copy() : nullptr;
  VLProfileEditor::setModel(std::move(m));
}

void VLLookForController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Looking for");
  if (!modelCopy) setModel(std::make_shared<VLCenterModel>());
  auto self = std::static_pointer_cast<VLLookForController>(this->self());
  ui::View& v = *view();
  my_sexsView = ui::make<VLSelectSexView>(VLScaledFrame(true, 30, 82, 155, 30));
  my_sexsView->title_wrte->setText(VLLocalized("I am a "));
  my_sexsView->ti_butn->addTarget(self, &VLLookForController::selectMySex, ui::kTouchUpInside);
  v.addSubview(my_sexsView);
  ui::Rect seeking = my_sexsView->frame();
  seeking.origin.x = VLScreenWidth() / 2;
  seek_sexsView = ui::make<VLSelectSexView>(seeking);
  seek_sexsView->title_wrte->setText(VLLocalized("Seeking"));
  seek_sexsView->ti_butn->addTarget(self, &VLLookForController::selectSeekSex,
                                    ui::kTouchUpInside);
  v.addSubview(seek_sexsView);

  distance_vieu = ui::make<VLCenterLookForView>(VLScaledFrame(true, 0, 124, 375, 36));
  // Keeps the scaled top and height but stretches the row across the real screen width.
  distance_vieu->setFrame({0, distance_vieu->frame().origin.y, VLScreenWidth(),
                           distance_vieu->frame().height()});
  distance_vieu->title_wrte->setText(VLLocalized("Distance preference"));
  auto distance_tap = std::make_shared<ui::TapGestureRecognizer>();
  distance_tap->addTarget(self, &VLLookForController::tapForDistance);
  distance_vieu->addGestureRecognizer(distance_tap);
  v.addSubview(distance_vieu);

  lookingFor_vieu = ui::make<VLCenterLookForView>(VLScaledFrame(true, 0, 188, 375, 36));
  lookingFor_vieu->setFrame({0, lookingFor_vieu->frame().origin.y, VLScreenWidth(),
                             lookingFor_vieu->frame().height()});
  lookingFor_vieu->title_wrte->setText(VLLocalized("Looking for"));
  auto look_tap = std::make_shared<ui::TapGestureRecognizer>();
  look_tap->addTarget(self, &VLLookForController::tapForLookFor);
  lookingFor_vieu->addGestureRecognizer(look_tap);
  v.addSubview(lookingFor_vieu);

  save_butn = VLButton::font<VLGradientButton>(18, ui::FontWeight::Semibold, "Save",
                                               ui::Color::white());
  save_butn->setFrame({VLScaled(50), VLScaledHeight(530), VLScaled(275), VLScaled(50)});
  save_butn->layer().setCornerRadius(VLScaled(25));
  h_from(save_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  save_butn->addTarget(self, &VLLookForController::clickSave, ui::kTouchUpInside);
  v.addSubview(save_butn);

  // Runs after all rows exist, because each call writes into one. The decide methods also store
  // the gender, which here just puts the same value back.
  configDistance();
  configLookFor();
  decideMySex(modelCopy->gendr);
  decideSeekSex(modelCopy->seek);
}

void VLLookForController::chooseGender(bool mine) {
  std::weak_ptr<VLLookForController> weak = std::static_pointer_cast<VLLookForController>(self());
  // Makes one handler per gender. The handlers hold the screen weakly, so an open sheet does not
  // keep it alive, and a choice made after it has gone does nothing.
  auto choose = [weak, mine](int64_t gender) {
    return [weak, mine, gender](ui::AlertAction&) {
      auto s = weak.lock();
      if (!s) return;
      if (mine) {
        s->decideMySex(gender);
      } else {
        s->decideSeekSex(gender);
      }
    };
  };
  // Titles and handlers pair up by position: "Man" stores 1 and "Woman" stores 2, in gendr or seek
  // depending on mine.
  vl_sheet(*this, std::nullopt, mine ? "select your gender" : "select your seeking gender",
           {"Man", "Woman"}, {choose(1), choose(2)});
}

void VLLookForController::selectMySex() { chooseGender(true); }
void VLLookForController::selectSeekSex() { chooseGender(false); }

void VLLookForController::decideMySex(int64_t gender) {
  modelCopy->gendr = gender;
  my_sexsView->ti_butn->setTitle(gender_title(gender), ui::kStateNormal);
  relayout(my_sexsView);
}

void VLLookForController::decideSeekSex(int64_t gender) {
  modelCopy->seek = gender;
  seek_sexsView->ti_butn->setTitle(gender_title(gender), ui::kStateNormal);
  relayout(seek_sexsView);
}

void VLLookForController::tapForDistance() {
  // A set d_pikView means the sheet is open or still closing, so further taps do not stack a
  // second one.
  if (d_pikView) return;
  auto self = std::static_pointer_cast<VLLookForController>(this->self());
  d_pikView = ui::make<VLPickerView>(view()->bounds());
  d_pikView->setData_sources(VLSources::distances());
  view()->addSubview(d_pikView);
  d_pikView->animation();
  d_pikView->addTap(self, &VLLookForController::clearDistanceView);
  d_pikView->accessory->sure_butn->addTarget(self, &VLLookForController::sureDistanceView,
                                             ui::kTouchUpInside);
  // The stored distance counts from 1 and picker rows from 0: a distance of 3 selects row 2. A
  // distance of 1 needs no move, and 0 or a value past the list leaves the picker as it opened.
  const int64_t at = modelCopy->distnce - 1;
  if (at > 0 && at < static_cast<int64_t>(d_pikView->data_sources.size())) {
    d_pikView->picker->selectRow(at, 0, true);
  }
}

void VLLookForController::sureDistanceView() {
  if (!d_pikView) return;
  // Adds back the 1 that tapForDistance took off. The row shows vl_distanceTxt and not the number,
  // so configDistance must come after this call.
  modelCopy->setDistance(d_pikView->picker->selectedRow(0) + 1);
  clearDistanceView();
  configDistance();
}

void VLLookForController::clearDistanceView() {
  if (!d_pikView) return;
  auto sheet = d_pikView;
  std::weak_ptr<VLLookForController> weak = std::static_pointer_cast<VLLookForController>(self());
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    // The closure keeps the sheet alive through its closing animation. The member is cleared only
    // if it still points to this sheet, which then lets a new tap open another.
    if (auto s = weak.lock(); s && s->d_pikView == sheet) s->d_pikView.reset();
  });
}

void VLLookForController::configDistance() {
  distance_vieu->value_wrte->setText(modelCopy->vl_distanceTxt);
}

void VLLookForController::tapForLookFor() {
  if (lf_mulView) return;
  auto self = std::static_pointer_cast<VLLookForController>(this->self());
  lf_mulView = ui::make<VLMultipartView>(view()->bounds());
  lf_mulView->setSelect_index(modelCopy->vl_lookFor);
  (void)lf_mulView->setData_sources(VLSources::lookFors());
  view()->addSubview(lf_mulView);
  lf_mulView->animation();
  lf_mulView->addTap(self, &VLLookForController::clearLookFor);
  lf_mulView->accessory->sure_butn->addTarget(self, &VLLookForController::sureLookFor,
                                              ui::kTouchUpInside);
}

void VLLookForController::sureLookFor() {
  if (!lf_mulView) return;
  int64_t chosen = lf_mulView->select_index;
  // The value 31 is binary 11111, so bits 0 to 4 are set. Leaving through the addTap handler goes
  // straight to clearLookFor and keeps modelCopy as it was.
  if (chosen == 0) chosen = kDefaultLookFor;
  modelCopy->setVl_lookFor(chosen);
  configLookFor();
  clearLookFor();
}

void VLLookForController::clearLookFor() {
  if (!lf_mulView) return;
  auto sheet = lf_mulView;
  std::weak_ptr<VLLookForController> weak = std::static_pointer_cast<VLLookForController>(self());
  sheet->disappear([weak, sheet] {
    sheet->removeFromSuperview();
    if (auto s = weak.lock(); s && s->lf_mulView == sheet) s->lf_mulView.reset();
  });
}

void VLLookForController::configLookFor() {
  auto& label = *lookingFor_vieu->value_wrte;
  label.setText(lines_of(modelCopy->vl_lookForTxt));
  // The width comes from the last layout and is 0 before the first one; it is never passed on as
  // negative.
  const double width = label.bounds().width();
  const double needed = label.sizeThatFits({width > 0 ? width : 0, 0}).height;
  ui::Rect f = lookingFor_vieu->frame();
  // The row grows with its text: 51 units of text at a scale of 1 make a row 68 high. Origin and
  // width stay the same.
  lookingFor_vieu->setFrame({f.origin.x, f.origin.y, f.width(), needed + VLScaled(17)});
}

// Compares exactly the four values this screen edits. It reads model without a check, so callers
// have to rule out null first.
bool VLLookForController::judgeEqual() const {
  return modelCopy->seek == model->seek && modelCopy->gendr == model->gendr &&
         modelCopy->distnce == model->distnce && modelCopy->vl_lookFor == model->vl_lookFor;
}

void VLLookForController::clickSave() {
  // A second pointer to the same object as modelCopy, not another copy; the closure below keeps it
  // alive until the save is over.
  auto copy = modelCopy;
  VLProfileEdit edit;
  edit.url = VLURL::updateLookFor();
  edit.params = {{"distance", copy->distnce},
                 {"lookFor", positions(copy->lookinFor)},
                 {"gender", copy->gendr},
                 {"seek", copy->seek}};
  edit.fields = edit.params.to_json();
  edit.posted = copy;
  // The signed-in member's record keeps the genders and choices across restarts.
  edit.apply = [copy] {
    // Without a signed-in member nothing is stored. The distance is not among the values written
    // here.
    if (auto member = VLUserModel::shared()) {
      member->lookinFor = copy->lookinFor;
      member->gendr = copy->gendr;
      member->seek = copy->seek;
      VLUserModel::achiver();
    }
  };
  // The first argument tells saveEdit that there is nothing to save. The null test must stand on
  // the left, since judgeEqual reads model.
  saveEdit(!model || judgeEqual(), std::move(edit));
}
