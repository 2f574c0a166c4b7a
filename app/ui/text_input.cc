// Text fields, text views, the keyboard bar and the read-only content view.
#include "app/ui/text_input.h"

#include <vector>

#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "app/ui/lable.h"
#include "app/ui/toast.h"
#include "platform/base/utf16.h"
#include "platform/ui/window.h"

namespace {

// Builds the text inputs and enforces their rules: which edit actions are offered, how much text
// fits and when the placeholder is seen. VLTextView::font configures a view that ui::make returns
// and relies on didBecomeShared having created the placeholder label by then. VLTextView acts as
// its own ui::TextViewDelegate, so typing arrives in didChange, which updates the placeholder,
// informs weak_delegate and cuts the text through vl_cutText once `words` is exceeded. The field
// and the text view share forbidBit for their edit menus, while vl_cutText and its helpers work on
// plain UTF-8 and know nothing of views.
const ui::Color& placeColour() {
  static const ui::Color colour = VLColorRGBA(0x7F7F7F, 0.7);
  return colour;
}

// Returns 0 for an action without a VLForbid bit; both canPerformAction overrides take that as the
// sign to ask the base class.
int64_t forbidBit(ui::EditAction action) {
  switch (action) {
    case ui::EditAction::Paste:
      return kVLForbidPaste;
    case ui::EditAction::Select:
      return kVLForbidSelect;
    case ui::EditAction::SelectAll:
      return kVLForbidSelectAll;
    default:
      return 0;
  }
}

// Decodes one code point of valid or invalid UTF-8 at `i`, moving `i` past it.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A stray
  // continuation byte gives 0 and, like a sequence that runs past the end, is read as U+FFFD one
  // byte long, so the caller's loop moves on with every call.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds its low six bits: E2 80 8D goes 0x2, 0x80, 0x200D, the zero-width
  // joiner.
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Code points that belong to the character before them.
bool extendsPrevious(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) ||    // combining diacritical marks
         (cp >= 0x1AB0 && cp <= 0x1AFF) ||    // combining marks, extended
         (cp >= 0x1DC0 && cp <= 0x1DFF) ||    // combining marks, supplement
         (cp >= 0x20D0 && cp <= 0x20FF) ||    // combining marks for symbols (keycap 20E3)
         (cp >= 0xFE00 && cp <= 0xFE0F) ||    // variation selectors
         (cp >= 0xFE20 && cp <= 0xFE2F) ||    // combining half marks
         cp == 0x200D ||                      // zero-width joiner
         (cp >= 0x1F3FB && cp <= 0x1F3FF) ||  // skin-tone modifiers
         (cp >= 0xE0020 && cp <= 0xE007F) ||  // tag characters of flag sequences
         (cp >= 0xE0100 && cp <= 0xE01EF);    // variation selectors, supplement
}

bool regionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

std::string vl_cutText(std::string_view text, size_t max_units) {
  // Walks the characters (a base code point with what extends it) and keeps the whole ones
  // that fit.
  size_t i = 0, units = 0, kept = 0;
  char32_t previous = 0;
  // Counts the regional indicators directly before the current code point. After an odd count the
  // next one completes a flag, after an even count it starts another, so four in a row make two
  // flags.
  size_t regional_run = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t cp = nextCodePoint(text, i);
    const size_t width = cp > 0xFFFF ? 2 : 1;
    // Whatever follows a joiner belongs to the same character. The first code point starts a
    // character even if it is a lone combining mark.
    const bool joined = start > 0 && (extendsPrevious(cp) || previous == 0x200D ||
                                      (regionalIndicator(cp) && regional_run % 2 == 1));
    regional_run = regionalIndicator(cp) ? regional_run + 1 : 0;
    if (!joined) {
      // A new character starts here: everything before it is whole.
      if (units > max_units) break;
      // `units` is within the limit here, so the text up to `start` is a possible result. For "ab"
      // and a 2-unit emoji with a limit of 3, `kept` reaches 2 at the emoji, `units` ends at 4 and
      // "ab" is returned.
      kept = start;
    }
    units += width;
    previous = cp;
  }
  // The last character has no successor to confirm it, so a text that fits whole is settled after
  // the loop.
  if (units <= max_units) kept = text.size();
  return std::string(text.substr(0, kept));
}

VLAccessoryView::VLAccessoryView(const ui::Rect& frame) : ui::View(frame) {}

void VLAccessoryView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColors::normal(VLColorRGB(0xD2D5DA), VLColorRGB(0x2C2C2C)));
  const double w = bounds().width(), h = bounds().height();
  sure_butn = VLButton::font(16, ui::FontWeight::Bold, "OK", VLColorRGB(0x666666));
  sure_butn->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  sure_butn->setFrame({w - VLScaled(60), h / 2 - VLScaled(20), VLScaled(60), VLScaled(40)});
  addSubview(sure_butn);
  show_wrte = VLLable::font(15, ui::FontWeight::Bold, ui::Color::white(), "");
  show_wrte->setTextAlignment(ui::TextAlignment::Center);
  // Leaves the button's width free on both sides, so the title is centred on the bar and stops
  // where "OK" begins.
  show_wrte->setFrame({VLScaled(60), h / 2 - VLScaled(20), w - VLScaled(120), VLScaled(40)});
  addSubview(show_wrte);
}

std::shared_ptr<VLTextField> VLTextField::font(double size, ui::FontWeight weight,
                                               const std::optional<std::string>& place) {
  auto field = ui::make<VLTextField>();
  field->traits().returnKeyType = ui::ReturnKeyType::Done;
  field->traits().autocapitalizationType = ui::AutocapitalizationType::None;
  field->setContentVerticalAlignment(ui::ContentVerticalAlignment::Center);
  field->addTarget(field, &VLTextField::endEdit, ui::kEditingDidEndOnExit);
  field->setFont(ui::Font::system(VLScaled(size), weight));
  // Has to be set before setPlaceholder, which reads vl_placeFont.
  field->vl_placeFont = ui::Font::system(VLScaled(0.9 * size), weight);
  field->setPlaceholder(place);
  return field;
}

void VLTextField::setPlaceholder(const std::optional<std::string>& text) {
  if (!text || text->empty()) {
    setAttributedPlaceholder(std::nullopt);
    return;
  }
  ui::TextAttributes attributes;
  attributes.color = placeColour();
  attributes.font = vl_placeFont;
  setAttributedPlaceholder(ui::AttributedString(VLLocalized(*text), attributes));
}

void VLTextField::endEdit() { resignFirstResponder(); }

void VLTextField::addAccessoryView() {
  auto bar = ui::make<VLAccessoryView>(ui::Rect{0, 0, VLScreenWidth(), VLScaled(50)});
  // The field must already be owned by a shared_ptr for shared_from_this to work, so this cannot
  // be called from a constructor.
  auto self = std::static_pointer_cast<VLTextField>(shared_from_this());
  bar->sure_butn->addTarget(self, &VLTextField::endEdit, ui::kTouchUpInside);
  setInputAccessoryView(bar);
}

// For the three actions with a bit, `forbid` alone decides and the base class is not asked, so
// paste is offered even with an empty pasteboard. With `forbid` at 5, paste (1) and select all (4)
// are refused and select (2) is offered.
bool VLTextField::canPerformAction(ui::EditAction action) const {
  if (const int64_t bit = forbidBit(action)) return (forbid & bit) == 0;
  return ui::TextField::canPerformAction(action);
}

ui::Rect VLTextField::textRectForBounds(const ui::Rect& bounds) const {
  if (!has_edge) return ui::TextField::textRectForBounds(bounds);
  // A field 335 wide and 44 high gets 22 on each side, which leaves 291 for the text.
  const double edge = bounds.height() / 2;
  return {bounds.x() + edge, bounds.y(), bounds.width() - 2 * edge, bounds.height()};
}

// Has to match textRectForBounds, or the text would jump sideways when editing begins.
ui::Rect VLTextField::editingRectForBounds(const ui::Rect& bounds) const {
  if (!has_edge) return ui::TextField::editingRectForBounds(bounds);
  return textRectForBounds(bounds);
}

void VLTextField::deleteBackward() {
  ui::TextField::deleteBackward();
  // Runs after the base class has deleted, so the callback reads the new text; it is called even
  // if there was nothing to delete.
  if (deleteWords) deleteWords();
}

std::shared_ptr<VLTextView> VLTextView::font(double size, ui::FontWeight weight,
                                             const std::optional<std::string>& place) {
  auto view = ui::make<VLTextView>();
  view->place_wrte->setText(place ? VLLocalized(*place) : std::string());
  view->setTextColor(VLColorRGB(0xA0A0A0));
  view->traits().returnKeyType = ui::ReturnKeyType::Done;
  view->traits().autocapitalizationType = ui::AutocapitalizationType::None;
  view->setFont(ui::Font::system(VLScaled(size), weight));
  view->place_wrte->setFont(ui::Font::system(VLScaled(0.9 * size), weight));
  return view;
}

void VLTextView::didBecomeShared() {
  ui::TextView::didBecomeShared();
  place_wrte = ui::make<VLLable>();
  place_wrte->setNumberOfLines(0);
  place_wrte->setTextColor(placeColour());
  addSubview(place_wrte);
  // The limit, the placeholder and the return key all hang on this delegate; an owner that wants
  // to listen sets weak_delegate instead.
  setDelegate(std::dynamic_pointer_cast<VLTextView>(shared_from_this()));
}

void VLTextView::showPlaceholder() {
  if (place_wrte) place_wrte->setHidden(!text().empty());
}

void VLTextView::setText(const std::string& text) {
  ui::TextView::setText(text);
  showPlaceholder();
}

void VLTextView::didBeginEditing(ui::TextView&) { showPlaceholder(); }

void VLTextView::didChange(ui::TextView&) {
  showPlaceholder();
  // The owner is told before the limit is applied, so the text it reads here may still be longer
  // than `words`.
  if (auto d = weak_delegate.lock()) d->vl_textViewChange(*this);
  if (words <= 0 || base::utf16_length(text()) <= static_cast<size_t>(words)) return;
  setText(vl_cutText(text(), static_cast<size_t>(words)));
  // The text is cut on every overflow; only the message is held back while the flag is set.
  if (canot_show) return;
  canot_show = true;
  // Held weakly so that the pending timer does not keep a closed view alive.
  std::weak_ptr<VLTextView> weak = std::dynamic_pointer_cast<VLTextView>(shared_from_this());
  VLThread::shared().delay_main(1.0, [weak] {
    if (auto self = weak.lock()) self->canot_show = false;
  });
  auto windows = ui::Window::windows();
  std::shared_ptr<ui::Window> last = windows.empty() ? VLFirstWindow() : windows.back();
  if (last)
    vl_showText(*last,
                VLLocalized("Exceed the maximum characters") + "(" + std::to_string(words) + ")");
}

bool VLTextView::shouldChangeTextInRange(ui::TextView&, ui::TextRange, const std::string& text) {
  // Only a replacement that is exactly one line break counts as the return key; a pasted "a\nb"
  // goes in with its break.
  if (text != "\n") return true;
  auto d = weak_delegate.lock();
  if (!d || !d->vl_textViewEndEdit(*this)) resignFirstResponder();
  return false;
}

bool VLTextView::canPerformAction(ui::EditAction action) const {
  if (const int64_t bit = forbidBit(action)) return (forbid & bit) == 0;
  return ui::TextView::canPerformAction(action);
}

void VLTextView::layoutSubviews() {
  ui::TextView::layoutSubviews();
  if (!place_wrte || place_wrte->isHidden()) return;
  const ui::Rect caret = caretRectForPosition(selectedRange().location);
  const double x = caret.x(), y = caret.y();
  // Keeps the caret's inset on both sides plus 4 points each. With a width of 335 and the caret at
  // 5, the label starts at 9, is at most 317 wide and ends 9 before the right edge.
  const ui::Size fit = place_wrte->sizeThatFits({bounds().width() - 2 * x - 8, 1e9});
  place_wrte->setFrame({x + 4, y, fit.width, fit.height});
}

VLContentView::VLContentView(const ui::Rect& frame) : ui::TextView(frame) {}

void VLContentView::didBecomeShared() {
  ui::TextView::didBecomeShared();
  setEditable(false);
  setScrollEnabled(false);
  setShowsVerticalScrollIndicator(false);
  setShowsHorizontalScrollIndicator(false);
  // Padding and insets both have to be zero for the text to start exactly at the view's edges.
  setLineFragmentPadding(0);
  setTextContainerInset({0, 0, 0, 0});
  setDataDetectorTypes(ui::kDataDetectorAll);
  setLineBreakMode(ui::LineBreakMode::TruncateTail);
}
