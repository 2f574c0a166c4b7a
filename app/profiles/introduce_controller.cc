/*
 * Edits the introduction text of a profile and lays out the row used for editable profile entries.
 * viewDidLoad fills the text view from the model; clickSave compares the text with the model
 * again, checks its length and passes an edit to saveEdit. The model is written only by the edit's
 * apply closure, so until then a second tap on Save still compares with the old text. The row cell
 * is independent of the screen and just places its two marks.
 */
#include "app/profiles/introduce_controller.h"

#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/ui/alert.h"
#include "platform/base/utf16.h"

namespace {

constexpr uint32_t kBox = 0x474869;
constexpr char kPlace[] =
    "Brief description of your personal characteristics or your interests. Contact info and "
    "offensive language are not allowed";
constexpr char kNote[] = "Note: Contact info and offensive language are not allowed";

}  // namespace

void VLIntroduceController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("My Introduction");
  // Both viewDidLoad and clickSave read model->info() directly, so there has to be a model from
  // here on.
  if (!model) model = std::make_shared<VLCenterModel>();
  auto self = std::static_pointer_cast<VLIntroduceController>(this->self());
  ui::View& v = *view();
  auto box = ui::make<ui::View>(VLScaledFrame(true, 20, 90, 335, 180));
  box->setBackgroundColor(VLColorRGB(kBox));
  box->layer().setCornerRadius(VLScaled(8));
  v.addSubview(box);
  texts_vieu = VLTextView::font(13, ui::FontWeight::Medium, kPlace);
  texts_vieu->setBackgroundColor(VLColorRGB(kBox));
  texts_vieu->setFrame({VLScaled(10), VLScaled(10), box->frame().width() - VLScaled(20),
                        box->frame().height() - VLScaled(20)});
  texts_vieu->words = kMaxCharacters;
  texts_vieu->setText(model->info()->content);
  box->addSubview(texts_vieu);

  auto mark = VLLable::font(20, ui::FontWeight::Bold, ui::Color::red(), "");
  mark->setText("* ");
  // Measured first because the note starts where the mark ends, and the width left for the note
  // depends on it.
  const ui::Size mark_size = mark->sizeThatFits({0, 0});
  auto note = VLLable::font(10, ui::FontWeight::Bold, VLColorRGB(0x606060), kNote);
  note->setNumberOfLines(0);
  const double note_x = VLScaled(30) + mark_size.width;
  const double note_w = VLScreenWidth() - 55 - mark_size.width;
  // With unlimited lines the note wraps, so its height is measured at the very width it is framed
  // with.
  const double note_h = note->sizeThatFits({note_w, 0}).height + 1;
  const double box_bottom = box->frame().origin.y + box->frame().height();
  note->setFrame({note_x, box_bottom, note_w, note_h});
  // Estimates the height of the note's first line to centre the star on it: a font size of 10
  // gives 12, so the star's centre lies 6 + 4 = 10 below the box.
  const double line = note->ui::Label::font().size() * 1.2;
  mark->setFrame({VLScaled(30), box_bottom + line / 2 - mark_size.height / 2 + 4,
                  mark_size.width, mark_size.height});
  v.addSubview(note);
  v.addSubview(mark);

  save_butn = VLButton::font<VLGradientButton>(18, ui::FontWeight::Semibold, "Save",
                                               ui::Color::white());
  save_butn->setFrame({VLScaled(50), VLScaledHeight(530), VLScaled(275), VLScaled(50)});
  save_butn->layer().setCornerRadius(VLScaled(25));
  h_from(save_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  save_butn->addTarget(self, &VLIntroduceController::clickSave, ui::kTouchUpInside);
  v.addSubview(save_butn);
}

void VLIntroduceController::clickSave() {
  const std::string text = texts_vieu->text();
  // A profile that never carried an introduction has nothing the text could equal.
  const bool had_text = model->info()->status != 0 || !model->info()->content.empty();
  // Comes before the length check, so a short text that was already stored can be left as it is.
  if (had_text && model->info()->content == text) {
    gotoback();
    return;
  }
  // Only the space character is dropped, and only for counting: "a b c d e" counts as 5, while
  // line breaks and tabs still count. The text is sent with its spaces.
  std::string without_blanks;
  for (char c : text) {
    if (c != ' ') without_blanks += c;
  }
  // Counts UTF-16 units, so a character outside the basic plane, such as most emoji, counts as
  // two.
  if (base::utf16_length(without_blanks) < kMinCharacters) {
    vl_showText(*this, kTooShort);
    return;
  }
  VLProfileEdit edit;
  edit.url = VLURL::updateIntroduce();
  edit.params = {{"info", text}};
  edit.fields = {{"info", {{"content", text}, {"status", 1}}}};
  edit.posted = model;
  edit.needsScreen = true;
  edit.doneText = "Successfully";
  auto profile = model;
  // Builds a new info object instead of changing the old one, so other holders of the old one keep
  // its text. Status 1 matches the fields above.
  edit.apply = [profile, text] {
    auto info = std::make_shared<VLCenterInfo>();
    info->content = text;
    info->status = 1;
    profile->setInfo(info);
  };
  saveEdit(false, std::move(edit));
}

// ---- edit row ----

void VLCenterEditCell::didBecomeShared() {
  ui::TableViewCell::didBecomeShared();
  setSelectionStyle(ui::CellSelectionStyle::None);
  setBackgroundColor(VLColorRGB(0x161934));
  contentView()->setBackgroundColor(VLColorRGB(0x161934));
  if (auto label = textLabel()) {
    label->setFont(ui::Font::system(VLScaled(17), ui::FontWeight::Medium));
    label->setTextColor(ui::Color::white());
  }
  fail_imgV = ui::make<ui::ImageView>();
  fail_imgV->setImage(ui::Image::named("state_fail"));
  arrows_imgV = ui::make<ui::ImageView>();
  arrows_imgV->setImage(ui::Image::named("w_arrow"));
  // Both marks start visible and this class never hides them, so a row without a failed review
  // needs fail_imgV hidden from outside.
  for (const auto& iv : {fail_imgV, arrows_imgV}) {
    iv->setContentMode(ui::ContentMode::ScaleAspectFit);
    contentView()->addSubview(iv);
  }
}

void VLCenterEditCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double h = contentView()->bounds().height();
  // The marks sit side by side at fixed scaled positions: 323 + 16 ends at 339 and the arrow
  // starts at 340. Subtracting 8, half their height, centres them in the row.
  fail_imgV->setFrame({VLScaled(323), h / 2 - VLScaled(8), VLScaled(16), VLScaled(16)});
  arrows_imgV->setFrame({VLScaled(340), h / 2 - VLScaled(8), VLScaled(16), VLScaled(16)});
}
